/*
 * Exercises the diagnostics collector, its component sources, secret masking, the support bundle
 * and the HTTP handler. They run on a fixture store opened before each test and closed after it,
 * with logging sent to a fresh temporary directory. Fixture secrets are planted in settings, logs
 * and queued events. The bundle tests unpack the ZIP through ZipProbe and prove that no secret's
 * bytes appear in any member while the text support needs remains. Other tests check how sources
 * turn settings and events into a state and a reason, and how database checks run on a worker
 * thread and report back through a signal.
 */
#include "ComponentSources.h"
#include "DatabaseChecker.h"
#include "Diagnostics.h"
#include "DiagnosticsHandler.h"
#include "Event.h"
#include "EventQueue.h"
#include "LogHandler.h"
#include "Log.h"
#include "OfflineTestSupport.h"
#include "SecretMask.h"
#include "Settings.h"
#include "SettingsGroup.h"
#include "SupportBundle.h"
#include "DeviceSources.h"
#include "DiagnosticsJson.h"
#include "TestEnvironment.h"
#include "ThreadDb.h"
#include "ZipProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The secrets of the fixture: each must stay out of everything support receives.
const QString Password = QStringLiteral("Pa55-wörd-Жук");
// Each value is distinctive enough that finding it in a file can only mean it leaked. The first
// one mixes scripts, so the searches below compare UTF-8 bytes.
const QString LmPassword = QStringLiteral("lm-Secret-7731");
const QString ApiKey = QStringLiteral("api-KEY-00429911");
const QString Session = QStringLiteral("sess4f2a9c1b7e55d0");
const QString PaymePassword = QStringLiteral("payme-Pass-5120");
const QString CashierHash = QStringLiteral("c0ffee00d15ea5e5hash");

} // namespace

// The collector, the sources of the queue, the support bundle and the handler,
// on a store of their own.
class TestDiagnostics final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsFileHidesSecretValues_data();
    void settingsFileHidesSecretValues();
    void bundleHoldsTheFilesAndNoSecret();
    void hideEmbedded_data();
    void hideEmbedded();
    void bundleHidesSecretsInsideValues();
    void queueShowsWaitingEventsAndTheLastFailure();
    void handlerServesPageJsonAndBundle_data();
    void handlerServesPageJsonAndBundle();
    void databasesAreCheckedInAThread();
    void damagedDatabaseIsAProblem();
    void componentThatCannotWorkWarns_data();
    void componentThatCannotWorkWarns();
    void failedUtmLoginIsAnError();
    void bundleSettingsAreReadableWithoutSecrets();
    void bundleCarriesSimulatorJournals();

private:
    Event event(const QString& uid, int type) const;

    OfflineTest::HandlerFixture m_fixture;
    std::unique_ptr<QTemporaryDir> m_logs;
};

// Logs go to a new directory for each test, so log files from earlier tests never reach a bundle.
void TestDiagnostics::init()
{
    m_fixture.open();
    m_logs.reset(new QTemporaryDir);
    LogHandler::install(m_logs->path());
}

// Logging is uninstalled before the fixture closes, in the reverse order of init.
void TestDiagnostics::cleanup()
{
    LogHandler::uninstall();
    m_fixture.close();
}

// Every event carries Session as its session field, which makes a queued event one more place
// where the session must not leak.
Event TestDiagnostics::event(const QString& uid, int type) const
{
    return Event(uid, QStringLiteral("object-") + uid, Session, QStringLiteral("77"), type,
                 QJsonDocument(QJsonObject{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("uid"), uid}}}}));
}

