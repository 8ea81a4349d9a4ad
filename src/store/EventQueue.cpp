#include "EventQueue.h"

#include "EventPusher.h"
#include "Log.h"
#include "Platform.h"
#include "Settings.h"
#include "TableInit.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace {

const QString SelectWaiting = QStringLiteral("SELECT * FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC;");
// After a pass that uploaded this many events (a queue drained after an outage),
// the memory its list and answers held goes back to the system.
constexpr int ReleaseMemoryAfter = 100;

} // namespace

// The pass, in the pass thread: one event per step, and between two events a
// timer of that thread, never a wait. The first failure ends the pass.
class EventQueue::Pass final : public QObject
{
public:
    explicit Pass(EventQueue* queue) : m_queue(queue) {}

    void run()
    {
        m_lastUid.clear();
        m_uploaded = 0;
        step();
    }

private:
    void step();
    // After the pause that follows each pushed event.
    void afterPause(bool pushed);
    void end();

    EventQueue* m_queue = nullptr;
    QString m_lastUid;
    int m_uploaded = 0;
};

void EventQueue::Pass::step()
{
    ThreadDb* db = m_queue->m_db;
    for (;;) {
        if (m_queue->m_stopped.loadAcquire()) {
            end();
            return;
        }
        Event event;
        QString jsonError;
        const Step found = m_queue->readNext(m_lastUid, &event, &jsonError);
        if (found == Step::NoMoreEvents)
            tDebug() << "Skip upload!";
        if (found != Step::Found) {
            end();
            return;
        }
        m_lastUid = event.eventUid();

        if (!jsonError.isEmpty()) {
            // Kept in the table, marked in its error for the status page, and passed over.
            tWarning() << "[Events upload][ERROR] event(" << event.eventUid()
                       << ") JSON повреждён, событие пропущено: " << jsonError;
            Event::upload_error(db, event.eventUid(), QStringLiteral("Повреждён JSON события: ") + jsonError);
            m_queue->markStatusStale();
            continue;
        }

        const int type = event.eventType();
        const QString typeName = Event::typeName(type);
        tDebug() << "Upload: " << type << " " << QString::fromUtf8(event.json().toJson(QJsonDocument::Compact));
        if (typeName.isEmpty()) {
            tDebug() << "[Events upload][ERROR] UNKNOWN event found "
                     << "uid = " << event.eventUid() << "type = " << type;
            continue;
        }
        tDebug() << "[Events upload] " << typeName << " event found " << event.eventUid();

        bool pushed = false;
        if (EventPusher* pusher = m_queue->m_pushers.value(type))
            pushed = pusher->push(event);
        else
            tWarning() << "[Events upload][ERROR] Нет модуля выгрузки для событий " << typeName
                       << ", uid = " << event.eventUid();

        if (pushed) {
            tDebug() << "[Events upload] event(" << event.eventUid() << ") push success!";
            if (Event::upload_complete(db, event.eventUid()))
                m_queue->forgetWaiting(event.eventUid());
            ++m_uploaded;
        } else {
            tDebug() << "[Events upload][ERROR] event(" << event.eventUid() << ") push error! ";
            const QString uid = event.eventUid();
            EventQueue* queue = m_queue;
            QMetaObject::invokeMethod(
                m_queue, [queue, uid] { emit queue->uploadFailed(uid); }, Qt::QueuedConnection);
        }
        m_queue->markStatusStale();
        const int pause = m_queue->m_passPauseShared.loadAcquire();
        if (pause > 0) {
            QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, pushed] { afterPause(pushed); });
            return;
        }
        if (!pushed || m_queue->m_stopped.loadAcquire()) {
            end();
            return;
        }
    }
}

void EventQueue::Pass::afterPause(bool pushed)
{
    if (!pushed || m_queue->m_stopped.loadAcquire()) {
        end();
        return;
    }
    step();
}

void EventQueue::Pass::end()
{
    EventQueue* queue = m_queue;
    const int uploaded = m_uploaded;
    QMetaObject::invokeMethod(
        queue, [queue, uploaded] { queue->passEnded(uploaded); }, Qt::QueuedConnection);
}

EventQueue::EventQueue(const DatabaseSet& databases, QObject* parent)
    : QObject(parent), m_db(databases.dbQueue), m_passThread(new QThread(this)), m_pass(new Pass(this))
{
    seedUidGenerator();
    loadWaitingList();
    m_passThread->setObjectName(QStringLiteral("event-upload"));
    m_pass->moveToThread(m_passThread);
    connect(m_passThread, &QThread::finished, m_pass, &QObject::deleteLater);
    m_passThread->start();
}

EventQueue::~EventQueue()
{
    stop();
}

void EventQueue::setPusher(int eventType, EventPusher* pusher)
{
    delete m_pushers.take(eventType);
    if (!pusher)
        return;
    pusher->setParent(this);
    m_pushers.insert(eventType, pusher);
}

