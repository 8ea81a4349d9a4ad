/*
 * Helpers for the gateway tests that talk raw HTTP over localhost. exchangeAll opens one
 * connection per request, writes each request once connected, gathers every byte until all
 * connections close or the limit passes, and only then splits each reply into status, headers and
 * body. ScriptedBackend is a QTcpServer that answers each arrived header block with fixed bytes
 * and a close, or with a reset. gzip builds compressed bodies, and the settings helpers aim the
 * application at a backend and bind a cash desk.
 */
#include "GatewayTestSupport.h"

#include "Settings.h"
#include "TestEnvironment.h"

#include <QTcpSocket>
#include <QVector>

#include <memory>
#include <vector>

#include <zlib.h>

namespace GatewayTest {

// Scans every stored header and keeps repeats in their written order, so two Set-Cookie lines give
// two values.
QList<QByteArray> WireReply::values(const QByteArray& name) const
{
    QList<QByteArray> result;
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            result.append(header.second);
    }
    return result;
}

// When a header repeats, the last value wins. An absent header gives an empty array, the same as a
// header written with no value.
QByteArray WireReply::header(const QByteArray& name) const
{
    const QList<QByteArray> all = values(name);
    return all.isEmpty() ? QByteArray() : all.last();
}

namespace {

// Only runs once the wait is over. Without the blank line "\n\n" the reply keeps status -1 and
// complete false.
void parse(WireReply& reply, bool closed)
{
    const int end = reply.raw.indexOf("\n\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = reply.raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    // The status is the second space-separated word of the first line: "HTTP/1.1 404 Not Found"
    // gives 404. A non-number gives 0.
    reply.status = statusLine.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        reply.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // Skips the two line feeds that end the header block.
    reply.body = reply.raw.mid(end + 2);
    const QByteArray length = reply.header("Content-Length");
    // Complete only if the server closed and the length header is absent or matches.
    // Content-Length 10 with 7 body bytes gives false. A non-numeric length reads as 0, so it only
    // matches an empty body.
    reply.complete = closed && (length.isEmpty() || length.toLongLong() == reply.body.size());
}

} // namespace

QList<WireReply> exchangeAll(quint16 port, const QList<QByteArray>& requests, int limitMs)
{
    QList<WireReply> replies;
    // Declared after replies and closed, so the sockets are destroyed first, before the containers
    // their lambdas hold by reference.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QVector<bool> closed(requests.size(), false);
    for (int i = 0; i < requests.size(); ++i) {
        replies.append(WireReply());
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = sockets.back().get();
        QObject::connect(socket, &QTcpSocket::readyRead,
                         [&replies, socket, i] { replies[i].raw += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, [&closed, i] { closed[i] = true; });
        // The request is copied into the lambda and written only after the connection is up.
        QObject::connect(socket, &QTcpSocket::connected,
                         [socket, request = requests.at(i)] { socket->write(request); });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    // Spins the event loop so the socket signals fire. Running out of time is not reported; it
    // shows only as complete false on the unclosed replies.
    QTest::qWaitFor([&] { return !closed.contains(false); }, limitMs);
    for (int i = 0; i < requests.size(); ++i) {
        // Picks up bytes that arrived after the last handled readyRead.
        replies[i].raw += sockets.at(i)->readAll();
        parse(replies[i], closed.at(i));
    }
    return replies;
}

WireReply exchange(quint16 port, const QByteArray& request, int limitMs)
{
    // A single request gives a single reply at index 0.
    return exchangeAll(port, {request}, limitMs).value(0);
}

QByteArray requestBytes(const QByteArray& method, const QByteArray& target, quint16 port,
                        const QByteArray& extraHeaderLines, const QByteArray& body)
{
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // The caller's extra lines must each end in CRLF already.
    bytes += extraHeaderLines;
    // An empty body sends no Content-Length at all.
    if (!body.isEmpty())
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream = {};
    // 15 window bits plus 16: a gzip header and trailer.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus 32 spare bytes gives room for a single deflate call with Z_FINISH to write
    // the whole stream.
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // total_out trims the buffer to the bytes actually written.
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

ScriptedBackend::ScriptedBackend(const QByteArray& reply, Mode mode) : m_reply(reply), m_mode(mode)
{
    // Drains every pending connection, since one newConnection signal may stand for several.
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The per-connection buffer lives on the heap and is freed when its socket is
            // destroyed. The socket is deleted after it disconnects.
            auto* received = new QByteArray;
            connect(socket, &QObject::destroyed, [received] { delete received; });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                *received += socket->readAll();
                // A request counts once its header block has arrived. A body is neither awaited
                // nor read as part of it.
                if (!received->contains("\r\n\r\n"))
                    return;
                // Cleared, so bytes that arrive later on the same socket start a new header block.
                received->clear();
                ++requests;
                if (m_mode == Reset) {
                    socket->abort();
                    return;
                }
                socket->write(m_reply);
                socket->disconnectFromHost();
            });
        }
    });
    // Port 0 lets the system choose a free port; hostAndPort reads it back.
    listen(QHostAddress::LocalHost, 0);
}

QString ScriptedBackend::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(serverPort());
}

void pointBackendAt(const QString& hostAndPort)
{
    Settings::instance().appServer()->setScheme(QStringLiteral("http"));
    Settings::instance().appServer()->setHost(hostAndPort);
}

void bindCashDesk(const QString& lastUser, const QString& session)
{
    Settings::instance().tallyra()->setClientId(QStringLiteral("id7"));
    Settings::instance().tallyra()->setPosId(QStringLiteral("3"));
    // Runs after the client and POS ids are set, so the per-POS group is built for POS "3" before
    // the user and session are written into it.
    Settings::instance().createMembers();
    Settings::instance().pos()->setLastUser(lastUser);
    Settings::instance().pos()->setLastSession(session);
}

} // namespace GatewayTest
