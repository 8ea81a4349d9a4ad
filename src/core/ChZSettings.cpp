#include "ChZSettings.h"

#include "TextCipher.h"

QString ChZSettings::lmPassword() const
{
    const QByteArray stored = read(QStringLiteral("lm_password")).toByteArray();
    if (stored.isEmpty())
        return QString();
    TextCipher cipher(lmPasswordCipherKey());
    const QByteArray plain = cipher.decryptToByteArray(stored);
    if (cipher.lastError() == TextCipher::ErrorNoError && stored.size() >= 3)
        return QString::fromUtf8(plain);
    return QString::fromLatin1(QByteArray::fromBase64(stored));
}

void ChZSettings::setLmPassword(const QString& password)
{
    writeSecret(QStringLiteral("lm_password"), password, lmPasswordCipherKey());
}

void ChZSettings::setXApiKey(const QString& key)
{
    if (key == xApiKey())
        return;
    write(QStringLiteral("x_api_key"), key);
    emit xAPIKeyChanged();
}
