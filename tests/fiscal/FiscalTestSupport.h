#pragma once

#include "CrmRecords.h"
#include "DatabaseSet.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

class AbstractHttpHandler;
class HttpResponse;
class HttpServer;
namespace Sim {
class HttpServer;
}

namespace FiscalTest {

// A handler's answer to one request, taken straight from the response object.
struct Reply
{
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QMap<QString, QString> headers;
};

// Two litres of milk at 89.90 with VAT 10, and a receipt of it paid in full (type: a ReceiptPayment).
ReceiptItem milk();
ReceiptDocument milkSale(int type = ReceiptPayment::Cash);

// Runs one request (method, path, body, extra headers) through a handler.
Reply call(AbstractHttpHandler& handler, const QByteArray& method, const QString& path,
           const QByteArray& body = QByteArray(), const QMap<QByteArray, QByteArray>& headers = {});

// The four local databases in a folder of their own, with helpers to look inside.
class TestStore final
{
public:
    TestStore();
    ~TestStore();
    Q_DISABLE_COPY_MOVE(TestStore)

    bool isOpen() const { return m_opened; }
    const DatabaseSet* databases() const { return &m_databases; }

    void insertGood(qint64 goodId, qint64 avial, bool ignoreCount = false, const QJsonObject& good = {});
    qint64 avial(qint64 goodId) const;
    QJsonObject good(qint64 goodId) const;
    // The counters of `id_seq`.
    int saleId() const;
    int returnId() const;

private:
    QTemporaryDir m_dir;
    QObject m_owner;
    DatabaseSet m_databases;
    bool m_opened = false;
};

// A client that sends one raw request over a socket and collects the whole answer.
class WireClient final : public QObject
{
    Q_OBJECT

public:
    WireClient(quint16 port, const QByteArray& request, QObject* parent = nullptr);
    bool isFinished() const { return m_finished; }
    QByteArray answer() const { return m_answer; }
    int status() const;
    QByteArray body() const;
    QJsonObject json() const;
    QString header(const QString& name) const;

signals:
    void finished();

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
    bool m_finished = false;
};

// Sends one request to the local server at `port` and waits, at most `timeoutMs`, for the whole answer.
std::unique_ptr<WireClient> exchange(quint16 port, const QByteArray& method, const QString& path,
                                     const QByteArray& body = "{}", int timeoutMs = 20000);

QByteArray rawRequest(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray(),
                      const QMap<QByteArray, QByteArray>& headers = {});

// A route that answers at once ("/ping"): stands for the status route and the
// proxy beside a device handler whose device is held.
AbstractHttpHandler* newPingHandler();
// The best of three "/ping" round trips in ms (-1 when one got no answer): one
// stalled by the machine's load is not the server's fault, three are.
qint64 pingMs(quint16 port, int timeoutMs = 20000);

// A backend in this process that answers "/proxied" at once, and the proxy's
// route to it on `server`: added last, as the proxy takes every path no other
// route takes.
class ProxiedBackend final
{
public:
    explicit ProxiedBackend(HttpServer* server);
    ~ProxiedBackend();
    ProxiedBackend(const ProxiedBackend&) = delete;
    ProxiedBackend& operator=(const ProxiedBackend&) = delete;
    bool isListening() const;

private:
    std::unique_ptr<Sim::HttpServer> m_backend;
};
// The best of three proxied "/proxied" round trips in ms, as pingMs().
qint64 proxiedMs(quint16 port, int timeoutMs = 20000);

// A sale request the front-end could send: cash, one item of `goodId` per quantity.
QJsonObject saleRequest(const QList<QPair<qint64, int>>& goodsAndQuantities = {{1, 1000}});

QByteArray toBody(const QJsonObject& object);

// A marked goods check as the front-end sends it: the code and the identification code, one number per byte.
QByteArray markedGoodBody(const QString& group, const QByteArray& code, const QByteArray& cis);

} // namespace FiscalTest
