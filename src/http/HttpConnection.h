#pragma once

#include "HttpHeaderScanner.h"

#include <QAbstractSocket>
#include <QBasicTimer>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

class HttpResponse;
class HttpServer;
class QTcpSocket;

// One accepted connection of the local server: reads one request without
// blocking (readyRead into a buffer, a timer for each wait), has the server
// run the handler chain over it, writes the reply (at once, or when a deferred
// response is completed) and closes. Owns its socket;
// the request and response of the chain are children of the socket and go with
// it. The connection deletes itself (deferred) once it is closed, never while a
// handler is running for it.
//
// Usage (HttpServer::newConnection):
//     auto* connection = new HttpConnection(socket, this);
//     overLimit ? connection->rejectBusy() : connection->start();
class HttpConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpConnection)

public:
    HttpConnection(QTcpSocket* socket, HttpServer* server);

    // Reads one request, has it processed and answers it.
    void start();
    // Answers at once with the short 429 reply: the connection limit is reached.
    void rejectBusy();

    // Whether the request is still being read (nothing, part of the header block
    // or part of the body has arrived): such a connection may make room for a
    // new client at the connection limit.
    bool isReadingRequest() const;
    // Closes at once without a reply, to make room for a new client.
    void dropForNewClient();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Processing: the handler chain runs. AwaitingReply: a handler deferred its
    // response; the connection waits (with a limit) for it to be completed.
    enum class State { WaitingForData, ReadingHeader, ReadingBody, Processing, AwaitingReply, Writing, Closed };

    void watchSocket();
    void readAvailable();
    // The next read wait: the read/write time-out, cut short by the deadline of
    // the header block or of the body.
    void waitForMore();
    void headerComplete();
    void checkBody(bool waitOver);
    void startProcessing();
    void process();
    void replyReady();
    void timedOut();
    void peerClosed();
    void socketError(QAbstractSocket::SocketError error);

    void shortReply(int code, const QString& text);
    void sendResponse(HttpResponse* response);
    void send(const QByteArray& bytes, const QByteArray& more = QByteArray());
    void bytesWritten();
    void written();
    void finish();

    QPointer<HttpServer> m_server;
    QTcpSocket* m_socket = nullptr;
    State m_state = State::WaitingForData;
    int m_timeout = 0;
    qint64 m_maxRequestSize = 0;
    QBasicTimer m_timer;
    QDeadlineTimer m_readDeadline;
    QByteArray m_buffer;
    // The response of the request in hand, once the chain has run.
    QPointer<HttpResponse> m_response;
    HttpHeaderScanner m_scanner;
    // The code of a short reply being written; logged when the connection closes.
    int m_shortReplyCode = 0;
};
