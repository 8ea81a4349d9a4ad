/*
 * Tests the updater for POS settings and cash-operation types. Each test calls it directly on the
 * main thread, with a fresh Fixture and updater. A test fills the simulator's settings document
 * and type list, runs update(), then compares the changeable settings text, the finoptypes rows,
 * the simulator's requests and the captured log. The cases cover which settings values are taken
 * and which type rows are skipped. They also check that types are replaced under a new session,
 * and that failed replies change nothing and log no warning.
 */
#include "EditnullUpdater.h"
#include "ReferenceTestSupport.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QJsonArray>

#include <memory>

using ReferenceTest::Fixture;
using Failure = ReferenceRoutes::Failure;

namespace {
const QString ReferenceDb = QStringLiteral("reference.db");

QJsonObject type(const QJsonValue& id, const QJsonValue& name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}
} // namespace

// The cash-expense references (POS settings and operation types) on the main thread.
class TestEditnullUpdater final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsAreTaken();
    void settingsWithoutCurrencyChangeNothing_data();
    void settingsWithoutCurrencyChangeNothing();
    void operationTypesAreReplaced();
    void unusableTypesAreSkipped();
    void failuresAreSilent_data();
    void failuresAreSilent();
    void emptySessionSkipsTheRun();

private:
    QStringList storedTypes() const
    {
        return m_fixture->store().rows(ReferenceDb,
                                       QStringLiteral("SELECT client_id, id, name FROM finoptypes ORDER BY id;"));
    }
    static PosSettings* pos() { return Settings::instance().pos(); }
    static TallyraSettings* tallyra() { return Settings::instance().tallyra(); }
    // The settings the settings document may change, as one text.
    static QString changeableSettings()
    {
        // The five values go into one text in a fixed order, so a single QCOMPARE covers them all;
        // the boolean values show up as 1 or 0.
        return QStringLiteral("%1|%2|%3|%4|%5")
            .arg(pos()->curName())
            .arg(pos()->noStoreSales())
            .arg(pos()->disableNegativeSales())
            .arg(tallyra()->autoupdateOn())
            .arg(tallyra()->autoupdatePrerelease());
    }

    std::unique_ptr<Fixture> m_fixture;
    std::unique_ptr<EditnullUpdater> m_updater;
};

void TestEditnullUpdater::init()
{
    m_fixture.reset(new Fixture);
    m_updater.reset(new EditnullUpdater(m_fixture->store().databases()));
}

void TestEditnullUpdater::cleanup()
{
    // The updater goes before the fixture whose databases it was built on.
    m_updater.reset();
    m_fixture.reset();
}

void TestEditnullUpdater::settingsAreTaken()
{
    m_fixture->references()->setPosSettings({{QStringLiteral("cur_name"), QStringLiteral("тенге")},
                                             {QStringLiteral("no_store_sales"), 1},
                                             {QStringLiteral("disable_negative_sales"), 1},
                                             {QStringLiteral("autoupdate_on"), true},
                                             {QStringLiteral("autoupdate_prerelease"), QStringLiteral("yes")}});
    m_updater->update();
    // The text "yes" for autoupdate_prerelease ends as 0, while the flags given as 1 or true end
    // as 1.
    QCOMPARE(changeableSettings(), QStringLiteral("тенге|1|1|1|0"));
    const QList<Sim::Request> requests =
        m_fixture->backend().requestsTo(QStringLiteral("/id77/dktapp/off/cache/settings"));
    QCOMPARE(requests.size(), 1);
    // The stored session is sent in the request's Cookie header.
    QCOMPARE(requests.constFirst().header("Cookie"), QByteArray("session=") + ReferenceTest::Session);
}

void TestEditnullUpdater::settingsWithoutCurrencyChangeNothing_data()
{
    QTest::addColumn<QJsonValue>("currency");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("number") << QJsonValue(643);
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
}