// Each row is a settings-file line and how it must read after masking. Keys that look secret get
// their value replaced. CR, LF and CRLF all end a line and come out as LF. A continued value hides
// its next line too, and an empty value stays empty. Groups and ordinary keys are kept, and a line
// with no key is replaced whole. Neither a damaged group header nor a comment marker stops a
// secret key from being hidden.
void TestDiagnostics::settingsFileHidesSecretValues_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    const QString hidden = SecretMask::hiddenText();
    QTest::newRow("enciphered password") << "password=@ByteArray(\\x1\\x2z)"
                                         << "password=" + hidden;
    QTest::newRow("marking module password") << "lm_password=@ByteArray(abc)"
                                             << "lm_password=" + hidden;
    QTest::newRow("session") << "last_session=abcdef"
                             << "last_session=" + hidden;
    QTest::newRow("cashier hash") << "users\\demo\\passwd_hash=abc"
                                  << "users\\demo\\passwd_hash=" + hidden;
    QTest::newRow("api key") << "x_api_key=k"
                             << "x_api_key=" + hidden;
    QTest::newRow("cipher key") << "cipher_key=11242"
                                << "cipher_key=" + hidden;
    QTest::newRow("CRLF line end") << "token=abc\r\nport=1"
                                   << "token=" + hidden + "\nport=1";
    QTest::newRow("lone CR ends a line") << "port=1\rpassword=abc"
                                         << "port=1\npassword=" + hidden;
    QTest::newRow("continued secret") << "password=ab\\\nc=d"
                                      << "password=" + hidden + "\n" + hidden;
    QTest::newRow("unset stays unset") << "password="
                                       << "password=";
    QTest::newRow("address kept") << "host=127.0.0.1:18080"
                                  << "host=127.0.0.1:18080";
    QTest::newRow("group kept") << "[app_server]"
                                << "[app_server]";
    QTest::newRow("line without a key goes") << "stray text" << hidden;
    QTest::newRow("damaged group hides a key") << "[tallyra[lm_password=abc"
                                               << "[tallyra[lm_password=" + hidden;
    QTest::newRow("comment with a secret") << ";password=abc"
                                           << ";password=" + hidden;
}

void TestDiagnostics::settingsFileHidesSecretValues()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    // settingsFile works on bytes, so the line goes in as UTF-8 and is decoded back for the
    // comparison.
    QCOMPARE(QString::fromUtf8(SecretMask::settingsFile(line.toUtf8())), shown);
}

void TestDiagnostics::bundleHoldsTheFilesAndNoSecret()
{
    // A secret goes into every kind of setting that can hold one, and sync writes them to the file
    // that the bundle copies.
    Settings& settings = Settings::instance();
    settings.tallyra()->setPassword(Password);
    settings.chz()->setLmPassword(LmPassword);
    settings.chz()->setXApiKey(ApiKey);
    settings.paycard()->setPaymePassword(PaymePassword);
    settings.pos()->setLastSession(Session);
    settings.pos()->setUserPasswordHash(QStringLiteral("demo"), CashierHash);
    settings.sync();
    // Lines that quote the secrets whole, as a careless component might.
    tWarning() << "Auth data: " << Password << " " << LmPassword;
    tCritical() << "Сессия: " << Session << " ключ " << ApiKey << " " << PaymePassword << " " << CashierHash;
    tWarning() << "Соединение с сервером отсутствует";

    // One queued event, so the queue component must report waiting 1 and the waiting-events file
    // must name its object.
    QVERIFY(m_fixture.queue()->addOne(event(QStringLiteral("3.1700000000001"), Event::OUTCOME)));
    Diagnostics diagnostics;
    UploadQueueSource queue(m_fixture.queue(), m_fixture.databases().dbQueue);
    diagnostics.addComponent(&queue);

    const QDate today = QDate::currentDate();
    // The bundle is read by external tools, so the test does not depend on the writer's own idea
    // of the format.
    const ZipProbe::Result read = ZipProbe::open(SupportBundle::build(diagnostics, &queue, today));
    QVERIFY2(read.unzipOk, qPrintable(read.unzipOutput));
    QVERIFY2(read.pythonOk, qPrintable(read.pythonError));
    // Indexes used below: 0 is the diagnostics JSON, 1 today's log, 2 the waiting events, 3 the
    // raw settings copy.
    const QStringList expected{QStringLiteral("diagnostics.json"),
                               QStringLiteral("logs/") + LogHandler::fileNameFor(today),
                               QStringLiteral("queue/waiting_events.json"), QStringLiteral("settings/settings.conf")};
    // Beside them: the readable settings and the devices' last results (no simulators in this fixture).
    QStringList files = expected;
    files << QStringLiteral("devices/last_results.txt") << QStringLiteral("settings/settings.txt");
    // QMap returns its keys sorted, so the expected names are sorted before comparing.
    files.sort();
    QCOMPARE(read.files.keys(), files);

    // Every member, not only the settings, is searched for the UTF-8 bytes of every secret.
    for (auto it = read.files.cbegin(); it != read.files.cend(); ++it) {
        for (const QString& secret : {Password, LmPassword, ApiKey, Session, PaymePassword, CashierHash})
            QVERIFY2(!it.value().contains(secret.toUtf8()), qPrintable(it.key() + ": " + secret));
    }
    // What support needs is still there.
    QVERIFY(read.files.value(expected.at(1)).contains("Соединение с сервером отсутствует"));
    QVERIFY(read.files.value(expected.at(2)).contains("object-3.1700000000001"));
    // pos_id is an ordinary setting and must still appear in the masked settings copy.
    QVERIFY(read.files.value(expected.at(3)).contains("pos_id=3"));
    const QJsonObject document = QJsonDocument::fromJson(read.files.value(expected.at(0))).object();
    QCOMPARE(DiagnosticsJson::named(document, QStringLiteral("components"), QStringLiteral("queue"))
                 .value(QStringLiteral("details"))
                 .toObject()
                 .value(QStringLiteral("waiting"))
                 .toInt(),
             1);
    // The log array must hold three entries, as many as the lines logged above.
    QCOMPARE(document.value(QStringLiteral("log")).toArray().size(), 3);
}

