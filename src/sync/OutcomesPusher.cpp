/*
 * Uploads one stored sale to the backend when its queue event comes up. push() maps the event to
 * the sale's uid and, on failure, writes the reason into the queue through upload_error. pushOne()
 * reads the row, checks the session and the sale's id, builds the JSON body and POSTs it. Every
 * failure path goes through failWith(), so m_lastError holds the reason push() writes.
 */
#include "OutcomesPusher.h"

#include "BackendClient.h"
#include "Event.h"
#include "Log.h"
#include "Masking.h"
#include "OutcomeStore.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QByteArray JsonContentType = QByteArrayLiteral("application/json;charset=UTF-8");

} // namespace

OutcomesPusher::OutcomesPusher(const DatabaseSet& databases, QObject* parent)
    : EventPusher(parent), m_dbRef(databases.dbRef), m_dbQueue(databases.dbQueue)
{
}

bool OutcomesPusher::push(const Event& event)
{
    const bool pushed = pushOne(event.objectUid());
    // Only failures are written to the event, and only when a queue database was given. A success
    // leaves the event's earlier error text in place.
    if (!pushed && m_dbQueue)
        Event::upload_error(m_dbQueue, event.eventUid(), m_lastError);
    return pushed;
}

bool OutcomesPusher::failWith(const QString& error)
{
    // Storing the reason and returning false in one call lets each failure path be a single
    // return.
    m_lastError = error;
    return false;
}

bool OutcomesPusher::pushOne(const QString& uid)
{
    const QString operation = QString::fromLatin1(Operation);
    tInfo() << "Выгружаю продажу " << uid;
    m_lastError.clear();

    OutcomeRow row;
    {
        QSqlQuery query = m_dbRef->query(operation);
        query.prepare(QStringLiteral("SELECT * FROM outcomes WHERE uid = :uid;"));
        query.bindValue(QStringLiteral(":uid"), uid);
        // A missing row is a failure too, and its reason carries the query's error text, which may
        // then be empty.
        if (!m_dbRef->exec(query, operation) || !m_dbRef->next(query, operation, true)) {
            tWarning() << "Ошибка получения продажи " << uid << ": " << query.lastError().text();
            return failWith(QStringLiteral("Ошибка получения продажи ") + uid + QStringLiteral(": ") +
                            query.lastError().text());
        }
        row = OutcomeRow::fromQuery(query);
    }

    // The cookie uses the last active session, while the body's "session" comes from the row, and
    // the two can differ.
    const QString session = Settings::instance().pos()->lastActiveSession();
    if (session.isEmpty()) {
        tWarning() << "Невозможно выгрузить продажу! Пустая сессия!";
        return failWith(QStringLiteral("Невозможно выгрузить продажу! Пустая сессия!"));
    }

    QJsonObject outcome = row.outcome;
    const bool update = outcome.value(QStringLiteral("action")).toString() == QLatin1String("update");
    QString target = QStringLiteral("null");
    // Example: "action": "update" with "id" 1234 gives the target "1234" and the path
    // "/id<client>/store/outcomeedit1234.php". Any other action keeps "null" and sends "id" 0.
    if (update) {
        // The number of a sale of the back office; anything else cannot name one in the path.
        const QVariant id = OutcomeStore::numberOf(outcome.value(QStringLiteral("id")));
        // Any id that numberOf() does not return as a positive LongLong is refused before anything
        // is sent.
        if (id.type() != QVariant::LongLong || id.toLongLong() <= 0) {
            tWarning() << "Невозможно выгрузить продажу " << uid << "! Некорректный номер продажи: "
                       << OutcomeStore::textOf(outcome.value(QStringLiteral("id"))).left(40);
            return failWith(QStringLiteral("Некорректный номер продажи"));
        }
        target = QString::number(id.toLongLong());
    } else {
        outcome.insert(QStringLiteral("id"), 0);
    }

    const QJsonObject body{
        {QStringLiteral("is_app"), true},
        {QStringLiteral("app_mode"), QStringLiteral("transaction")},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("common_extra_data"), row.commonExtraData},
        {QStringLiteral("goods"), row.goods},
        {QStringLiteral("is_offline"), true},
        {QStringLiteral("is_retail"), row.isRetail},
        {QStringLiteral("pay_type"), QJsonValue::fromVariant(row.payType.isNull() ? QVariant(0) : row.payType)},
        {QStringLiteral("price"), QJsonValue::fromVariant(row.price.isNull() ? QVariant(0) : row.price)},
        {QStringLiteral("session"), row.session},
    };
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Indented);
    // Only the logged copy has its session masked; the text that is sent keeps the real one.
    QJsonObject shown = body;
    shown.insert(QStringLiteral("session"), Masking::secret(row.session));
    const QString loggable = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Indented));

    BackendClient backend;
    const QUrl url = backend.url(QStringLiteral("/id") + row.clientId + QStringLiteral("/store/outcomeedit") + target +
                                 QStringLiteral(".php"));
    QNetworkRequest request = backend.request(url);
    request.setRawHeader(QByteArrayLiteral("Cookie"), BackendClient::sessionCookie(session));
    request.setRawHeader(QByteArrayLiteral("Content-Type"), JsonContentType);

    tDebug() << "Выгружаю продажу " << row.docNum << "; uid: " << uid << "; url:" << url.toString()
             << "; session:" << Masking::secret(session);
    tDebug() << loggable;

    const BackendReply reply = backend.send(request, QByteArrayLiteral("POST"), text, BackendClient::defaultTimeout());
    if (reply.ok(200)) {
        tInfo() << "Продажа " << uid << " выгружена";
        tDebug() << "Размер ответа на выгрузку: " << reply.body.size();
        if (!reply.body.isEmpty())
            tDebug() << "Ответ на выгрузку: " << QString::fromUtf8(reply.body);
        return true;
    }
    tWarning() << "Ошибка выгрузки продажи " << uid;
    tDebug() << "Запрос: " << loggable;
    tDebug() << "Ответ сервера на запрос выгрузки: " << url.toString() << " " << BackendClient::errorName(reply.error)
             << " " << reply.status;
    // The backend's body is the reason when there is one; otherwise the transport's error text is
    // used.
    return failWith(!reply.body.isEmpty() ? QString::fromUtf8(reply.body)
                                          : QStringLiteral("Error: ") + reply.errorString);
}
