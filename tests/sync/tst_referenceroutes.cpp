/*
 * Tests the reference lists served by BackendSimulator: goods, buyers and sales. Each test starts
 * a fresh simulator and shapes the lists either directly through ReferenceRoutes or through its
 * HTTP control path. It then reads pages with get(), which sends a session cookie. The pagesServed
 * and rowsServed counters record the traffic, and the control state reports the same counts.
 */
#include "BackendSimulator.h"
#include "OfflineTestSupport.h"
#include "ReferenceRoutes.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <memory>

using OfflineTest::call;
using OfflineTest::HttpReply;

namespace {
// Without this cookie, every list answers 401, as withoutSessionRefused checks.
const QList<QPair<QByteArray, QByteArray>> WithSession{{"Cookie", "session=s-1"}};
} // namespace

// The backend simulator's reference lists: what the reference updaters read.
class TestReferenceRoutes final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeListIsPaged();
    void generatedRowsAreTheSameEveryTime();
    void changedFromFilters_data();
    void changedFromFilters();
    void buyersDeletedInBothForms();
    void salesOfTheWindow();
    void withoutSessionRefused();
    void controlOverHttp();

private:
    // Returns the reply parsed as JSON. It writes the HTTP status only when a pointer is given.
    QJsonObject get(const QString& pathAndQuery, int* status = nullptr) const
    {
        const HttpReply reply = call("GET", url(pathAndQuery), QByteArray(), WithSession);
        if (status)
            *status = reply.status;
        return reply.json();
    }
    QString url(const QString& pathAndQuery) const { return m_backend->baseUrl().toString() + pathAndQuery; }
    ReferenceRoutes* references() const { return ReferenceRoutes::of(m_backend.get()); }
    // A row without an id is listed as 0, the toInt() default.
    static QList<int> ids(const QJsonArray& rows)
    {
        QList<int> result;
        for (const QJsonValue& row : rows)
            result.append(row.toObject().value(QStringLiteral("id")).toInt());
        return result;
    }

    std::unique_ptr<BackendSimulator> m_backend;
};

void TestReferenceRoutes::init()
{
    m_backend.reset(new BackendSimulator);
    QVERIFY(m_backend->listen());
}

void TestReferenceRoutes::cleanup()
{
    m_backend.reset();
}

void TestReferenceRoutes::largeListIsPaged()
{
    // Page 200 of size 500 covers ids 199*500+1 = 99501 through 100000. "length" is the total list
    // size, not the page size. The empty page 201 still counts as a served page, so there are 2
    // pages but only 500 rows.
    references()->setCount(ReferenceRoutes::Goods, 100000);
    const QJsonObject last = get(QStringLiteral("/id7/dktapp/off/cache/goods?page_size=500&page_num=200&pos_id=1"));
    const QJsonArray goods = last.value(QStringLiteral("goods")).toArray();
    QCOMPARE(last.value(QStringLiteral("length")).toInt(), 100000);
    QCOMPARE(goods.size(), 500);
    QCOMPARE(ids(goods).constFirst(), 99501);
    QCOMPARE(ids(goods).constLast(), 100000);
    QVERIFY(last.value(QStringLiteral("server_time")).toDouble() > 1600000000);
    QVERIFY(get(QStringLiteral("/id7/dktapp/off/cache/goods?page_size=500&page_num=201"))
                .value(QStringLiteral("goods"))
                .toArray()
                .isEmpty());
    QCOMPARE(references()->pagesServed(ReferenceRoutes::Goods), 2);
    QCOMPARE(references()->rowsServed(ReferenceRoutes::Goods), 500);
}

// Two separate simulators give equal rows for the same ids, so each generated row depends only on
// its list and id. The barcode of good 14 ends in that id.
void TestReferenceRoutes::generatedRowsAreTheSameEveryTime()
{
    BackendSimulator other;
    QVERIFY(other.listen());
    for (ReferenceRoutes::List list : {ReferenceRoutes::Goods, ReferenceRoutes::Buyers}) {
        references()->setCount(list, 1000);
        ReferenceRoutes::of(&other)->setCount(list, 1000);
        for (int id : {1, 14, 333, 1000})
            QCOMPARE(references()->row(list, id), ReferenceRoutes::of(&other)->row(list, id));
    }
    const QJsonObject good = references()->row(ReferenceRoutes::Goods, 14);
    QCOMPARE(good.value(QStringLiteral("barcode")).toString(), QStringLiteral("4600000000014"));
    QVERIFY(good.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("Молоко")));
}

