#include "AppStatus.h"
#include "DatabaseSet.h"
#include "LocalStore.h"
#include "LogCapture.h"
#include "Settings.h"
#include "SqlProbe.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// "name TYPE [NOT NULL] [DEFAULT x] [PK n]" for every column, in declared order.
QString columnsOf(const QString& path, const QString& table)
{
    QStringList columns;
    const QStringList rows = SqlProbe::rows(path, QStringLiteral("PRAGMA table_info('%1');").arg(table));
    for (const QString& row : rows) {
        const QStringList f = row.split(QLatin1Char('|')); // cid|name|type|notnull|dflt_value|pk
        QString column = f.value(1) + QLatin1Char(' ') + f.value(2);
        if (f.value(3) == QLatin1String("1"))
            column += QStringLiteral(" NOT NULL");
        if (!f.value(4).isEmpty())
            column += QStringLiteral(" DEFAULT ") + f.value(4);
        if (f.value(5) != QLatin1String("0"))
            column += QStringLiteral(" PK") + f.value(5);
        columns.append(column);
    }
    return columns.join(QStringLiteral(", "));
}

QStringList tablesOf(const QString& path)
{
    // Sorting by name keeps the comparisons independent of creation order; the list includes the
    // shadow tables of the full-text table.
    QStringList tables =
        SqlProbe::rows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
    return tables;
}

void writeGarbage(const QString& path, qint64 offset)
{
    QFile file(path);
    // QVERIFY in a void helper returns only from the helper, and ReadWrite creates the file when
    // it is missing.
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(offset);
    // At offset 0 this replaces SQLite's 100-byte header, so the file is not recognised as a
    // database; at offset 100 the header survives but the rest of the first page, which holds the
    // schema, is destroyed.
    file.write(QByteArray(4096, '\x5a'));
}

} // namespace

