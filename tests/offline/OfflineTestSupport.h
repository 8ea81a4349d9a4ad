#pragma once

#include "DatabaseSet.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class AbstractHttpHandler;
class EventQueue;
class QObject;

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
    // The waiting events as (type, object uid), oldest first.
    QList<QPair<int, QString>> waitingEvents() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QObject> m_owner;
    DatabaseSet m_databases;
    EventQueue* m_queue = nullptr;
};

// One request through one handler, as the server would run it.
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
             const QByteArray& body = QByteArray(), const QList<QPair<QByteArray, QByteArray>>& headers = {});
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
