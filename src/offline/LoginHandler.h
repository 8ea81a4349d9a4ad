#pragma once

#include "BackendForwarder.h"
#include "OfflineHandler.h"
#include "OfflineUserStore.h"

#include <QPointer>

class ThreadDb;

// "/webapi/login.php", online and offline. Online the login goes to the
// backend through the forwarder (the proxy handler); its session cookie becomes "last_session"
// and a successful login leaves the cashier's password hash for offline logins.
// Offline the cashier is checked against those hashes.
class LoginHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginHandler)

public:
    static constexpr const char* Path = "/webapi/login.php";

    // `systemDb` is not used; the user store may be given a calendar of its own.
    LoginHandler(BackendForwarder* backend, ThreadDb* systemDb, QObject* parent = nullptr,
                 const OfflineUserStore& users = OfflineUserStore());

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

signals:
    // After an online login whose reply set cookies (the references are refreshed then).
    void afterOnlineLogin();

private:
    struct Credentials
    {
        QString login;
        QString password;
    };

    static Credentials credentialsOf(const HttpRequest* request);
    void handleOnline(HttpRequest* request, HttpResponse* response, const Credentials& credentials);
    void handleOffline(HttpResponse* response, const Credentials& credentials) const;
    // True when the reply carried a "Set-Cookie" header.
    static bool takeSession(const HttpResponse* response);

    ForwarderRef m_backend;
    OfflineUserStore m_users;
};
