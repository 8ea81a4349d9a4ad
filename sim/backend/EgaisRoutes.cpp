/*
 * Simulates the backend side of a relay that polls for queued commands and posts back answers,
 * with control routes that let a test or script queue commands and read the answers over HTTP.
 * addCommand() fills m_queue, and a poll takes the whole queue at once and empties it. answer()
 * appends to m_answers and emits answerReceived. Optional XML bodies are kept in m_documents and
 * served by index. Each relay route checks the session cookie through the backend, and of() finds
 * the instance as the backend's direct QObject child.
 */
#include "EgaisRoutes.h"

#include "BackendSimulator.h"

#include <QRegularExpression>

namespace {

// The first group is the client number, which is compared with the backend's; the second group,
// the pos id, is not checked.
const QString EventsPattern = QStringLiteral("/egais/([0-9]+)/([0-9]+)/events");
// The captured client id keeps its "id" prefix, so client 7 must appear as "id7".
const QString AnswerPattern = QStringLiteral("/egais/(id[0-9]+)/answer");
const QString XmlPattern = QStringLiteral("/egais/xml/([0-9]+)");

} // namespace

// Parented to the backend, which owns the object and lets of() find it with findChild.
EgaisRoutes::EgaisRoutes(BackendSimulator* backend) : QObject(backend), m_backend(backend) {}

EgaisRoutes* EgaisRoutes::install(BackendSimulator* backend)
{
    auto* routes = new EgaisRoutes(backend);
    routes->addRoutes();
    routes->addControlRoutes();
    return routes;
}

EgaisRoutes* EgaisRoutes::of(const BackendSimulator* backend)
{
    return backend->findChild<EgaisRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

QString EgaisRoutes::eventsUrlTemplate() const
{
    // Built from the current base URL on each call, so it follows the backend's address.
    return m_backend->baseUrl().toString() + QStringLiteral("/egais/%7B%2A%2A%2A%7D/%7B%2A%2A%7D/events");
}

QString EgaisRoutes::answerUrlTemplate() const
{
    return m_backend->baseUrl().toString() + QStringLiteral("/egais/%7B%2A%7D/answer");
}

int EgaisRoutes::addCommand(const QString& url, const QString& method, int posId, const QByteArray& xml)
{
    // Ids start at 1 and keep rising; clear() does not reset them.
    const int id = m_nextId++;
    QJsonObject element{{QStringLiteral("command"), QJsonObject{{QStringLiteral("id"), id},
                                                                {QStringLiteral("url"), url},
                                                                {QStringLiteral("method"), method},
                                                                {QStringLiteral("pos_id"), posId}}}};
    // Documents are numbered from 0 in the order they are added, so the first command with XML
    // gets "<base>/egais/xml/0".
    if (!xml.isEmpty()) {
        m_documents.append(xml);
        const QString xmlUrl =
            m_backend->baseUrl().toString() + QStringLiteral("/egais/xml/") + QString::number(m_documents.size() - 1);
        element.insert(QStringLiteral("xml"), QJsonObject{{QStringLiteral("url"), xmlUrl}});
    }
    m_queue.append(element);
    return id;
}

void EgaisRoutes::clear()
{
    // The document store and the id counter stay as they are, so XML URLs in commands already
    // handed out are still served.
    m_queue = QJsonArray();
    m_answers.clear();
    m_polls = 0;
}

bool EgaisRoutes::loggedIn(const Sim::Request& request) const
{
    return m_backend->isSessionValid(request.cookie(QStringLiteral("session")));
}

void EgaisRoutes::addRoutes()
{
    m_backend->addRoute("GET", EventsPattern, [this](const Sim::Request& request) { return poll(request); });
    m_backend->addRoute("POST", AnswerPattern, [this](const Sim::Request& request) { return answer(request); });
    m_backend->addRoute("GET", XmlPattern, [this](const Sim::Request& request) { return xml(request); });
}

Sim::Reply EgaisRoutes::poll(const Sim::Request& request)
{
    // Counted before the session check, so rejected polls also show up in "polls".
    ++m_polls;
    if (!loggedIn(request)) {
        return Sim::Reply::json(
            {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 10},
                                                   {QStringLiteral("message"), QStringLiteral("Не авторизован")}}}});
    }
    // Only the client number is compared; a poll for another client gets 404 even when the session
    // is valid.
    if (Sim::captured(EventsPattern, request.path, 1).toInt() != m_backend->clientNumber())
        return Sim::Reply::error(404, QStringLiteral("Неизвестный клиент"));
    if (m_queue.isEmpty()) {
        Sim::Reply held =
            Sim::Reply::text("<html><body>504 Gateway Time-out</body></html>", 504, "text/html; charset=UTF-8");
        // The empty-queue reply carries the hold time as its delay.
        held.delayMs = m_pollHoldMs;
        return held;
    }
    // The queue is copied and then emptied, so each queued command reaches exactly one poll and
    // commands added later wait for the next poll.
    const QJsonArray data = m_queue;
    m_queue = QJsonArray();
    return Sim::Reply::json({{QStringLiteral("data"), data}});
}

