/*
 * FakeCRM's methods that do more than answer: each one stores its arguments in the public fields
 * the test reads and appends its name to calls, mostly through record. sale and refund append
 * directly, emit receiptStarted, then pause for receiptPauseMs before returning the preset result;
 * this lets a test send another request while a receipt is in progress. printingCalls filters the
 * log down to the calls that are not status queries.
 */
#include "FakeCRM.h"

#include "TimedWait.h"

QStringList FakeCRM::printingCalls() const
{
    // Names of the query calls; any other logged name counts as printing, including close and
    // names with a cashier suffix such as xReport: or openShift:.
    static const QStringList queries = {
        QStringLiteral("init"),
        QStringLiteral("isConnected"),
        QStringLiteral("driverName"),
        QStringLiteral("is54Fz"),
        QStringLiteral("unsentDocuments"),
        QStringLiteral("itemPostPreLine"),
        QStringLiteral("headerLineCount"),
        QStringLiteral("trailerLineCount"),
        QStringLiteral("lineLength"),
        QStringLiteral("messageMaxLength"),
        QStringLiteral("itemMaxLength"),
        QStringLiteral("quantityDecimalPlaces"),
        QStringLiteral("additionalInfo"),
        QStringLiteral("ccmInfo"),
        QStringLiteral("isDayOpened"),
        QStringLiteral("shiftExceed24h"),
        QStringLiteral("registeredTaxSystems"),
        QStringLiteral("fdfVersion"),
        QStringLiteral("lastDocNum"),
        QStringLiteral("lastFpd"),
    };
    QStringList printing;
    for (const QString& call : calls) {
        if (!queries.contains(call))
            printing << call;
    }
    return printing;
}

CrmResult FakeCRM::setOptions(QList<ClicheLine> headerLines, QList<ClicheLine> trailerLines)
{
    header = headerLines;
    trailer = trailerLines;
    return record("setOptions", CrmResult());
}

int FakeCRM::openShift(QString cashier)
{
    // The day counts as open only when the preset code is 0, and that same code is returned to the
    // caller.
    dayOpened = openShiftCode == 0;
    return record("openShift:" + cashier, openShiftCode);
}

CrmResult FakeCRM::nonFiscal(NonFiscalItems items)
{
    nonFiscalItems = items;
    return record("nonFiscal", CrmResult(CrmResult::NonFiscalPrinted, QStringLiteral("Печать нефискального документа."),
                                         QStringLiteral("OK")));
}

CrmResult FakeCRM::sale(ReceiptDocument document)
{
    // The call is logged before the pause, so a request handled during the pause already sees sale
    // in calls.
    calls << QStringLiteral("sale");
    sales << document;
    emit receiptStarted();
    TimedWait::pause(receiptPauseMs);
    return saleResult;
}

CrmResult FakeCRM::purchase(ReceiptDocument document)
{
    Q_UNUSED(document)
    return record("purchase", CrmResult());
}

CrmResult FakeCRM::refund(ReceiptDocument document)
{
    calls << QStringLiteral("refund");
    refunds << document;
    emit receiptStarted();
    TimedWait::pause(receiptPauseMs);
    return refundResult;
}

CrmResult FakeCRM::cashIn(int amount, QString cashier)
{
    cashOperations << qMakePair(amount, cashier);
    return record("cashIn", CrmResult());
}

CrmResult FakeCRM::cashOut(int amount, QString cashier)
{
    // Cash-out is stored negated so one list holds both directions: cashOut(500, ...) records
    // -500.
    cashOperations << qMakePair(-amount, cashier);
    return record("cashOut", CrmResult());
}

CrmResult FakeCRM::egaisSlip(QStringList lines, QString url, QString sign, int& errorCode)
{
    // With slipErrorCode 150, errorCode becomes 150; with 0 the caller's value is kept, whatever
    // it was.
    if (slipErrorCode != 0)
        errorCode = slipErrorCode;
    slipLines = lines;
    slipUrl = url;
    slipSign = sign;
    return record("egaisSlip", slipResult);
}

CrmResult FakeCRM::paycardSlip(PaycardSlip paycard)
{
    slip = paycard;
    return record("paycardSlip", CrmResult());
}

CrmResult FakeCRM::correction(CorrectionData data)
{
    corrections << data;
    return record("correction", CrmResult());
}

CrmResult FakeCRM::checkMarkingCode(MarkingCodeRequest request)
{
    checked = request;
    return record("checkMarkingCode", checkResult);
}

// Always answers 0 and only logs the call, whatever the arguments.
quint8 FakeCRM::validateMarkingCode(MarkingCodeRequest request, bool accept, bool online)
{
    Q_UNUSED(request)
    Q_UNUSED(accept)
    Q_UNUSED(online)
    return record("validateMarkingCode", quint8(0));
}
