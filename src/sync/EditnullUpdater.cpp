/*
 * Fetches two references from the backend and stores them: the POS settings go into Settings, and
 * the cash operation types replace this client's rows of `finoptypes` in dbRef. update() reads the
 * session and client number from Settings and, when there is a session, calls updateSettings and
 * then updateFinoptypes. Both get their data through request(), which builds "/id<client><path>"
 * and hands back the reply's JSON object. lastUpdated is written only by the finoptypes pass and
 * is guarded by a mutex, so other threads can read it while the updater works in its own thread.
 */
#include "EditnullUpdater.h"

#include "BackendClient.h"
#include "JsonReading.h"
#include "Log.h"
#include "Masking.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>

namespace {
// Names handed to ThreadDb with each query and exec of updateFinoptypes, for the delete and the
// inserts respectively.
const QString DeleteOperation = QStringLiteral("EditnullUpdater::updateFinoptypes.delete");
const QString InsertOperation = QStringLiteral("EditnullUpdater::updateFinoptypes.insert");
} // namespace

EditnullUpdater::EditnullUpdater(const DatabaseSet& databases, QObject* parent)
    : QObject(parent), m_databases(databases), m_backend(new BackendClient(this))
{
}

QDateTime EditnullUpdater::lastUpdated() const
{
    // m_lastUpdated is written on the updater's thread and read from others; the lock keeps a
    // reader from seeing a half-written QDateTime.
    const QMutexLocker locker(&m_lastUpdatedMutex);
    return m_lastUpdated;
}

void EditnullUpdater::update()
{
    const QString session = Settings::instance().pos()->lastSession();
    // Without a session no request can be made, so neither pass runs.
    if (session.isEmpty()) {
        tWarning() << "Невозможно обновить списки категорий расходов, пустая сессия!";
        return;
    }
    const QString client = Settings::instance().tallyra()->clientNumber();
    tDebug() << "Обновляю списки категорий расходов для " << client << "; session: " << Masking::secret(session);
    // Neither pass returns a status, so a failed settings request does not keep the operation
    // types from being asked for.
    updateSettings(session, client);
    updateFinoptypes(session, client);
}

bool EditnullUpdater::request(const QString& path, const QString& session, const QString& clientId, QJsonObject* body)
{
    // For clientId "42" and SettingsPath the request goes to "/id42/dktapp/off/cache/settings".
    const BackendReply reply = m_backend->get(QStringLiteral("/id") + clientId + path, session);
    if (!reply.ok())
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // Valid JSON that is an array or a scalar counts as a failure, like a failed reply; *body is
    // left untouched then.
    if (!document.isObject())
        return false;
    *body = document.object();
    return true;
}

void EditnullUpdater::updateSettings(const QString& session, const QString& clientId)
{
    QJsonObject body;
    if (!request(QString::fromLatin1(SettingsPath), session, clientId, &body))
        return;
    const QJsonValue currency = body.value(QStringLiteral("cur_name"));
    // Without a string "cur_name" the reply is treated as unusable and no setting changes, not
    // even the self-update switches.
    if (!currency.isString())
        return;
    PosSettings* pos = Settings::instance().pos();
    pos->setCurName(currency.toString());
    // JsonReading::integer yields 0 for a missing or non-whole value, so a missing
    // "no_store_sales" is stored as 0 and a missing "disable_negative_sales" as false.
    pos->setNoStoreSales(JsonReading::integer(body, QStringLiteral("no_store_sales")));
    pos->setDisableNegativeSales(JsonReading::integer(body, QStringLiteral("disable_negative_sales")) != 0);
    TallyraSettings* tallyra = Settings::instance().tallyra();
    const QJsonValue autoupdateOn = body.value(QStringLiteral("autoupdate_on"));
    // The self-update switches change only when the reply carries a boolean; any other value keeps
    // the stored one.
    if (autoupdateOn.isBool())
        tallyra->setAutoupdateOn(autoupdateOn.toBool());
    const QJsonValue autoupdatePrerelease = body.value(QStringLiteral("autoupdate_prerelease"));
    if (autoupdatePrerelease.isBool())
        tallyra->setAutoupdatePrerelease(autoupdatePrerelease.toBool());
    // The settings are written out once, after all the setters.
    Settings::instance().sync();
}

void EditnullUpdater::updateFinoptypes(const QString& session, const QString& clientId)
{
    QJsonObject body;
    if (!request(QString::fromLatin1(FinoptypesPath), session, clientId, &body))
        return;
    const QJsonValue types = body.value(QStringLiteral("types"));
    // When "types" is missing or not an array, the table is left as it was and lastUpdated does
    // not move.
    if (!types.isArray())
        return;
    ThreadDb* db = m_databases.dbRef;
    // Every type of this client goes, whatever session wrote it: the key is (client_id, id),
    // and a type left from an earlier session would block its own update.
    QSqlQuery remove = db->query(DeleteOperation);
    remove.prepare(QStringLiteral("DELETE FROM 'finoptypes' WHERE client_id = :client_id;"));
    remove.bindValue(QStringLiteral(":client_id"), clientId);
    // A failed delete is logged, and the inserts are still tried.
    if (!db->exec(remove, DeleteOperation)) {
        tCritical() << "Delete error";
        tDebug() << remove.lastError().text();
    }
    const QJsonArray list = types.toArray();
    for (const QJsonValue& element : list) {
        const QJsonObject type = element.toObject();
        const QJsonValue id = type.value(QStringLiteral("id"));
        const QJsonValue name = type.value(QStringLiteral("name"));
        // toObject() of a non-object is an empty object; an element is skipped unless it is an
        // object with a numeric "id" and a string "name".
        if (!element.isObject() || !id.isDouble() || !name.isString())
            continue;
        QSqlQuery insert = db->query(InsertOperation);
        insert.prepare(QStringLiteral("INSERT INTO 'finoptypes' ('session', 'client_id', 'id', 'name') VALUES "
                                      "(:session, :client_id, :id, :name);"));
        insert.bindValue(QStringLiteral(":session"), session);
        insert.bindValue(QStringLiteral(":client_id"), clientId);
        // An id that is not whole or does not fit an int is bound as 0.
        insert.bindValue(QStringLiteral(":id"), JsonReading::integer(id));
        insert.bindValue(QStringLiteral(":name"), name.toString());
        // A failed insert drops only that type; the loop goes on with the next one.
        if (!db->exec(insert, InsertOperation)) {
            tDebug() << "Insert error (updateFinoptypes)";
            tDebug() << insert.lastError().text();
        }
    }
    // Once the types array was read, the time moves even when some statements failed.
    const QMutexLocker locker(&m_lastUpdatedMutex);
    m_lastUpdated = QDateTime::currentDateTimeUtc();
}