// Secrets hidden inside values. A JSON member whose name says password is masked whether it is
// quoted or numeric, even when the JSON is itself a quoted INI value. URL query parameters such as
// pwd and access_token are masked up to the next "&" or the end, and so are form fields. Text with
// no secret name is left as it is.
void TestDiagnostics::hideEmbedded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString hidden = SecretMask::hiddenText();
    QTest::newRow("JSON member") << R"({"AccessPassword": "30", "Port": "COM3"})"
                                 << R"({"AccessPassword": ")" + hidden + R"(", "Port": "COM3"})";
    QTest::newRow("JSON number") << R"({"Password": 30, "Port": 1})"
                                 << R"({"Password": )" + hidden + R"(, "Port": 1})";
    QTest::newRow("JSON inside an INI value") << R"("{"AccessPassword": "0000", "Model": 67}")"
                                              << R"("{"AccessPassword": ")" + hidden + R"(", "Model": 67}")";
    QTest::newRow("URL password") << "GET http://utm:8080/x?login=a&pwd=Qw3rty!&n=1"
                                  << "GET http://utm:8080/x?login=a&pwd=" + hidden + "&n=1";
    QTest::newRow("URL token") << "url: https://b.example/api?access_token=abc.def"
                               << "url: https://b.example/api?access_token=" + hidden;
    QTest::newRow("form") << "user=kassa&password=secret1"
                          << "user=kassa&password=" + hidden;
    QTest::newRow("ordinary text kept") << "port=COM3 weight 1.5 kg"
                                        << "port=COM3 weight 1.5 kg";
}

void TestDiagnostics::hideEmbedded()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(SecretMask::hideEmbedded(text), shown);
}