void TestEditnullUpdater::settingsWithoutCurrencyChangeNothing()
{
    QFETCH(QJsonValue, currency);
    QJsonObject document{{QStringLiteral("no_store_sales"), 1},
                         {QStringLiteral("disable_negative_sales"), 1},
                         {QStringLiteral("autoupdate_on"), true},
                         {QStringLiteral("autoupdate_prerelease"), true}};
    // "missing" leaves cur_name out, while "number" and "null" give it a non-text value. In every
    // case nothing changes, not even the flags that the document does carry.
    if (!currency.isUndefined())
        document.insert(QStringLiteral("cur_name"), currency);
    m_fixture->references()->setPosSettings(document);
    const QString before = changeableSettings();
    m_updater->update();
    QCOMPARE(m_fixture->backend().requestsTo(QStringLiteral("/id77/dktapp/off/cache/settings")).size(), 1);
    QCOMPARE(changeableSettings(), before);
}

void TestEditnullUpdater::operationTypesAreReplaced()
{
    m_fixture->references()->setFinopTypes({type(1, QStringLiteral("Аренда")), type(2, QStringLiteral("Закупка"))});
    m_updater->update();
    // Each row carries the client number 77 from the fixture's binding ahead of the type id.
    QCOMPARE(storedTypes(), (QStringList{QStringLiteral("77|1|Аренда"), QStringLiteral("77|2|Закупка")}));

    // A later login: the types written under the old session go as well.
    pos()->setLastSession(QStringLiteral("sess-another"));
    m_fixture->references()->setFinopTypes(
        {type(2, QStringLiteral("Закупка товара")), type(3, QStringLiteral("Вывоз"))});
    m_updater->update();
    QCOMPARE(storedTypes(), (QStringList{QStringLiteral("77|2|Закупка товара"), QStringLiteral("77|3|Вывоз")}));
    QVERIFY(!m_fixture->log().contains(QStringLiteral("Insert error (updateFinoptypes)")));
}

void TestEditnullUpdater::unusableTypesAreSkipped()
{
    m_fixture->references()->setFinopTypes(
        {type(1, QStringLiteral("Аренда")), type(QStringLiteral("2"), QStringLiteral("id as text")), type(3, 3),
         QJsonValue(QStringLiteral("not an object")), type(4, QStringLiteral("Связь"))});
    m_updater->update();
    QCOMPARE(storedTypes(), (QStringList{QStringLiteral("77|1|Аренда"), QStringLiteral("77|4|Связь")}));
}

void TestEditnullUpdater::failuresAreSilent_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("status 500") << int(Failure::Status);
    QTest::newRow("not JSON") << int(Failure::NotJson);
    QTest::newRow("no types, no currency") << int(Failure::Malformed);
}

void TestEditnullUpdater::failuresAreSilent()
{
    QFETCH(int, kind);
    // A first run against the simulator's default replies stores some types, which gives a state
    // to compare against.
    m_updater->update();
    const QStringList before = storedTypes();
    const QString settingsBefore = changeableSettings();
    QVERIFY(!before.isEmpty());
    for (const QString& list : {QStringLiteral("settings"), QStringLiteral("finoptypes")}) {
        Failure failure;
        failure.list = list;
        failure.kind = static_cast<Failure::Kind>(kind);
        // Both routes fail the same way, and new values are then set so that any change slipping
        // through would show.
        m_fixture->references()->addFailure(failure);
    }
    m_fixture->references()->setPosSettings({{QStringLiteral("cur_name"), QStringLiteral("другая")}});
    m_fixture->references()->setFinopTypes({type(9, QStringLiteral("Другой"))});
    m_fixture->log().clear();
    m_updater->update();
    QCOMPARE(storedTypes(), before);
    QCOMPARE(changeableSettings(), settingsBefore);
    // Neither kind of failure may leave a warning or critical line in the log.
    QCOMPARE(m_fixture->log().lines(QtWarningMsg), QStringList());
    QCOMPARE(m_fixture->log().lines(QtCriticalMsg), QStringList());
}

void TestEditnullUpdater::emptySessionSkipsTheRun()
{
    pos()->setLastSession(QString());
    m_updater->update();
    // Without a session, not a single request reaches the simulator.
    QVERIFY(m_fixture->backend().requestLog().isEmpty());
    QVERIFY(m_fixture->log().contains(QStringLiteral("Невозможно обновить списки категорий расходов, пустая сессия!")));
}

TALLYRA_TEST_MAIN(TestEditnullUpdater)
#include "tst_editnullupdater.moc"
