#pragma once

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QJsonObject;
class BackendClient;
struct BackendReply;
class QTimer;

// Decides whether the backend is reachable by fetching the configuration
// document of the cash-desk service, and stores what that document carries
// (static-file lists and version, help page, newest installer, Shtrih-M data
// path). inetConnected() and inetDisconnected() are emitted only on a change
// (inetDisconnected() also after a failed very first check), always after the
// document has been stored, so a slot may read the new settings at once. Long
// work started by these signals must be connected queued.
//
// A failed check is retried up to "retry count" times in a row (after a pause of
// one time-out, except after a time-out) before the loss is reported. Nothing
// waits: check() starts a check and returns, the attempts and the pauses between
// them are steps of the event loop, and onFinish() tells the end. A check()
// called while one is running (from the timer or a proxy time-out) starts no second one.
//
// Usage:
//     checker->setUrl(baseUrl.resolved(QUrl(InetChecker::ConfigPath)));
//     checker->setTimeout(...); checker->setInterval(...); checker->setRetryCount(...);
//     connect(checker, &InetChecker::inetConnected, queue, &EventQueue::upload, Qt::QueuedConnection);
//     checker->start();
//     checker->check();
class InetChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InetChecker)

public:
    static constexpr const char* ConfigPath = "/tallyra_common/dktapp/off/config";
    static constexpr int InitialTimeoutMs = 60000;
    static constexpr int InitialIntervalMs = 60000;

    explicit InetChecker(QObject* parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }
    QSslConfiguration sslConfiguration() const { return m_sslConfiguration; }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_sslConfiguration = configuration; }
    int timeout() const { return m_timeoutMs; }
    void setTimeout(int ms) { m_timeoutMs = ms; }
    int interval() const { return m_intervalMs; }
    void setInterval(int ms);
    int retryCount() const { return m_retryCount; }
    void setRetryCount(int count) { m_retryCount = count; }

    bool isConnected() const { return m_connected; }
    bool isChecking() const { return m_checking; }

    // What support staff see of the link: the last attempt (when, whether it
    // got the document, and what went wrong otherwise), the last failure, and
    // since when the link has been in its present state (invalid before the first check).
    struct LastCheck
    {
        QDateTime at;
        bool ok = false;
        QString error;
    };
    LastCheck lastCheck() const { return m_lastCheck; }
    LastCheck lastFailure() const { return m_lastFailure; }
    QDateTime stateSince() const { return m_stateSince; }

    // Checks every interval from now on (the first check is the caller's).
    void start();

    // "The running program's version": the application version, or the built one when none is set.
    static QString runningVersion();

signals:
    void inetConnected();
    void inetDisconnected();
    // The end of every check, after the signals that check emitted.
    void onFinish();
    // A newer program version than the running one was published and was not announced before.
    void appNewVersion(const QString& version);
    // The document named a static-content version (the new value is in AppStatus).
    void staticNewVersion();

public slots:
    // Starts a check (unless one runs) and returns the connected state as it is
    // now; the state after the check comes with onFinish().
    bool check();

private:
    struct Announcements
    {
        bool staticVersion = false;
        QString appVersion;
    };

    // One request for the document; attempted() takes its answer.
    void attempt();
    void attempted(const BackendReply& answer);
    void finishCheck();
    void noteAttempt(bool ok, const QString& error);
    void connectionUp(const QByteArray& body);
    // Returns true when a repeat of the attempt has been scheduled.
    bool connectionDown(bool timedOut);
    Announcements storeConfiguration(const QJsonObject& document) const;
    QString storeInstaller(const QJsonObject& document) const;

    QUrl m_url;
    QSslConfiguration m_sslConfiguration;
    int m_timeoutMs = InitialTimeoutMs;
    int m_intervalMs = InitialIntervalMs;
    int m_retryCount = 1;
    int m_attempt = 0;
    bool m_connected = false;
    bool m_firstCheckPending = true;
    bool m_checking = false;
    LastCheck m_lastCheck;
    LastCheck m_lastFailure;
    QDateTime m_stateSince;
    BackendClient* m_backend = nullptr;
    QTimer* m_timer = nullptr;
};
