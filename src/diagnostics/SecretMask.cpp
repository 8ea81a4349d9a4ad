#include "SecretMask.h"

#include "LogScrub.h"
#include "Settings.h"

#include <QRegularExpression>

#include <algorithm>

namespace SecretMask {

QString hiddenText()
{
    return QStringLiteral("<скрыто>");
}

bool isSecretKey(const QString& key)
{
    static const QRegularExpression secretWord(QStringLiteral("pass|token|secret|session|cookie|key|hash|auth"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString last = key.trimmed();
    const int slash = std::max(last.lastIndexOf(QLatin1Char('\\')), last.lastIndexOf(QLatin1Char('/')));
    if (slash >= 0)
        last = last.mid(slash + 1);
    return secretWord.match(last).hasMatch();
}

QByteArray settingsFile(const QByteArray& ini)
{
    // Lines end as QSettings ends them: LF, CR LF or a lone CR.
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\n|\\r"));
    QStringList lines = QString::fromUtf8(ini).split(lineEnd);
    // A secret value ending in a backslash continues on the next line, which is hidden with it.
    bool continuesSecret = false;
    for (QString& line : lines) {
        const bool continued = continuesSecret;
        continuesSecret = false;
        const QString trimmed = line.trimmed();
        if (continued) {
            continuesSecret = line.endsWith(QLatin1Char('\\'));
            line = hiddenText();
            continue;
        }
        // A group line is kept only whole: "[" ... "]" with no "=" (a damaged one may hide a key).
        const bool group = trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')) &&
                           !trimmed.contains(QLatin1Char('='));
        if (trimmed.isEmpty() || group)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // Not a key line: a comment, damage or a stray continuation. Nothing of it can be told apart, so it goes.
            line = hiddenText();
            continue;
        }
        const QString key = line.left(equals);
        if (isSecretKey(key) && !line.mid(equals + 1).trimmed().isEmpty()) {
            continuesSecret = line.endsWith(QLatin1Char('\\'));
            line = key + QLatin1Char('=') + hiddenText();
            continue;
        }
        // An ordinary key may hold secrets inside its value: a driver's JSON
        // settings with its access password, a URL with a password parameter.
        line = key + QLatin1Char('=') + hideEmbedded(line.mid(equals + 1));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QString hideEmbedded(const QString& text)
{
    return LogScrub::text(text, [](const QString&) { return hiddenText(); });
}

QStringList storedSecrets()
{
    Settings& settings = Settings::instance();
    QStringList secrets;
    if (!settings.hasMembers())
        return secrets;
    TallyraSettings* tallyra = settings.tallyra();
    PosSettings* pos = settings.pos();
    secrets << tallyra->password() << settings.chz()->lmPassword() << settings.chz()->xApiKey()
            << settings.paycard()->paymePassword() << pos->lastSession();
    const QStringList users = pos->users();
    for (const QString& user : users)
        secrets << pos->userPasswordHash(user);
    for (const quint64 key : {tallyra->passwordCipherKey(), settings.chz()->lmPasswordCipherKey(),
                              settings.paycard()->paymePasswordCipherKey(), settings.cache()->cipherKey()})
        secrets << QString::number(key);
    secrets.removeAll(QString());
    // Longest first: a secret that contains another is wiped whole.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    secrets.removeDuplicates();
    return secrets;
}

QString wipe(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (secret.size() >= MinimumWipedLength)
            text.replace(secret, hiddenText());
    }
    return text;
}

QByteArray wipe(const QByteArray& text, const QStringList& secrets)
{
    QByteArray result = text;
    const QByteArray hidden = hiddenText().toUtf8();
    for (const QString& secret : secrets) {
        if (secret.size() >= MinimumWipedLength)
            result.replace(secret.toUtf8(), hidden);
    }
    return result;
}

} // namespace SecretMask
