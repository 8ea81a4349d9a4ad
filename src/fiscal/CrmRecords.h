#pragma once

#include "CrmTypes.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The records a register exchanges with its callers. Money is in kopecks,
// quantities in thousandths (1000 = 1).

// One line of the receipt header or trailer.
struct ClicheLine
{
    int line = 0;
    QString text;
    QString width;
};

struct UnsentDocuments
{
    // -1 when the register could not be asked.
    int count = 0;
    // Null when there is no unsent document.
    QDateTime firstDocDate;
};

struct PaycardSlip
{
    int amount = 0;
    QString authCode;
    QString rrn;
    QString terminal;
    QString pan;
    QString cardHolder;
    QString chequeNumber;
    QStringList additional;
    // When not empty, the slip text to print as it is.
    QStringList lines;
};

struct CorrectionData
{
    static constexpr int Income = 0;
    static constexpr int Expense = 1;

    int type = Income;
    // Tag 1173: 0 on own initiative, 1 by order.
    int initiatedBy = 0;
    int sumCash = 0;
    int sumCashless = 0;
    int sumTax18 = 0;
    int sumTax10 = 0;
    int sumTax118 = 0;
    int sumTax110 = 0;
    int sumTax0 = 0;
    int sumTaxNone = 0;
    QString description; // tag 1177
    QString reasonDoc;   // tag 1179
    QDate reasonDocDate; // tag 1178
    QString operatorPassword;
};

struct ReceiptPayment
{
    static constexpr int Cash = 1;
    static constexpr int Card = 2;
    static constexpr int Prepayment = 3;
    static constexpr int Postpayment = 4;

    int type = 0;
    int summ = 0;
};

struct ReceiptItem
{
    QString preLine;
    QString postLine;
    QString description; // tag 1030
    QString unitName;
    int vatInfo = 0;
    int quantity = 0;
    int unitPrice = 0;
    // -1 (no VAT), 0, 5, 7, 10, 18, 20, 22 or the calculated 105, 107, 110, 118, 120, 122.
    int vat = -1;
    int paymentTypeSign = 0; // tag 1214
    int paymentItemSign = 0; // tag 1212
    QString markType = MarkType::gs1();
    // The raw code as scanned, group separators included.
    QByteArray markingCode;
    QString markGroup;
    QString markGtin;
    QString markSerial;
    QString markMrp;
    // "numerator/denominator" of a package, empty when whole.
    QString fractionalQuantity;
    // The product code of the 1.05 format.
    QByteArray tag1162;
    MeasurementUnit measurementUnit = MeasurementUnit::Unit;
    QString reqId;
    QString reqTimestamp;
    QString inst;
    QString version;
    QStringList qrCodes;
    QString qrCode;
};

struct ReceiptDocument
{
    int payment = 0;
    int prepayment = 0;
    int postpayment = 0;
    int truncDiscount = 0;
    // Payment method of the single-payment form: 1 cash, 2 card.
    int type = 0;
    QList<ReceiptPayment> payments;
    QString header;
    QString trailer;
    QStringList messages;
    QList<ReceiptItem> items;
    bool noPaper = false;
    QString partnerName;
    QString partnerInn;
    QString clientEmail;
    QString clientPhone;
    QString cashierName;
    QString operatorEmail;
    QString operatorName;
    QString operatorInn;
    int taxSystem = TaxSystem::Default;
};

struct MarkingCodeRequest
{
    bool refund = false;
    QString group;
    QByteArray code;
    QString codeText;
    MeasurementUnit measurementUnit = MeasurementUnit::Unit;
    qint64 quantity = 1000;
    bool fractional = false;
    QString fractionalQuantity;
};
