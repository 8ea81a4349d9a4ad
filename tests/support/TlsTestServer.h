#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>

// An HTTPS server for tests on 127.0.0.1, with a self-signed certificate made
// by openssl for "127.0.0.1" and "localhost". Every request gets `reply`
// (written whole); with holdAfter() set, only that many bytes of it are written
// and the connection then stays open, as a slow download would.
//
// Usage:
//     TlsTestServer server;
//     if (!server.isReady()) QSKIP("no openssl");
//     server.setReply(TlsTestServer::okReply("body"));
//     QUrl url = server.url("/setup.exe");
class TlsTestServer final : public QTcpServer
{
    Q_OBJECT

public:
    TlsTestServer();

    bool isReady() const { return !m_certificate.isNull() && isListening(); }
    QSslCertificate certificate() const { return m_certificate; }
    QUrl url(const QString& path) const;
    void setReply(const QByteArray& reply) { m_reply = reply; }
    void holdAfter(int bytes) { m_holdAfter = bytes; }
    int requests() const { return m_requests; }

    // "HTTP/1.1 200 OK" with Content-Length and the body.
    static QByteArray okReply(const QByteArray& body);
    // The default TLS configuration with the server's certificate trusted too.
    QSslConfiguration trustingConfiguration() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_reply;
    int m_holdAfter = -1;
    int m_requests = 0;
};
