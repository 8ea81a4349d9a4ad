#include "BackendConnections.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

BackendConnections::BackendConnections(QObject* parent)
    : QObject(parent), m_shared(new QNetworkAccessManager(this))
{
}

QNetworkReply* BackendConnections::send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    if (m_inFlight >= SharedLimit) {
        auto* own = new QNetworkAccessManager(this);
        QNetworkReply* reply = start(own, request, verb, body);
        connect(reply, &QObject::destroyed, own, &QObject::deleteLater);
        return reply;
    }

    QNetworkReply* reply = start(m_shared, request, verb, body);
    ++m_inFlight;
    // Finished or deleted unfinished, whichever comes first, frees the slot once.
    auto released = std::make_shared<bool>(false);
    const auto release = [this, released] {
        if (!*released) {
            *released = true;
            --m_inFlight;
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
