/*
 * Builds the diagnostic sources for the backend link, the upload queue and the reference lists,
 * each answering state(), lastError() and details() from live objects, Settings and SQLite queries
 * made at the moment of the call. BackendLinkSource reads the connectivity state and the checker's
 * latest check and failure. UploadQueueSource queries events_queue on every call, keeps a bounded
 * list of timer-driven counts of waiting events, and records the last failed upload when the queue
 * signals one. ReferencesSource combines each updater's progress with the stored last-update times
 * and row counts. It caches the goods count, which is taken at construction and after each goods
 * update.
 */
#include "ComponentSources.h"

#include "ActivityRecord.h"
#include "AppStatus.h"
#include "ClientListUpdater.h"
#include "Connectivity.h"
#include "EditnullUpdater.h"
#include "Event.h"
#include "EventQueue.h"
#include "FailFolder.h"
#include "GoodsUpdater.h"
#include "InetChecker.h"
#include "OutcomelistUpdater.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTimer>

namespace {

QString timeText(const QDateTime& time)
{
    return ActivityRecord::timeText(time);
}

// "last_update_*" settings hold seconds since the epoch as text; empty: never.
QString secondsText(const QString& seconds)
{
    bool ok = false;
    const qint64 value = seconds.toLongLong(&ok);
    // A text such as "1700000000" becomes that instant's UTC text. An empty string, non-numeric
    // text, "0" or a negative value gives an empty string, so an update that never ran shows no
    // time.
    return ok && value > 0 ? timeText(QDateTime::fromSecsSinceEpoch(value, Qt::UTC)) : QString();
}

int countRows(ThreadDb* db, const QString& table)
{
    // Returns -1 without a database or when the query fails, so a count of -1 in details means
    // unknown rather than an empty table.
    if (!db)
        return -1;
    const QString name = QStringLiteral("Diagnostics::count");
    QSqlQuery query = db->query(name);
    // The table name is one of ours, never a request's.
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM '%1';").arg(table));
    if (!db->exec(query, name) || !db->next(query, name, false))
        return -1;
    return query.value(0).toInt();
}

int filesIn(const QString& path)
{
    // Counts only regular files directly in the folder. A missing folder lists nothing and gives
    // 0.
    return QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
}

} // namespace

// --- backend link ---

BackendLinkSource::BackendLinkSource(InetChecker* monitor, Connectivity* connectivity)
    : m_monitor(monitor), m_connectivity(connectivity)
{
}

DiagnosticSource::State BackendLinkSource::state() const
{
    // A missing or destroyed connectivity object (the QPointer turns null) reads as a warning, as
    // Unknown does. Only Online is Ok and only Offline is an error.
    if (!m_connectivity)
        return State::Warning;
    switch (m_connectivity->state()) {
    case Connectivity::State::Online:
        return State::Ok;
    case Connectivity::State::Offline:
        return State::Error;
    case Connectivity::State::Unknown:
        break;
    }
    return State::Warning;
}

QString BackendLinkSource::lastError() const
{
    return m_monitor ? m_monitor->lastFailure().error : QString();
}

QJsonObject BackendLinkSource::details() const
{
    // Falls back to "unknown" both for a null connectivity object and for the Unknown state.
    QString link = QStringLiteral("unknown");
    if (m_connectivity && m_connectivity->state() == Connectivity::State::Online)
        link = QStringLiteral("online");
    else if (m_connectivity && m_connectivity->state() == Connectivity::State::Offline)
        link = QStringLiteral("offline");
    QJsonObject details{{QStringLiteral("base_url"), Settings::instance().appServer()->baseUrl().toString()},
                        {QStringLiteral("link"), link}};
    // Without the checker only base_url and link are reported.
    if (m_monitor) {
        const InetChecker::LastCheck last = m_monitor->lastCheck();
        const InetChecker::LastCheck failure = m_monitor->lastFailure();
        details.insert(QStringLiteral("since"), timeText(m_monitor->stateSince()));
        details.insert(QStringLiteral("check_interval_ms"), m_monitor->interval());
        details.insert(QStringLiteral("last_check_at"), timeText(last.at));
        details.insert(QStringLiteral("last_check_ok"), last.ok);
        details.insert(QStringLiteral("last_check_error"), last.error);
        details.insert(QStringLiteral("last_error"), failure.error);
        details.insert(QStringLiteral("last_error_at"), timeText(failure.at));
    }
    return details;
}