bool EventQueue::initTable(ThreadDb* db)
{
    const QString name = QStringLiteral("EventQueue::initTable");
    QString error;
    switch (TableInit::presence(db, name, QStringLiteral("events_queue"), &error)) {
    case TableInit::Presence::QueryFailed:
        tCritical() << error;
        return false;
    case TableInit::Presence::Present:
        tInfo() << "Обнаружена существующая таблица событий";
        createWaitingIndex(db, name);
        return true;
    case TableInit::Presence::Missing:
        break;
    }
    tInfo() << "Создается таблица событий";
    QSqlQuery create = db->query(name);
    create.prepare(
        QStringLiteral("CREATE TABLE 'events_queue' ( 'event_uid' TEXT NOT NULL, 'object_uid' TEXT NOT NULL, "
                       "'session' TEXT NOT NULL, 'client_id' TEXT NOT NULL, 'event_type' INTEGER NOT NULL, "
                       "'json' TEXT, 'uploaded' INTEGER DEFAULT 0, 'error' TEXT, "
                       "PRIMARY KEY('event_uid') );"));
    if (!db->exec(create, name)) {
        tCritical() << "Ошибка создания таблицы событий: " << create.lastError().text();
        return false;
    }
    createWaitingIndex(db, name);
    return true;
}

void EventQueue::createWaitingIndex(ThreadDb* db, const QString& name)
{
    // Uploaded rows stay as history and the table only grows; the waiting ones are
    // few. Counting and walking them through this small index instead of the whole
    // table keeps every pass and every status read independent of the history.
    QSqlQuery index = db->query(name);
    index.prepare(QStringLiteral("CREATE INDEX IF NOT EXISTS 'events_queue_waiting' ON 'events_queue' "
                                 "( 'event_uid' ) WHERE uploaded = 0;"));
    if (!db->exec(index, name))
        tWarning() << "Ошибка создания индекса таблицы событий: " << index.lastError().text();
}

void EventQueue::seedUidGenerator() const
{
    const QString name = QStringLiteral("EventQueue::seedUidGenerator");
    const QString prefix = Settings::instance().tallyra()->posId() + QLatin1Char('.');
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("SELECT MAX(CAST(substr(event_uid, ?) AS INTEGER)) FROM 'events_queue' "
                                 "WHERE substr(event_uid, 1, ?) = ?;"));
    query.addBindValue(prefix.size() + 1);
    query.addBindValue(prefix.size());
    query.addBindValue(prefix);
    if (m_db->exec(query, name) && m_db->next(query, name, true))
        UidGenerator::instance().seedAbove(query.value(0).toLongLong());
}

bool EventQueue::addOne(const Event& event)
{
    const QString name = QStringLiteral("EventQueue::addOne");
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO 'events_queue'( 'event_uid', 'object_uid', 'event_type', "
                                 "'session', 'client_id', 'json', 'uploaded' ) VALUES (:event_uid, :object_uid, "
                                 ":event_type, :session, :client_id, :json, 0 );"));
    query.bindValue(QStringLiteral(":event_uid"), event.eventUid());
    query.bindValue(QStringLiteral(":object_uid"), event.objectUid());
    query.bindValue(QStringLiteral(":event_type"), event.eventType());
    // A missing session is stored empty: the column is NOT NULL.
    query.bindValue(QStringLiteral(":session"), event.session().isNull() ? QStringLiteral("") : event.session());
    query.bindValue(QStringLiteral(":client_id"), event.clientId());
    const QByteArray jsonText = event.jsonText();
    query.bindValue(QStringLiteral(":json"), QString::fromUtf8(jsonText));
    if (!m_db->exec(query, name)) {
        tWarning() << "Event creation ERROR\n" << event.description() << "\nError: " << query.lastError().text();
        return false;
    }
    query.finish();
    // Listed as the table's text reads back, so that the list never differs from a fresh read.
    {
        QMutexLocker waiting(&m_waitingMutex);
        m_waiting.put(event.eventUid(), event.eventType(), Event::documentOfText(jsonText).object());
    }
    tDebug() << "New event created " << event.description();
    markStatusStale();
    scheduleUpload();
    return true;
}

void EventQueue::scheduleUpload()
{
    // The pass always runs on the queue's own (main) thread, whoever added the event.
    if (QThread::currentThread() == thread()) {
        QTimer::singleShot(m_uploadDelayMs, this, &EventQueue::upload);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(m_uploadDelayMs, this, &EventQueue::upload); }, Qt::QueuedConnection);
}

int EventQueue::count() const
{
    QMutexLocker locker(&m_statusMutex);
    refreshIfStale();
    return m_count;
}

QString EventQueue::currentError() const
{
    QMutexLocker locker(&m_statusMutex);
    refreshIfStale();
    return m_currentError;
}

QByteArray EventQueue::waitingListText() const
{
    QByteArray text;
    appendWaitingList(&text);
    return text;
}

