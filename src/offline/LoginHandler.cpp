/*
 * Answers the login request in one of two ways. Online, handle() forwards it to the backend, and a
 * callback run when the answer arrives stores the session cookie in the POS settings and, on
 * status 200, remembers the credentials in the user store. Offline, the same store verifies them
 * and the JSON reply is built here. The credentials are read from the body once, before the
 * branch, and copied into the callback, so it does not rely on the request after the call.
 */
#include "LoginHandler.h"

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Log.h"
#include "Masking.h"
#include "OfflineReply.h"
#include "Settings.h"

#include <QJsonObject>

namespace {
const QString SetCookie = QStringLiteral("set-cookie");
const QString SessionMarker = QStringLiteral("session");

// The parts as they are logged: a session value shows only its first characters.
QString loggableParts(const QStringList& parts)
{
    QStringList shown;
    for (const QString& part : parts) {
        // Only a part with both the marker and an '=' is masked, and only after the first '='; for
        // example " session=abcd" keeps " session=" and passes "abcd" to Masking::secret, while
        // "Path=/" is shown whole.
        const int equals = part.indexOf(QLatin1Char('='));
        if (part.contains(SessionMarker) && equals >= 0)
            shown.append(part.left(equals + 1) + Masking::secret(part.mid(equals + 1)));
        else
            shown.append(part);
    }
    return QStringLiteral("(") + shown.join(QStringLiteral(", ")) + QStringLiteral(")");
}
} // namespace

LoginHandler::LoginHandler(BackendForwarder* backend, ThreadDb* systemDb, QObject* parent,
                           const OfflineUserStore& users)
    : OfflineHandler(parent), m_backend(backend), m_users(users)
{
    // The parameter is accepted and ignored; the handler keeps no database of its own.
    Q_UNUSED(systemDb)
}

bool LoginHandler::canHandle(HttpRequest* request)
{
    if (request->path() != QLatin1String(Path))
        return false;
    tDebug() << "HTTP запрос передан обработчику запроса авторизации";
    return true;
}

LoginHandler::Credentials LoginHandler::credentialsOf(const HttpRequest* request)
{
    // An unparsable or non-object body gives an empty object, so login and password come out as
    // empty strings rather than failing.
    const QJsonObject body = OfflineReply::parseBody(request).object();
    return {body.value(QStringLiteral("login")).toString(), body.value(QStringLiteral("password")).toString()};
}

void LoginHandler::handle(HttpRequest* request, HttpResponse* response)
{
    const Credentials credentials = credentialsOf(request);
    // Without a forwarder the offline check is used even while online.
    if (isOnline() && m_backend)
        handleOnline(request, response, credentials);
    else
        handleOffline(response, credentials);
}

void LoginHandler::handleOnline(HttpRequest* request, HttpResponse* response, const Credentials& credentials)
{
    tDebug() << "Запрос авторизации выполняется в онлайне.";
    const QPointer<LoginHandler> self(this);
    m_backend->forward(request, response->defer(), [self, credentials](HttpResponse* answer) {
        // The answer came later; the application (or the client) may have gone meanwhile.
        if (!self || !answer)
            return;
        if (takeSession(answer))
            emit self->afterOnlineLogin();
        // takeSession runs for any status, so a cookie from a refused login still replaces the
        // stored session; only a 200 answer stores the credentials and makes this login the last
        // user.
        if (answer->statusCode() == 200) {
            self->m_users.remember(credentials.login, credentials.password);
            self->m_users.setLastUser(credentials.login);
        }
    });
}

bool LoginHandler::takeSession(const HttpResponse* response)
{
    // Each "Set-Cookie" of the reply on its own, in the order received, whatever
    // the letter case of the header name the backend used.
    QStringList values;
    const QMap<QString, QString> headers = response->headers();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().toLower() == SetCookie)
            values += response->headerValuesNamed(it.key());
    }
    if (values.isEmpty())
        return false;

    PosSettings* pos = Settings::instance().pos();
    for (const QString& value : qAsConst(values)) {
        const QStringList parts = value.split(QLatin1Char(';'));
        tDebug() << "Set-Cookie header found: " << loggableParts(parts);
        for (const QString& part : parts) {
            const int equals = part.indexOf(QLatin1Char('='));
            // A part without "=" names no value: it must not wipe the stored session.
            if (!part.contains(SessionMarker) || equals < 0)
                continue;
            // Everything after the first '=' is the value; when several parts or headers carry the
            // marker, each is stored and synced in turn, so the last one seen remains.
            const QString session = part.mid(equals + 1);
            tDebug() << "Session cookie found: " << Masking::secret(session);
            pos->setLastSession(session);
            Settings::instance().sync();
        }
    }
    // True as soon as any Set-Cookie header exists, even if none of its parts held a session
    // value.
    return true;
}

void LoginHandler::handleOffline(HttpResponse* response, const Credentials& credentials) const
{
    // On success the reply names the configured client id as last_owner; on failure last_owner is
    // an empty string and the status is 401.
    if (m_users.verify(credentials.login, credentials.password)) {
        m_users.setLastUser(credentials.login);
        OfflineReply::setJson(response, 200,
                              QJsonObject{{QStringLiteral("is_offline"), true},
                                          {QStringLiteral("status"), 200},
                                          {QStringLiteral("last_owner"), Settings::instance().tallyra()->clientId()}});
        return;
    }
    OfflineReply::setJson(response, 401,
                          QJsonObject{{QStringLiteral("is_offline"), true},
                                      {QStringLiteral("status"), 401},
                                      {QStringLiteral("last_owner"), QString()}});
}
