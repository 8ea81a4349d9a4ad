/*
 * Checks an installer's detached signature with OpenSSL. readKey turns the configured key text
 * into an EVP_PKEY, verifyWith runs a one-shot digest verify, and verify tries the signature first
 * as raw bytes and then as Base64. Smart pointers with custom deleters free each OpenSSL object on
 * every return path, and the OpenSSL error queue is cleared after it is read.
 */
#include "UpdateSignature.h"

#include "SettingsGroup.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// "app_server/update_public_key", read where it is used.
class UpdateKeySetting final : public SettingsGroup
{
public:
    UpdateKeySetting() : SettingsGroup(QStringLiteral("app_server")) {}

    TALLYRA_SETTING(QString, updatePublicKey, setUpdatePublicKey, "update_public_key", "")
};

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes the oldest queued OpenSSL error and clears the rest, so a later message cannot show a
// stale error. When the queue is empty, only `what` is returned.
QString openSslError(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(what);
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLatin1(text);
}

Key readKey(const QString& text, QString* error)
{
    const QByteArray trimmed = text.trimmed().toLatin1();
    // PEM text is recognised by its header; anything else is taken as Base64 of DER.
    if (trimmed.startsWith("-----BEGIN")) {
        const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(trimmed.constData(), trimmed.size()));
        Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key)
            *error = openSslError("Открытый ключ обновлений не читается");
        return key;
    }
    // An empty decoding result, such as one from an unset key, fails without calling OpenSSL.
    const QByteArray der = QByteArray::fromBase64(trimmed);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    Key key(der.isEmpty() ? nullptr : d2i_PUBKEY(nullptr, &bytes, der.size()));
    if (!key)
        *error = openSslError("Открытый ключ обновлений не читается");
    return key;
}

bool verifyWith(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature)
{
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context)
        return false;
    // Ed25519 signs the message itself; ECDSA (and RSA) a SHA-256 digest of it.
    const EVP_MD* digest = EVP_PKEY_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) != 1)
        return false;
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    // A failed verification leaves entries in the error queue; clearing them keeps them out of a
    // later openSslError message.
    ERR_clear_error();
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and a negative value on error; only
    // 1 counts.
    return result == 1;
}

} // namespace

namespace UpdateSignature {

QString signatureSuffix()
{
    return QStringLiteral(".sig");
}

QString configuredKey()
{
    return UpdateKeySetting().updatePublicKey().trimmed();
}

void setConfiguredKey(const QString& key)
{
    UpdateKeySetting().setUpdatePublicKey(key);
}

bool verify(const QByteArray& data, const QByteArray& signature, const QString& publicKey, QString* error)
{
    QString why;
    const Key key = readKey(publicKey, &why);
    if (!key) {
        *error = why;
        return false;
    }
    // This is checked after the key, so a bad key is reported first even when the signature is
    // also empty.
    if (signature.isEmpty()) {
        *error = QStringLiteral("Подпись установщика пуста");
        return false;
    }
    if (verifyWith(key.get(), data, signature))
        return true;
    // A signature published as Base64 text.
    const QByteArray decoded = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded.isEmpty() && verifyWith(key.get(), data, decoded))
        return true;
    *error = QStringLiteral("Подпись установщика не совпадает с ключом обновлений");
    return false;
}

} // namespace UpdateSignature
