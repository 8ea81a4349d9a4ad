/*
 * Turns queued events into rows of `events_queue` and back, and records how an upload ended. A new
 * event takes its uid from UidGenerator when none is given. fromRow() reads a row by column name
 * and parses its `json` through documentOfText(), which only accepts a JSON object.
 * upload_complete() marks a row uploaded and falls back to upload_error() when that write fails,
 * so the failure is still recorded on the row.
 */
#include "Event.h"

#include "Log.h"
#include "Masking.h"
#include "ThreadDb.h"
#include "UidGenerator.h"

#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

Event::Event(const QString& eventUid, const QString& objectUid, const QString& session, const QString& clientId,
             int eventType, const QJsonDocument& json)
    : m_eventUid(eventUid.isEmpty() ? UidGenerator::instance().next() : eventUid), m_objectUid(objectUid),
      m_session(session), m_clientId(clientId), m_eventType(eventType), m_json(json)
{
}

QByteArray Event::jsonText() const
{
    // addOne binds exactly these bytes and lists the event by parsing the same bytes back, so its
    // waiting list matches a later read of the table.
    return m_json.toJson(QJsonDocument::Indented);
}

QString Event::description() const
{
    // The first arg() fills %1 to %3 in one pass, so a `%` inside the uid, session or client id is
    // never taken as a placeholder by the later arg() calls.
    return QStringLiteral("event %1:\n\t session = %2\n\t client_id = %3\n\t event_type = %4\n\t event_time = %5\n\n")
        .arg(m_eventUid, Masking::secret(m_session), m_clientId)
        .arg(m_eventType)
        .arg(0);
}

QString Event::typeName(int eventType)
{
    switch (eventType) {
    case SHIFT_OPEN:
        return QStringLiteral("SHIFT_OPEN");
    case SHIFT_CLOSE:
        return QStringLiteral("SHIFT_CLOSE");
    case OUTCOME:
        return QStringLiteral("OUTCOME");
    case OUTCOME_PAY:
        return QStringLiteral("OUTCOME_PAY");
    case OUTCOME_COMMENT:
        return QStringLiteral("OUTCOME_COMMENT");
    case RETURN_NULL:
        return QStringLiteral("RETURN_NULL");
    case RETURN:
        return QStringLiteral("RETURN");
    case COST:
        return QStringLiteral("COST");
    case CLIENT_CREATE:
        return QStringLiteral("CLIENT_CREATE");
    default:
        // A null string, which the upload pass takes as an unknown type and passes over.
        return QString();
    }
}

Event Event::fromRow(const QSqlQuery& row, QString* jsonError)
{
    const QSqlRecord record = row.record();
    Event event;
    // Columns are found by name, so the column order of "SELECT *" does not matter.
    event.m_eventUid = row.value(record.indexOf(QStringLiteral("event_uid"))).toString();
    event.m_objectUid = row.value(record.indexOf(QStringLiteral("object_uid"))).toString();
    event.m_session = row.value(record.indexOf(QStringLiteral("session"))).toString();
    event.m_clientId = row.value(record.indexOf(QStringLiteral("client_id"))).toString();
    event.m_eventType = row.value(record.indexOf(QStringLiteral("event_type"))).toInt();
    // jsonError is written only when parsing fails, so a caller must start with an empty string to
    // tell whether it failed.
    event.m_json = documentOfText(row.value(record.indexOf(QStringLiteral("json"))).toByteArray(), jsonError);
    return event;
}

QJsonDocument Event::documentOfText(const QByteArray& text, QString* jsonError)
{
    // A NULL or whitespace-only column counts as no document and leaves jsonError untouched.
    if (text.trimmed().isEmpty())
        return QJsonDocument();
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (jsonError)
            *jsonError = parseError.errorString() + QStringLiteral(" (offset ") + QString::number(parseError.offset) +
                         QLatin1Char(')');
        return QJsonDocument();
    }
    // A valid JSON array or scalar is rejected as well, since every reader uses .object().
    if (!json.isObject()) {
        if (jsonError)
            *jsonError = QStringLiteral("not an object");
        return QJsonDocument();
    }
    return json;
}

bool Event::upload_complete(ThreadDb* db, const QString& eventUid)
{
    const QString name = QStringLiteral("Event::upload_complete");
    QSqlQuery query = db->query(name);
    query.prepare(QStringLiteral("UPDATE 'events_queue' SET uploaded = 1 WHERE event_uid = :event_uid;"));
    query.bindValue(QStringLiteral(":event_uid"), eventUid);
    // On failure the row keeps uploaded = 0 and receives an error text instead, and false tells
    // the pass not to forget the event.
    if (db->exec(query, name))
        return true;
    tWarning() << "Произошла ошибка при записи информации об успешной выгрузке события " << eventUid
               << " Error: " << query.lastError().text();
    upload_error(db, eventUid,
                 QStringLiteral("Event::upload_complete: Ошибка сохранения события после успешной выгрузки"));
    return false;
}

bool Event::upload_error(ThreadDb* db, const QString& eventUid, const QString& text)
{
    const QString name = QStringLiteral("Event::upload_error");
    QSqlQuery query = db->query(name);
    query.prepare(QStringLiteral("UPDATE 'events_queue' SET error = :error_text WHERE event_uid = :event_uid;"));
    query.bindValue(QStringLiteral(":error_text"), text);
    query.bindValue(QStringLiteral(":event_uid"), eventUid);
    // Succeeds even when no row has this uid, because the UPDATE itself ran.
    if (db->exec(query, name))
        return true;
    tWarning() << "Ошибка записи информации об ошибке выгрузки события " << eventUid
               << " Error: " << query.lastError().text();
    return false;
}