// Secrets that no key name gives away: inside JSON values of every settings group and in logged URLs.
void TestDiagnostics::bundleHidesSecretsInsideValues()
{
    // Every top-level settings group gets its own planted values, numbered so that a failure
    // message shows which group leaked. At least ten groups must exist, so the loop covers many
    // groups.
    QStringList planted;
    QSettings store;
    const auto groups = Settings::instance().findChildren<SettingsGroup*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(groups.size() >= 10);
    int n = 0;
    for (const SettingsGroup* group : groups) {
        const QString access = QStringLiteral("Acc-%1-Zx81q").arg(++n);
        const QString pwd = QStringLiteral("Pwd-%1-Lk20w").arg(n);
        const QString token = QStringLiteral("Tok-%1-Hh55e").arg(n);
        planted << access << pwd << token;
        // The secrets sit inside values whose keys (device_settings, service_url) give nothing
        // away, so only masking by content can catch them.
        store.setValue(group->group() + QStringLiteral("/device_settings"),
                       QStringLiteral(R"({"AccessPassword": "%1", "Port": "COM3", "token": "%2"})").arg(access, token));
        store.setValue(group->group() + QStringLiteral("/service_url"),
                       QStringLiteral("http://utm.local:8080/x?login=kassa&pwd=%1").arg(pwd));
    }
    store.sync();
    // Each parameter name is logged in a URL with its own secret and another parameter after it,
    // so the secret sits in the middle of the query.
    const QStringList parameters{"pwd",    "password", "passwd",  "pass",      "token", "access_token", "api_key",
                                 "apikey", "secret",   "session", "sessionid", "sid",   "auth",         "credentials"};
    for (const QString& name : parameters) {
        const QString secret = QStringLiteral("Url-%1-Vb77r").arg(name);
        planted << secret;
        tInfo() << "Запрос: http://backend.example/api/v1/login?user=kassa&" << name << "=" << secret << "&x=1";
    }
    const QString inLog = QStringLiteral("Log-JSON-Wq90t");
    planted << inLog;
    tInfo() << "Настройки ККТ: " << QStringLiteral(R"({"AccessPassword": "%1"})").arg(inLog);

    Diagnostics diagnostics;
    // No queue source is passed here, so the bundle is built without waiting events.
    const ZipProbe::Result read = ZipProbe::open(SupportBundle::build(diagnostics, nullptr, QDate::currentDate()));
    QVERIFY2(read.unzipOk, qPrintable(read.unzipOutput));
    // The non-secret parts of the planted values must survive masking.
    QVERIFY(read.files.value(QStringLiteral("settings/settings.conf")).contains("COM3"));
    QVERIFY(read.files.value(QStringLiteral("settings/settings.conf")).contains("login=kassa"));
    for (auto it = read.files.cbegin(); it != read.files.cend(); ++it) {
        for (const QString& secret : qAsConst(planted))
            QVERIFY2(!it.value().contains(secret.toUtf8()), qPrintable(it.key() + ": " + secret));
    }
}

