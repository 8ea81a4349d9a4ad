#pragma once

#include "BackendClient.h"

#include <QAtomicInt>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class PosSettings;

// What the goods, buyers and sales-list updaters share: the running flag, the
// stop request, their own backend client (no cookies are kept: the session
// always goes as an explicit header), the page request with its checks, and the
// paging loop that moves the list's last-update setting only after every page.
//
// update() may be called from any thread. Claiming the running flag is one
// atomic test-and-set; a call while a run is in progress only logs. The run
// itself always takes place in the updater's own thread (a call from another
// thread is queued), where its network replies and its database connection live.
//
// stop() ends a run at its next unit of work (a page, a pause, a retry) and
// aborts the request in flight; quitting the updater's thread (with
// requestInterruption()) does the same.
class ReferenceUpdater : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferenceUpdater)

public:
    bool isRunning() const { return m_running.loadAcquire() != 0; }
    // Thread-safe. The updater does not run again afterwards.
    void stop();
    bool isStopping() const;
    // The "server_time" of the last page read, in decimal; empty before the first.
    QString lastServerTime() const;
    // The page being read by the running update (0 when none runs) and the
    // "length" the last page answered (0 before the first). Thread-safe.
    int currentPage() const { return m_currentPage.loadAcquire(); }
    int listLength() const { return m_listLength.loadAcquire(); }

public slots:
    void update();

protected:
    ReferenceUpdater(const QString& startingText, const QString& busyText, QObject* parent);

    // One run in the updater's thread, the running flag claimed; finishRun()
    // releases the flag before the run's last signal.
    virtual void run() = 0;
    void finishRun() { m_running.storeRelease(0); }

    void setLastServerTime(const QString& time);

    struct Fetched
    {
        enum Outcome { Received, TimedOut, Stopped };
        Outcome outcome = Received;
        BackendReply reply;
    };
    // A GET with the backend's TLS configuration and the session cookie, waited
    // for at most `timeoutMs` (a reply still open then is aborted). `afterSend`
    // runs once the request is on its way.
    Fetched fetch(const QUrl& url, const QString& session, int timeoutMs,
                  const std::function<void()>& afterSend = nullptr);
    BackendClient* backend();
    // "/id<client><path>?<query>" on the backend.
    QUrl listUrl(const QString& clientNumber, const char* path, const QString& query);

    // The log lines of one list's page checks, each as it is written.
    struct PageTexts
    {
        // The member that holds the rows.
        QString list;
        // Warning when the run stops during the request.
        QString stopped;
        // Warning on a time-out; the address follows it.
        QString timedOut;
        // Critical line on a failed request; the error name and status follow it.
        QString failed;
        // Warning when the body is not a JSON object; the parser's error follows on a line of its own.
        QString notJson;
        // Warnings when `list` is not an array, or "length" not a number.
        QString listNotArray;
        QString lengthNotNumber;
    };
    // One page of a list that answers its rows in the array `texts.list` and their total in "length":
    // the body, or nothing after a stop, a time-out, a failed request or a malformed body, each logged
    // with its line of `texts`. `receivedLines` are logged (info) once a good reply is in.
    std::optional<QJsonObject> fetchPage(const QUrl& url, const QString& session, int timeoutMs, const PageTexts& texts,
                                         const QStringList& receivedLines);

    struct PagesRead
    {
        int lastPage = 0;
        // What the last page read answered: its "length", or -1 when it failed.
        int length = 0;
        // No page failed and the run did not stop between pages: only then may the last update move on.
        bool complete = false;
    };
    // Reads pages 1, 2, ... with `readPage` (the page's "length", or -1 when it failed) until one fails
    // or `isLastPage` says it was the last. A stop between pages ends the reading incomplete.
    PagesRead readPages(const std::function<int(int page)>& readPage,
                        const std::function<bool(int page, int length)>& isLastPage);
    // The page count of a list whose "length" counts all its rows: ceil(length / pageSize).
    static double pageCount(int length, int pageSize);
    // The last page of such a list: nothing (or a failure) answered, or the page count reached.
    static bool lastCountedPage(int page, int length, int pageSize);
    // Stores lastServerTime() with `setter` of the POS group, after the debug line `logText` and the time.
    void saveLastUpdate(const QString& logText, void (PosSettings::*setter)(const QString&));

    // A pause that keeps the event loop running and ends early when the updater stops.
    void pause(int ms);

    // "client_id" without "id", and the stored session ("last_session", whatever its age).
    static QString clientNumber();
    static QString session();
    // The client number and session a run works with. Logs "Обновляю справочник <reference> для ..."
    // or, without a session, the warning "Невозможно обновить справочник <reference>, пустая сессия!"
    // and answers false.
    static bool takeSession(const QString& reference, QString& client, QString& session);
    // ", status code: " and the status, after the error name.
    static QString failureText(const BackendReply& reply);

private:
    void runClaimed();
    void abortRequests();

    const QString m_startingText;
    const QString m_busyText;
    QAtomicInt m_running = 0;
    QAtomicInt m_stopping = 0;
    QAtomicInt m_currentPage = 0;
    QAtomicInt m_listLength = 0;
    BackendClient* m_backend = nullptr;
    mutable QMutex m_serverTimeMutex;
    QString m_lastServerTime;
};