class TestLocalStore final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        TestSupport::resetSettings();
        Settings::instance().tallyra()->setPosId(QStringLiteral("77"));
        Settings::instance().createMembers();
        m_dir.reset(new QTemporaryDir);
        // The directory is not created here, only named.
        m_directory = m_dir->filePath(QStringLiteral("cache/77/4.28.1"));
    }

    void cleanup()
    {
        closeStore();
        m_dir.reset();
    }

    void emptyDirectoryGetsAllTables()
    {
        LogCapture log;
        const LocalStore::OpenResult result = openStore();
        QVERIFY2(result.ok, qPrintable(result.error));
        // AppStatus must point at this test's own DatabaseSet.
        QCOMPARE(AppStatus::instance().databaseSet(), &m_databases);

        // The goods table and its search index: the narrow copy, the pending list, the full-text table.
        QCOMPARE(tablesOf(path("goods.db")),
                 (QStringList{"goods", "goods_fts", "goods_fts_config", "goods_fts_content", "goods_fts_data",
                              "goods_fts_docsize", "goods_fts_idx", "goods_search", "goods_search_pending"}));
        QCOMPARE(tablesOf(path("queue.db")), (QStringList{"cost", "events_queue", "refunds", "shifts"}));
        QCOMPARE(tablesOf(path("reference.db")), (QStringList{"clients", "finoptypes", "outcomes"}));
        QCOMPARE(tablesOf(path("sys.db")), (QStringList{"id_seq", "startup_log"}));
        // The counter table starts with a single row of zeros.
        QCOMPARE(SqlProbe::rows(path("sys.db"), "SELECT * FROM id_seq;"), QStringList{"0|0|0|0"});

        const QStringList starts = SqlProbe::rows(path("sys.db"), "SELECT version, sys_info FROM startup_log;");
        QCOMPARE(starts.size(), 1);
        QVERIFY(starts.first().startsWith(QStringLiteral("4.28.1|")));
        QVERIFY(starts.first().endsWith(QStringLiteral(" | ")));
        // sys_info holds four " | " separators and ends with one, so its last field is empty.
        QCOMPARE(starts.first().count(QStringLiteral(" | ")), 4);

        const QStringList order = {
            "Подключаюсь к БД (Товары) " + path("goods.db"),
            "Подключаюсь к БД (Очередь событий) " + path("queue.db"),
            "Подключаюсь к БД (Справочники) " + path("reference.db"),
            "Подключаюсь к БД (Служебная) " + path("sys.db"),
            "Инициализация базы товаров: " + path("goods.db"),
            "Создана таблица для товаров",
            "Инициализация базы очереди: " + path("queue.db"),
            "Создаётся таблица для затрат",
            "Создана таблица для возвратов",
            "Создается таблица событий",
            "Создается таблица смен",
            "Инициализация базы справочников: " + path("reference.db"),
            "Создаётся таблица для продаж",
            "Создана таблица для типов операций",
            "Создается таблица пользователей",
            "Инициализация системной базы: " + path("sys.db"),
            "Создана таблица для идентификаторов",
            "Создается таблица для лога запусков",
        };
        const QStringList lines = log.lines();
        // Each expected line must be found after the one before it; other lines may come in
        // between, but each match is exact.
        int at = -1;
        for (const QString& line : order) {
            const int found = lines.indexOf(line, at + 1);
            QVERIFY2(found > at, qPrintable(line));
            at = found;
        }
        QVERIFY(log.lines(QtCriticalMsg).isEmpty());
    }

    void tableColumns_data()
    {
        // columns uses the format built by columnsOf.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::newRow("goods")
            << "goods.db"
            << "goods"
            << "session TEXT NOT NULL, client_id TEXT NOT NULL, good_id INTEGER NOT NULL PK1, "
               "good TEXT NOT NULL, good_name TEXT NOT NULL, is_favourite INTEGER, barcode TEXT, "
               "article TEXT, good_name_lower TEXT NOT NULL, barcode_lower TEXT, article_lower TEXT, "
               "tags TEXT, avial INTEGER, is_alcohol INTEGER NOT NULL, is_beer INTEGER NOT NULL, "
               "marking_group TEXT, ignore_good_count INTEGER";
        QTest::newRow("cost") << "queue.db"
                              << "cost"
                              << "session TEXT NOT NULL, client_id TEXT NOT NULL PK1, cost_id INTEGER NOT NULL PK2, "
                                 "cost TEXT NOT NULL, uid TEXT NOT NULL";
        QTest::newRow("refunds") << "queue.db"
                                 << "refunds"
                                 << "session TEXT NOT NULL, client_id TEXT NOT NULL, id INTEGER NOT NULL, "
                                    "refund TEXT NOT NULL, pos TEXT, is_retail INTEGER, goods TEXT, "
                                    "uid TEXT NOT NULL PK1";
        QTest::newRow("events_queue") << "queue.db"
                                      << "events_queue"
                                      << "event_uid TEXT NOT NULL PK1, object_uid TEXT NOT NULL, "
                                         "session TEXT NOT NULL, client_id TEXT NOT NULL, "
                                         "event_type INTEGER NOT NULL, json TEXT, uploaded INTEGER DEFAULT 0, "
                                         "error TEXT";
        QTest::newRow("shifts") << "queue.db"
                                << "shifts"
                                << "uid TEXT NOT NULL PK1, client_id TEXT NOT NULL, pos_id INTEGER DEFAULT 0, "
                                   "shift_id INTEGER NOT NULL, open_time INTEGER DEFAULT 0, "
                                   "close_time INTEGER DEFAULT 0, auto_encashment INTEGER DEFAULT 0, "
                                   "auto_encashment_sum INTEGER DEFAULT 0";
        QTest::newRow("outcomes") << "reference.db"
                                  << "outcomes"
                                  << "session TEXT NOT NULL, client_id TEXT NOT NULL, outcome_id INTEGER NOT NULL, "
                                     "uid TEXT NOT NULL PK1, outcome TEXT NOT NULL, payments TEXT NOT NULL, "
                                     "price INTEGER, is_retail INTEGER, pay_type INTEGER, common_extra_data TEXT, "
                                     "goods TEXT, pay_summ TEXT, doc_num TEXT, summ TEXT, date INTEGER NOT NULL, "
                                     "doc_time INTEGER, client_type INTEGER, legal_id INTEGER, pay_status INTEGER, "
                                     "pos_id INTEGER";
        QTest::newRow("finoptypes") << "reference.db"
                                    << "finoptypes"
                                    << "session TEXT, client_id TEXT PK1, id INTEGER PK2, name TEXT";
        QTest::newRow("clients") << "reference.db"
                                 << "clients"
                                 << "id TEXT, uid TEXT PK1, client_id TEXT, code TEXT, name TEXT, email TEXT, "
                                    "phone TEXT, description TEXT, json TEXT";
        QTest::newRow("id_seq") << "sys.db"
                                << "id_seq"
                                << "id INTEGER NOT NULL PK1, id_cont INTEGER NOT NULL, id_cost INTEGER NOT NULL, "
                                   "id_return INTEGER NOT NULL";
        QTest::newRow("startup_log") << "sys.db"
                                     << "startup_log"
                                     << "time TEXT PK1, version TEXT, sys_info TEXT";
    }

    void tableColumns()
    {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QString, columns);
        QVERIFY(openStore().ok);
        QCOMPARE(columnsOf(path(file), table), columns);
    }

    void secondStartCreatesNothing()
    {
        QVERIFY(openStore().ok);
        closeStore();
        // Waiting for the millisecond to change keeps the second startup_log row from clashing
        // with the first on time, its primary key.
        const qint64 firstStart = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() > firstStart; }));

        LogCapture log;
        QVERIFY(openStore().ok);
        QCOMPARE(log.count(QStringLiteral("Обнаружена существующая таблица")), 3);
        QCOMPARE(log.count(QStringLiteral("Обнаружена существующая таблица событий")), 1);
        QCOMPARE(log.count(QStringLiteral("Обнаружена существующая таблица смен")), 1);
        QCOMPARE(log.count(QStringLiteral("Обнаружена существующая таблица клиентов")), 1);
        // "Созда" is the common stem of every creation message in the order list, so none of them
        // may appear.
        QCOMPARE(log.count(QStringLiteral("Созда")), 0);
        QCOMPARE(SqlProbe::value(path("sys.db"), "SELECT COUNT(*) FROM startup_log;"), QStringLiteral("2"));
        // Reopening must not reset the counters.
        QCOMPARE(SqlProbe::rows(path("sys.db"), "SELECT * FROM id_seq;"), QStringList{"0|0|0|0"});
    }

    void missingTablesResetTheirUpdateMarks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        // Dropping goods clears only the goods mark, outcomes only the outcomes mark and clients
        // only the clients mark; dropping refunds clears none, so all three stay as set.
        QTest::addColumn<QStringList>("marks"); // goods, outcomes, clients after the restart
        QTest::newRow("goods") << "goods.db"
                               << "goods" << QStringList{"", "", "300"};
        QTest::newRow("outcomes") << "reference.db"
                                  << "outcomes" << QStringList{"100", "", "300"};
        QTest::newRow("clients") << "reference.db"
                                 << "clients" << QStringList{"100", "200", ""};
        QTest::newRow("other table") << "queue.db"
                                     << "refunds" << QStringList{"100", "200", "300"};
    }

    void missingTablesResetTheirUpdateMarks()
    {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QStringList, marks);
        QVERIFY(openStore().ok);
        closeStore();
        // The marks are set after the first opening has closed, so only the reopening can reset
        // them.
        PosSettings* pos = Settings::instance().pos();
        pos->setLastUpdateGoods(QStringLiteral("100"));
        pos->setLastUpdateOutcomes(QStringLiteral("200"));
        pos->setLastUpdateClients(QStringLiteral("300"));
        QCOMPARE(SqlProbe::rows(path(file), "DROP TABLE " + table + ";"), QStringList());

        // Reopening recreates the dropped table as well as resetting its mark.
        QVERIFY(openStore().ok);
        QVERIFY(tablesOf(path(file)).contains(table));
        QCOMPARE((QStringList{pos->lastUpdateGoods(), pos->lastUpdateOutcomes(), pos->lastUpdateClients()}), marks);
    }

    void unreadableDatabaseStopsTheOpening_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("offset");
        // notCreated lists the files that come after the broken one in opening order, goods,
        // queue, reference, sys; sys is last, so its rows list none.
        QTest::addColumn<QStringList>("notCreated");
        QTest::newRow("goods not a database")
            << "goods.db" << qint64(0) << QStringList{"queue.db", "reference.db", "sys.db"};
        QTest::newRow("queue not a database") << "queue.db" << qint64(0) << QStringList{"reference.db", "sys.db"};
        QTest::newRow("reference not a database") << "reference.db" << qint64(0) << QStringList{"sys.db"};
        QTest::newRow("system not a database") << "sys.db" << qint64(0) << QStringList();
        QTest::newRow("system with a damaged schema page") << "sys.db" << qint64(100) << QStringList();
    }

    void unreadableDatabaseStopsTheOpening()
    {
        QFETCH(QString, file);
        QFETCH(qint64, offset);
        QFETCH(QStringList, notCreated);
        // A damaged schema page needs a real database first; the other three files are then
        // removed so that only the damaged one exists.
        if (offset > 0) {
            // A real database whose first page (the table list) is overwritten.
            QVERIFY(openStore().ok);
            closeStore();
            for (const QString& name : {"goods.db", "queue.db", "reference.db", "sys.db"}) {
                if (name != file)
                    QFile::remove(path(name));
            }
        } else {
            // The directory must exist before garbage can be written into a new file there.
            QDir().mkpath(m_directory);
        }
        writeGarbage(path(file), offset);

        LogCapture log;
        const LocalStore::OpenResult result = openStore();
        QVERIFY(!result.ok);
        // The failure names the broken file and comes with a non-empty error and a critical log
        // line.
        QCOMPARE(result.failedPath, path(file));
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!log.lines(QtCriticalMsg).isEmpty());
        for (const QString& name : notCreated)
            QVERIFY2(!QFile::exists(path(name)), qPrintable(name));
    }

private:
    QString path(const QString& file) const { return m_directory + QLatin1Char('/') + file; }

    // Replacing the owner destroys the previous one before the new opening.
    LocalStore::OpenResult openStore()
    {
        m_owner.reset(new QObject);
        return LocalStore::open(m_directory, m_databases, m_owner.get());
    }

    // Closes first, then drops the owner, empties the set and clears AppStatus's pointer so it no
    // longer refers to this set.
    void closeStore()
    {
        LocalStore::close(m_databases);
        m_owner.reset();
        m_databases = DatabaseSet();
        AppStatus::instance().setDatabaseSet(nullptr);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_directory;
    std::unique_ptr<QObject> m_owner;
    DatabaseSet m_databases;
};

TALLYRA_TEST_MAIN(TestLocalStore)
#include "tst_localstore.moc"
