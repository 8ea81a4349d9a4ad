#pragma once

#include <QByteArray>
#include <QString>

// The simulated web front-end: small but real pages and one script that call
// the cash desk's local APIs and show their answers, enough to watch the system
// work in a browser opened on the local server.
namespace FrontEnd {

// Paths, relative to the client-scoped folder "/id<N>/addons/retail_tablet/".
QString clientFolder(int clientNumber);
QString homePath(int clientNumber, const QString& posId);
QString goodsPath(int clientNumber, const QString& posId);
QString envPath(int clientNumber, const QString& posId);
QString enterPath(int clientNumber);
QString logoutPath(int clientNumber);

// A POS identifier as it may appear in a page: letters, digits, "-" and "_" only.
QString safePosId(const QString& posId);

QByteArray rootPage();
QByteArray registrationPage();
// The start page: a login form that logs in at "/webapi/login.php" and then goes to the enter page.
QByteArray loginPage(int clientNumber, const QString& posId);
// The cash-desk home page: the answers of the status, settings and environment endpoints.
QByteArray homePage(int clientNumber, const QString& posId, const QString& staticVersion);
QByteArray goodsPage(int clientNumber, const QString& posId);

QByteArray script(const QString& staticVersion);
QByteArray styleSheet(const QString& staticVersion);

} // namespace FrontEnd
