#pragma once

#include "BackendClient.h"

#include <QAtomicInt>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// What the goods, buyers and sales-list updaters share: the running flag, the
// stop request, their own backend client (without a cookie store: the session
// always goes as an explicit header) and the page request.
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
    // A pause that keeps the event loop running and ends early when the updater stops.
    void pause(int ms);

    // "client_id" without "id", and the stored session ("last_session", whatever its age).
    static QString clientNumber();
    static QString session();
    // The client number and session a run works with. Logs "Обновляю справочник <reference> для ..."
    // or, without a session, the warning "Невозможно обновить справочник <reference>, пустая сессия!"
    // and answers false.
    static bool takeSession(const QString& reference, QString& client, QString& session);
    static QString networkErrorName(QNetworkReply::NetworkError error);
    // ", status code: " and the status, after the error name.
    static QString failureText(const BackendReply& reply);

private:
    void runClaimed();
    void abortRequests();

    const QString m_startingText;
    const QString m_busyText;
    QAtomicInt m_running = 0;
    QAtomicInt m_stopping = 0;
    BackendClient* m_backend = nullptr;
    mutable QMutex m_serverTimeMutex;
    QString m_lastServerTime;
};
