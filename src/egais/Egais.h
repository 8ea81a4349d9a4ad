#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class BackendClient;

// The UTM relay: logs in to the backend, long-polls it for UTM commands meant
// for this cash desk, performs each one as a plain HTTP request against the
// shop's UTM and posts the UTM's answer back. It runs for the life of the
// application in a thread of its own; every request, wait and signal happens
// there, and its configuration is set before the thread starts.
//
// Every wait has a limit (the long poll, the UTM, the backend) and ends at once
// when the thread is told to quit (requestInterruption() and quit()), so the
// thread can be joined within a short bound whatever the cycle is doing.
//
// Usage (the application object):
//     auto* egais = new Egais;             // no parent: it moves to its thread
//     egais->setBackendUrl(...); ...       // every setter before the thread starts
//     egais->moveToThread(thread);
//     connect(thread, &QThread::started, egais, &Egais::start);
class Egais final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Egais)

public:
    // Results of waitEvent() and of the steps it calls.
    enum Result { Handled = 0, NoCommand = 1, Failed = 2, NotAuthorized = 3, UtmUnreachable = 4 };
    // How a command reaches the UTM.
    enum class RequestKind { Upload, Post, Delete, Get };

    static constexpr int LoginRetryPauseMs = 80000;
    static constexpr int ErrorPauseMs = 60000;
    static constexpr int CommandPauseMs = 5000;
    // The backend holds a poll until a command arrives; its gateway ends it sooner with 504.
    static constexpr int PollTimeoutMs = 120000;

    explicit Egais(QObject* parent = nullptr);

    void setBackendUrl(const QUrl& url) { m_backendUrl = url; }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_sslConfiguration = configuration; }
    void setLogin(const QString& login);
    void setPassword(const QString& password);
    void setClientId(const QString& clientId) { m_clientId = clientId; }
    void setPosId(int posId) { m_posId = posId; }
    // The pauses of the cycle (after a refused login, after errors, between commands).
    void setPauses(int loginRetryMs, int errorMs, int commandMs);
    // Limits of the long poll, of the other backend calls (0: "proxy_timeout") and of the UTM.
    void setTimeouts(int pollMs, int backendMs, int utmMs);

    QString eventsUrl() const { return m_eventsUrl; }
    QString answerUrl() const { return m_answerUrl; }
    QString session() const { return m_session; }
    bool isAuthorized() const { return m_authorized; }
    int repeatedErrorCount() const { return m_repeatedErrorCount; }
    // The thread was told to quit: the cycle ends at its next step.
    bool isStopping() const;

    // The events URL of the login answer: "%7B%2A%2A%2A%7D" becomes the client id
    // without "id", then "%7B%2A%2A%7D" the pos id.
    static QString eventsUrlFrom(QString pattern, const QString& clientId, int posId);
    // The answer URL: "%7B%2A%7D" becomes the client id as stored.
    static QString answerUrlFrom(QString pattern, const QString& clientId);
    // The session of a "Set-Cookie" header, or `previous` when no part names one.
    static QString sessionFrom(const QString& setCookie, const QString& previous);
    // Upload when the element has an "xml" object with a string "url"; otherwise by "method".
    static RequestKind requestKind(const QJsonObject& element);

signals:
    void utmConnectionError();
    void utmConnectionSuccess();
    void authError();
    void utmError();
    // Every login to the backend that failed (with the reply's outcome), and one that succeeded.
    void loginFailed(const QString& outcome);
    void loggedIn();

public slots:
    // The relay cycle; returns only when the thread is told to quit.
    void start();
    bool login();
    int waitEvent();

private:
    struct UtmAnswer
    {
        int result = Failed;
        QByteArray answer;
    };

    UtmAnswer executeUtmCommand(const QJsonObject& element);
    int fetchUtmXml(const QUrl& url, QByteArray* xml);
    int sendUtmAnswer(const QJsonObject& command, const QByteArray& answer);

    BackendClient* client();
    // A request to the backend: its TLS settings, the JSON content type and, when asked, the session.
    QNetworkRequest backendRequest(const QUrl& url, bool withSession, bool json) const;
    // A pause that ends early when the thread is told to quit.
    void pause(int ms);

    QString m_eventsUrl;
    QString m_answerUrl;
    QString m_session;
    int m_repeatedErrorCount = 0;
    bool m_authorized = false;
    QUrl m_backendUrl;
    QString m_login;
    QString m_password;
    QSslConfiguration m_sslConfiguration;
    QString m_clientId;
    int m_posId = 0;

    int m_loginRetryPauseMs = LoginRetryPauseMs;
    int m_errorPauseMs = ErrorPauseMs;
    int m_commandPauseMs = CommandPauseMs;
    int m_pollTimeoutMs = PollTimeoutMs;
    int m_backendTimeoutMs = 0;
    int m_utmTimeoutMs = 0;
    BackendClient* m_client = nullptr;
};
