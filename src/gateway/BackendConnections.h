#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

// Sends requests to the backend over network managers owned by this object, so
// connections and TLS sessions are reused between requests (a manager per request
// would also start a thread of its own for each). Each request has its own reply;
// nothing of one request leaks into another: cookies are neither stored nor added,
// credentials are not reused and redirects are not followed.
//
// A manager opens at most six connections per host and queues further requests,
// so a few slow requests could hold up the rest: a request goes to the manager
// with the fewest replies in flight, and a further manager is added (up to
// MaxManagers) when all of them have six.
//
// Usage:
//     QNetworkReply* reply = m_connections->send(request, "DELETE", body);
//     ... wait for it ...; reply->deleteLater();
class BackendConnections final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendConnections)

public:
    static constexpr int ConnectionsPerManager = 6;
    static constexpr int MaxManagers = 4;

    explicit BackendConnections(QObject* parent = nullptr);

    // Starts the request with the given method and body. The reply belongs to
    // the caller, who deletes it (deleteLater) when done.
    QNetworkReply* send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body = QByteArray());

    int inFlight() const;
    int managerCount() const { return m_managers.size(); }

private:
    struct Manager
    {
        QNetworkAccessManager* network = nullptr;
        int inFlight = 0;
    };

    int pickManager();
    static QNetworkReply* start(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& verb,
                                const QByteArray& body);

    QList<Manager> m_managers;
};
