/*
 * Logs into the backend with a blocking BackendClient::send. It stores the session from the
 * Set-Cookie header and the four URLs from the JSON reply, and request() then builds requests that
 * carry that session. Credentials are remembered only after a successful login and are cleared
 * after a failed one; login's short cut depends on this.
 */
#include "AppAPI.h"

#include "BackendClient.h"
#include "Log.h"
#include "LogScrub.h"
#include "Masking.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {
const QByteArray ContentTypeHeader = QByteArrayLiteral("Content-Type");
const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");
const QByteArray CookieHeader = QByteArrayLiteral("Cookie");
const QByteArray SetCookieHeader = QByteArrayLiteral("Set-Cookie");

} // namespace

AppAPI::AppAPI(const QUrl& baseUrl, const QSslConfiguration& sslConfiguration, QObject* parent)
    : QObject(parent), m_baseUrl(baseUrl), m_sslConfiguration(sslConfiguration)
{
}

// setPath replaces only the path, so the base URL's scheme, host, port and any query remain.
QNetworkRequest AppAPI::request(const QString& path) const
{
    QUrl url = m_baseUrl;
    url.setPath(path, QUrl::DecodedMode);
    QNetworkRequest result(url);
    result.setSslConfiguration(m_sslConfiguration);
    result.setRawHeader(ContentTypeHeader, JsonContentType);
    // No cookie is sent before the first login that returned a session.
    if (!m_session.isEmpty())
        result.setRawHeader(CookieHeader, BackendClient::sessionCookie(m_session));
    return result;
}

bool AppAPI::login(const QString& login, const QString& password)
{
    return this->login(login, password, m_timeoutMs);
}

bool AppAPI::login(const QString& login, const QString& password, int timeoutMs)
{
    // The short cut needs both a held session and the same credentials. A successful login whose
    // reply sets no session keeps the previous session, if there was one.
    if (!m_session.isEmpty() && login == m_login && password == m_password)
        return true;

    const QNetworkRequest loginRequest = request(QString::fromLatin1(LoginPath));
    const QJsonObject credentials{{QStringLiteral("login"), login}, {QStringLiteral("password"), password}};
    tDebug() << "Отправляю API запрос авторизации " << loginRequest.url().toString();

    // A local client: send blocks until the reply or the limit, and the client's destructor aborts
    // anything left when login returns.
    BackendClient backend;
    const BackendReply answer = backend.send(loginRequest, QByteArrayLiteral("POST"),
                                             QJsonDocument(credentials).toJson(QJsonDocument::Indented), timeoutMs);

    tDebug() << "Получен ответ. Error: " << BackendClient::errorName(answer.error)
             << ", status code: " << answer.status;
    // Only status 200 counts as success. m_session is not cleared here, so request() keeps sending
    // any earlier cookie.
    if (!answer.ok(200)) {
        // Credentials that failed must not open the short cut above.
        m_login.clear();
        m_password.clear();
        tCritical() << "Ошибка авторизации";
        return false;
    }

    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    tDebug() << LogScrub::text(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
    tDebug() << "Успешная авторизация";
    // All four URLs are overwritten; keys missing from the reply become empty strings.
    storeUrls(document.object());

    // Several Set-Cookie headers arrive joined, and parseSession takes the last "session" value
    // among them.
    const QString session = BackendClient::parseSession(QString::fromUtf8(answer.rawHeader(SetCookieHeader)));
    if (!session.isEmpty()) {
        m_session = session;
        tDebug() << "Сессия: " << Masking::secret(m_session);
    }
    m_login = login;
    m_password = password;
    return true;
}

void AppAPI::storeUrls(const QJsonObject& document)
{
    // A reply without "urls" gives an empty object, so all four URLs become empty.
    const QJsonObject urls = document.value(QStringLiteral("urls")).toObject();
    m_ccmPosEnv = urls.value(QStringLiteral("ccm_pos_env")).toString();
    m_ccmPosSet = urls.value(QStringLiteral("ccm_pos_set")).toString();
    m_posList = urls.value(QStringLiteral("pos_list")).toString();
    m_shopList = urls.value(QStringLiteral("shop_list")).toString();
}
