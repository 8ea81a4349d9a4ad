#include "InstallerHost.h"

#include "BackendSimulator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>

namespace {
const QString InstallerPath = QStringLiteral("/tallyra_common/dktapp/installer/TallyraDesk-%1.exe");
} // namespace

InstallerHost::InstallerHost(BackendSimulator* backend) : Sim::HttpServer(backend), m_backend(backend)
{
    addInstallerRoute(this);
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

void InstallerHost::addInstallerRoute(Sim::HttpServer* server)
{
    const QString pattern = QRegularExpression::escape(InstallerPath.arg(QStringLiteral("VERSION")))
                                .replace(QStringLiteral("VERSION"), QStringLiteral("([^/]+)"));
    server->addRoute("GET", pattern, [pattern](const Sim::Request& request) {
        return Sim::Reply::text(body(Sim::captured(pattern, request.path, 1)), 200, "application/octet-stream");
    });
}

bool InstallerHost::serveOverHttps(QString* error, quint16 port)
{
    const QSslConfiguration tls = Sim::selfSignedTls(error);
    if (tls.localCertificate().isNull())
        return false;
    setTlsConfiguration(tls);
    if (!listen(port)) {
        if (error)
            *error = errorString();
        return false;
    }
    m_certificate = tls.localCertificate();
    // The document names the installers by address: rebuild it on the new one.
    const QJsonObject installer = m_backend->configDocument().value(QStringLiteral("installer")).toObject();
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
    return (usesTls() && isListening() ? baseUrl() : m_backend->baseUrl()).toString();
}

QJsonObject InstallerHost::entry(const QString& version) const
{
    return {{QStringLiteral("version"), version},
            {QStringLiteral("url"), publishedBase() + path(version)},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(body(version), QCryptographicHash::Sha256).toHex())}};
}