Sim::Reply EgaisRoutes::answer(const Sim::Request& request)
{
    if (!loggedIn(request))
        return Sim::Reply::error(401, QStringLiteral("Требуется авторизация"));
    if (Sim::captured(AnswerPattern, request.path, 1) !=
        QStringLiteral("id") + QString::number(m_backend->clientNumber()))
        return Sim::Reply::error(404, QStringLiteral("Неизвестный клиент"));
    bool isObject = false;
    const QJsonObject body = request.jsonObject(&isObject);
    if (!isObject)
        return Sim::Reply::error(400, QStringLiteral("Ожидается JSON-объект"));
    // A missing "command" or "answer.data" is recorded as an empty object or an empty string
    // rather than rejected.
    m_answers.append({body.value(QStringLiteral("command")).toObject(),
                      body.value(QStringLiteral("answer")).toObject().value(QStringLiteral("data")).toString(),
                      request.cookie(QStringLiteral("session"))});
    // Emitted after the append, so a connected slot already sees the new entry in answers().
    emit answerReceived();
    return Sim::Reply::json({{QStringLiteral("result"), m_answerResult}});
}

Sim::Reply EgaisRoutes::xml(const Sim::Request& request) const
{
    if (!loggedIn(request))
        return Sim::Reply::error(401, QStringLiteral("Требуется авторизация"));
    const int index = Sim::captured(XmlPattern, request.path, 1).toInt();
    // For example, with three documents stored (0 to 2), "/egais/xml/3" gets 404.
    if (index < 0 || index >= m_documents.size())
        return Sim::Reply::error(404);
    return Sim::Reply::text(m_documents.at(index), 200, "application/xml");
}

void EgaisRoutes::addControlRoutes()
{
    // Escaped because the routes are registered as regular expressions.
    const QString control = QRegularExpression::escape(QString::fromLatin1(ControlPath));
    m_backend->addRoute("POST", control + QStringLiteral("/commands"), [this](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject json = request.jsonObject(&isObject);
        // Only "url" is required; "method" defaults to "GET" and "pos_id" to the backend's own pos
        // id.
        if (!isObject || !json.value(QStringLiteral("url")).isString())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"url\", \"method\", \"pos_id\", \"xml\"}"));
        // The XML text is sent on as UTF-8 bytes; an empty or absent "xml" adds no document.
        const int id = addCommand(json.value(QStringLiteral("url")).toString(),
                                  json.value(QStringLiteral("method")).toString(QStringLiteral("GET")),
                                  json.value(QStringLiteral("pos_id")).toInt(m_backend->posId().toInt()),
                                  json.value(QStringLiteral("xml")).toString().toUtf8());
        return Sim::Reply::json({{QStringLiteral("id"), id}});
    });
    m_backend->addRoute("GET", control + QStringLiteral("/answers"), [this](const Sim::Request&) {
        QJsonArray list;
        // The session each answer came with stays in answers() but is left out of this listing.
        for (const Answer& answer : qAsConst(m_answers))
            list.append(
                QJsonObject{{QStringLiteral("command"), answer.command}, {QStringLiteral("data"), answer.data}});
        return Sim::Reply::json({{QStringLiteral("answers"), list}, {QStringLiteral("polls"), m_polls}});
    });
    m_backend->addRoute("POST", control + QStringLiteral("/clear"), [this](const Sim::Request&) {
        clear();
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
    m_backend->addRoute("POST", control + QStringLiteral("/settings"), [this](const Sim::Request& request) {
        const QJsonObject json = request.jsonObject();
        // Only the keys that are present are applied, so {"answer_result": "fail"} leaves the hold
        // time as it is.
        if (json.contains(QStringLiteral("poll_hold_ms")))
            setPollHold(json.value(QStringLiteral("poll_hold_ms")).toInt());
        if (json.contains(QStringLiteral("answer_result")))
            setAnswerResult(json.value(QStringLiteral("answer_result")).toString());
        return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
    });
}
