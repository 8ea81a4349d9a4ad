#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The result of every printing operation of a register. error 0 is success
// (the non-fiscal print reports its success as 200); message is the headline,
// description the detail; doc_num is the sale's number, doc_num_ccm and
// doc_fpd the register's document number and fiscal sign.
struct CrmResult
{
    // Codes shared across the system; drivers add their register's own codes.
    static constexpr int Ok = 0;
    static constexpr int NotConfigured = 100;
    static constexpr int NonFiscalPrinted = 200;
    static constexpr int BadRequest = 400;
    static constexpr int GeneralFailure = 500;
    static constexpr int MarkingCheckUnsupported = 2000;

    int error = Ok;
    QString message;
    QString description = QStringLiteral("OK");
    QString docNum;
    QString docNumCcm;
    QString docFpd;
    // A whole reply of its own (status, marking check); replaces the keys above in JSON.
    QJsonDocument rawReply;

    CrmResult() = default;
    CrmResult(int errorCode, const QString& messageText, const QString& descriptionText)
        : error(errorCode), message(messageText), description(descriptionText)
    {
    }

    // The raw reply when there is one, otherwise {"error", "message", "description",
    // "doc_num", "doc_num_ccm", "doc_fpd"}.
    QJsonDocument toJson() const;
    // message + "(" + error + "): " + description
    QString toLogString() const;
};
