#include "SqlProbe.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

// A writer killed at a random moment, again and again: every event it was told
// was stored must be in the table afterwards, whole, and the file must stay sound.
class TestCrashSafety final : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLosesNoStoredEvent()
    {
        constexpr int Rounds = 20;
        QTemporaryDir home;
        QTemporaryDir data;
        const QString queueDb = data.filePath(QStringLiteral("queue.db"));
        QRandomGenerator random(QRandomGenerator::global()->generate());
        QHash<QString, int> promised;

        for (int round = 0; round < Rounds; ++round) {
            QProcess writer;
            writer.setEnvironment(TestSupport::isolatedEnvironment(home.path()));
            writer.start(TestSupport::binDir() + QStringLiteral("/store-crashwriter"), {data.path()});
            QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));
            // Let it write for a while: at least one event, then a random moment.
            QVERIFY(QTest::qWaitFor([&] { return writer.bytesAvailable() > 0 || writer.canReadLine(); }, 20000));
            QTest::qWait(static_cast<int>(random.bounded(20, 400)));
            writer.kill();
            QVERIFY(writer.waitForFinished(10000));
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            int printed = 0;
            const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
            // The last piece is either empty or a line cut short by the kill.
            for (int i = 0; i + 1 < lines.size(); ++i) {
                const QList<QByteArray> fields = lines.at(i).split(' ');
                QCOMPARE(fields.size(), 2);
                promised.insert(QString::fromLatin1(fields.at(0)), fields.at(1).toInt());
                ++printed;
            }
            QVERIFY2(printed > 0, "the writer stored nothing before it was killed");

            QCOMPARE(SqlProbe::value(queueDb, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
            QHash<QString, int> stored;
            const QStringList rows =
                SqlProbe::rows(queueDb, QStringLiteral("SELECT event_uid, object_uid, json FROM events_queue;"));
            for (const QString& row : rows) {
                const QStringList fields = row.split(QLatin1Char('|'));
                const QJsonObject json = QJsonDocument::fromJson(fields.value(2).toUtf8()).object();
                const int n = json.value(QStringLiteral("n")).toInt(-1);
                QCOMPARE(fields.value(1), QStringLiteral("obj%1").arg(n));
                stored.insert(fields.value(0), n);
            }
            for (auto it = promised.cbegin(); it != promised.cend(); ++it)
                QVERIFY2(stored.value(it.key(), -1) == it.value(), qPrintable("lost " + it.key()));
        }
        qInfo("%d events promised over %d kills, all found", promised.size(), Rounds);
    }
};

TALLYRA_TEST_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
