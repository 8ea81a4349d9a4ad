/*
 * A driver that logs each request and pauses for fixed times instead of talking to a device. Its
 * only state is m_shiftClosed. openShift and the receipt, cash and correction calls clear that
 * flag, and isDayOpened reports its inverse. Sale, purchase and refund succeed unless the
 * document's type is neither cash nor card. Marking checks are either reported as unsupported or
 * answered with a fixed status.
 */
#include "TestCRM.h"

#include "Log.h"
#include "TimedWait.h"

TestCRM::TestCRM(QObject* parent) : AbstractCRM(parent) {}

bool TestCRM::init()
{
    tInfo() << "Используется драйвер-заглушка ККМ";
    return true;
}

void TestCRM::close()
{
    tDebug() << "TestCRM: close()";
}

bool TestCRM::isConnected()
{
    tDebug() << "TestCRM: isConnected()";
    return true;
}

QString TestCRM::driverName()
{
    tDebug() << "TestCRM: driverName()";
    return QStringLiteral("TestCRM");
}

QVariantMap TestCRM::additionalInfo()
{
    // The map is always empty, so callers get no register details after the wait.
    TimedWait::pause(AdditionalInfoPauseMs);
    return {};
}

// Lines are only logged. No range check like RegisterCommon::clicheRefusal is made here, so any
// line number passes.
CrmResult TestCRM::setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer)
{
    tDebug() << "TestCRM: setOptions()";
    for (const ClicheLine& line : qAsConst(header))
        tDebug() << "Header: " << line.line << " " << line.text << " " << line.width;
    for (const ClicheLine& line : qAsConst(trailer))
        tDebug() << "Trailer: " << line.line << " " << line.text << " " << line.width;
    TimedWait::pause(SetOptionsPauseMs);
    return {};
}

bool TestCRM::isDayOpened()
{
    tDebug() << "TestCRM: isDayOpened()";
    TimedWait::pause(ShiftQueryPauseMs);
    // The day reads as closed only while m_shiftClosed is true. The calls here only ever clear the
    // flag.
    return !m_shiftClosed;
}

bool TestCRM::shiftExceed24h()
{
    tDebug() << "TestCRM: shiftExceed24h()";
    TimedWait::pause(ShiftQueryPauseMs);
    return false;
}

int TestCRM::openShift(QString cashier)
{
    Q_UNUSED(cashier)
    tDebug() << "TestCRM: openShift()";
    TimedWait::pause(ShiftQueryPauseMs);
    m_shiftClosed = false;
    return 0;
}

CrmResult TestCRM::nonFiscal(NonFiscalItems items)
{
    // The items are ignored, and the result always reports a printed non-fiscal document.
    Q_UNUSED(items)
    return CrmResult(CrmResult::NonFiscalPrinted, QStringLiteral("Печать нефискального документа."),
                     QStringLiteral("OK"));
}

CrmResult TestCRM::zReport(QString cashier)
{
    Q_UNUSED(cashier)
    tDebug() << "TestCRM: zReport()";
    TimedWait::pause(ReportPauseMs);
    return {};
}

CrmResult TestCRM::xReport(QString cashier)
{
    Q_UNUSED(cashier)
    tDebug() << "TestCRM: xReport()";
    TimedWait::pause(ReportPauseMs);
    return {};
}

// Both modes log each position's lines, name, quantity, VAT, price and unit; unitPrice is in
// kopecks, so 1999 logs as 19.99. Full adds a blank line and, for positions with a tag 1162, the
// marking details with the tag in hex.
void TestCRM::logItems(const ReceiptDocument& document, ItemLog detail) const
{
    for (int i = 0; i < document.items.size(); ++i) {
        const ReceiptItem& item = document.items.at(i);
        tDebug() << "Печать торговой позиции " << i;
        tDebug() << item.preLine;
        tDebug() << item.description << " " << item.quantity << " " << item.vatInfo << " " << item.unitPrice / 100.0
                 << " " << item.unitName;
        tDebug() << item.postLine;
        if (detail == ItemLog::Brief)
            continue;
        tDebug() << " ";
        if (!item.tag1162.isEmpty()) {
            tDebug() << "Маркированный товар: " << item.description << "; QRCode: " << item.qrCode
                     << "; Mark type: " << item.markType << "; Group: " << item.markGroup << ", GTIN: " << item.markGtin
                     << ", Serial: " << item.markSerial << ", MRP: " << item.markMrp
                     << "; TAG1162: " << QString::fromLatin1(item.tag1162.toHex());
        }
    }
}

// Only cash and card are known. Any other type returns false, and the caller refuses the receipt.
bool TestCRM::logPaymentMethod(int type)
{
    if (type == ReceiptPayment::Cash) {
        tDebug() << "Способ оплаты: наличные.";
        return true;
    }
    if (type == ReceiptPayment::Card) {
        tDebug() << "Способ оплаты: карта.";
        return true;
    }
    return false;
}

void TestCRM::logTotal(const ReceiptDocument& document)
{
    // payment is in kopecks and is logged in roubles. The closing messages follow, one per line.
    tDebug() << "Итог: " << document.payment / 100.0;
    for (const QString& message : document.messages)
        tDebug() << message;
}

