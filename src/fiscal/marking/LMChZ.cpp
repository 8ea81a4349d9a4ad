/*
 * Talks to the local marking module over HTTP. Each request is built from settings read at send
 * time, carries Basic authentication and a JSON Accept header, and goes through this object's own
 * BackendClient as an asynchronous call. Its reply is logged before the caller's callback runs.
 * outCheck, init and status each wrap send with their own path and body. updateStatus and the
 * recheck timer chain status and init, keep the last answer in m_status and emit statusChanged
 * only on a change. m_checking keeps those two chains from overlapping.
 */
#include "LMChZ.h"

#include "ChZSettings.h"
#include "Log.h"
#include "Masking.h"
#include "Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {
// Used both as the Accept type of every request and as the Content-Type of POST bodies.
const QByteArray JsonType = QByteArrayLiteral("application/json");
} // namespace

const QString LMChZ::Ready = QStringLiteral("ready");

// The interval is set here, but the timer starts only after updateStatus has sent an init, so
// recheck cannot fire before that.
LMChZ::LMChZ(QObject* parent) : QObject(parent), m_client(new BackendClient(this))
{
    m_recheck.setInterval(RecheckIntervalMs);
    connect(&m_recheck, &QTimer::timeout, this, &LMChZ::recheck);
}

QUrl LMChZ::baseUrl()
{
    const ChZSettings* settings = Settings::instance().chz();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings->lmHost());
    url.setPort(settings->lmPort());
    return url;
}

// Example: user "u" and password "p" give "Basic dTpw", the Base64 of "u:p". An empty password
// still keeps the colon.
QByteArray LMChZ::authorization()
{
    const ChZSettings* settings = Settings::instance().chz();
    return "Basic " + (settings->lmUserName() + QLatin1Char(':') + settings->lmPassword()).toUtf8().toBase64();
}

// Content-Type is set only for POST, so the bodiless status GET carries none.
QNetworkRequest LMChZ::prepare(const QByteArray& verb, const QString& path, const QString& announcement)
{
    QUrl url = baseUrl();
    url.setPath(path);
    tDebug() << announcement << url.toString();
    QNetworkRequest request(url);
    const QByteArray auth = authorization();
    tDebug() << "Auth data: " << Masking::secret(QString::fromLatin1(auth));
    request.setRawHeader("Authorization", auth);
    request.setRawHeader("Accept", JsonType);
    if (verb == "POST")
        request.setRawHeader("Content-Type", JsonType);
    return request;
}

void LMChZ::logReply(const BackendReply& reply)
{
    tDebug() << "Ответ от ЛМ ЧЗ получен. Error: " << BackendClient::errorName(reply.error)
             << "; status code: " << reply.status;
}

// BackendClient::call runs this wrapper only while `context` is alive, so after `context` is
// destroyed neither the log line nor `done` runs. A timeout of 0 or less is replaced by the
// default limit in call.
void LMChZ::send(const QByteArray& verb, const QString& path, const QString& announcement, const QByteArray& body,
                 QObject* context, std::function<void(const BackendReply& reply)> done)
{
    m_client->call(prepare(verb, path, announcement), verb, body, m_timeoutMs, context,
                   [done](const BackendReply& reply) {
                       logReply(reply);
                       done(reply);
                   });
}

void LMChZ::outCheck(const QString& cis, QObject* context, std::function<void(const BackendReply& reply)> done)
{
    // Example: cis "ABC" gives {"cis_list":[{"cis":"ABC"}]} with no whitespace.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("cis_list"), QJsonArray{QJsonObject{{QStringLiteral("cis"), cis}}}}})
            .toJson(QJsonDocument::Compact);
    send(QByteArrayLiteral("POST"), QStringLiteral("/api/v2/cis/outCheck"),
         QStringLiteral("Отправляю запрос к ЛМ ЧЗ для проверки КИ: "), body, context,
         [done](const BackendReply& reply) {
             // The reply is passed on unchanged, including failures and time-outs; judging it is
             // left to the caller.
             tDebug() << "Ответ от ЛМ ЧЗ: " << QString::fromUtf8(reply.body);
             done(reply);
         });
}

void LMChZ::init(QObject* context, std::function<void()> done)
{
    // The body sent carries the whole token. The logged body is a separate document built with the
    // masked token.
    const QString token = Settings::instance().chz()->xApiKey();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact);
    // The token opens the marking operator's account: it never reaches the log whole.
    tDebug() << "Request body: "
             << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("token"), Masking::secret(token)}})
                                      .toJson(QJsonDocument::Compact));
    send(QByteArrayLiteral("POST"), QStringLiteral("/api/v2/init"),
         QStringLiteral("Отправляю запрос к ЛМ ЧЗ для инициализации: "), body, context,
         [done](const BackendReply& reply) {
             // `done` gets no result, so a caller cannot tell whether the init succeeded.
             tDebug() << "Body: " << QString::fromUtf8(reply.body);
             done();
         });
}

void LMChZ::status(QObject* context, std::function<void(const QString& status)> done)
{
    send(QByteArrayLiteral("GET"), QStringLiteral("/api/v2/status"),
         QStringLiteral("Отправляю запрос к ЛМ ЧЗ для получения статуса: "), QByteArray(), context,
         [done](const BackendReply& reply) {
             // A failed request, a non-JSON body or a missing field all give an empty string. An
             // empty status is not Ready, so updateStatus goes on to init.
             const QString status =
                 QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("status")).toString();
             tDebug() << "Текущий статус ЛМ ЧЗ: " << status;
             done(status);
         });
}

// Repeated equal answers from the recheck emit nothing. An empty answer before any answer arrived
// also emits nothing.
void LMChZ::store(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

// The chain is status, then store, then either stopping the timer (ready) or init followed by
// starting the timer. m_checking is cleared at the end of each branch only, so calls made
// meanwhile return at once.
void LMChZ::updateStatus()
{
    if (m_checking)
        return;
    m_checking = true;
    status(this, [this](const QString& now) {
        store(now);
        if (m_status == Ready) {
            m_recheck.stop();
            m_checking = false;
            return;
        }
        // init's outcome is not checked: the timer starts either way, and recheck then asks for
        // the status each interval.
        init(this, [this] {
            m_recheck.start();
            m_checking = false;
        });
    });
}

// Only reads the status and never initialises again. A module that never reports ready is polled
// every interval indefinitely, and timer ticks that arrive while a request is pending are dropped.
void LMChZ::recheck()
{
    if (m_checking)
        return;
    m_checking = true;
    status(this, [this](const QString& now) {
        store(now);
        if (m_status == Ready)
            m_recheck.stop();
        m_checking = false;
    });
}
