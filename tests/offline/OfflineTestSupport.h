#pragma once

#include "DatabaseSet.h"
#include "LogCapture.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

class AbstractHttpHandler;
class EventQueue;
class OfflineHandler;

namespace OfflineTest {

// A fresh settings store bound to this client ("id77") and POS.
void bind(const QString& clientId = QStringLiteral("id77"), const QString& posId = QStringLiteral("3"));

// The four databases with their schemas in a folder of their own, and an event
// queue on them that never starts a pass by itself.
class Store final
{
public:
    Store();
    ~Store();
    Q_DISABLE_COPY_MOVE(Store)

    const DatabaseSet& databases() const { return m_databases; }
    EventQueue* queue() const { return m_queue; }
    QString path(const QString& file) const { return m_dir.filePath(file); }
    // Rows of a statement on one of the files ("reference.db" ...), columns joined by "|".
    QStringList rows(const QString& file, const QString& sql) const;
    QString value(const QString& file, const QString& sql) const;
    // The first column of the first row read as JSON (a stored document).
    QJsonDocument document(const QString& file, const QString& sql) const;
    // The rows of a table, -1 when they cannot be counted.
    int count(const QString& file, const QString& table) const;
    // Renames a table to "<table>_away", so that every statement on it fails.
    void hideTable(const QString& file, const QString& table) const;
    // Takes the events table away so that nothing can be queued, and brings it back.
    void breakEventQueue() const;
    void repairEventQueue() const;
    // The waiting events as (type, object uid), oldest first.
    QList<QPair<int, QString>> waitingEvents() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QObject> m_owner;
    DatabaseSet m_databases;
    EventQueue* m_queue = nullptr;
};

// What a handler test function works on: a fresh settings store bound to "id77", the local store, the objects
// under test and a capture of the log they write while serving.
// Usage: init() calls open(), makes the handlers with make<Handler>(...), then captureLog() (so that the lines of
// their construction stay out of it); cleanup() calls close().
class HandlerFixture final
{
public:
    HandlerFixture() = default;
    ~HandlerFixture() { close(); }
    Q_DISABLE_COPY_MOVE(HandlerFixture)

    void open();
    // An object owned until close(); objects are deleted newest first.
    template <typename T, typename... Args> T* make(Args&&... args)
    {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T* made = object.get();
        m_objects.push_back(std::move(object));
        return made;
    }
    void captureLog();
    // Ends the log capture, deletes the objects, closes the store.
    void close();

    Store& store() const { return *m_store; }
    const DatabaseSet& databases() const { return m_store->databases(); }
    EventQueue* queue() const { return m_store->queue(); }
    LogCapture& log() const { return *m_log; }

private:
    std::unique_ptr<Store> m_store;
    std::vector<std::unique_ptr<QObject>> m_objects;
    std::unique_ptr<LogCapture> m_log;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One request through one handler, as the server would run it: under the policy the route table declares for it.
struct Exchange
{
    bool accepted = false;
    int status = 0;
    QByteArray body;
    QMap<QString, QString> headers;
    QJsonObject json() const;
    QString header(const QString& name) const;
};

Exchange run(AbstractHttpHandler* handler, const QByteArray& method, const QString& target,
             const QByteArray& body = QByteArray(), const Headers& headers = {});
Exchange get(AbstractHttpHandler* handler, const QString& target, const Headers& headers = {});
Exchange post(AbstractHttpHandler* handler, const QString& target, const QByteArray& body, const Headers& headers = {});
// Whether the handler, online or offline as told, takes a request without a body.
bool accepts(OfflineHandler* handler, const QByteArray& method, const QString& target, bool online);
// Text as it stands in a URL query, every reserved character percent-encoded.
QString encoded(const QString& text);

// The raw bytes of a request as the server reads them.
QByteArray rawRequest(const QByteArray& method, const QString& target, const QByteArray& body,
                      const QList<QPair<QByteArray, QByteArray>>& headers);

// A request to a running server (the desk or a simulator), answered within the limit.
struct HttpReply
{
    bool finished = false;
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const;
};

HttpReply call(const QByteArray& method, const QString& url, const QByteArray& body = QByteArray(),
               const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 15000);

// A sale request body: {"outcome": {...}, "goods": [...], ...}.
QByteArray saleBody(const QJsonObject& outcome, const QJsonObject& extra = QJsonObject());

} // namespace OfflineTest