// The placeholder texts never leave this function. The unknown-payment branch overwrites error,
// message and description, and success builds a new result.
CrmResult TestCRM::printReceipt(const ReceiptDocument& document, ItemLog detail, const QString& successMessage)
{
    CrmResult result(-1, QStringLiteral("Значение поля 'message' по умолчанию"),
                     QStringLiteral("Значение поля 'description' по умолчанию"));
    logItems(document, detail);
    if (!logPaymentMethod(document.type)) {
        tWarning() << "Неизвестный способ оплаты " << document.type;
        result.error = UnknownPaymentError;
        // The message carries the error constant and the description carries the rejected type:
        // type 7 gives "Неизвестный способ оплаты 7".
        result.message = QStringLiteral("Неизвестный способ оплаты (%1)").arg(UnknownPaymentError);
        result.description = QStringLiteral("Неизвестный способ оплаты %1").arg(document.type);
        return result;
    }
    logTotal(document);
    // The pause comes only after the payment type is accepted, so a refused receipt returns at
    // once.
    TimedWait::pause(ReceiptPauseMs);
    return CrmResult(CrmResult::Ok, successMessage, QString());
}

CrmResult TestCRM::sale(ReceiptDocument document)
{
    m_shiftClosed = false;
    tDebug() << "TestCRM: sale()";
    // Sales log full item details, while purchases log only the brief lines.
    return printReceipt(document, ItemLog::Full, QStringLiteral("Продажа проведена успешно"));
}

CrmResult TestCRM::purchase(ReceiptDocument document)
{
    m_shiftClosed = false;
    tDebug() << "TestCRM: purchase()";
    return printReceipt(document, ItemLog::Brief, QStringLiteral("Покупка проведена успешно"));
}

CrmResult TestCRM::refund(ReceiptDocument document)
{
    m_shiftClosed = false;
    tDebug() << "TestCRM: refund()";
    logItems(document, ItemLog::Brief);
    // Unlike sale and purchase, a refund with an unknown type is refused with BadRequest and its
    // own texts. On success it returns a default result.
    if (!logPaymentMethod(document.type)) {
        return CrmResult(CrmResult::BadRequest, QStringLiteral("Ошибка печати возврата"),
                         QStringLiteral("Неизвестный способ оплаты: %1").arg(document.type));
    }
    logTotal(document);
    TimedWait::pause(ReceiptPauseMs);
    return {};
}

CrmResult TestCRM::cashIn(int amount, QString cashier)
{
    Q_UNUSED(cashier)
    m_shiftClosed = false;
    tDebug() << "TestCRM: cashIn()";
    tDebug() << "Amount: " << amount;
    TimedWait::pause(CashPauseMs);
    return {};
}

CrmResult TestCRM::cashOut(int amount, QString cashier)
{
    Q_UNUSED(cashier)
    m_shiftClosed = false;
    tDebug() << "TestCRM: cashOut()";
    tDebug() << "Amount: " << amount;
    TimedWait::pause(CashPauseMs);
    return {};
}

// errorCode is left untouched, so the caller's value stays as it was.
CrmResult TestCRM::egaisSlip(QStringList lines, QString url, QString sign, int& errorCode)
{
    Q_UNUSED(errorCode)
    tDebug() << "TestCRM: egaisSlip()";
    tDebug() << "Lines: (" << lines.join(QStringLiteral(", ")) << ")";
    tDebug() << "Url: " << url;
    tDebug() << "Sign: " << sign;
    TimedWait::pause(SlipPauseMs);
    return {};
}

CrmResult TestCRM::paycardSlip(PaycardSlip slip)
{
    CrmResult result;
    result.message = QStringLiteral("Печать слип-чека эквайринга");
    // A slip given as fields rather than lines is only noted in the log. The result carries just
    // the message, the same as for a printed slip.
    if (slip.lines.isEmpty()) {
        tInfo() << "Тут должна быть печать чека, который передан не как набор строк.";
        return result;
    }
    tInfo() << " ";
    tInfo() << "СЛИП-ЧЕК:";
    for (const QString& line : qAsConst(slip.lines))
        tInfo() << line;
    tInfo() << " ";
    return result;
}

CrmResult TestCRM::correction(CorrectionData data)
{
    Q_UNUSED(data)
    m_shiftClosed = false;
    tDebug() << "TestCRM: correction()";
    return {};
}

CrmResult TestCRM::checkMarkingCode(MarkingCodeRequest request)
{
    // Every request is refused as unsupported, whatever it holds.
    Q_UNUSED(request)
    return CrmResult(CrmResult::MarkingCheckUnsupported, QStringLiteral("Проверка КМ не поддерживается!"),
                     QStringLiteral("Проверка КМ не возможна!"));
}

quint8 TestCRM::validateMarkingCode(MarkingCodeRequest request, bool accept, bool online)
{
    // The constant MarkingCheckStatus is returned whatever the request and the accept and online
    // flags.
    Q_UNUSED(request)
    Q_UNUSED(accept)
    Q_UNUSED(online)
    return MarkingCheckStatus;
}