void TestDiagnostics::queueShowsWaitingEventsAndTheLastFailure()
{
    EventQueue* queue = m_fixture.queue();
    UploadQueueSource source(queue, m_fixture.databases().dbQueue);
    // The fixture queue starts empty, so the source reports 0 waiting and Ok.
    QCOMPARE(source.details().value(QStringLiteral("waiting")).toInt(), 0);
    QCOMPARE(source.state(), DiagnosticSource::State::Ok);

    // A uid carries its creation time: the oldest waited ten minutes.
    const qint64 tenMinutesAgo = QDateTime::currentMSecsSinceEpoch() - 600000;
    const QString oldest = QStringLiteral("3.%1").arg(tenMinutesAgo);
    // The event added first is 5000 ms younger than the one added second, so "oldest" must be
    // found by uid time, not by insertion order.
    QVERIFY(queue->addOne(event(QStringLiteral("3.%1").arg(tenMinutesAgo + 5000), Event::OUTCOME)));
    QVERIFY(queue->addOne(event(oldest, Event::COST)));
    // The failure is stored in the queue database and also signalled; sample() then records a
    // history point.
    Event::upload_error(m_fixture.databases().dbQueue, oldest, QStringLiteral("502 Bad Gateway"));
    emit queue->uploadFailed(oldest);
    source.sample();

    const QJsonObject details = source.details();
    QCOMPARE(details.value(QStringLiteral("waiting")).toInt(), 2);
    QCOMPARE(details.value(QStringLiteral("oldest_event")).toString(), oldest);
    QCOMPARE(details.value(QStringLiteral("oldest_type_name")).toString(), QStringLiteral("COST"));
    QCOMPARE(details.value(QStringLiteral("oldest_error")).toString(), QStringLiteral("502 Bad Gateway"));
    const int age = details.value(QStringLiteral("oldest_age_s")).toInt();
    // The age is measured from the uid's time, so it is at least 600 s; the upper bound is far
    // above any test run.
    QVERIFY2(age >= 600 && age < 3600, qPrintable(QString::number(age)));
    QCOMPARE(source.lastError(), QStringLiteral("502 Bad Gateway"));
    QVERIFY(!details.value(QStringLiteral("last_upload_error_at")).toString().isEmpty());
    // A stored upload error with events waiting moves the state to Warning.
    QCOMPARE(source.state(), DiagnosticSource::State::Warning);
    const QJsonArray history = details.value(QStringLiteral("history")).toArray();
    QCOMPARE(history.first().toObject().value(QStringLiteral("waiting")).toInt(), 0);
    // The history starts with a point at 0 waiting, before the events were added, and ends with
    // the sampled point at 2.
    QCOMPARE(history.last().toObject().value(QStringLiteral("waiting")).toInt(), 2);

    // The waiting events go to support as stored, without the session.
    const QByteArray stored = source.waitingEventsJson();
    QVERIFY(stored.contains(oldest.toUtf8()));
    // The events are copied as stored, but the session value each of them carries must be
    // stripped.
    QVERIFY(!stored.contains(Session.toUtf8()));
}

// Three routes, each with its content type and the first bytes that identify it: an HTML doctype,
// a JSON object, and the ZIP local-file-header signature "PK\x03\x04".
void TestDiagnostics::handlerServesPageJsonAndBundle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("page") << "/diagnostics"
                          << "text/html; charset=UTF-8" << QByteArray("<!DOCTYPE html>");
    QTest::newRow("json") << "/api/diagnostics"
                          << "application/json; charset=UTF-8" << QByteArray("{");
    QTest::newRow("bundle") << "/api/diagnostics/bundle"
                            << "application/zip" << QByteArray("PK\x03\x04");
}

void TestDiagnostics::handlerServesPageJsonAndBundle()
{
    QFETCH(QString, path);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, start);
    Diagnostics diagnostics;
    UploadQueueSource queue(m_fixture.queue(), m_fixture.databases().dbQueue);
    diagnostics.addComponent(&queue);
    DiagnosticsHandler handler(&diagnostics, &queue);

    const OfflineTest::Exchange exchange = OfflineTest::get(&handler, path);
    QVERIFY(exchange.accepted);
    QCOMPARE(exchange.status, 200);
    QCOMPARE(exchange.header(QStringLiteral("Content-Type")), contentType);
    // Every route forbids caching.
    QCOMPARE(exchange.header(QStringLiteral("Cache-Control")), QStringLiteral("no-store"));
    QVERIFY(exchange.body.startsWith(start));
    if (path == QLatin1String("/diagnostics")) {
        // Self-contained: nothing is loaded from elsewhere.
        QVERIFY(!exchange.body.contains("src="));
        QVERIFY(!exchange.body.contains("href=\"http"));
        QVERIFY(!exchange.body.contains("@import"));
    }
    // Appending one character to any route makes it unknown, so routes match exactly rather than
    // by prefix.
    QVERIFY(!OfflineTest::get(&handler, path + QStringLiteral("x")).accepted);
}

