/*
 * Test helpers for the fiscal HTTP handlers and the local store: sample receipts and sale
 * requests, a raw HTTP/1.1 request builder, and two ways to send a request. call() parses the
 * request in process and runs it through one handler, while WireClient sends it over a real socket
 * and keeps the raw answer for later parsing. TestStore opens the local databases in a temporary
 * folder and reads goods and id counters back with plain SQL. pingMs() and proxiedMs() time round
 * trips to a listening server.
 */
#include "FiscalTestSupport.h"

#include "HttpServer.h"
#include "ProxyHandler.h"
#include "SimHttpServer.h"

#include "AbstractHttpHandler.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpRoute.h"
#include "LocalStore.h"
#include "ReplyWait.h"
#include "Routes.h"
#include "ThreadDb.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>

namespace FiscalTest {

// Quantity 2000 and unit price 8990 are the header's two litres at 89.90, so the quantity counts
// thousandths and the price hundredths.
ReceiptItem milk()
{
    ReceiptItem item;
    item.description = QStringLiteral("Молоко");
    item.quantity = 2000;
    item.unitPrice = 8990;
    item.vat = 10;
    return item;
}

// The payment of 17980 is 2 × 8990, exactly the price of the one milk item; `type` only sets
// document.type.
ReceiptDocument milkSale(int type)
{
    ReceiptDocument document;
    document.type = type;
    document.payment = 17980;
    document.items << milk();
    return document;
}

// The request line comes first, then a fixed Host header, then the extra headers in the map's key
// order, then a Content-Length that is always sent, then the body. For example, ("GET", "/ping")
// gives "GET /ping HTTP/1.1", the Host line, "Content-Length: 0" and an empty line.
QByteArray rawRequest(const QByteArray& method, const QString& path, const QByteArray& body,
                      const QMap<QByteArray, QByteArray>& headers)
{
    QByteArray data = method + ' ' + QUrl(path).toEncoded() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        data += it.key() + ": " + it.value() + "\r\n";
    data += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return data;
}

// Runs the request through an HttpRoute, as the server's route chain would, and copies status,
// body, parsed JSON and headers out of the response once waitForReply returns.
Reply call(AbstractHttpHandler& handler, const QByteArray& method, const QString& path, const QByteArray& body,
           const QMap<QByteArray, QByteArray>& headers)
{
    HttpRequest request(rawRequest(method, path, body, headers));
    HttpResponse response;
    Reply reply;
    // As the chain runs it, under the policy the route table declares.
    const HttpRoute route(&handler, Routes::policyOf(&handler));
    // A request the route refuses comes back as the default Reply, with status 0 and everything
    // empty.
    if (!route.accepts(&request))
        return reply;
    route.run(&request, &response);
    waitForReply(&response);
    reply.status = response.statusCode();
    reply.body = response.body();
    reply.json = QJsonDocument::fromJson(reply.body).object();
    reply.headers = response.headers();
    return reply;
}

TestStore::TestStore()
{
    m_opened = LocalStore::open(m_dir.path(), m_databases, &m_owner).ok;
}

// The close runs only for a store that opened, and it runs before the temporary folder member is
// destroyed.
TestStore::~TestStore()
{
    if (m_opened)
        LocalStore::close(m_databases);
}

// Only the id, stock (avial), ignore flag and good JSON vary; session, client and name columns are
// fixed. The good is stored as compact JSON text, and ignoreCount becomes 1 or 0.
void TestStore::insertGood(qint64 goodId, qint64 avial, bool ignoreCount, const QJsonObject& good)
{
    ThreadDb* db = m_databases.dbGoods;
    const QString name = QStringLiteral("TestStore::insertGood");
    QSqlQuery query = db->query(name);
    query.prepare(QStringLiteral(
        "INSERT INTO 'goods' (session, client_id, good_id, good, good_name, good_name_lower, avial, is_alcohol, "
        "is_beer, ignore_good_count) VALUES ('', 'id1', :id, :good, 'g', 'g', :avial, 0, 0, :ignore);"));
    query.bindValue(QStringLiteral(":id"), goodId);
    query.bindValue(QStringLiteral(":good"), QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)));
    query.bindValue(QStringLiteral(":avial"), avial);
    query.bindValue(QStringLiteral(":ignore"), ignoreCount ? 1 : 0);
    db->exec(query, name);
}

