/*
 * Provides the steps the reference updaters share: claiming a run, running it in the updater's own
 * thread, stopping, fetching and checking list pages, looping over pages, and saving the backend
 * time after a complete run. update() claims m_running and calls run() through runClaimed(),
 * either directly or queued into the object's thread. stop() sets m_stopping, which fetch(),
 * readPages() and pause() test between steps. Subclasses record the server time while reading
 * pages, and saveLastUpdate() reads it back under the mutex.
 */
#include "ReferenceUpdater.h"

#include "Log.h"
#include "Masking.h"
#include "Settings.h"

#include <QJsonDocument>
#include <QThread>

#include <cmath>
#include <memory>

ReferenceUpdater::ReferenceUpdater(const QString& startingText, const QString& busyText, QObject* parent)
    : QObject(parent), m_startingText(startingText), m_busyText(busyText)
{
}

void ReferenceUpdater::update()
{
    tDebug() << m_startingText;
    // The compare-and-set makes the claim atomic: a second update() from any thread while a run is
    // claimed or still queued only logs the busy text.
    if (!m_running.testAndSetOrdered(0, 1)) {
        tDebug() << m_busyText;
        return;
    }
    if (isStopping()) {
        // The claim is dropped so that a later update() is not refused as busy.
        m_running.storeRelease(0);
        return;
    }
    // From another thread the run is queued into the updater's own thread, and the claim is
    // already held while it waits.
    if (QThread::currentThread() == thread())
        runClaimed();
    else
        QMetaObject::invokeMethod(this, &ReferenceUpdater::runClaimed, Qt::QueuedConnection);
}

void ReferenceUpdater::runClaimed()
{
    run();
    m_running.storeRelease(0);
}

void ReferenceUpdater::stop()
{
    m_stopping.storeRelease(1);
    // The abort is queued so that m_backend, created in the updater's thread, is aborted there
    // rather than from the caller's thread.
    QMetaObject::invokeMethod(this, &ReferenceUpdater::abortRequests, Qt::QueuedConnection);
}

bool ReferenceUpdater::isStopping() const
{
    return m_stopping.loadAcquire() != 0 || thread()->isInterruptionRequested();
}

void ReferenceUpdater::abortRequests()
{
    if (m_backend)
        m_backend->abort();
}

QString ReferenceUpdater::lastServerTime() const
{
    QMutexLocker locker(&m_serverTimeMutex);
    return m_lastServerTime;
}

void ReferenceUpdater::setLastServerTime(const QString& time)
{
    QMutexLocker locker(&m_serverTimeMutex);
    m_lastServerTime = time;
}

BackendClient* ReferenceUpdater::backend()
{
    // Created on first use, in the updater's own thread, where its replies are handled.
    if (!m_backend)
        m_backend = new BackendClient(this);
    return m_backend;
}

ReferenceUpdater::Fetched ReferenceUpdater::fetch(const QUrl& url, const QString& session, int timeoutMs,
                                                  const std::function<void()>& afterSend)
{
    Fetched fetched;
    if (isStopping()) {
        fetched.outcome = Fetched::Stopped;
        return fetched;
    }
    BackendClient* client = backend();
    // The unique_ptr deletes the exchange on every return path.
    const std::unique_ptr<BackendExchange> reply(client->start(client->request(url, session)));
    if (afterSend)
        afterSend();
    const TimedWait::Result waited = BackendClient::waitForReply(reply.get(), timeoutMs);
    // The wait ends without the reply only when the thread's event loops are told to quit.
    if (waited == TimedWait::Finished && !reply->isFinished()) {
        reply->abort();
        fetched.outcome = Fetched::Stopped;
        return fetched;
    }
    fetched.reply = BackendClient::collect(reply.get(), waited);
    // A stop seen after the reply outranks a time-out; otherwise the outcome keeps its default.
    if (isStopping())
        fetched.outcome = Fetched::Stopped;
    else if (waited == TimedWait::TimedOut)
        fetched.outcome = Fetched::TimedOut;
    return fetched;
}

QUrl ReferenceUpdater::listUrl(const QString& clientNumber, const char* path, const QString& query)
{
    // Example: client "42", Path and query "a=1" give
    // backend()->url("/id42/dktapp/off/cache/outcomes?a=1").
    return backend()->url(QStringLiteral("/id") + clientNumber + QString::fromLatin1(path) + QLatin1Char('?') + query);
}