bool EventQueue::appendWaitingList(QByteArray* out, int extraBytes) const
{
    {
        QMutexLocker locker(&m_statusMutex);
        refreshIfStale();
        // Rows written behind the queue's back (or an add between its commit and its
        // listing) make the list disagree with the count: it is then read again.
        QMutexLocker waiting(&m_waitingMutex);
        if (m_count == m_waiting.size())
            return m_waiting.appendArrayText(out, extraBytes);
    }
    loadWaitingList();
    QMutexLocker waiting(&m_waitingMutex);
    return m_waiting.appendArrayText(out, extraBytes);
}

void EventQueue::forgetWaiting(const QString& eventUid)
{
    QMutexLocker waiting(&m_waitingMutex);
    m_waiting.remove(eventUid);
}

void EventQueue::refreshIfStale() const
{
    // Cleared before reading: a change made meanwhile marks the values stale again.
    if (!m_statusStale.testAndSetOrdered(1, 0))
        return;
    m_count = readCount();
    m_currentError = readCurrentError();
}

int EventQueue::readCount() const
{
    const QString name = QStringLiteral("EventQueue::count");
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM 'events_queue' WHERE uploaded = 0;"));
    if (!m_db->exec(query, name) || !m_db->next(query, name, true))
        return 0;
    return query.value(0).toInt();
}

QString EventQueue::readCurrentError() const
{
    const QString name = QStringLiteral("EventQueue::currentError");
    QSqlQuery query = m_db->query(name);
    query.prepare(
        QStringLiteral("SELECT error FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC LIMIT 1;"));
    if (!m_db->exec(query, name)) {
        tWarning() << "Error while reading events current error!";
        return QString();
    }
    if (!m_db->next(query, name, true))
        return QString();
    return query.value(0).toString();
}

QList<Event> EventQueue::notUploadedEventList() const
{
    const QString name = QStringLiteral("EventQueue::notUploadedEventList");
    QList<Event> events;
    QSqlQuery query = m_db->query(name);
    query.prepare(SelectWaiting);
    if (!m_db->exec(query, name))
        return events;
    // Rows are stepped without the lock (the file is protected by SQLite itself):
    // four log lines per waiting event would bury the log.
    while (m_db->next(query, name, false))
        events.append(Event::fromRow(query));
    return events;
}

void EventQueue::loadWaitingList() const
{
    const QString name = QStringLiteral("EventQueue::notUploadedEventList");
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("SELECT event_uid, event_type, json FROM 'events_queue' WHERE uploaded = 0;"));
    if (!m_db->exec(query, name))
        return;
    QMutexLocker waiting(&m_waitingMutex);
    m_waiting.clear();
    while (m_db->next(query, name, false)) {
        m_waiting.put(query.value(0).toString(), query.value(1).toInt(),
                      Event::documentOfText(query.value(2).toByteArray()).object());
    }
}

void EventQueue::stop()
{
    m_stopped.storeRelease(1);
    if (!m_passThread || !m_passThread->isRunning())
        return;
    // Ends the thread's event loops, a push's wait for the backend among them.
    m_passThread->requestInterruption();
    m_passThread->quit();
    if (m_passThread->wait(StopWaitMs))
        return;
    // Destroying a running thread would end the process; it is left to the end of the process instead.
    tWarning() << "Выгрузка событий не завершилась за " << StopWaitMs << " msec";
    m_passThread->setParent(nullptr);
    m_passThread = nullptr;
}

EventQueue::Step EventQueue::readNext(const QString& after, Event* event, QString* jsonError) const
{
    // One row at a time, each read finished before the push: no read stays open on
    // the file while the pass waits for the backend, and events added during the
    // pass are reached by it.
    const QString name = QStringLiteral("EventQueue::find_events()");
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("SELECT * FROM 'events_queue' WHERE uploaded = 0 AND event_uid > :after "
                                 "ORDER BY event_uid ASC LIMIT 1;"));
    // An empty, not null, text: NULL would compare as unknown and match no row.
    query.bindValue(QStringLiteral(":after"), after.isNull() ? QStringLiteral("") : after);
    if (!m_db->exec(query, name)) {
        tDebug() << "[Events upload] event for uploading not found";
        return Step::ReadError;
    }
    if (!m_db->next(query, name, true)) {
        tDebug() << "No new event!";
        return Step::NoMoreEvents;
    }
    *event = Event::fromRow(query, jsonError);
    tDebug() << "Event next: " << event->eventUid();
    return Step::Found;
}

void EventQueue::upload()
{
    if (m_stopped.loadAcquire())
        return;
    if (m_uploading) {
        tDebug() << "[Events upload] Выгрузка событий уже выполняется";
        return;
    }
    m_uploading = true;
    Pass* pass = m_pass;
    QMetaObject::invokeMethod(
        m_pass, [pass] { pass->run(); }, Qt::QueuedConnection);
}

void EventQueue::passEnded(int uploaded)
{
    m_uploading = false;
    if (uploaded >= ReleaseMemoryAfter)
        Platform::releaseFreeMemory();
    emit passFinished();
}
