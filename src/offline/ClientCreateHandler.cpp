/*
 * Handles POSTs that create a buyer. canHandle checks the method and the path. handle parses the
 * body as a JSON object, writes its "partner" object to the local table inside a named
 * transaction, then queues an Event that carries the whole body. A body that is not an object gets
 * 400. A failed queue gets 500 even when the local write went through. Success gets an object with
 * an empty "id".
 */
#include "ClientCreateHandler.h"

#include "Client.h"
#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"
#include "ThreadDb.h"

namespace {
const QRegularExpression& createPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/partner/editnull.php"));
    return pattern;
}
} // namespace

ClientCreateHandler::ClientCreateHandler(EventQueue* queue, ThreadDb* dbRef, QObject* parent)
    : OfflineHandler(parent), m_queue(queue), m_dbRef(dbRef)
{
}

bool ClientCreateHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(createPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику запроса на создание клиента";
    return true;
}

void ClientCreateHandler::handle(HttpRequest* request, HttpResponse* response)
{
    // Group 1 is the digits after "id", used as the client number of the event.
    const QString clientNumber = OfflineReply::matchPath(createPattern(), request).captured(1);
    const QJsonDocument body = OfflineReply::parseBody(request);
    if (!body.isObject()) {
        tWarning() << "JSON-запрос не содержит объекта";
        OfflineReply::setText(response, 400, QByteArrayLiteral("Valid json object not found"));
        return;
    }
    const Event event(QString(), QStringLiteral(""), OfflineReply::session(request), clientNumber, Event::CLIENT_CREATE,
                      body);

    const QString operation = QString::fromLatin1(Operation);
    // When the transaction cannot start, the local write is skipped and the request still goes on
    // to the queue.
    if (m_dbRef->transaction(operation)) {
        // A body without "partner" passes an empty object to upsert.
        Client::upsert(body.object().value(QStringLiteral("partner")).toObject(), m_dbRef);
        m_dbRef->commit(operation);
    }

    // m_queue is a QPointer, so a queue that is already destroyed answers 500 just as a refused
    // add does.
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить событие создания клиента в очередь";
        OfflineReply::setText(response, 500, QByteArrayLiteral("event queue error client create"));
        return;
    }
    OfflineReply::setJson(response, 200, QJsonObject{{QStringLiteral("id"), QStringLiteral("")}});
}