void TestReferenceRoutes::changedFromFilters_data()
{
    // Ten goods exist; good 2 is changed, good 3 removed and good 11 added. The full list leaves
    // out 3 and appends 11. A query with ch_from returns only 2, 3 and 11, and only 3 has fdel
    // true.
    QTest::addColumn<bool>("incremental");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("deletedRows");
    QTest::newRow("full list: deleted goods left out") << false << QList<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11} << 0;
    QTest::newRow("changes since a time: changed and deleted") << true << QList<int>{2, 3, 11} << 1;
}

void TestReferenceRoutes::changedFromFilters()
{
    QFETCH(bool, incremental);
    QFETCH(QList<int>, expected);
    QFETCH(int, deletedRows);
    references()->setCount(ReferenceRoutes::Goods, 10);
    // The time is taken before the edits, so all three edits fall after ch_from.
    const qint64 since = references()->serverTime();
    references()->change(ReferenceRoutes::Goods, {2});
    references()->remove(ReferenceRoutes::Goods, {3});
    references()->putRow(ReferenceRoutes::Goods,
                         {{QStringLiteral("id"), 11}, {QStringLiteral("name"), QStringLiteral("Новый")}});
    const QString query = incremental ? QStringLiteral("?page_size=500&ch_from=%1&page_num=1").arg(since)
                                      : QStringLiteral("?page_size=500&page_num=1");
    const QJsonObject page = get(QStringLiteral("/id7/dktapp/off/cache/goods") + query);
    const QJsonArray goods = page.value(QStringLiteral("goods")).toArray();
    QCOMPARE(ids(goods), expected);
    // "length" follows the filtered list, not the ten stored goods.
    QCOMPARE(page.value(QStringLiteral("length")).toInt(), expected.size());
    int deleted = 0;
    for (const QJsonValue& good : goods)
        deleted += good.toObject().value(QStringLiteral("fdel")) == QJsonValue(true) ? 1 : 0;
    QCOMPARE(deleted, deletedRows);
}

// Deleted buyers arrive in two forms. The first is reduced to id, uid and fdel true. The second
// carries fdel as the number 1, so readers must accept both.
void TestReferenceRoutes::buyersDeletedInBothForms()
{
    references()->setCount(ReferenceRoutes::Buyers, 10);
    const qint64 since = references()->serverTime();
    references()->remove(ReferenceRoutes::Buyers, {4, 5});
    const QJsonArray partners =
        get(QStringLiteral("/id7/data/clients.php?page_size=500&page_num=1&ch_from=%1").arg(since))
            .value(QStringLiteral("partners"))
            .toArray();
    QCOMPARE(partners.size(), 2);
    QCOMPARE(partners.at(0).toObject(), (QJsonObject{{QStringLiteral("id"), 4},
                                                     {QStringLiteral("uid"), QStringLiteral("p-4")},
                                                     {QStringLiteral("fdel"), true}}));
    QCOMPARE(partners.at(1).toObject().value(QStringLiteral("fdel")), QJsonValue(1));
}

// Five hundred sales are spread over time. ch_from=0 returns all of them. A cutoff eleven days
// back keeps roughly a fifth of them, so the check allows 95 to 105 rather than exactly 100.
void TestReferenceRoutes::salesOfTheWindow()
{
    references()->setCount(ReferenceRoutes::Sales, 500);
    const qint64 now = references()->serverTime();
    const QJsonObject all = get(QStringLiteral("/id7/dktapp/off/cache/outcomes?page_size=500&page_num=1&ch_from=0"));
    QCOMPARE(all.value(QStringLiteral("length")).toInt(), 500);
    const QJsonObject recent =
        get(QStringLiteral("/id7/dktapp/off/cache/outcomes?page_size=500&page_num=1&ch_from=%1").arg(now - 11 * 86400));
    // The sales fill the 50 days before yesterday: ten days hold a fifth of them.
    const int length = recent.value(QStringLiteral("length")).toInt();
    QVERIFY2(length >= 95 && length <= 105, qPrintable(QString::number(length)));
    for (const QJsonValue& sale : recent.value(QStringLiteral("outcomes")).toArray())
        QVERIFY(sale.toObject().value(QStringLiteral("cr_date")).toDouble() >= now - 11 * 86400);
}

