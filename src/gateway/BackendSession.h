#pragma once

#include "BackendClient.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// What the backend's worker threads share: a login of their own (each run logs
// in afresh and keeps the session to itself), requests that carry exactly the
// session they are given, and the one-line outcome of a call for the log.
//
// The requests never touch the client's cookie store: a session goes only where
// it is written explicitly, so two workers cannot mix up their sessions.
//
// Usage:
//     const BackendReply reply = BackendSession::login(client, baseUrl, tls, login, password, 0);
//     tInfo() << "Ответ авторизации: " << BackendSession::outcome(reply);
//     if (BackendSession::credentialsRefused(reply)) emit authError();
//     const QString session = BackendClient::parseSession(QString::fromUtf8(reply.rawHeader("Set-Cookie")));
namespace BackendSession {

inline const QString LoginPath = QStringLiteral("/webapi/login.php");
inline const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");

// A request with the given TLS settings and, when not empty, the session cookie.
QNetworkRequest request(const QUrl& url, const QSslConfiguration& configuration, const QString& session = QString());
// POSTs {"login", "password"} (indented JSON) to the login path of `baseUrl`;
// a limit of 0 or less is the backend's default.
BackendReply login(BackendClient& client, const QUrl& baseUrl, const QSslConfiguration& configuration,
                   const QString& login, const QString& password, int timeoutMs);
// The network layer reports that the backend wants other credentials (HTTP 401).
bool credentialsRefused(const BackendReply& reply);
// "<error name>, status code: <status>".
QString outcome(const BackendReply& reply);

} // namespace BackendSession
