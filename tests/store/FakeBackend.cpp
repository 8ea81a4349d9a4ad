/*
 * A local HTTP server for tests. Each accepted socket gets a buffer that onReadyRead fills until
 * the headers and Content-Length bytes of body have arrived. It then parses one request, records
 * it under the mutex, asks the responder for a Reply, and sends it through answer(), which writes
 * a JSON response and closes the connection. start() points the app server settings at the chosen
 * port. requests() and requestsTo() read the recorded list under the same mutex.
 */
#include "FakeBackend.h"

#include "Settings.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
const QByteArray HeaderEnd = QByteArrayLiteral("\r\n\r\n");
} // namespace

QJsonObject FakeBackend::Request::json() const
{
    // A body that is not valid JSON or is not an object gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeBackend::FakeBackend(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can cover several pending sockets, so all of them are drained
        // here.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The buffer is keyed by the raw pointer, so it is dropped when the socket is
            // destroyed after a disconnect.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        }
    });
}

bool FakeBackend::start()
{
    if (!listen(QHostAddress::LocalHost, 0))
        return false;
    AppServerSettings* server = Settings::instance().appServer();
    server->setScheme(QStringLiteral("http"));
    server->setHost(QStringLiteral("127.0.0.1:%1").arg(serverPort()));
    return true;
}

QList<FakeBackend::Request> FakeBackend::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QString& pathPart) const
{
    QList<Request> result;
    // The list is copied through requests(), so the lock is not held while filtering. Only the
    // path is matched, never the query.
    const QList<Request> all = requests();
    for (const Request& request : all) {
        if (request.path.contains(pathPart))
            result.append(request);
    }
    return result;
}

void FakeBackend::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}

void FakeBackend::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf(HeaderEnd);
    if (headerEnd < 0)
        return;

    Request request;
    // Lines are split on '\n' and the trailing '\r' is removed by trimmed(). For example, "POST
    // /api/x?a=1 HTTP/1.1" gives method POST, path /api/x and query a=1.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const int question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or non-numeric length gives 0, so such a request has an empty body.
    const int length = request.headers.value(QByteArrayLiteral("content-length")).toInt();
    // Waits for the whole body. For example, headers ending at 100 with length 20 need 100 + 4 +
    // 20 = 124 buffered bytes.
    if (buffer.size() < headerEnd + HeaderEnd.size() + length)
        return;
    request.body = buffer.mid(headerEnd + HeaderEnd.size(), length);
    // Any bytes past the body are discarded.
    buffer.clear();

    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
    }
    // Without a responder, the default Reply is sent: status 200 with {"result":"ok"}.
    const Reply reply = m_responder ? m_responder(request) : Reply();
    // The signal comes after the request is recorded, so a listener already finds it in
    // requests().
    emit requestReceived();
    if (reply.noAnswer)
        return;
    if (reply.delayMs <= 0) {
        answer(socket, reply);
        return;
    }
    // A client disconnect during the delay deletes the socket, and the QPointer turns null so the
    // answer is skipped.
    const QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
        if (guard)
            answer(guard, reply);
    });
}

void FakeBackend::answer(QTcpSocket* socket, const Reply& reply)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}