TALLYRA_TEST_MAIN(TestDiagnostics)
void TestDiagnostics::databasesAreCheckedInAThread()
{
    Diagnostics diagnostics;
    // expectDatabases registers the fixture's four databases, each marked with pendingCheck until
    // a result arrives.
    diagnostics.expectDatabases(m_fixture.databases());
    const auto checks = [&diagnostics] {
        QStringList results;
        for (const QJsonValue& database : diagnostics.program().value(QStringLiteral("databases")).toArray())
            results << database.toObject().value(QStringLiteral("quick_check")).toString();
        return results;
    };
    // Not checked yet is not a problem.
    QCOMPARE(checks(), QVector<QString>(4, Diagnostics::pendingCheck()).toList());
    QCOMPARE(diagnostics.program().value(QStringLiteral("last_error")).toString(), QString());

    QThread thread;
    auto* checker = new DatabaseChecker(m_fixture.databases());
    checker->moveToThread(&thread);
    // The checker moves to the worker thread while diagnostics stays in the test thread, so
    // checked is delivered as a queued call.
    connect(checker, &DatabaseChecker::checked, &diagnostics, &Diagnostics::setDatabaseCheck);
    // quit is called directly from the worker when the check finishes; deleteLater then deletes
    // the checker once the thread has ended.
    connect(checker, &DatabaseChecker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    connect(&thread, &QThread::finished, checker, &QObject::deleteLater);
    QSignalSpy ended(&thread, &QThread::finished);
    thread.start();
    // run is queued, so it executes in the worker's event loop after start.
    QMetaObject::invokeMethod(checker, &DatabaseChecker::run, Qt::QueuedConnection);
    QVERIFY(ended.wait(10000));
    // QTRY keeps this thread's event loop running until the queued checked results have reached
    // diagnostics.
    QTRY_COMPARE(checks(), QVector<QString>(4, QStringLiteral("ok")).toList());

    // A thread asked to stop checks nothing more.
    QThread stopped;
    auto* late = new DatabaseChecker(m_fixture.databases());
    late->moveToThread(&stopped);
    QSignalSpy checked(late, &DatabaseChecker::checked);
    QSignalSpy finished(late, &DatabaseChecker::finished);
    connect(late, &DatabaseChecker::finished, &stopped, &QThread::quit, Qt::DirectConnection);
    connect(&stopped, &QThread::finished, late, &QObject::deleteLater);
    stopped.start();
    // Interruption is requested before run is queued, so run must see it at its first check and
    // emit finished without a single checked.
    stopped.requestInterruption();
    QMetaObject::invokeMethod(late, &DatabaseChecker::run, Qt::QueuedConnection);
    QVERIFY(finished.wait(10000));
    QCOMPARE(checked.size(), 0);
    // The thread quits after finished, so QTRY waits for it to stop rather than asserting at once.
    QTRY_VERIFY(stopped.isFinished());
}

// A database is filled, checkpointed and closed, then one page in its middle is overwritten to
// simulate on-disk damage.
void TestDiagnostics::damagedDatabaseIsAProblem()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("damaged.db"));
    {
        ThreadDb db(QStringLiteral("QSQLITE"), path);
        QSqlQuery query = db.query(QStringLiteral("fill"));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v TEXT);")));
        for (int i = 0; i < 200; ++i)
            QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES ('%1');").arg(QString(200, QLatin1Char('x')))));
        // TRUNCATE copies any write-ahead log into the main file and empties it, so the overwrite
        // below hits real data pages.
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")));
        db.closeAll();
    }
    // A page in the middle of the file overwritten, as a failing disk leaves it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The file has more than three 4096-byte pages, so the write at offset 8192 lands inside the
    // file rather than past its end.
    QVERIFY(file.size() > 3 * 4096);
    file.seek(2 * 4096);
    file.write(QByteArray(4096, '\xA5'));
    file.close();

    ThreadDb damaged(QStringLiteral("QSQLITE"), path);
    const QString result = DatabaseChecker::quickCheck(&damaged);
    // quickCheck returns "ok" for a sound file; here it must return some other text, and not an
    // empty one.
    QVERIFY2(!result.isEmpty() && result != QLatin1String("ok"), qPrintable(result));
    damaged.closeAll();

    Diagnostics diagnostics;
    diagnostics.expectDatabases(m_fixture.databases());
    // One database named with a result other than "ok" turns the program state to error, and
    // last_error starts with that database's name.
    diagnostics.setDatabaseCheck(QStringLiteral("Товары"), result);
    const QJsonObject program = diagnostics.program();
    QCOMPARE(program.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QVERIFY(program.value(QStringLiteral("last_error")).toString().startsWith(QStringLiteral("БД Товары: ")));
}