std::optional<QJsonObject> ReferenceUpdater::fetchPage(const QUrl& url, const QString& session, int timeoutMs,
                                                       const PageTexts& texts, const QStringList& receivedLines)
{
    const Fetched fetched = fetch(url, session, timeoutMs);
    if (fetched.outcome == Fetched::Stopped) {
        tWarning() << texts.stopped;
        return std::nullopt;
    }
    if (fetched.outcome == Fetched::TimedOut) {
        tWarning() << texts.timedOut << url.toString();
        return std::nullopt;
    }
    if (!fetched.reply.ok()) {
        tCritical() << texts.failed << failureText(fetched.reply);
        return std::nullopt;
    }
    // These lines are logged only after a good status, before the body is parsed.
    for (const QString& line : receivedLines)
        tInfo() << line;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fetched.reply.body, &parseError);
    if (!document.isObject()) {
        tWarning() << texts.notJson;
        tWarning() << "Error: " << parseError.errorString() << "; offset: " << parseError.offset;
        return std::nullopt;
    }
    const QJsonObject body = document.object();
    if (!body.value(texts.list).isArray()) {
        tWarning() << texts.listNotArray;
        return std::nullopt;
    }
    if (!body.value(QStringLiteral("length")).isDouble()) {
        tWarning() << texts.lengthNotNumber;
        return std::nullopt;
    }
    return body;
}

ReferenceUpdater::PagesRead ReferenceUpdater::readPages(const std::function<int(int page)>& readPage,
                                                        const std::function<bool(int page, int length)>& isLastPage)
{
    PagesRead read;
    bool stopped = false;
    forever
    {
        ++read.lastPage;
        m_currentPage.storeRelease(read.lastPage);
        read.length = readPage(read.lastPage);
        if (read.length >= 0)
            m_listLength.storeRelease(read.length);
        if (read.length == -1 || isLastPage(read.lastPage, read.length))
            break;
        // Stopping between pages: the remaining pages were not read, the setting must not move on.
        if (isStopping()) {
            stopped = true;
            break;
        }
    }
    m_currentPage.storeRelease(0);
    // A stop noticed only after the last page still counts as complete.
    read.complete = read.length != -1 && !stopped;
    return read;
}

double ReferenceUpdater::pageCount(int length, int pageSize)
{
    // Example: 1200 over 500 is 2.4, rounded up to 3 pages.
    return std::ceil(length / static_cast<double>(pageSize));
}

bool ReferenceUpdater::lastCountedPage(int page, int length, int pageSize)
{
    // A length below 1 ends the list on the first page. Otherwise, with 1200 and 500, page 3 is
    // the last.
    return length < 1 || page >= pageCount(length, pageSize);
}

void ReferenceUpdater::saveLastUpdate(const QString& logText, void (PosSettings::*setter)(const QString&))
{
    const QString serverTime = lastServerTime();
    tDebug() << logText << serverTime;
    PosSettings* pos = Settings::instance().pos();
    (pos->*setter)(serverTime);
    // Only this group: the others hold values of the main thread.
    pos->sync();
}

void ReferenceUpdater::pause(int ms)
{
    // The wait returns early once a stop is seen.
    if (ms <= 0)
        return;
    // A stop is looked for every 50 ms.
    TimedWait::until([this] { return isStopping(); }, ms, 50);
}

QString ReferenceUpdater::clientNumber()
{
    return Settings::instance().tallyra()->clientNumber();
}

QString ReferenceUpdater::session()
{
    // The updaters use the last session, while the pushers use the last active one.
    return Settings::instance().pos()->lastSession();
}

QString ReferenceUpdater::failureText(const BackendReply& reply)
{
    return BackendClient::errorName(reply.error) + QStringLiteral(", status code: ") + QString::number(reply.status);
}

bool ReferenceUpdater::takeSession(const QString& reference, QString& client, QString& current)
{
    // The client number is filled in even when the session is empty and the run is refused.
    client = clientNumber();
    current = session();
    if (current.isEmpty()) {
        tWarning() << "Невозможно обновить справочник " << reference << ", пустая сессия!";
        return false;
    }
    tDebug() << "Обновляю справочник " << reference << " для " << client << "; session: " << Masking::secret(current);
    return true;
}
