#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

// Helpers of the proxy, page-cache and static-updater tests: a raw HTTP client
// that keeps every byte the local server writes, a backend that answers with
// fixed bytes (or resets), gzip bytes, and the settings that point at a backend.
namespace GatewayTest {

// Limit of a wait that is expected to end; only a broken component reaches it.
constexpr int WaitLimitMs = 10000;

// One reply as it came over the wire (the local server writes LF-only lines).
struct WireReply
{
    bool complete = false;
    int status = -1;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray raw;

    // The values of that header (case-insensitive), in the order written.
    QList<QByteArray> values(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const { return !values(name).isEmpty(); }
};

// Sends the request bytes to 127.0.0.1:port and reads until the server closes.
WireReply exchange(quint16 port, const QByteArray& request, int limitMs = WaitLimitMs);
// The same for several requests sent at once, each on its own connection; replies in request order.
QList<WireReply> exchangeAll(quint16 port, const QList<QByteArray>& requests, int limitMs = WaitLimitMs);
// "METHOD path HTTP/1.1" with Host, the extra header lines and the body (with Content-Length).
QByteArray requestBytes(const QByteArray& method, const QByteArray& target, quint16 port,
                        const QByteArray& extraHeaderLines = QByteArray(), const QByteArray& body = QByteArray());

// The data compressed as gzip (header, deflate stream, trailer).
QByteArray gzip(const QByteArray& data);

// Backend answering each request, once its header block has arrived, with fixed bytes and a close, or with a reset.
class ScriptedBackend final : public QTcpServer
{
public:
    enum Mode { Answer, Reset };
    explicit ScriptedBackend(const QByteArray& reply, Mode mode = Answer);
    QString hostAndPort() const;
    int requests = 0;

private:
    QByteArray m_reply;
    Mode m_mode;
};

// Backend address of AppServerSettings ("http", host with port).
void pointBackendAt(const QString& hostAndPort);
// Client "id7", POS "3", user and session; recreates the settings members so the
// per-POS group follows the POS identifier.
void bindCashDesk(const QString& lastUser = QStringLiteral("anna"),
                  const QString& session = QStringLiteral("sess-0123456789abcdef"));

} // namespace GatewayTest
