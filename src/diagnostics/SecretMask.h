#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Keeping secrets out of what support staff receive: the settings file with
// the value of every secret key hidden, and any text with the secrets the
// settings hold wiped out wherever they appear whole.
namespace SecretMask {

// What stands in place of a hidden value.
QString hiddenText();

// Whether a settings key names a secret: its last part mentions a password,
// token, secret, session, cookie, key or hash ("password", "x_api_key",
// "users\demo\passwd_hash", "cipher_key").
bool isSecretKey(const QString& key);

// The INI text of a settings file with each secret key's value replaced by
// hiddenText() (an empty value stays empty, so support can tell it is unset),
// and the other values with the secrets inside them hidden (hideEmbedded).
QByteArray settingsFile(const QByteArray& ini);

// The text with the values of secret JSON members (also JSON kept inside a
// string) and of secret URL or form parameters replaced by hiddenText().
QString hideEmbedded(const QString& text);

// The secrets the settings hold right now, deciphered: the backend password,
// "lm_password", the payment terminal's password, the marking API key, the
// session, the cashiers' password hashes and the cipher keys.
QStringList storedSecrets();

// Values shorter than this are not wiped from texts: they would hit ordinary words.
constexpr int MinimumWipedLength = 4;

// The text with every occurrence of each secret replaced by hiddenText().
QString wipe(QString text, const QStringList& secrets);
QByteArray wipe(const QByteArray& text, const QStringList& secrets);

} // namespace SecretMask
