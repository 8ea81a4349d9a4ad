#pragma once

#include <QJsonDocument>
#include <QString>

class QSqlQuery;
class ThreadDb;

// One document queued for the backend: a row of `events_queue` in dbQueue.
// An event made with an empty uid gets the next one of UidGenerator.
class Event final
{
public:
    enum Type {
        SHIFT_OPEN = 101,
        SHIFT_CLOSE = 102,
        OUTCOME = 111,
        OUTCOME_PAY = 112,
        OUTCOME_COMMENT = 115,
        RETURN_NULL = 121,
        RETURN = 122,
        COST = 125,
        CLIENT_CREATE = 131,
    };

    Event() = default;
    Event(const QString& eventUid, const QString& objectUid, const QString& session, const QString& clientId,
          int eventType, const QJsonDocument& json);

    QString eventUid() const { return m_eventUid; }
    QString objectUid() const { return m_objectUid; }
    QString session() const { return m_session; }
    QString clientId() const { return m_clientId; }
    int eventType() const { return m_eventType; }
    QJsonDocument json() const { return m_json; }
    void setJson(const QJsonDocument& json) { m_json = json; }

    // The `json` column: the document as indented text.
    QByteArray jsonText() const;
    // "event <uid>:\n\t session = ...": the text of the creation log lines (the session masked).
    QString description() const;

    // "SHIFT_CLOSE" for 102 ...; empty for a number that is no event type.
    static QString typeName(int eventType);

    // An event from a row of "SELECT * FROM 'events_queue'". A `json` text that
    // is not a JSON object leaves the document empty and `jsonError` set.
    static Event fromRow(const QSqlQuery& row, QString* jsonError = nullptr);
    // The document of a `json` text as fromRow() reads it: empty for an empty text
    // or one that is not a JSON object (then with `jsonError` set).
    static QJsonDocument documentOfText(const QByteArray& text, QString* jsonError = nullptr);

    static bool upload_complete(ThreadDb* db, const QString& eventUid);
    static bool upload_error(ThreadDb* db, const QString& eventUid, const QString& text);

private:
    QString m_eventUid;
    QString m_objectUid;
    QString m_session;
    QString m_clientId;
    int m_eventType = 0;
    QJsonDocument m_json;
};