#include "tst_diagnostics.moc"

// For the utm source, a missing password or login gives a warning naming what is missing, and both
// set with nothing heard yet gives a warning with no reason. For the marking source, a missing
// token or any status other than ready warns. A token with ready, or with no status heard yet, is
// Ok.
void TestDiagnostics::componentThatCannotWorkWarns_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("moduleStatus");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    const int warning = int(DiagnosticSource::State::Warning);
    const int ok = int(DiagnosticSource::State::Ok);
    QTest::newRow("EGAIS without password") << "utm"
                                            << "demo"
                                            << ""
                                            << ""
                                            << "" << warning << "Не задан пароль кассы: ЕГАИС не может войти на сервер";
    QTest::newRow("EGAIS without login") << "utm"
                                         << ""
                                         << "demo"
                                         << ""
                                         << "" << warning << "Не задан логин кассы: ЕГАИС не может войти на сервер";
    // Set up, but nothing heard from the UTM yet: a warning without a reason to give.
    QTest::newRow("EGAIS set up") << "utm"
                                  << "demo"
                                  << "demo"
                                  << ""
                                  << "" << warning << "";
    QTest::newRow("marking module without token")
        << "marking"
        << ""
        << ""
        << ""
        << "ready" << warning << "Нет токена ЦРПТ: модуль ЛМ ЧЗ не инициализирован (токен приходит с сервера)";
    QTest::newRow("marking module not ready") << "marking"
                                              << ""
                                              << ""
                                              << "token-1"
                                              << "not_configured" << warning << "Модуль ЛМ ЧЗ не готов: not_configured";
    QTest::newRow("marking module ready") << "marking"
                                          << ""
                                          << ""
                                          << "token-1"
                                          << "ready" << ok << "";
    QTest::newRow("marking module not heard yet") << "marking"
                                                  << ""
                                                  << ""
                                                  << "token-1"
                                                  << "" << ok << "";
}

void TestDiagnostics::componentThatCannotWorkWarns()
{
    QFETCH(QString, component);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, token);
    QFETCH(QString, moduleStatus);
    Settings& settings = Settings::instance();
    // Both components are enabled, so their own settings decide the state.
    settings.egais()->setEnabled(true);
    settings.chz()->setLmEnabled(true);
    settings.tallyra()->setLogin(login);
    settings.tallyra()->setPassword(password);
    settings.chz()->setXApiKey(token);
    UtmSource utm;
    // The marking source reads the module status through this lambda, so each row supplies its own
    // status; an empty one means nothing heard yet.
    MarkingModuleSource marking([moduleStatus] { return moduleStatus; });
    const DiagnosticSource* source = component == QLatin1String("utm") ? static_cast<DiagnosticSource*>(&utm)
                                                                       : static_cast<DiagnosticSource*>(&marking);
    // sourceJson gives the state as text and the reason as last_error.
    const QJsonObject shown = Diagnostics::sourceJson(source);
    QFETCH(int, state);
    QCOMPARE(shown.value(QStringLiteral("state")).toString(),
             DiagnosticSource::stateText(DiagnosticSource::State(state)));
    QTEST(shown.value(QStringLiteral("last_error")).toString(), "reason");
}