namespace {

// Returns the first column of the first row, or an invalid QVariant when the query fails or finds
// no row; callers then read 0 or an empty object.
QVariant selectOne(ThreadDb* db, const QString& sql, qint64 id = 0)
{
    const QString name = QStringLiteral("TestStore::select");
    QSqlQuery query = db->query(name);
    query.prepare(sql);
    if (sql.contains(QLatin1String(":id")))
        query.bindValue(QStringLiteral(":id"), id);
    if (!db->exec(query, name) || !db->next(query, name, true))
        return QVariant();
    return query.value(0);
}

} // namespace

qint64 TestStore::avial(qint64 goodId) const
{
    return selectOne(m_databases.dbGoods, QStringLiteral("SELECT avial FROM goods WHERE good_id = :id;"), goodId)
        .toLongLong();
}

QJsonObject TestStore::good(qint64 goodId) const
{
    const QString text =
        selectOne(m_databases.dbGoods, QStringLiteral("SELECT good FROM goods WHERE good_id = :id;"), goodId)
            .toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Both counters come from the one id_seq table; with no row each reads as 0.
int TestStore::saleId() const
{
    return selectOne(m_databases.dbSys, QStringLiteral("SELECT id FROM id_seq;")).toInt();
}

int TestStore::returnId() const
{
    return selectOne(m_databases.dbSys, QStringLiteral("SELECT id_return FROM id_seq;")).toInt();
}

WireClient::WireClient(quint16 port, const QByteArray& request, QObject* parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::connected, this, [this, request] { m_socket.write(request); });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_answer += m_socket.readAll(); });
    // isFinished() turns true only when the server closes the connection; bytes still buffered are
    // read first.
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        m_answer += m_socket.readAll();
        m_finished = true;
        emit finished();
    });
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
}

std::unique_ptr<WireClient> exchange(quint16 port, const QByteArray& method, const QString& path,
                                     const QByteArray& body, int timeoutMs)
{
    auto client = std::make_unique<WireClient>(port, rawRequest(method, path, body));
    // A time-out only logs a warning; the client is still returned, possibly with a partial
    // answer, so callers can check isFinished().
    if (!QTest::qWaitFor([&] { return client->isFinished(); }, timeoutMs))
        qWarning("no answer to %s", qPrintable(path));
    return client;
}

int WireClient::status() const
{
    // Takes the second space-separated word of the first line: "HTTP/1.1 200 OK" gives 200, and a
    // line without a space gives 0.
    const QList<QByteArray> statusLine = m_answer.left(m_answer.indexOf('\n')).split(' ');
    return statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
}

QByteArray WireClient::body() const
{
    // Everything after the first empty line; CRLF line ends are tried first and bare LF second,
    // and with no empty line the body is empty.
    int end = m_answer.indexOf("\r\n\r\n");
    if (end >= 0)
        return m_answer.mid(end + 4);
    end = m_answer.indexOf("\n\n");
    return end >= 0 ? m_answer.mid(end + 2) : QByteArray();
}

QJsonObject WireClient::json() const
{
    return QJsonDocument::fromJson(body()).object();
}

