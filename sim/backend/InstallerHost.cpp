/*
 * Serves simulated installer files and, once given a private key, their detached signatures. The
 * installer route matches any version in the path and answers with body(version), so entry() can
 * publish a SHA-256 that matches what is served. The constructor puts the route on this server,
 * and addInstallerRoute() can put the same route on the backend. serveOverHttps() then moves
 * publishedBase() to this server and has the backend rebuild its installer entries.
 */
#include "InstallerHost.h"

#include "BackendSimulator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

const QString InstallerPath = QStringLiteral("/tallyra_common/dktapp/installer/TallyraDesk-%1.exe");

// Deleters that let unique_ptr release the OpenSSL objects on every return path.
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

Key privateKey(const QByteArray& pem)
{
    // A read-only memory BIO over the PEM bytes, which must outlive it; they do, since both live
    // within this call.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed parse leaves errors on the thread's OpenSSL queue; clearing them keeps later
    // OpenSSL calls from seeing stale errors.
    ERR_clear_error();
    return key;
}

} // namespace

InstallerHost::InstallerHost(BackendSimulator* backend) : Sim::HttpServer(backend), m_backend(backend)
{
    addInstallerRoute(this, this);
}

bool InstallerHost::setSigningKey(const QByteArray& privateKeyPem)
{
    // The key is checked by parsing it, but the PEM text is what gets kept, so signature() parses
    // it again on each call.
    if (!privateKey(privateKeyPem))
        return false;
    m_signingKey = privateKeyPem;
    return true;
}

QByteArray InstallerHost::signature(const QByteArray& body) const
{
    const Key key = privateKey(m_signingKey);
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!key || !context)
        return QByteArray();
    // Ed25519 signs the message in one pass and takes no digest; other keys, such as EC keys, sign
    // over SHA-256.
    const EVP_MD* digest = EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(body.constData());
    // The first call, with a null buffer, only reports the largest possible signature size.
    if (EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, data, size_t(body.size())) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    QByteArray signature(int(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       size_t(body.size())) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    // An EC signature can come out shorter than the reported size, so the buffer is cut to the
    // length actually written.
    signature.truncate(int(size));
    return signature;
}

InstallerHost* InstallerHost::of(const BackendSimulator* backend)
{
    return backend->findChild<InstallerHost*>(QString(), Qt::FindDirectChildrenOnly);
}

QString InstallerHost::path(const QString& version)
{
    return InstallerPath.arg(version);
}

QByteArray InstallerHost::body(const QString& version)
{
    return "MZ Tallyra Desk installer (simulated) " + version.toUtf8() + '\n';
}

void InstallerHost::addInstallerRoute(Sim::HttpServer* server, const InstallerHost* signer)
{
    // Escaping leaves the letters of "VERSION" untouched, so replace() finds them and turns them
    // into a capture group for one path segment.
    const QString pattern = QRegularExpression::escape(InstallerPath.arg(QStringLiteral("VERSION")))
                                .replace(QStringLiteral("VERSION"), QStringLiteral("([^/]+)"));
    server->addRoute("GET", pattern, [pattern](const Sim::Request& request) {
        // Any version is served, and the body depends only on the version in the path.
        return Sim::Reply::text(body(Sim::captured(pattern, request.path, 1)), 200, "application/octet-stream");
    });
    if (!signer)
        return;
    const QString signaturePattern = pattern + QRegularExpression::escape(QStringLiteral(".sig"));
    // QPointer guards the copy of the route held by another server: once the host is destroyed,
    // signature requests get 404.
    const QPointer<const InstallerHost> host(signer);
    server->addRoute("GET", signaturePattern, [signaturePattern, host](const Sim::Request& request) {
        const QByteArray signature =
            host ? host->signature(body(Sim::captured(signaturePattern, request.path, 1))) : QByteArray();
        // An empty signature means either no key was set or signing failed; both cases answer 404.
        if (signature.isEmpty())
            return Sim::Reply::text("no signature", 404);
        return Sim::Reply::text(signature, 200, "application/octet-stream");
    });
}

bool InstallerHost::serveOverHttps(QString* error, quint16 port)
{
    const QSslConfiguration tls = Sim::selfSignedTls(error);
    // A null certificate marks failure; the error text comes from selfSignedTls().
    if (tls.localCertificate().isNull())
        return false;
    setTlsConfiguration(tls);
    if (!listen(port)) {
        if (error)
            *error = errorString();
        return false;
    }
    // Stored only after listening succeeds, so writeCertificate() fails until the server is up.
    m_certificate = tls.localCertificate();
    // The document names the installers by address: rebuild it on the new one.
    const QJsonObject installer = m_backend->configDocument().value(QStringLiteral("installer")).toObject();
    // Setting the same versions again makes the backend rebuild the document, whose URLs now come
    // from publishedBase() on this server.
    m_backend->setInstallerVersions(
        installer.value(QStringLiteral("version")).toString(),
        installer.value(QStringLiteral("unstable")).toObject().value(QStringLiteral("version")).toString());
    return true;
}

bool InstallerHost::writeCertificate(const QString& path) const
{
    QFile file(path);
    return !m_certificate.isNull() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(m_certificate.toPem()) > 0;
}

QString InstallerHost::publishedBase() const
{
    // Until this server listens with TLS, entries point at the backend's own address.
    return (usesTls() && isListening() ? baseUrl() : m_backend->baseUrl()).toString();
}

QJsonObject InstallerHost::entry(const QString& version) const
{
    // The hash is taken over body(version), the same bytes the installer route returns.
    return {{QStringLiteral("version"), version},
            {QStringLiteral("url"), publishedBase() + path(version)},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(body(version), QCryptographicHash::Sha256).toHex())}};
}