void TestDiagnostics::failedUtmLoginIsAnError()
{
    Settings& settings = Settings::instance();
    settings.egais()->setEnabled(true);
    settings.tallyra()->setLogin(QStringLiteral("demo"));
    settings.tallyra()->setPassword(QStringLiteral("wrong"));
    UtmSource utm;
    // A successful UTM connection alone gives Ok before any login outcome.
    utm.connectionSucceeded();
    QCOMPARE(utm.state(), DiagnosticSource::State::Ok);
    // Every cycle of a relay that cannot log in: an error with the reason, not "Норма".
    utm.loginFailed(QStringLiteral("AuthenticationRequiredError, status code: 401"));
    // A failed login is an error, and its reason is wrapped in a message naming the server login.
    QCOMPARE(utm.state(), DiagnosticSource::State::Error);
    QCOMPARE(utm.lastError(),
             QStringLiteral("Вход на сервер для ЕГАИС не удался (AuthenticationRequiredError, status code: 401)"));
    // A successful login clears the login error.
    utm.loggedIn();
    QCOMPARE(utm.state(), DiagnosticSource::State::Ok);
    // A UTM failure is not cleared by a login.
    utm.connectionFailed();
    // A login does not clear a connection failure, so the state stays Error.
    utm.loggedIn();
    QCOMPARE(utm.state(), DiagnosticSource::State::Error);
}

void TestDiagnostics::bundleSettingsAreReadableWithoutSecrets()
{
    Settings& settings = Settings::instance();
    settings.tallyra()->setPassword(Password);
    settings.chz()->setXApiKey(ApiKey);
    settings.paycard()->setAcquiring(QStringLiteral("Сбербанк"));
    settings.pos()->setLastSession(Session);
    settings.sync();
    // The stored secret values are passed in, so the readable settings hide them by value.
    const QByteArray text = SupportBundle::readableSettings(SecretMask::storedSecrets());
    const QString readable = QString::fromUtf8(text);
    // UTF-8 as a person reads it, not Qt's escapes ("\\x421\\x431...").
    QVERIFY2(readable.contains(QStringLiteral("[paycard]\nacquiring = Сбербанк\n")), text.constData());
    // No Qt escape sequences anywhere, so non-ASCII text is written as plain UTF-8.
    QVERIFY(!readable.contains(QStringLiteral("\\x")));
    QVERIFY(readable.contains(QStringLiteral("password = ") + SecretMask::hiddenText()));
    QVERIFY(readable.contains(QStringLiteral("x_api_key = ") + SecretMask::hiddenText()));
    for (const QString& secret : {Password, ApiKey, Session})
        QVERIFY2(!readable.contains(secret), qPrintable(secret));
}

void TestDiagnostics::bundleCarriesSimulatorJournals()
{
    // The simulators' directory is the one the bundle copies from; 1000 journal lines are written
    // so that only the tail can fit.
    const QString directory = SupportBundle::simulatorDirectory();
    QVERIFY(QDir().mkpath(directory));
    QFile journal(directory + QStringLiteral("/fptr10.jsonl"));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    for (int i = 0; i < 1000; ++i)
        journal.write(QStringLiteral("{\"call\": \"libfptr_print_text\", \"n\": %1}\n").arg(i).toUtf8());
    journal.close();
    QFile state(directory + QStringLiteral("/fptr10.json"));
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write("{\"paper\": true}");
    state.close();

    Diagnostics diagnostics;
    const ZipProbe::Result read = ZipProbe::open(SupportBundle::build(diagnostics, nullptr, QDate::currentDate()));
    // The directory is removed right after the build, before any assertion, so a failing test
    // leaves no journal behind for later tests.
    QDir(directory).removeRecursively();
    QVERIFY2(read.pythonOk, qPrintable(read.pythonError));
    const QByteArray tail = read.files.value(QStringLiteral("simulators/fptr10.jsonl"));
    // The last lines only: the newest call is there, the oldest is not.
    QVERIFY(tail.contains("\"n\": 999}"));
    QVERIFY(!tail.contains("\"n\": 0}"));
    // Exactly 300 line ends, meaning the last 300 of the 1000 lines: n from 700 to 999.
    QCOMPARE(tail.count('\n'), 300);
    // The small state file is copied whole.
    QCOMPARE(read.files.value(QStringLiteral("simulators/fptr10.json")), QByteArray("{\"paper\": true}"));
}
