#pragma once

#include <QByteArray>
#include <QString>

// The detached signature of an installer, checked with OpenSSL against the
// public key of the setting "app_server/update_public_key": Ed25519, or ECDSA
// over SHA-256. The key is PEM text ("-----BEGIN PUBLIC KEY-----" ...) or the
// Base64 of its DER form; the signature the raw bytes or their Base64.
//
// Usage (off the GUI thread: the installer may be large):
//     QString why;
//     if (!UpdateSignature::verify(installer, signature, key, &why)) ...
namespace UpdateSignature {

// The signature file sits beside the installer: its URL with ".sig" appended.
QString signatureSuffix();

// The key of the setting, empty when none is configured.
QString configuredKey();
void setConfiguredKey(const QString& key);

// True only when `signature` is a valid signature of `data` made with the
// private half of `publicKey`; otherwise false with the reason in `error`.
bool verify(const QByteArray& data, const QByteArray& signature, const QString& publicKey, QString* error);

} // namespace UpdateSignature
