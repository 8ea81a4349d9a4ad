#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// An in-process stand-in for the backend: records every request and answers
// each with what the responder says (status, body, a delay, or no answer at all).
// One request per connection, like the real service behind its balancer.
//
// Usage:
//     FakeBackend backend;
//     QVERIFY(backend.start());
//     backend.setResponder([](const FakeBackend::Request& r) { return FakeBackend::Reply{500, "down"}; });
class FakeBackend final : public QTcpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;
        QString query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body = QByteArrayLiteral("{\"result\":\"ok\"}");
        int delayMs = 0;
        bool noAnswer = false;
    };

    using Responder = std::function<Reply(const Request&)>;

    explicit FakeBackend(QObject* parent = nullptr);

    // Listens on a free port of 127.0.0.1 and points the settings ("app_server"
    // scheme and host) at it.
    bool start();
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    QList<Request> requests() const;
    QList<Request> requestsTo(const QString& pathPart) const;
    void clearRequests();

signals:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);

    Responder m_responder;
    mutable QMutex m_mutex;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
