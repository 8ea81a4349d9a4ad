#pragma once

#include "SimHttpServer.h"

#include <QJsonObject>
#include <QSslCertificate>

class BackendSimulator;

// Where the simulated backend publishes its installers. By default they are
// served by the backend itself over plain HTTP (which the cash desk refuses to
// run); serveOverHttps() moves them to a server of their own that speaks only
// HTTPS with a self-signed certificate, as the real backend publishes them on
// its file host. The cash desk trusts that certificate through its
// "app_server/ca_certificates" setting.
//
// Usage:
//     InstallerHost* installers = InstallerHost::of(&backend);
//     if (!installers->serveOverHttps(&why)) ...
//     installers->writeCertificate(path);
class InstallerHost final : public Sim::HttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstallerHost)

public:
    explicit InstallerHost(BackendSimulator* backend);
    static InstallerHost* of(const BackendSimulator* backend);

    // Listens on 127.0.0.1:port (0: any free port) with a new self-signed certificate.
    bool serveOverHttps(QString* error = nullptr, quint16 port = 0);
    QSslCertificate certificate() const { return m_certificate; }
    // The certificate as PEM, for the cash desk's trusted certificates.
    bool writeCertificate(const QString& path) const;

    // Signs every installer with this private key (PEM: Ed25519 or EC) and serves
    // the signature, raw, at the installer's path with ".sig"; false when the key
    // does not read. Without a key no signature is published.
    bool setSigningKey(const QByteArray& privateKeyPem);
    // The detached signature of the body, empty without a key.
    QByteArray signature(const QByteArray& body) const;

    // The address the installers are published at: this server once it serves, else the backend's own.
    QString publishedBase() const;
    // An installer entry of the configuration document: version, URL and SHA-256 of the body.
    QJsonObject entry(const QString& version) const;

    static QString path(const QString& version);
    static QByteArray body(const QString& version);
    // A route answering the installer paths (and, with a key, their signatures);
    // both the backend and this server carry it.
    static void addInstallerRoute(Sim::HttpServer* server, const InstallerHost* signer);

private:
    BackendSimulator* m_backend;
    QSslCertificate m_certificate;
    QByteArray m_signingKey;
};
