// Adds events to the queue database in the given folder as fast as it can and
// prints "<uid> <n>" for each event once addOne() has returned true. The crash
// test kills it at a random moment and then looks for every printed event.

#include "DatabaseSet.h"
#include "EventQueue.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Велтис"));
    QCoreApplication::setApplicationName(QStringLiteral("Велтис.маркет"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: store-crashwriter <folder>\n");
        return 2;
    }
    qInstallMessageHandler(&quiet);
    Settings::instance().createMembers();
    Settings::instance().tallyra()->setPosId(QStringLiteral("77"));

    ThreadDb db(QStringLiteral("QSQLITE"), QString::fromLocal8Bit(argv[1]) + QStringLiteral("/queue.db"));
    if (!EventQueue::initTable(&db))
        return 1;
    DatabaseSet databases;
    databases.dbQueue = &db;
    EventQueue queue(databases);
    const QString filler(200, QLatin1Char('x'));
    for (int n = 0;; ++n) {
        const Event event(QString(), QStringLiteral("obj%1").arg(n), QStringLiteral("s"), QStringLiteral("77"),
                          Event::OUTCOME_PAY, QJsonDocument(QJsonObject{{"n", n}, {"filler", filler}}));
        if (queue.addOne(event)) {
            std::printf("%s %d\n", qPrintable(event.eventUid()), n);
            std::fflush(stdout);
        }
    }
}