// Each list answers 401 to a call without the cookie and 200 to the same call with it.
void TestReferenceRoutes::withoutSessionRefused()
{
    const QStringList paths{QStringLiteral("/id7/dktapp/off/cache/goods"), QStringLiteral("/id7/data/clients.php"),
                            QStringLiteral("/id7/dktapp/off/cache/outcomes"),
                            QStringLiteral("/id7/dktapp/off/cache/settings"),
                            QStringLiteral("/id7/dktapp/off/cache/finoptypes")};
    for (const QString& path : paths) {
        QCOMPARE(call("GET", url(path)).status, 401);
        int status = 0;
        get(path, &status);
        QCOMPARE(status, 200);
    }
}

// Drives the simulator through its control path alone. It sets the goods count, marks goods 1–3
// changed and deletes 10, and the changes since then come back as 1, 2, 3, 10. A failure rule
// makes page 2 fail once with 503 and then succeed. The waiting setting makes the first outcomes
// read report "waiting" and the next "ready". A failure request missing its list and page is
// refused with 400.
void TestReferenceRoutes::controlOverHttp()
{
    const QString control = QString::fromLatin1(ReferenceRoutes::ControlPath);
    QCOMPARE(call("POST", url(control + QStringLiteral("/goods")), "{\"count\": 1200}").status, 200);
    QCOMPARE(references()->count(ReferenceRoutes::Goods), 1200);
    const qint64 since = references()->serverTime();
    QCOMPARE(call("POST", url(control + QStringLiteral("/goods/change")), "{\"first\": 1, \"last\": 3}").status, 200);
    QCOMPARE(call("POST", url(control + QStringLiteral("/goods/delete")), "{\"ids\": [10]}").status, 200);
    QCOMPARE(ids(get(QStringLiteral("/id7/dktapp/off/cache/goods?ch_from=%1").arg(since))
                     .value(QStringLiteral("goods"))
                     .toArray()),
             (QList<int>{1, 2, 3, 10}));

    QCOMPARE(call("POST", url(control + QStringLiteral("/failures")),
                  "{\"list\": \"goods\", \"page\": 2, \"kind\": \"status\", \"status\": 503, \"times\": 1}")
                 .status,
             200);
    int status = 0;
    get(QStringLiteral("/id7/dktapp/off/cache/goods?page_num=2"), &status);
    QCOMPARE(status, 503);
    get(QStringLiteral("/id7/dktapp/off/cache/goods?page_num=2"), &status);
    QCOMPARE(status, 200);

    QCOMPARE(call("POST", url(control + QStringLiteral("/outcomes/waiting")), "{\"times\": 1}").status, 200);
    QCOMPARE(get(QStringLiteral("/id7/dktapp/off/cache/outcomes?ch_from=0")).value(QStringLiteral("full_view")),
             QJsonValue(QStringLiteral("waiting")));
    QCOMPARE(get(QStringLiteral("/id7/dktapp/off/cache/outcomes?ch_from=0")).value(QStringLiteral("full_view")),
             QJsonValue(QStringLiteral("ready")));

    const QJsonObject state = call("GET", url(control)).json();
    QCOMPARE(state.value(QStringLiteral("goods")).toObject().value(QStringLiteral("count")).toInt(), 1200);
    // Four rows come from the changes query and 500 from the successful page 2 read, which had no
    // page_size. The 503 answer added no rows.
    QCOMPARE(state.value(QStringLiteral("goods")).toObject().value(QStringLiteral("rows")).toInt(), 4 + 500);
    QCOMPARE(call("POST", url(control + QStringLiteral("/counters/clear"))).status, 200);
    QCOMPARE(references()->rowsServed(ReferenceRoutes::Goods), 0);
    QCOMPARE(call("POST", url(control + QStringLiteral("/failures")), "{\"kind\": \"status\"}").status, 400);
}

TALLYRA_TEST_MAIN(TestReferenceRoutes)
#include "tst_referenceroutes.moc"
