/*
 * Reads and writes sales in the outcomes table of the reference database. save() turns a request
 * body into one row: it takes the document number or draws one from the system database's counter,
 * fills in uid, id, date and time, and stores the JSON parts as indented text. find() reads a
 * matching row back, and OutcomeRow::fromQuery parses those texts into JSON again. textOf() and
 * numberOf() even out values that the front end may send either as numbers or as strings.
 */
#include "OutcomeStore.h"

#include "GenerateReferencesId.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>

namespace {

// Text that is not a JSON object, including NULL or an absent column, gives an empty object;
// arrayOf() does the same for arrays.
QJsonObject objectOf(const QVariant& text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

QJsonArray arrayOf(const QVariant& text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).array();
}

QString indented(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString indented(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace

OutcomeRow OutcomeRow::fromQuery(const QSqlQuery& query)
{
    const QSqlRecord record = query.record();
    // Columns are looked up by name, so the column order of SELECT * does not matter; a column the
    // record lacks has index -1 and yields an invalid value.
    const auto value = [&](const char* column) { return query.value(record.indexOf(QLatin1String(column))); };
    OutcomeRow row;
    row.session = value("session").toString();
    row.clientId = value("client_id").toString();
    row.outcomeId = value("outcome_id");
    row.uid = value("uid").toString();
    row.outcome = objectOf(value("outcome"));
    row.payments = arrayOf(value("payments"));
    row.goods = arrayOf(value("goods"));
    row.commonExtraData = objectOf(value("common_extra_data"));
    row.price = value("price");
    row.payType = value("pay_type");
    row.isRetail = value("is_retail").toInt() != 0;
    row.docNum = value("doc_num").toString();
    return row;
}

OutcomeStore::OutcomeStore(ThreadDb* dbRef, ThreadDb* dbSys, const QString& operation)
    : m_dbRef(dbRef), m_dbSys(dbSys), m_operation(operation)
{
}

QString OutcomeStore::textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers below 9e15 in magnitude, where a double still holds every integer exactly,
        // print without a decimal point, so 12.0 gives "12". Others print with up to 15
        // significant digits, so 0.1 gives "0.1". Booleans, null, arrays and objects give an empty
        // string, which save() treats as no number or no uid.
        if (std::floor(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 15);
    }
    return QString();
}

QVariant OutcomeStore::numberOf(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().toDouble(&ok);
        if (!ok)
            number = 0;
    }
    if (std::floor(number) == number && std::fabs(number) < 9.0e15)
        return static_cast<qint64>(number);
    return number;
}

QString OutcomeStore::save(OutcomeRequest& info, const QJsonObject& body, const QString& session, QString* error) const
{
    tDebug() << "Prepearing query for " << m_operation;
    QJsonObject outcome = body.value(QStringLiteral("outcome")).toObject();

    QString docNum = textOf(outcome.value(QStringLiteral("doc_num")));
    tDebug() << "doc_num.isEmpty(): " << (docNum.isEmpty() ? "true" : "false");
    tDebug() << "info.type: " << info.type;
    // Without a document number the system counter supplies one, and it becomes the sale number
    // too. With a number, only a create takes it as its sale number, while an update keeps the
    // number from its path.
    if (docNum.isEmpty()) {
        const int number = GenerateReferencesId::generateId(m_dbSys);
        if (number <= 0) {
            // 0 is "no number": a sale saved under it would share it with every other such sale.
            *error = QStringLiteral("не удалось получить номер документа");
            return QString();
        }
        docNum = QString::number(number);
        outcome.insert(QStringLiteral("doc_num"), docNum);
        info.outcomeId = docNum;
        tDebug() << "Set info.outcomeId: " << info.outcomeId;
        tDebug() << "Set doc_num: " << docNum;
    } else if (info.type == OutcomeRequest::Create) {
        info.outcomeId = docNum;
        tDebug() << "Set info.outcomeId = doc_num";
    }

    QString uid = textOf(outcome.value(QStringLiteral("uid")));
    if (uid.isEmpty())
        uid = UidGenerator::instance().next();

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // serverTimeDelta() counts seconds, turned here into milliseconds. doc_time is local time
    // shifted by that delta, in microseconds: at nowMs 2 000 with a delta of 1 s it is 1 000 000.
    const qint64 deltaMs = static_cast<qint64>(Settings::instance().pos()->serverTimeDelta()) * 1000;
    outcome.insert(QStringLiteral("id"), info.outcomeId);
    outcome.insert(QStringLiteral("doc_date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    outcome.insert(QStringLiteral("doc_time"), static_cast<double>((nowMs - deltaMs) * 1000));

    const QJsonObject app = body.value(QStringLiteral("app")).toObject();
    // The payments column comes from app.outcome.payments, not from the body's own outcome; when
    // absent, it is stored as an empty array.
    const QJsonArray payments =
        app.value(QStringLiteral("outcome")).toObject().value(QStringLiteral("payments")).toArray();

    QSqlQuery query = m_dbRef->query(m_operation);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO outcomes (session, client_id, outcome_id, uid, price, is_retail, pay_type, outcome, "
        "payments, common_extra_data, goods, pay_summ, summ, doc_num, date) VALUES (:session, :client_id, "
        ":outcome_id, :uid, :price, :is_retail, :pay_type, :outcome, :payments, :common_extra_data, :goods, "
        ":pay_summ, :summ, :doc_num, :date);"));
    // A null session is written as an empty string, so this statement never puts NULL in that
    // column.
    query.bindValue(QStringLiteral(":session"), session.isNull() ? QStringLiteral("") : session);
    query.bindValue(QStringLiteral(":client_id"), info.clientId);
    query.bindValue(QStringLiteral(":outcome_id"), info.outcomeId);
    query.bindValue(QStringLiteral(":uid"), uid);
    query.bindValue(QStringLiteral(":price"), numberOf(body.value(QStringLiteral("price"))));
    query.bindValue(QStringLiteral(":is_retail"), body.value(QStringLiteral("is_retail")).toBool() ? 1 : 0);
    query.bindValue(QStringLiteral(":pay_type"), numberOf(body.value(QStringLiteral("pay_type"))));
    query.bindValue(QStringLiteral(":outcome"), indented(outcome));
    query.bindValue(QStringLiteral(":payments"), indented(payments));
    query.bindValue(QStringLiteral(":common_extra_data"),
                    indented(body.value(QStringLiteral("common_extra_data")).toObject()));
    query.bindValue(QStringLiteral(":goods"), indented(body.value(QStringLiteral("goods")).toArray()));
    query.bindValue(QStringLiteral(":pay_summ"), QStringLiteral("0"));
    query.bindValue(QStringLiteral(":summ"), QStringLiteral("0"));
    query.bindValue(QStringLiteral(":doc_num"), docNum);
    // Whole seconds followed by six zeros: at nowMs 5 123 the date is "5000000".
    query.bindValue(QStringLiteral(":date"), QString::number(nowMs / 1000) + QStringLiteral("000000"));
    // On failure, error gets the driver's text, and the empty return tells the caller that nothing
    // was written.
    if (!m_dbRef->exec(query, m_operation)) {
        *error = query.lastError().text();
        return QString();
    }
    return uid;
}

bool OutcomeStore::findByOutcomeId(const QString& clientId, const QString& outcomeId, OutcomeRow* row) const
{
    return find(clientId, QStringLiteral("outcome_id"), outcomeId, row);
}

bool OutcomeStore::findByUid(const QString& clientId, const QString& uid, OutcomeRow* row) const
{
    if (uid.isEmpty())
        return false;
    return find(clientId, QStringLiteral("uid"), uid, row);
}

bool OutcomeStore::find(const QString& clientId, const QString& column, const QString& key, OutcomeRow* row) const
{
    tDebug() << "Получаю продажу " << clientId << " " << key;
    QSqlQuery query = m_dbRef->query(m_operation);
    query.prepare(QStringLiteral("SELECT * FROM outcomes WHERE ") + column + QStringLiteral(" = :key") +
                  QStringLiteral(" AND client_id = :client_id ORDER BY uid DESC LIMIT 1;"));
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":client_id"), clientId);
    // A failed statement and an empty result both give false and leave row untouched.
    if (!m_dbRef->exec(query, m_operation) || !m_dbRef->next(query, m_operation, true))
        return false;
    *row = OutcomeRow::fromQuery(query);
    return true;
}

void OutcomeStore::seedUidGenerator(ThreadDb* dbRef)
{
    const QString name = QStringLiteral("OutcomeStore::seedUidGenerator");
    const QString prefix = Settings::instance().tallyra()->posId() + QLatin1Char('.');
    // With the prefix "7." (size 2), the uid "7.15" passes substr(uid, 1, 2) = "7.", and
    // substr(uid, 3) gives "15", cast to 15. The maximum of these goes to the generator. With no
    // such rows, MAX is NULL and toLongLong() passes 0; a failed query seeds nothing.
    QSqlQuery query = dbRef->query(name);
    query.prepare(
        QStringLiteral("SELECT MAX(CAST(substr(uid, ?) AS INTEGER)) FROM outcomes WHERE substr(uid, 1, ?) = ?;"));
    query.addBindValue(prefix.size() + 1);
    query.addBindValue(prefix.size());
    query.addBindValue(prefix);
    if (dbRef->exec(query, name) && dbRef->next(query, name, true))
        UidGenerator::instance().seedAbove(query.value(0).toLongLong());
}
