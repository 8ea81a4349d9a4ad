/*
 * Adds to a BackendSimulator the endpoints for binding a cash desk to a shop and POS: the shop
 * list, the POS list of a shop, storing and reading back a settings report, and registering a new
 * user. The four /idN/webapi routes need a session cookie issued by the simulator's login and
 * answer 401 otherwise; registration needs none and adds the user that a later login checks. The
 * posted report lives in a dynamic property of the simulator, so lastSettingsReport can read it
 * from outside the routes.
 */
#include "BindingRoutes.h"

#include "BackendSimulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace BindingRoutes {

namespace {

// Matches the client folder only by its digits, so these routes answer for any client number, not
// just the simulator's own.
const QString Client = QStringLiteral("/id(\\d+)");
// Where the simulator keeps the last report (a property of the simulator object).
const char* const SettingsReportProperty = "tallyraSettingsReport";

// Reads one form field, fully percent-decoded; a missing field gives an empty string.
QString formValue(const QUrlQuery& form, const QString& name)
{
    return form.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

void install(BackendSimulator* backend)
{
    backend->addRoute(
        "GET", Client + QStringLiteral("/webapi/shop_list\\.php"), [backend](const Sim::Request& request) {
            if (!backend->isSessionValid(request.cookie(QStringLiteral("session"))))
                return Sim::Reply::error(401);
            // The two shops point at the simulator's client and the next one: with client 7 their
            // url_prefix values are "id7" and "id8".
            const int own = backend->clientNumber();
            return Sim::Reply::json(
                {{QStringLiteral("shops"),
                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Магазин на Ленина")},
                                         {QStringLiteral("url_prefix"), QStringLiteral("id%1").arg(own)}},
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("Магазин у вокзала")},
                                         {QStringLiteral("url_prefix"), QStringLiteral("id%1").arg(own + 1)}}}}});
        });
    backend->addRoute(
        "GET", Client + QStringLiteral("/webapi/([^/]+)/pos_list\\.php"), [backend](const Sim::Request& request) {
            if (!backend->isSessionValid(request.cookie(QStringLiteral("session"))))
                return Sim::Reply::error(401);
            // Section 3 of "/id7/webapi/<shop>/pos_list.php" is the shop segment, percent-decoded
            // and written into both POS names; the POS ids are fixed at 1 and 15.
            const QString shop = QUrl::fromPercentEncoding(request.path.section(QLatin1Char('/'), 3, 3).toUtf8());
            return Sim::Reply::json(
                {{QStringLiteral("poses"),
                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Касса 1 (%1)").arg(shop)},
                                         {QStringLiteral("id"), 1}},
                             QJsonObject{{QStringLiteral("name"), QStringLiteral("Касса у окна (%1)").arg(shop)},
                                         {QStringLiteral("id"), 15}}}}});
        });
    backend->addRoute("POST", Client + QStringLiteral("/webapi/ccm/pos_set\\.php"),
                      [backend](const Sim::Request& request) {
                          if (!backend->isSessionValid(request.cookie(QStringLiteral("session"))))
                              return Sim::Reply::error(401);
                          // Any JSON object is accepted and replaces the previous report whole; a
                          // body that is not an object gives 400 and keeps the old report.
                          const QJsonDocument report = QJsonDocument::fromJson(request.body);
                          if (!report.isObject())
                              return Sim::Reply::error(400, QStringLiteral("Ожидается объект JSON"));
                          backend->setProperty(SettingsReportProperty, report.object().toVariantMap());
                          return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
                      });
    backend->addRoute("GET", Client + QStringLiteral("/webapi/ccm/pos_set\\.php"),
                      [backend](const Sim::Request& request) {
                          if (!backend->isSessionValid(request.cookie(QStringLiteral("session"))))
                              return Sim::Reply::error(401);
                          // Before any report has been posted this returns an empty object.
                          return Sim::Reply::json(lastSettingsReport(backend));
                      });
    backend->addRoute("POST", QStringLiteral("/register\\.php"), [backend](const Sim::Request& request) {
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString login = formValue(form, QStringLiteral("login"));
        const QString password = formValue(form, QStringLiteral("password"));
        // The form must carry came_from=get_token and a non-empty login and password; an existing
        // login gets the new password.
        if (formValue(form, QStringLiteral("came_from")) != QLatin1String("get_token") || login.isEmpty() ||
            password.isEmpty())
            return Sim::Reply::error(400, QStringLiteral("Ожидаются login, phone и password"));
        backend->setUser(login, password);
        // The token is 64 random bits in hex and is not kept anywhere.
        return Sim::Reply::json(
            {{QStringLiteral("token"), QString::number(QRandomGenerator::global()->generate64(), 16)}});
    });
}

QJsonObject lastSettingsReport(const BackendSimulator* backend)
{
    // An unset or non-map property converts to an empty map, and so to an empty object.
    return QJsonObject::fromVariantMap(backend->property(SettingsReportProperty).toMap());
}

} // namespace BindingRoutes
