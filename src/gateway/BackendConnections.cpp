#include "BackendConnections.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

BackendConnections::BackendConnections(QObject* parent) : QObject(parent) {}

int BackendConnections::inFlight() const
{
    int total = 0;
    for (const Manager& manager : m_managers)
        total += manager.inFlight;
    return total;
}

int BackendConnections::pickManager()
{
    int best = -1;
    for (int i = 0; i < m_managers.size(); ++i) {
        if (best < 0 || m_managers.at(i).inFlight < m_managers.at(best).inFlight)
            best = i;
    }
    if (best < 0 || (m_managers.at(best).inFlight >= ConnectionsPerManager && m_managers.size() < MaxManagers)) {
        m_managers.append({new QNetworkAccessManager(this), 0});
        best = m_managers.size() - 1;
    }
    return best;
}

QNetworkReply* BackendConnections::send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    const int index = pickManager();
    QNetworkAccessManager* network = m_managers.at(index).network;
    QNetworkReply* reply = start(network, request, verb, body);
    ++m_managers[index].inFlight;
    // Finished, or deleted unfinished, whichever comes first, frees the place once.
    auto released = std::make_shared<bool>(false);
    const auto release = [this, network, released] {
        if (*released)
            return;
        *released = true;
        for (Manager& manager : m_managers) {
            if (manager.network == network)
                --manager.inFlight;
        }
    };
    connect(reply, &QNetworkReply::finished, this, release);
    connect(reply, &QObject::destroyed, this, release);
    return reply;
}

QNetworkReply* BackendConnections::start(QNetworkAccessManager* manager, const QNetworkRequest& request,
                                         const QByteArray& verb, const QByteArray& body)
{
    if (verb == "GET" && body.isEmpty())
        return manager->get(request);
    if (verb == "HEAD" && body.isEmpty())
        return manager->head(request);
    if (verb == "POST")
        return manager->post(request, body);
    if (verb == "PUT")
        return manager->put(request, body);
    // DELETE, PATCH, OPTIONS and the rest keep their method, and their body when they have one.
    if (body.isEmpty())
        return manager->sendCustomRequest(request, verb);
    return manager->sendCustomRequest(request, verb, body);
}
