#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QJsonObject;
class QNetworkRequest;

// Logs this cash desk into the backend and keeps what the login reply says:
// the session and the four service URLs. A repeated login with the credentials
// that last succeeded, while the session is held, is answered without a request.
//
// Usage:
//     AppAPI api(settings->baseUrl(), settings->sslConfiguration());
//     if (api.login(login, password))
//         ... api.session(), api.ccmPosSet() ...
class AppAPI final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppAPI)

public:
    static constexpr const char* LoginPath = "/webapi/login.php";

    explicit AppAPI(const QUrl& baseUrl, const QSslConfiguration& sslConfiguration, QObject* parent = nullptr);

    // Waits in a local event loop for the reply, at most timeout() ms. For the
    // shell's dialogs only (started by the user, never inside a request; one of
    // the exceptions listed in TimedWait.h): the serving thread's handlers go
    // through the proxy, which waits for nothing.
    bool login(const QString& login, const QString& password);
    // The same with a limit of this one login's own (0 or less: "proxy_timeout"); a caller
    // with a shorter wait leaves the limit of the other users of this object alone.
    bool login(const QString& login, const QString& password, int timeoutMs);

    QString session() const { return m_session; }
    QString ccmPosEnv() const { return m_ccmPosEnv; }
    QString ccmPosSet() const { return m_ccmPosSet; }
    QString posList() const { return m_posList; }
    QString shopList() const { return m_shopList; }

    QUrl baseUrl() const { return m_baseUrl; }
    QSslConfiguration sslConfiguration() const { return m_sslConfiguration; }
    // The limit of one login; 0 or less (the default) means "proxy_timeout", read at each call.
    int timeout() const { return m_timeoutMs; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // The request for a backend path (taken as decoded), with the JSON content
    // type and, while a session is held, the session cookie.
    QNetworkRequest request(const QString& path) const;

private:
    void storeUrls(const QJsonObject& document);

    QUrl m_baseUrl;
    QSslConfiguration m_sslConfiguration;
    int m_timeoutMs = 0;
    QString m_session;
    QString m_login;
    QString m_password;
    QString m_ccmPosEnv;
    QString m_ccmPosSet;
    QString m_posList;
    QString m_shopList;
};
