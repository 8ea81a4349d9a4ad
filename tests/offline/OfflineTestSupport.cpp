/*
 * Shared helpers for the offline tests. bind() resets settings for a client and POS, and Store
 * opens the local databases in a temporary folder with an event queue, then reads or alters them
 * through SqlProbe. HandlerFixture combines a Store, the objects it owns and a log capture, and
 * needs open() before use and close() at the end. run, get and post push a raw request through a
 * handler under its route policy and wait for a deferred reply. call sends a real request to a
 * running server, and saleBody builds sale bodies with default goods and payment.
 */
#include "OfflineTestSupport.h"

#include "AbstractHttpHandler.h"
#include "AppStatus.h"
#include "EventQueue.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpRoute.h"
#include "LocalStore.h"
#include "OfflineHandler.h"
#include "ReplyWait.h"
#include "Routes.h"
#include "Settings.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"
#include "UidGenerator.h"

#include <QBuffer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonDocument>
#include <QObject>
#include <QUrl>
#include <QtTest>

namespace OfflineTest {

void bind(const QString& clientId, const QString& posId)
{
    // Resetting first keeps settings from an earlier test out. The ids must be set before
    // createMembers(), which reads "pos_id".
    TestSupport::resetSettings();
    Settings::instance().tallyra()->setClientId(clientId);
    Settings::instance().tallyra()->setPosId(posId);
    // PosSettings takes its group from "pos_id" when it is created.
    Settings::instance().createMembers();
    UidGenerator::instance().reset();
}

// m_owner is the parent of the database objects and the queue. m_dir is declared before it, so the
// folder exists before open() runs and is removed only after they are gone.
Store::Store() : m_owner(new QObject)
{
    // Without the databases no test can run, so a failure ends the process.
    const LocalStore::OpenResult opened = LocalStore::open(m_dir.path(), m_databases, m_owner.get());
    if (!opened.ok)
        qFatal("cannot open the test databases: %s", qPrintable(opened.error));
    m_queue = new EventQueue(m_databases, m_owner.get());
    // An upload delay of 3600000 ms, one hour, so no pass starts during a test.
    m_queue->setUploadDelay(3600000);
}

Store::~Store()
{
    // Clears the global pointer only when it points to this store's set, so it is not left
    // dangling after close while another store's registration is left alone.
    if (AppStatus::instance().databaseSet() == &m_databases)
        AppStatus::instance().setDatabaseSet(nullptr);
    LocalStore::close(m_databases);
}

QStringList Store::rows(const QString& file, const QString& sql) const
{
    return SqlProbe::rows(path(file), sql);
}

QString Store::value(const QString& file, const QString& sql) const
{
    return SqlProbe::value(path(file), sql);
}

QJsonDocument Store::document(const QString& file, const QString& sql) const
{
    return QJsonDocument::fromJson(value(file, sql).toUtf8());
}

int Store::count(const QString& file, const QString& table) const
{
    bool ok = false;
    // COUNT comes back as text; an empty or non-numeric value, as with a missing table, gives −1.
    const int rows = value(file, QStringLiteral("SELECT COUNT(*) FROM %1;").arg(table)).toInt(&ok);
    return ok ? rows : -1;
}

void Store::hideTable(const QString& file, const QString& table) const
{
    rows(file, QStringLiteral("ALTER TABLE %1 RENAME TO %1_away;").arg(table));
}

void Store::breakEventQueue() const
{
    // Must be undone by repairEventQueue() before the queue can store events again.
    rows(QStringLiteral("queue.db"), QStringLiteral("ALTER TABLE events_queue RENAME TO events_away;"));
}

void Store::repairEventQueue() const
{
    rows(QStringLiteral("queue.db"), QStringLiteral("ALTER TABLE events_away RENAME TO events_queue;"));
}

QList<QPair<int, QString>> Store::waitingEvents() const
{
    QList<QPair<int, QString>> events;
    // Each row reads "type|uid". The uid is taken from the second field to the end, so a uid
    // containing '|' stays whole; "3|abc" gives (3, "abc").
    const QStringList list =
        rows(QStringLiteral("queue.db"),
             QStringLiteral("SELECT event_type, object_uid FROM events_queue WHERE uploaded = 0 ORDER BY event_uid;"));
    for (const QString& row : list)
        events.append({row.section(QLatin1Char('|'), 0, 0).toInt(), row.section(QLatin1Char('|'), 1)});
    return events;
}

void HandlerFixture::open()
{
    // Binds with the default client "id77" and POS "3" before the store opens.
    bind();
    m_store.reset(new Store);
}

void HandlerFixture::captureLog()
{
    m_log.reset(new LogCapture);
}

// Stops the log, then deletes the objects newest first, and closes the store last so that handlers
// go before their databases. The explicit pop_back fixes the order, which std::vector's destructor
// does not specify. A second call finds everything empty.
void HandlerFixture::close()
{
    m_log.reset();
    while (!m_objects.empty())
        m_objects.pop_back();
    m_store.reset();
}

QJsonObject Exchange::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString Exchange::header(const QString& name) const
{
    // Scans in key order and ignores case, since QMap lookup is case-sensitive. The first match
    // wins; no match gives a null QString.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QString();
}

QByteArray rawRequest(const QByteArray& method, const QString& target, const QByteArray& body,
                      const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray raw = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:8051\r\n";
    for (const auto& header : headers)
        raw += header.first + ": " + header.second + "\r\n";
    if (!body.isEmpty())
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return raw;
}

Exchange run(AbstractHttpHandler* handler, const QByteArray& method, const QString& target, const QByteArray& body,
             const QList<QPair<QByteArray, QByteArray>>& headers)
{
    HttpRequest request(rawRequest(method, target, body, headers));
    HttpResponse response;
    Exchange exchange;
    const HttpRoute route(handler, Routes::policyOf(handler));
    exchange.accepted = route.accepts(&request);
    // When the route refuses, the exchange has accepted false, status 0 and an empty body.
    if (!exchange.accepted)
        return exchange;
    route.run(&request, &response);
    // Waits for a deferred response to be completed before its status, body and headers are read.
    waitForReply(&response);
    exchange.status = response.statusCode();
    exchange.body = response.body();
    exchange.headers = response.headers();
    return exchange;
}

Exchange get(AbstractHttpHandler* handler, const QString& target, const Headers& headers)
{
    return run(handler, "GET", target, QByteArray(), headers);
}

Exchange post(AbstractHttpHandler* handler, const QString& target, const QByteArray& body, const Headers& headers)
{
    return run(handler, "POST", target, body, headers);
}

bool accepts(OfflineHandler* handler, const QByteArray& method, const QString& target, bool online)
{
    // The ternary is used only to set the handler online or offline before the route check.
    online ? handler->inetConnected() : handler->inetDisconnected();
    HttpRequest request(rawRequest(method, target, QByteArray(), {}));
    return HttpRoute(handler, Routes::policyOf(handler)).accepts(&request);
}

QString encoded(const QString& text)
{
    // Only unreserved characters stay as they are; "a b&c" becomes "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpReply::header(const QByteArray& name) const
{
    // The first pair whose name matches, ignoring case; an empty array when none does.
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

HttpReply call(const QByteArray& method, const QString& url, const QByteArray& body,
               const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // Manual redirects make a 3xx reply come back as it is rather than being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    // JSON is the default content type only when there is a body and the caller set no
    // Content-Type.
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setRawHeader("Content-Type", "application/json");
    // The buffer lives until the function returns, which comes after the reply has been deleted.
    QBuffer data;
    data.setData(body);
    data.open(QIODevice::ReadOnly);
    QNetworkReply* reply = network.sendCustomRequest(request, method, &data);
    HttpReply result;
    // qWaitFor runs the event loop until the reply finishes or the limit passes. On timeout the
    // reply is aborted and deleted, and the result has finished false and status 0.
    result.finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs);
    if (!result.finished) {
        reply->abort();
        delete reply;
        return result;
    }
    // With no HTTP status, as on a refused connection, toInt gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    delete reply;
    return result;
}

QByteArray saleBody(const QJsonObject& outcome, const QJsonObject& extra)
{
    // Keys from extra are kept, but "outcome" always overwrites. Goods (good 501, count 2000) and
    // a cash payment of 15000 are added only when extra lacks them.
    QJsonObject body = extra;
    body.insert(QStringLiteral("outcome"), outcome);
    if (!body.contains(QStringLiteral("goods")))
        body.insert(QStringLiteral("goods"),
                    QJsonArray{QJsonObject{{QStringLiteral("good_id"), 501}, {QStringLiteral("count"), 2000}}});
    if (!body.contains(QStringLiteral("app"))) {
        const QJsonArray payments{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("cash")}, {QStringLiteral("sum"), 15000}}};
        body.insert(QStringLiteral("app"),
                    QJsonObject{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("payments"), payments}}}});
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace OfflineTest
