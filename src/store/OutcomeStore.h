#pragma once

#include "OutcomeRequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>

class QSqlQuery;
class ThreadDb;

// One row of `outcomes` as the handlers use it.
struct OutcomeRow
{
    QString session;
    QString clientId;
    QVariant outcomeId;
    QString uid;
    QJsonObject outcome;
    QJsonArray payments;
    QJsonArray goods;
    QJsonObject commonExtraData;
    QVariant price;
    QVariant payType;
    bool isRetail = false;
    QString docNum;

    static OutcomeRow fromQuery(const QSqlQuery& query);
};

// Sales in the `outcomes` table of the reference database: the save of a sale
// request and the look-ups by sale number or by uid. Every statement runs
// under the database lock with the caller's operation name.
class OutcomeStore final
{
public:
    OutcomeStore(ThreadDb* dbRef, ThreadDb* dbSys, const QString& operation);

    // Writes the sale of a create or update request (INSERT OR REPLACE by uid).
    // A new sale without a document number gets the next one of the counter,
    // which also becomes its sale number (`info.outcomeId`). Returns the uid
    // written, or an empty string with `error` set.
    QString save(OutcomeRequest& info, const QJsonObject& body, const QString& session, QString* error) const;

    // The stored sale, newest uid first; false when there is none (or the query failed).
    bool findByOutcomeId(const QString& clientId, const QString& outcomeId, OutcomeRow* row) const;
    bool findByUid(const QString& clientId, const QString& uid, OutcomeRow* row) const;

    // A JSON value as the front-end sends numbers and texts alike: strings as
    // they are, whole numbers in decimal, other numbers in their shortest form.
    static QString textOf(const QJsonValue& value);
    // A JSON number, or a string holding one, for an INTEGER column; 0 otherwise.
    static QVariant numberOf(const QJsonValue& value);

    // Later uids of this POS start above those of the stored sales (a sale kept
    // back from upload has no event that would tell the generator of it).
    static void seedUidGenerator(ThreadDb* dbRef);

private:
    bool find(const QString& clientId, const QString& column, const QString& key, OutcomeRow* row) const;

    ThreadDb* m_dbRef = nullptr;
    ThreadDb* m_dbSys = nullptr;
    QString m_operation;
};