// --- upload queue ---

UploadQueueSource::UploadQueueSource(EventQueue* queue, ThreadDb* queueDb, QObject* parent)
    : QObject(parent), m_db(queueDb), m_timer(new QTimer(this))
{
    // Without a queue no failure is ever noted, so lastError() stays empty and the
    // last_upload_error fields stay blank.
    if (queue)
        connect(queue, &EventQueue::uploadFailed, this, &UploadQueueSource::noteFailure);
    connect(m_timer, &QTimer::timeout, this, &UploadQueueSource::sample);
    // Starts the timer and takes the first sample at once, so the history has a point from
    // construction on.
    setSampleInterval(DefaultSampleIntervalMs);
}

void UploadQueueSource::setSampleInterval(int ms)
{
    // QTimer::start restarts a running timer, so the next tick comes ms from now.
    m_timer->start(ms);
    sample();
}

void UploadQueueSource::sample()
{
    // Each sample runs waiting(), a COUNT query on events_queue. With 60 000 ms and 60 samples the
    // list spans about the last hour.
    m_history.append({QDateTime::currentDateTimeUtc(), waiting().count});
    // Keeps at most HistorySamples entries: the 61st sample pushes out the first.
    while (m_history.size() > HistorySamples)
        m_history.removeFirst();
}

void UploadQueueSource::noteFailure(const QString& eventUid)
{
    m_lastUploadErrorAt = QDateTime::currentDateTimeUtc();
    m_lastUploadErrorUid = eventUid;
    // A fixed message is set first and is replaced below by the row's stored error when there is
    // one. A missing database or row therefore still leaves a message.
    m_lastUploadError = QStringLiteral("нет ответа сервера");
    if (!m_db)
        return;
    const QString name = QStringLiteral("Diagnostics::uploadError");
    QSqlQuery query = m_db->query(name);
    query.prepare(QStringLiteral("SELECT error FROM 'events_queue' WHERE event_uid = :uid;"));
    query.bindValue(QStringLiteral(":uid"), eventUid);
    // An empty error column keeps the fixed message.
    if (m_db->exec(query, name) && m_db->next(query, name, false) && !query.value(0).toString().isEmpty())
        m_lastUploadError = query.value(0).toString();
}

UploadQueueSource::Waiting UploadQueueSource::waiting() const
{
    Waiting waiting;
    if (!m_db)
        return waiting;
    const QString name = QStringLiteral("Diagnostics::waiting");
    QSqlQuery count = m_db->query(name);
    // One query gives both how many rows are not uploaded and the lowest event_uid among them.
    count.prepare(QStringLiteral("SELECT COUNT(*), MIN(event_uid) FROM 'events_queue' WHERE uploaded = 0;"));
    if (!m_db->exec(count, name) || !m_db->next(count, name, false))
        return waiting;
    waiting.count = count.value(0).toInt();
    waiting.oldestUid = count.value(1).toString();
    // Releases the first result before a second query is taken under the same name.
    count.finish();
    // With nothing waiting, oldestUid is empty and the second query is skipped.
    if (waiting.count == 0)
        return waiting;
    QSqlQuery oldest = m_db->query(name);
    oldest.prepare(QStringLiteral("SELECT event_type, error FROM 'events_queue' WHERE event_uid = :uid;"));
    oldest.bindValue(QStringLiteral(":uid"), waiting.oldestUid);
    // If the oldest row cannot be read, the type stays 0 and the error stays empty, while the
    // count and uid are kept.
    if (m_db->exec(oldest, name) && m_db->next(oldest, name, false)) {
        waiting.oldestType = oldest.value(0).toInt();
        waiting.oldestError = oldest.value(1).toString();
    }
    return waiting;
}

