#include "ChZSettings.h"

#include "TextCipher.h"

namespace {
// Enciphered values start with the cipher's version byte, which never occurs in Base64 text.
constexpr char CipherVersion = 3;
} // namespace

QString ChZSettings::lmPassword() const
{
    const QByteArray stored = read(QStringLiteral("lm_password")).toByteArray();
    if (stored.isEmpty())
        return QString();
    if (stored.at(0) != CipherVersion)
        return QString::fromLatin1(QByteArray::fromBase64(stored));
    // A damaged enciphered value reads as empty, never as Base64 garbage.
    return readSecret(QStringLiteral("lm_password"), lmPasswordCipherKey());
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
