#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;

// Sends requests to the backend over one network manager owned by this object,
// so connections and TLS sessions are reused between requests. Each request has
// its own reply; nothing of one request leaks into another: cookies are neither
// stored nor added, credentials are not reused and redirects are not followed.
// The manager opens at most six connections per host, so while six replies are
// in flight a further request gets a manager of its own (deleted with its reply)
// and a few slow requests cannot hold up the rest.
//
// Usage:
//     QNetworkReply* reply = m_connections->send(request, "DELETE", body);
//     ... wait for it ...; reply->deleteLater();
class BackendConnections final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendConnections)

public:
    static constexpr int SharedLimit = 6;

    explicit BackendConnections(QObject* parent = nullptr);

    // Starts the request with the given method and body. The reply belongs to
    // the caller, who deletes it (deleteLater) when done.
    QNetworkReply* send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body = QByteArray());

    int inFlight() const { return m_inFlight; }

private:
    static QNetworkReply* start(QNetworkAccessManager* manager, const QNetworkRequest& request,
                                const QByteArray& verb, const QByteArray& body);

    QNetworkAccessManager* m_shared = nullptr;
    int m_inFlight = 0;
};
