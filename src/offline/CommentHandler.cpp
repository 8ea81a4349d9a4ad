/*
 * Queues a comment on a sale. canHandle accepts POSTs to the outcomecomment path. handle takes the
 * client number and the sale number from the path and the JSON object from the body, then adds an
 * OUTCOME_COMMENT Event to the queue; nothing is written locally. Replies are 400 for a path or
 * body it cannot use, 500 when the queue is gone or refuses the event, and otherwise 200 with an
 * empty "action".
 */
#include "CommentHandler.h"

#include "Event.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "OfflineReply.h"

namespace {
const QRegularExpression& commentPattern()
{
    static const QRegularExpression pattern =
        OfflineReply::pathPattern(QStringLiteral("/id([0-9]+)/store/outcomecomment([0-9]+).php"));
    return pattern;
}
} // namespace

CommentHandler::CommentHandler(EventQueue* queue, QObject* parent) : OfflineHandler(parent), m_queue(queue) {}

bool CommentHandler::canHandle(HttpRequest* request)
{
    if (request->method() != HttpRequest::HTTP_POST || !OfflineReply::pathMatches(commentPattern(), request))
        return false;
    tDebug() << "HTTP запрос передан обработчику outcomecomment";
    return true;
}

void CommentHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const QRegularExpressionMatch match = OfflineReply::matchPath(commentPattern(), request);
    qint64 saleNumber = 0;
    // The path is matched again here. Group 2 must pass toSaleNumber, which fills saleNumber,
    // before the body is read at all.
    if (!match.hasMatch() || !OfflineReply::toSaleNumber(match.captured(2), &saleNumber)) {
        const QString text = QStringLiteral("Отсутсвует client id в url запроса");
        tWarning() << text;
        OfflineReply::setText(response, 400, text);
        return;
    }
    const QJsonDocument body = OfflineReply::parseBody(request);
    if (!body.isObject()) {
        tWarning() << "JSON-запрос не содержит объекта";
        OfflineReply::setText(response, 400, QByteArrayLiteral("Valid json object not found"));
        return;
    }
    // The sale number goes in as QString::number of the parsed value, not as the raw capture;
    // group 1 is the client number.
    const Event event(QString(), QString::number(saleNumber), OfflineReply::session(request), match.captured(1),
                      Event::OUTCOME_COMMENT, body);
    // m_queue is a QPointer, so a queue that is already destroyed gives the same 500 as a failed
    // add.
    if (!m_queue || !m_queue->addOne(event)) {
        tWarning() << "Не удалось поместить событие добавления комментария в очередь";
        OfflineReply::setText(response, 500,
                              QStringLiteral("Не удалось поместить событие добавления комментарияы в очередь"));
        return;
    }
    OfflineReply::setJson(response, 200, QJsonObject{{QStringLiteral("action"), QString()}});
}
