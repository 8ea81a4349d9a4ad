/*
 * Rewrites and queues the sale files left in the failure folder, using one SaleRecorder for each
 * scan. requestScan() may be called from any thread and posts scan() to the monitor's thread. An
 * atomic state going Idle → Queued → Running → Idle lets only one scan be queued or running at a
 * time. scanFolder() walks the folder oldest first and hands each well-formed file of this client
 * to the recorder.
 */
#include "FailMonitor.h"

#include "FailFolder.h"
#include "Log.h"
#include "Masking.h"
#include "SaleRecorder.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

FailMonitor::FailMonitor(EventQueue* queue, const DatabaseSet& databases, QObject* parent)
    : QObject(parent), m_queue(queue), m_databases(databases)
{
}

void FailMonitor::requestScan()
{
    // Only the caller that moves the state from Idle to Queued posts scan(); a request while one
    // is already queued is dropped without a log line.
    if (m_state.testAndSetOrdered(Idle, Queued)) {
        QMetaObject::invokeMethod(this, &FailMonitor::scan, Qt::QueuedConnection);
        return;
    }
    if (m_state.loadAcquire() == Running) {
        tDebug() << "Сканирую папку со сбоями при сохранении документов";
        tDebug() << "Предыдущая итерация сканера ещё не завершена, выходим";
    }
}

void FailMonitor::scan()
{
    tDebug() << "Сканирую папку со сбоями при сохранении документов";
    // Swaps in Running; finding Running already means another scan is in progress, and that scan
    // will set Idle when it ends.
    if (m_state.fetchAndStoreOrdered(Running) == Running) {
        tDebug() << "Предыдущая итерация сканера ещё не завершена, выходим";
        return;
    }
    const QString folder = FailFolder::path();
    // A missing folder still ends the scan normally: the state goes back to Idle and scanFinished
    // is emitted.
    if (QFileInfo(folder).isDir())
        scanFolder(folder);
    m_state.storeRelease(Idle);
    emit scanFinished();
}

void FailMonitor::scanFolder(const QString& folder)
{
    SaleRecorder recorder(m_queue, m_databases);
    // The client is compared below with the clientId parsed from file names, without the first two
    // characters of the stored clientId.
    const QString client = Settings::instance().tallyra()->clientId().mid(2);
    const QString session = Settings::instance().pos()->lastSession();
    if (session.isEmpty()) {
        tWarning() << "Невозможно обновить справочник продаж, пустая сессия!";
        return;
    }
    tDebug() << "Выгружаю продажи из файла для " << client << "; session: " << Masking::secret(session);

    // Oldest first, so the sales reach the queue in the order they were made.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& file : files) {
        // stop() of the service requests interruption; the scan then ends between files, and the
        // remaining files wait for a later scan.
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        const QString name = file.fileName();
        // Not a sale file of this system (a temporary file of a write in progress among them).
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        if (!FailFolder::isWellFormedName(name)) {
            // Each bad name is logged once for the life of the monitor; m_reported only grows
            // here.
            if (!m_reported.contains(name)) {
                m_reported.insert(name);
                tWarning() << "Файл '" << name << "' в папке сбоев имеет некорректное имя и не обрабатывается";
            }
            continue;
        }
        // Files of other clients stay in the folder untouched.
        if (FailFolder::parseFileName(name).clientId != client)
            continue;
        recorder.reprocess(file.filePath(), session);
    }
}
