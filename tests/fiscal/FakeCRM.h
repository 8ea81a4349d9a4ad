/*
 * Declares the test double for AbstractCRM used by the fiscal tests. Its public fields fall into
 * two groups: presets the test writes before a request (connection state, tax systems, results,
 * pause length) and records of what the handler passed in. Every override appends its name to
 * calls. The query overrides answer with a preset or fixed value through record, while the
 * printing ones are defined in FakeCRM.cpp and store their arguments. printingCalls later
 * separates the two kinds of call by name.
 */
#pragma once

#include "AbstractCRM.h"

#include <QStringList>

// A register that records every call and answers what the test set up. Its
// receipts may take a while (pauses that keep the event loop running), so tests
// can send other requests while one is being printed.
class FakeCRM final : public AbstractCRM
{
    Q_OBJECT

public:
    explicit FakeCRM(QObject* parent = nullptr) : AbstractCRM(parent) {}

    // Set up by the test.
    bool connected = true;
    // Also set by openShift, depending on openShiftCode.
    bool dayOpened = false;
    // Returned by registeredTaxSystems; empty unless the test fills it.
    QList<int> taxSystems;
    UnsentDocuments unsent;
    QVariantMap additional;
    // Milliseconds that sale and refund wait after emitting receiptStarted.
    int receiptPauseMs = 0;
    // openShift returns this code and opens the day only when it is 0.
    int openShiftCode = 0;
    // Sales succeed with code 0 unless a test changes this; refundResult and checkResult start
    // default-constructed.
    CrmResult saleResult = CrmResult(0, QStringLiteral("Продажа проведена успешно"), QString());
    CrmResult refundResult;
    CrmResult checkResult;
    // The EGAIS slip's result and the error code it hands back (0: left untouched).
    CrmResult slipResult;
    int slipErrorCode = 0;

    // What the register was handed.
    QStringList calls;
    // One entry per sale call, in order; tests compare its size to learn whether a receipt was
    // printed.
    QList<ReceiptDocument> sales;
    QList<ReceiptDocument> refunds;
    QList<QPair<int, QString>> cashOperations;
    QList<CorrectionData> corrections;
    NonFiscalItems nonFiscalItems;
    QList<ClicheLine> header;
    QList<ClicheLine> trailer;
    PaycardSlip slip;
    // The three egaisSlip arguments from the most recent call.
    QStringList slipLines;
    QString slipUrl;
    QString slipSign;
    MarkingCodeRequest checked;

    // Calls that print or change something (everything but queries).
    QStringList printingCalls() const;

signals:
    // A sale or refund has begun; its pause follows.
    void receiptStarted();

public slots:
    bool init() override { return record("init", true); }
    void close() override { calls << QStringLiteral("close"); }
    bool isConnected() override { return record("isConnected", connected); }
    QString driverName() override { return record("driverName", QStringLiteral("FakeCRM")); }
    bool is54Fz() override { return record("is54Fz", true); }
    UnsentDocuments unsentDocuments() override { return record("unsentDocuments", unsent); }
    bool itemPostPreLine() override { return record("itemPostPreLine", true); }
    // Fixed printer geometry: 4 header lines, 5 trailer lines and 42 characters per line.
    int headerLineCount() override { return record("headerLineCount", 4); }
    int trailerLineCount() override { return record("trailerLineCount", 5); }
    int lineLength() override { return record("lineLength", 42); }
    int messageMaxLength() override { return record("messageMaxLength", 128); }
    int itemMaxLength() override { return record("itemMaxLength", 64); }
    int quantityDecimalPlaces() override { return record("quantityDecimalPlaces", 3); }
    QVariantMap additionalInfo() override { return record("additionalInfo", additional); }
    QJsonObject ccmInfo() override
    {
        // Reports a fixed cash drawer sum of 12345.
        return record("ccmInfo", QJsonObject{{QStringLiteral("cash_drawer_sum"), 12345}});
    }
    CrmResult setOptions(QList<ClicheLine> headerLines, QList<ClicheLine> trailerLines) override;
    CrmResult setCrmOptions() override { return record("setCrmOptions", CrmResult()); }
    bool isDayOpened() override { return record("isDayOpened", dayOpened); }
    bool shiftExceed24h() override { return record("shiftExceed24h", false); }
    int openShift(QString cashier) override;
    CrmResult nonFiscal(NonFiscalItems items) override;
    CrmResult zReport(QString cashier) override { return record("zReport:" + cashier, CrmResult()); }
    CrmResult xReport(QString cashier) override { return record("xReport:" + cashier, CrmResult()); }
    CrmResult sale(ReceiptDocument document) override;
    CrmResult purchase(ReceiptDocument document) override;
    CrmResult refund(ReceiptDocument document) override;
    CrmResult cashIn(int amount, QString cashier) override;
    CrmResult cashOut(int amount, QString cashier) override;
    CrmResult egaisSlip(QStringList lines, QString url, QString sign, int& errorCode) override;
    CrmResult paycardSlip(PaycardSlip paycard) override;
    CrmResult correction(CorrectionData data) override;
    CrmResult checkMarkingCode(MarkingCodeRequest request) override;
    QList<int> registeredTaxSystems() override { return record("registeredTaxSystems", taxSystems); }
    QString fdfVersion() override { return record("fdfVersion", QStringLiteral("1.2")); }
    QString lastDocNum() override { return record("lastDocNum", QString()); }
    QString lastFpd() override { return record("lastFpd", QString()); }
    quint8 validateMarkingCode(MarkingCodeRequest request, bool accept, bool online) override;

private:
    // Logs call and hands back value unchanged, so each override can log and answer in one
    // expression; T is deduced from value, which is why constants are cast or wrapped (quint8(0),
    // QStringLiteral) to match the declared return type.
    template <typename T> T record(const QString& call, const T& value)
    {
        calls << call;
        return value;
    }
};