QString WireClient::header(const QString& name) const
{
    // Lines are trimmed, which drops the \r of CRLF ends. A CRLF answer holds no bare "\n\n", so
    // left(-1) keeps the whole answer. The status line has no colon and is skipped.
    const QList<QByteArray> lines = m_answer.left(m_answer.indexOf("\n\n")).split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

// Each pair becomes an item at unit price 10000 with VAT 20. The payment sums quantity × 10, so
// the default {{1, 1000}} is paid 10000.
QJsonObject saleRequest(const QList<QPair<qint64, int>>& goodsAndQuantities)
{
    QJsonArray items;
    int total = 0;
    for (const auto& good : goodsAndQuantities) {
        items.append(QJsonObject{{QStringLiteral("good_id"), good.first},
                                 {QStringLiteral("description"), QStringLiteral("Товар %1").arg(good.first)},
                                 {QStringLiteral("quantity"), good.second},
                                 {QStringLiteral("unit_price"), 10000},
                                 {QStringLiteral("unit_multiply"), 1},
                                 {QStringLiteral("vat"), 20}});
        total += good.second * 10;
    }
    return QJsonObject{{QStringLiteral("payment"), total},
                       {QStringLiteral("type"), 1},
                       {QStringLiteral("additional"), QJsonObject{}},
                       {QStringLiteral("items"), items},
                       {QStringLiteral("messages"), QJsonArray{QStringLiteral("Чек {doc_num}")}},
                       {QStringLiteral("tax_system"), QString()}};
}

QByteArray toBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray markedGoodBody(const QString& group, const QByteArray& code, const QByteArray& cis)
{
    const auto numbers = [](const QByteArray& data) {
        QJsonArray array;
        // quint8 keeps bytes above 0x7F positive: 0xFF becomes 255, not -1.
        for (const char byte : data)
            array.append(int(quint8(byte)));
        return array;
    };
    return toBody(
        QJsonObject{{QStringLiteral("marked_good"), QJsonObject{{QStringLiteral("marking_group"), group},
                                                                {QStringLiteral("marking_code"), numbers(code)},
                                                                {QStringLiteral("cis"), numbers(cis)}}}});
}

} // namespace FiscalTest

namespace FiscalTest {

namespace {

class PingHandler final : public AbstractHttpHandler
{
public:
    bool canHandle(HttpRequest* request) override { return request->path() == QLatin1String("/ping"); }
    void handle(HttpRequest*, HttpResponse* response) override
    {
        response->setStatusCode(200);
        response->setBody("{}");
    }
};

} // namespace

// Nothing here keeps the new handler, so whoever receives it owns it, for example a server it is
// added to.
AbstractHttpHandler* newPingHandler()
{
    return new PingHandler;
}

namespace {

// The best of three GET round trips of `path` in ms; -1 when one got no answer or not HTTP 200.
qint64 bestOfThreeMs(quint16 port, const QString& path, int timeoutMs)
{
    // Each round opens a new connection, so the connect is timed too. Rounds of 12, 9 and 15 ms
    // give 9; the first round that times out or answers other than 200 ends the loop with -1.
    qint64 best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        WireClient client(port, rawRequest("GET", path));
        if (!QTest::qWaitFor([&client] { return client.isFinished(); }, timeoutMs) || client.status() != 200)
            return -1;
        const qint64 elapsed = timer.elapsed();
        best = best < 0 ? elapsed : qMin(best, elapsed);
    }
    return best;
}

} // namespace

qint64 pingMs(quint16 port, int timeoutMs)
{
    return bestOfThreeMs(port, QStringLiteral("/ping"), timeoutMs);
}

// The proxy is created only after listen() succeeds, because its base URL is read from the running
// backend. If listening fails, no route is added and isListening() reports false.
ProxiedBackend::ProxiedBackend(HttpServer* server) : m_backend(std::make_unique<Sim::HttpServer>())
{
    m_backend->addRoute("GET", QStringLiteral("/proxied"),
                        [](const Sim::Request&) { return Sim::Reply::text("proxied"); });
    if (!m_backend->listen())
        return;
    auto* proxy = new ProxyHandler(nullptr);
    proxy->setBaseUrl(m_backend->baseUrl());
    server->addHandler(proxy);
}

ProxiedBackend::~ProxiedBackend() = default;

bool ProxiedBackend::isListening() const
{
    return m_backend->isListening();
}

qint64 proxiedMs(quint16 port, int timeoutMs)
{
    return bestOfThreeMs(port, QStringLiteral("/proxied"), timeoutMs);
}

} // namespace FiscalTest