qint64 UploadQueueSource::ageSecs(const QString& eventUid)
{
    bool ok = false;
    // Parses the text after the last dot as milliseconds. A uid with no dot is parsed whole,
    // because lastIndexOf gives -1 and mid(0) is the whole string. Text that does not parse, or a
    // value of 0 or less, gives -1.
    const qint64 ms = eventUid.mid(eventUid.lastIndexOf(QLatin1Char('.')) + 1).toLongLong(&ok);
    if (!ok || ms <= 0)
        return -1;
    // Example: an ms part 90 000 ms before now gives 90. Integer division truncates, so 1 999 ms
    // gives 1, and qMax turns a future stamp into 0.
    return qMax<qint64>(0, (QDateTime::currentMSecsSinceEpoch() - ms) / 1000);
}

DiagnosticSource::State UploadQueueSource::state() const
{
    // Any file in the failure folder makes the queue an error, whatever waits.
    if (filesIn(FailFolder::path()) > 0)
        return State::Error;
    const Waiting now = waiting();
    if (now.count == 0)
        return State::Ok;
    // StaleEventSecs is 86 400, so an oldest event 86 401 s old is an error and one 86 400 s old
    // is a warning. An age of -1 never exceeds the limit, so it stays a warning.
    return ageSecs(now.oldestUid) > StaleEventSecs ? State::Error : State::Warning;
}

QString UploadQueueSource::lastError() const
{
    return m_lastUploadError;
}

QJsonObject UploadQueueSource::details() const
{
    // Queries the database again, so the waiting count and the final history point agree with each
    // other but may differ from an earlier state() call.
    const Waiting now = waiting();
    QJsonArray history;
    for (const Sample& sample : m_history)
        history.append(
            QJsonObject{{QStringLiteral("at"), timeText(sample.at)}, {QStringLiteral("waiting"), sample.waiting}});
    // The present as the last point, so the bar ends where the queue stands now.
    history.append(QJsonObject{{QStringLiteral("at"), timeText(QDateTime::currentDateTimeUtc())},
                               {QStringLiteral("waiting"), now.count}});
    QJsonObject details{{QStringLiteral("waiting"), now.count},
                        {QStringLiteral("fail_folder_files"), filesIn(FailFolder::path())},
                        {QStringLiteral("rejected_files"), filesIn(FailFolder::rejectedPath())},
                        {QStringLiteral("last_upload_error"), m_lastUploadError},
                        {QStringLiteral("last_upload_error_at"), timeText(m_lastUploadErrorAt)},
                        {QStringLiteral("last_upload_error_event"), m_lastUploadErrorUid},
                        {QStringLiteral("history"), history}};
    // The oldest-event fields appear only when something waits.
    if (now.count > 0) {
        details.insert(QStringLiteral("oldest_event"), now.oldestUid);
        details.insert(QStringLiteral("oldest_type"), now.oldestType);
        details.insert(QStringLiteral("oldest_type_name"), Event::typeName(now.oldestType));
        details.insert(QStringLiteral("oldest_age_s"), ageSecs(now.oldestUid));
        details.insert(QStringLiteral("oldest_error"), now.oldestError);
    }
    return details;
}

QByteArray UploadQueueSource::waitingEventsJson() const
{
    QJsonArray events;
    if (m_db) {
        const QString name = QStringLiteral("Diagnostics::waitingEvents");
        QSqlQuery query = m_db->query(name);
        // Rows come in event_uid order, compared as text.
        query.prepare(QStringLiteral("SELECT event_uid, object_uid, event_type, client_id, json, error "
                                     "FROM 'events_queue' WHERE uploaded = 0 ORDER BY event_uid ASC;"));
        if (m_db->exec(query, name)) {
            while (m_db->next(query, name, false)) {
                // The session column is left out: it is a secret, and the body is what support needs.
                events.append(QJsonObject{{QStringLiteral("event_uid"), query.value(0).toString()},
                                          {QStringLiteral("object_uid"), query.value(1).toString()},
                                          {QStringLiteral("event_type"), query.value(2).toInt()},
                                          {QStringLiteral("client_id"), query.value(3).toString()},
                                          {QStringLiteral("json"), query.value(4).toString()},
                                          {QStringLiteral("error"), query.value(5).toString()}});
            }
        }
    }
    // With no database or a failed query the result is an empty JSON array.
    return QJsonDocument(events).toJson(QJsonDocument::Indented);
}

