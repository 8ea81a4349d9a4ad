#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>

// A cookie store that keeps nothing and offers nothing: the reference updaters
// send the session only as their explicit "Cookie" header.
class NoCookieJar final : public QNetworkCookieJar
{
    Q_DISABLE_COPY_MOVE(NoCookieJar)

public:
    explicit NoCookieJar(QObject* parent = nullptr) : QNetworkCookieJar(parent) {}

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};
