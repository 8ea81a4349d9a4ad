#pragma once

#include "SimHttp.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class BackendSimulator;

// The reference lists the cash desk copies in the background, generated on the
// fly from a row count, so that 100 000 goods cost nothing until a page is
// asked for: goods ("/id<N>/dktapp/off/cache/goods"), buyers
// ("/id<N>/data/clients.php") and the sales of the last two months
// ("/id<N>/dktapp/off/cache/outcomes"), each paged by "page_num" and
// "page_size", with "length" (rows that match), "server_time" and the
// incremental "ch_from": rows changed at or after that time, deleted ones as
// {"id", "fdel": true} (buyers alternate "fdel": true and "fdel": 1). Generated
// rows date from a day before the count was set (sales are spread over the
// previous 50 days); change() and remove() date rows now. The POS settings
// ("/id<N>/dktapp/off/cache/settings") and the cash operation types
// (".../finoptypes") are plain documents. Every list wants a session cookie (401
// without). A sales list can answer {"full_view": "waiting"} a number of times first.
//
// Failure switches act per list and page: a status, a body that is not JSON, an
// object without the list, a dropped connection, or a delay; for a number of
// requests or for ever.
//
// The command-line simulator is driven over HTTP under "/sim/references":
//     GET  /sim/references                      {"goods"|"clients"|"outcomes": {"count", "pages", "rows"}}
//     POST /sim/references/<list>               {"count": n}  (list: goods, clients, outcomes)
//     POST /sim/references/<list>/change        {"ids": [..]} or {"first": a, "last": b}
//     POST /sim/references/<list>/delete        the same
//     POST /sim/references/outcomes/waiting     {"times": n}
//     POST /sim/references/failures             {"list", "page", "kind", "status", "delay_ms", "times"}
//     POST /sim/references/failures/clear
//     POST /sim/references/counters/clear
//
// Usage:
//     BackendSimulator backend;                      // installs the routes itself
//     ReferenceRoutes* references = ReferenceRoutes::of(&backend);
//     references->setCount(ReferenceRoutes::Goods, 100000);
//     references->addFailure({QStringLiteral("goods"), 2, ReferenceRoutes::Failure::Status, 500});
class ReferenceRoutes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceRoutes)

public:
    static constexpr const char* ControlPath = "/sim/references";
    static constexpr int DefaultGoodsCount = 50;
    static constexpr int DefaultBuyersCount = 20;
    static constexpr int DefaultSalesCount = 20;

    enum List { Goods, Buyers, Sales };

    struct Failure
    {
        enum Kind { Status, NotJson, Malformed, Drop, Delay };
        // "goods", "clients", "outcomes", "settings", "finoptypes".
        QString list;
        // 0: any page.
        int page = 0;
        Kind kind = Status;
        int status = 500;
        int delayMs = 0;
        // How many requests the failure applies to; -1 for ever.
        int times = -1;
    };

    static ReferenceRoutes* install(BackendSimulator* backend);
    static ReferenceRoutes* of(const BackendSimulator* backend);
    static QString listName(List list);

    // Replaces the generated rows; changes and deletions are forgotten.
    void setCount(List list, int count);
    int count(List list) const;
    // Dates these rows now; a changed good or buyer also gets a new name.
    void change(List list, const QList<int>& ids);
    void remove(List list, const QList<int>& ids);
    // A row of one's own (with its "id"), dated now; it replaces the generated one.
    void putRow(List list, const QJsonObject& row);
    // The row as it is served now.
    QJsonObject row(List list, int id) const;

    // 0 follows the clock.
    void setServerTime(qint64 secs) { m_fixedServerTime = secs; }
    qint64 serverTime() const;

    void setPosSettings(const QJsonObject& document) { m_posSettings = document; }
    QJsonObject posSettings() const { return m_posSettings; }
    void setFinopTypes(const QJsonArray& types) { m_finopTypes = types; }
    QJsonArray finopTypes() const { return m_finopTypes; }

    void setSalesWaiting(int times) { m_salesWaiting = times; }

    void addFailure(const Failure& failure) { m_failures.append(failure); }
    void clearFailures() { m_failures.clear(); }

    // Pages answered and rows sent per list since the last reset.
    int pagesServed(List list) const;
    int rowsServed(List list) const;
    void resetCounters();

signals:
    void pageServed(const QString& list, int page);

private:
    struct Generated
    {
        int count = 0;
        // The time of the newest generated row; sales are `step` seconds apart before it.
        qint64 baseTime = 0;
        qint64 step = 0;
        QHash<int, qint64> changed;
        QHash<int, int> revisions;
        QHash<int, qint64> deleted;
        QMap<int, QJsonObject> own;
        int pages = 0;
        int rows = 0;
    };
    struct Page
    {
        QJsonArray rows;
        int total = 0;
    };

    explicit ReferenceRoutes(BackendSimulator* backend);

    void addRoutes(BackendSimulator* backend);
    void addControlRoutes(BackendSimulator* backend);
    Sim::Reply listReply(List list, const Sim::Request& request);
    Sim::Reply documentReply(const QString& name, const QJsonObject& document, const Sim::Request& request);
    // The first failure that applies (its count taken), or none.
    bool takeFailure(const QString& list, int page, Failure* failure);
    Sim::Reply failed(const Failure& failure, const QJsonObject& normal, const QString& arrayName);

    // Rows changed at or after `from` (every row not deleted when `from` < 0), by id.
    Page page(List list, qint64 from, int pageNum, int pageSize) const;
    qint64 rowTime(const Generated& data, int id) const;
    QJsonObject generatedRow(List list, int id, int revision) const;
    QJsonObject deletedRow(List list, int id) const;

    Generated m_lists[3];
    QJsonObject m_posSettings;
    QJsonArray m_finopTypes;
    QList<Failure> m_failures;
    qint64 m_fixedServerTime = 0;
    int m_salesWaiting = 0;
};