// --- references ---

ReferencesSource::ReferencesSource(ThreadDb* goodsDb, ThreadDb* referenceDb, QObject* parent)
    : QObject(parent), m_goodsDb(goodsDb), m_referenceDb(referenceDb)
{
    // Counts once at construction, so details() has a goods count before any updater is set.
    countGoods();
}

void ReferencesSource::setUpdaters(GoodsUpdater* goods, ClientListUpdater* clients, OutcomelistUpdater* outcomes,
                                   EditnullUpdater* expenses)
{
    m_goods = goods;
    m_clients = clients;
    m_outcomes = outcomes;
    m_expenses = expenses;
    // Only the goods updater triggers a recount. The connection is queued, so countGoods runs from
    // this object's event loop rather than inside the updater's signal.
    if (goods)
        connect(goods, &GoodsUpdater::finishUpdate, this, &ReferencesSource::countGoods, Qt::QueuedConnection);
}

void ReferencesSource::countGoods()
{
    m_goodsCount = countRows(m_goodsDb, QStringLiteral("goods"));
}

DiagnosticSource::State ReferencesSource::state() const
{
    // An update error outranks everything. A goods list that never updated (empty setting) is only
    // a warning.
    if (AppStatus::instance().referencesUpdateResultCode() == AppStatus::RefUpdateError)
        return State::Error;
    if (Settings::instance().pos()->lastUpdateGoods().isEmpty())
        return State::Warning;
    return State::Ok;
}

QString ReferencesSource::lastError() const
{
    const AppStatus& status = AppStatus::instance();
    return status.referencesUpdateResultCode() == AppStatus::RefUpdateError ? status.referencesUpdateResultDescription()
                                                                            : QString();
}

QJsonObject ReferencesSource::details() const
{
    PosSettings* pos = Settings::instance().pos();
    // A null or destroyed updater gives only enabled=false. A live one also reports running, page
    // and length.
    const auto progress = [](const ReferenceUpdater* updater) {
        if (!updater)
            return QJsonObject{{QStringLiteral("enabled"), false}};
        return QJsonObject{{QStringLiteral("enabled"), true},
                           {QStringLiteral("running"), updater->isRunning()},
                           {QStringLiteral("page"), updater->currentPage()},
                           {QStringLiteral("length"), updater->listLength()}};
    };
    QJsonObject goods = progress(m_goods);
    goods.insert(QStringLiteral("last_update"), secondsText(pos->lastUpdateGoods()));
    goods.insert(QStringLiteral("count"), m_goodsCount);
    goods.insert(QStringLiteral("page_size"), Settings::instance().references()->goodsUpdatePageSize());
    QJsonObject clients = progress(m_clients);
    clients.insert(QStringLiteral("last_update"), secondsText(pos->lastUpdateClients()));
    QJsonObject outcomes = progress(m_outcomes);
    outcomes.insert(QStringLiteral("last_update"), secondsText(pos->lastUpdateOutcomes()));
    // Expenses are built differently: enabled comes from the QPointer, last_update from the
    // updater's own time, and finoptypes is counted on every call instead of being cached like
    // goods.
    QJsonObject expenses{{QStringLiteral("enabled"), !m_expenses.isNull()},
                         {QStringLiteral("last_update"), m_expenses ? timeText(m_expenses->lastUpdated()) : QString()},
                         {QStringLiteral("count"), countRows(m_referenceDb, QStringLiteral("finoptypes"))}};
    const AppStatus& status = AppStatus::instance();
    // The result code is sent as its integer value.
    return {{QStringLiteral("goods"), goods},
            {QStringLiteral("clients"), clients},
            {QStringLiteral("outcomes"), outcomes},
            {QStringLiteral("expenses"), expenses},
            {QStringLiteral("update_status_code"), static_cast<int>(status.referencesUpdateResultCode())},
            {QStringLiteral("update_status_description"), status.referencesUpdateResultDescription()}};
}
