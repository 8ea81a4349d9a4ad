/*
 * Drives a Pirit fiscal register through a PiritPrinter wrapper that calls named library functions
 * and implements the HardwareRegister operations: connecting, setup, status and information
 * queries, reports, cash movements, receipts, slips and corrections. Printed documents are opened
 * with libOpenDocument or libOpenDocumentEx, filled with strings, barcodes, positions or payments,
 * and closed with libCloseDocument. On failure the error code and text are read before
 * libCancelDocument is issued. Receipts are built in steps that each return std::nullopt to go on
 * or a Failure to stop. init opens the port, writes the encashment setting, starts the session,
 * and reads the registered tax systems and the format version into m_ffd, which later decides how
 * marking codes and tag 1162 are sent.
 */
#include "PiritCRM.h"

#include "Log.h"
#include "RegisterCommon.h"
#include "Settings.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cmath>

namespace {

// Item VAT rate → the register's tax number.
const QMap<int, int>& vatTaxNumbers()
{
    // Lookups go only through taxNumber, which returns 0 for any rate not listed here. For
    // example, a rate of 10 maps to 1, while 15 is absent and maps to 0, the same number that 18,
    // 20 and 22 get.
    static const QMap<int, int> map = {{-1, 3},  {0, 2},  {5, 6},   {105, 8}, {7, 7},   {107, 9}, {10, 1},
                                       {110, 5}, {18, 0}, {118, 4}, {20, 0},  {120, 4}, {22, 0},  {122, 4}};
    return map;
}

// Document types of libOpenDocument.
constexpr int ServiceDocument = 1;
// These are the first argument of libOpenDocument and libOpenDocumentEx. Sale and refund open
// receipts, the cash values open cash movement documents, and ServiceDocument opens every
// non-fiscal text, EGAIS slip and acquiring slip.
constexpr int SaleDocument = 2;
constexpr int RefundDocument = 3;
constexpr int CashInDocument = 4;
constexpr int CashOutDocument = 5;
// Every fiscal document opened here passes Department as the second argument, while service
// documents pass 0 there.
constexpr int Department = 1;
// Payment type numbers of the register: cash, prepayment (advance) and postpayment (credit).
constexpr int CashPayment = 0;
constexpr int PrepaymentPayment = 13;
constexpr int PostpaymentPayment = 14;
// Status flags: bit 2 shift open, bit 3 shift longer than 24 hours.
constexpr int ShiftOpenFlag = 1 << 2;
constexpr int ShiftOver24hFlag = 1 << 3;
// Information requests.
constexpr int KktCashInfo = 7;
// The Kkt values select the libGetKKTInfo request, the Ect values the libGetInfoFromECT request,
// and LastReceiptData the libGetReceiptData request. KktCashInfo and EctUnsentInfo share 7 but go
// to different functions.
constexpr int KktTotalsInfo = 12;
constexpr int KktRegistrationInfo = 23;
constexpr int EctUnsentInfo = 7;
constexpr int EctFfdInfo = 22;
constexpr int LastReceiptData = 2;
// Every settings table entry this driver writes (libWriteSettingsTable table, index), and
// where its number comes from. A wrong number silently changes a real register's
// configuration, so none is written anywhere else, and each write is logged.
//   30, 0..2   header lines 0..2      the project's reading of the register's tables: TO BE CHECKED
//   31, 0..2   trailer lines 0..2     the project's reading of the register's tables: TO BE CHECKED
//   2, 0       automatic encashment   the project's reading of the register's tables: TO BE CHECKED
constexpr int HeaderTable = 30;
constexpr int TrailerTable = 31;
constexpr int AutoEncashmentTable = 2;
// QR codes: position, width, height and type of libPrintBarCode.
const QVariantList QrLayout = {0, 8, 44, 8};
// The permissive-mode order's date as the register takes it.
const QString PermissiveDocDate = QStringLiteral("21112023");

// Only the three supported format codes map to their own text. Any other code yields the Unknown
// text, which fdfVersion compares against when it sets m_ffd.
QString ffdText(int code)
{
    switch (code) {
    case FDF::Version_1_0_5:
    case FDF::Version_1_1:
    case FDF::Version_1_2:
        return FDF::versionText(FDF::Version(code));
    default:
        return FDF::versionText(FDF::Unknown);
    }
}

// A sum in roubles from the register's answer. One that is no number, or far beyond any
// till's amount, reads as 0: rounding it into 64 bits would overflow.
qint64 kopecksOf(const QByteArray& roubles)
{
    bool ok = false;
    // Parsing "12.34" gives 1234. Parsing "abc" fails and gives 0. Parsing "1e20" gives 1e22,
    // which is at or above 1e15, so it also gives 0.
    const double kopecks = roubles.toDouble(&ok) * 100.0;
    if (!ok || !std::isfinite(kopecks) || std::fabs(kopecks) >= 1e15)
        return 0;
    return qRound64(kopecks);
}

} // namespace

// The printer wrapper takes ownership of the library object. The constructor opens no port; that
// happens in init or in the reconnect inside isConnected.
PiritCRM::PiritCRM(std::unique_ptr<PiritLibApi> library, QObject* parent)
    : HardwareRegister(parent), m_printer(std::move(library))
{
}

PiritCRM::~PiritCRM() = default;

// This is the payment type number sent for every card payment in addTotals. It is stored exactly
// as given.
void PiritCRM::setCodeCard(int code)
{
    m_codeCard = code;
}

// Unlisted rates fall back to tax number 0 instead of failing, so a position with an unexpected
// VAT rate is still sent with a tax number.
int PiritCRM::taxNumber(int vat)
{
    return vatTaxNumbers().value(vat, 0);
}

// Port name and baud rate are read from settings on every call, so a reconnect in isConnected uses
// whatever the settings hold at that moment.
bool PiritCRM::openPort()
{
    const CrmPiritSettings* settings = Settings::instance().crmPirit();
    return m_printer.call(QStringLiteral("openPort"), {settings->portname().toUtf8(), settings->baudrate()});
}

bool PiritCRM::init()
{
    tInfo() << "ККМ Pirit создан";
    // The order matters: the port must be open before the settings write, and the session start
    // comes after it. commandStart's return value is ignored here, so its outcome is judged
    // through lastError instead.
    if (!openPort()) {
        tWarning() << QStringLiteral("Ошибка инициализации Pirit: Невозможно подключиться через %1")
                          .arg(Settings::instance().crmPirit()->portname());
        return false;
    }
    if (setCrmOptions().error != CrmResult::Ok) {
        tWarning() << "Ошибка инициализации Pirit: Невозможно установить настройки ККМ";
        return false;
    }
    m_printer.call(QStringLiteral("commandStart"));
    tDebug() << "cs_result = " << m_printer.lastError();
    if (m_printer.lastError() != 0)
        return false;
    // The list is cleared first so that registeredTaxSystems can retry if this read fails, because
    // that method rereads only when the list is empty.
    m_registeredTaxSystems.clear();
    readTaxSystems();
    QStringList codes;
    for (int code : qAsConst(m_registeredTaxSystems))
        codes << QString::number(code);
    tInfo() << "Зарегестрированные СНО: " << codes.join(QStringLiteral(", "));
    // This call sets m_ffd, which addItem, openReceipt and ccmInfo read. Its returned text is
    // discarded, and init still returns true when the version comes back Unknown.
    fdfVersion();
    return true;
}

void PiritCRM::close()
{
    m_printer.call(QStringLiteral("closePort"));
    tInfo() << "ККМ Pirit закрыт";
}

// A successful status read means the link works. Otherwise one reconnect is tried by reopening the
// port and restarting the session, and it counts only if a status read then succeeds.
bool PiritCRM::isConnected()
{
    if (m_printer.readStatus()) {
        tDebug() << "current flags: " << m_printer.statusFlagsWord();
        return true;
    }
    if (openPort() && m_printer.call(QStringLiteral("commandStart")) && m_printer.readStatus()) {
        tInfo() << "CCM reconnected!";
        return true;
    }
    return false;
}

// Field 1 of the registration answer is read as the tag 1062 bit mask and turned into tax system
// codes by RegisterCommon. On an invalid answer or a nonzero error code, the cached list is left
// untouched and false is returned.
bool PiritCRM::readTaxSystems()
{
    const PiritMData::Answer answer = m_printer.request(QStringLiteral("libGetKKTInfo"), {KktRegistrationInfo});
    if (!answer.valid || answer.errorCode != 0)
        return false;
    tDebug() << "MData bytes: " << answer.fields;
    const uint tag1062 = answer.field(1).toUInt();
    tDebug() << "Тег 1062: " << QString::number(tag1062, 2);
    m_registeredTaxSystems = RegisterCommon::taxSystemsOfTag(tag1062);
    return true;
}

QList<int> PiritCRM::registeredTaxSystems()
{
    if (m_registeredTaxSystems.isEmpty())
        readTaxSystems();
    return m_registeredTaxSystems;
}

// A count of -1 marks a failed query, which keeps it distinct from 0 unsent documents. The date of
// the oldest unsent document is filled only when the count is positive and fields 2 and 3, joined,
// parse as ddMMyyhhmm.
UnsentDocuments PiritCRM::unsentDocuments()
{
    UnsentDocuments unsent;
    const PiritMData::Answer answer = m_printer.request(QStringLiteral("libGetInfoFromECT"), {EctUnsentInfo});
    if (!answer.valid || answer.errorCode != 0) {
        unsent.count = -1;
        return unsent;
    }
    unsent.count = answer.field(1).toInt();
    if (unsent.count > 0) {
        const QDateTime first =
            QDateTime::fromString(QString::fromLatin1(answer.field(2) + answer.field(3)), QStringLiteral("ddMMyyhhmm"));
        // An unparsable date leaves firstDocDate as this method found it; only a valid parse is
        // shifted forward by a century.
        if (first.isValid())
            unsent.firstDocDate = first.addYears(100); // two-digit years are read as 19xx
    }
    return unsent;
}

// Field 1 of the answer holds the current format version and field 2 the maximum supported one.
// Fewer than three fields, an invalid answer or a nonzero error code all set m_ffd to Unknown.
QString PiritCRM::fdfVersion()
{
    tDebug() << "Запрашиваю версию ФФД...";
    const PiritMData::Answer answer = m_printer.request(QStringLiteral("libGetInfoFromECT"), {EctFfdInfo});
    tDebug() << "MData error code: " << answer.errorCode << "; data length: " << answer.fields.size()
             << "; data: " << answer.fields;
    if (!answer.valid || answer.errorCode != 0 || answer.fields.size() < 3) {
        tWarning() << "Неверный формат ответа!";
        m_ffd = FDF::Unknown;
        return FDF::versionText(FDF::Unknown);
    }
    tDebug() << "Запрос выполнен.";
    tDebug() << "Номер запроса: " << answer.field(0);
    tDebug() << "Текущая версия ФФД: " << answer.field(1);
    tDebug() << "Максимальная поддерживаемая версия ФФД: " << answer.field(2);
    const QString text = ffdText(answer.field(1).toInt());
    // m_ffd follows the text: it stays Unknown unless ffdText recognised the code. So after this
    // call it holds Unknown or one of the three supported versions.
    m_ffd = text == FDF::versionText(FDF::Unknown) ? FDF::Unknown : FDF::Version(answer.field(1).toInt());
    return text;
}

// Each call requests the last receipt's data again and returns one field, or an empty array on
// failure. lastDocNum reads field 3 and lastFpd reads field 8, so each issues its own request.
QByteArray PiritCRM::receiptData(int field)
{
    const PiritMData::Answer answer = m_printer.request(QStringLiteral("libGetReceiptData"), {LastReceiptData});
    if (!answer.valid || answer.errorCode != 0)
        return QByteArray();
    tDebug() << "doc_info = " << answer.fields;
    return answer.field(field);
}

QString PiritCRM::lastDocNum()
{
    tDebug() << "lastDocNum()";
    const QString number = m_printer.decode(receiptData(3));
    tDebug() << "doc_info[3] = " << number;
    return number;
}

QString PiritCRM::lastFpd()
{
    tDebug() << "lastFpd()";
    const QString sign = m_printer.decode(receiptData(8));
    tDebug() << "doc_info[8] = " << sign;
    return sign;
}

// Reads the header and trailer lines back from the same settings tables that setOptions writes,
// with one request per line. Keys start at line_1 for table index 0. A line whose answer is
// invalid becomes an empty string.
QVariantMap PiritCRM::additionalInfo()
{
    const auto lines = [this](int table, int count) {
        QVariantMap lines;
        for (int index = 0; index < count; ++index) {
            const PiritMData::Answer answer = m_printer.request(QStringLiteral("libReadSettingsTable"), {table, index});
            lines.insert(QStringLiteral("line_%1").arg(index + 1),
                         answer.valid ? m_printer.decode(answer.field(0)) : QString());
        }
        return lines;
    };
    return QVariantMap{{QStringLiteral("header"), lines(HeaderTable, headerLineCount())},
                       {QStringLiteral("trailer"), lines(TrailerTable, trailerLineCount())}};
}

// The drawer sum is field 1 of the cash request, converted to kopecks. The four cumulative totals
// are fields 1 to 4 of the totals request, in the order of keys, and an invalid answer contributes
// zeros. "sum" repeats the drawer in roubles, so 123456 kopecks gives 1234.56. fdf_version reports
// m_ffd as last read and is not queried again.
QJsonObject PiritCRM::ccmInfo()
{
    const PiritMData::Answer cash = m_printer.request(QStringLiteral("libGetKKTInfo"), {KktCashInfo});
    const qint64 drawer = cash.valid ? kopecksOf(cash.field(1)) : 0;
    const PiritMData::Answer totals = m_printer.request(QStringLiteral("libGetKKTInfo"), {KktTotalsInfo});
    QJsonObject cumulative;
    const QStringList keys = {"outcome", "outcome_return", "income", "income_return"};
    for (int i = 0; i < keys.size(); ++i)
        cumulative.insert(keys.at(i), totals.valid ? kopecksOf(totals.field(i + 1)) : 0);
    return QJsonObject{{QStringLiteral("cumulative_sum_info"), cumulative},
                       {QStringLiteral("cash_drawer_sum"), drawer},
                       {QStringLiteral("sum"), double(drawer) / 100.0},
                       {QStringLiteral("cashier_name"), Settings::instance().crm()->operatorName()},
                       {QStringLiteral("fdf_version"), FDF::versionText(m_ffd)}};
}

// clicheRefusal is checked against the register's line counts before anything is written. Each
// ClicheLine's line number is its table index. Header lines are written first, and the trailer is
// written only if every header line succeeded. Writing stops at the first failed line, and lines
// already written stay on the register.
CrmResult PiritCRM::setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка клише ККТ"), QStringLiteral("OK"));
    if (const auto refusal =
            RegisterCommon::clicheRefusal(result.message, header, headerLineCount(), trailer, trailerLineCount()))
        return *refusal;
    const auto write = [this, &result](const QList<ClicheLine>& lines, int table) {
        for (const ClicheLine& line : lines) {
            if (!writeSetting(table, line.line, line.text)) {
                result.error = m_printer.lastError();
                result.description = QStringLiteral("Ошибка установки клише (%1): %2")
                                         .arg(m_printer.lastError())
                                         .arg(m_printer.errorText(true));
                return false;
            }
        }
        return true;
    };
    if (write(header, HeaderTable))
        write(trailer, TrailerTable);
    return result;
}

// Writes the automatic encashment flag from settings as 1 or 0. A failure is logged and returned
// in the result, and init treats any non-Ok result as fatal.
CrmResult PiritCRM::setCrmOptions()
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка общих настроек ККТ"), QStringLiteral("OK"));
    const bool autoEncashment = Settings::instance().crm()->autoEncashment();
    if (!writeSetting(AutoEncashmentTable, 0, autoEncashment ? 1 : 0)) {
        result.error = m_printer.lastError();
        result.description = QStringLiteral("Ошибка установки настройки автоинкассации (%1): %2")
                                 .arg(m_printer.lastError())
                                 .arg(m_printer.errorText(true));
        tWarning() << result.description;
    }
    return result;
}

// The log line is written before the call, so it appears even when the write fails.
bool PiritCRM::writeSetting(int table, int index, const QVariant& value)
{
    tInfo() << "Запись настройки ККТ " << table << "." << index << ": " << value.toString();
    return m_printer.call(QStringLiteral("libWriteSettingsTable"), {table, index, value});
}

// Each call reads a fresh status. A failed read yields false, so a lost connection looks the same
// as a closed shift.
bool PiritCRM::isDayOpened()
{
    return m_printer.readStatus() && (m_printer.statusFlagsWord() & ShiftOpenFlag);
}

bool PiritCRM::shiftExceed24h()
{
    return m_printer.readStatus() && (m_printer.statusFlagsWord() & ShiftOver24hFlag);
}

// Any buyer address left from an earlier document is cleared first, and the result of that clear
// is ignored. The method returns 0 on success or the library's error code on failure.
int PiritCRM::openShift(QString cashier)
{
    m_printer.call(QStringLiteral("libCleanBuyerAddress"));
    if (!m_printer.call(QStringLiteral("libOpenShift"), {cashier})) {
        tWarning() << "Ошибка при открытии смены: " << m_printer.lastError() << " " << m_printer.errorText(true);
        return m_printer.lastError();
    }
    return 0;
}

// The error code and text are captured before readStatus, so the logged pair is the one from the
// failed call. The fatal status and status flags then come from that fresh status read. The
// headline ends with an open parenthesis that the logged code completes.
void PiritCRM::logOpenFailure(const QString& headline)
{
    const int code = m_printer.lastError();
    const QString text = m_printer.errorText(true);
    m_printer.readStatus();
    tWarning() << headline << code << "): " << text;
    tWarning() << "Фатальная ошибка (" << m_printer.fatalStatus()
               << "): " << PiritPrinter::fatalText(m_printer.fatalStatus());
    tWarning() << "Флаги состояния (" << m_printer.statusFlagsWord()
               << "): " << PiritPrinter::statusFlagsText(m_printer.statusFlagsWord());
}

// The result starts as GeneralFailure and becomes NonFiscalPrinted only after the document closes.
// Text items print each of their lines, Barcode items print a QR code, and items of any other type
// are skipped.
CrmResult PiritCRM::nonFiscal(NonFiscalItems items)
{
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Печать нефискального документа."),
                     QStringLiteral("Запрос не обработан корректно"));
    // The document is a service document with department 0 and a single space as the operator
    // name. If the open fails, the method returns at once without libCancelDocument, since no
    // document was opened.
    if (!m_printer.call(QStringLiteral("libOpenDocument"), {ServiceDocument, 0, QStringLiteral(" "), 0})) {
        result.error = m_printer.lastError();
        result.description = QStringLiteral("Ошибка печати: ") + m_printer.errorText(true);
        return result;
    }
    // A line or code the register did not print ends the document with its code and text.
    const auto failed = [this, &result](const QString& prefix) {
        result.error = m_printer.lastError();
        result.description = prefix + m_printer.errorText(true);
        tWarning() << result.toLogString();
        m_printer.call(QStringLiteral("libCancelDocument"));
        return result;
    };
    for (const auto& item : qAsConst(items)) {
        if (item->type == Crm::Text) {
            for (const QString& line : static_cast<const Text&>(*item).lines) {
                if (!m_printer.call(QStringLiteral("libPrintString"), {line, 0}))
                    return failed(QStringLiteral("Ошибка печати: "));
            }
        } else if (item->type == Crm::Barcode) {
            // QrLayout supplies the position, width, height and type, and the barcode data is
            // appended as the fifth argument.
            if (!m_printer.call(QStringLiteral("libPrintBarCode"),
                                QrLayout + QVariantList{static_cast<const Barcode&>(*item).data}))
                return failed(QStringLiteral("Ошибка печати QR-кода! "));
        }
    }
    if (!m_printer.call(QStringLiteral("libCloseDocument"), {0}))
        return failed(QStringLiteral("Ошибка печати: "));
    result.error = CrmResult::NonFiscalPrinted;
    result.description = QStringLiteral("OK");
    return result;
}

// z selects both the library call and the messages. Only a Z report reads back the document number
// and fiscal sign, and both come from the last-receipt data, which is then the report just
// printed.
CrmResult PiritCRM::report(bool z, const QString& cashier)
{
    CrmResult result(CrmResult::Ok, z ? QStringLiteral("Печать Z-отчета") : QStringLiteral("Печать X-отчета"),
                     QStringLiteral("OK"));
    if (!m_printer.call(z ? QStringLiteral("libPrintZReport") : QStringLiteral("libPrintXReport"), {cashier})) {
        result.error = m_printer.lastError();
        result.description =
            (z ? QStringLiteral("Ошибка печати Z-отчета (%1): %2") : QStringLiteral("Ошибка печати X-отчета (%1): %2"))
                .arg(m_printer.lastError())
                .arg(m_printer.errorText(true));
        return result;
    }
    if (z) {
        result.docNumCcm = lastDocNum();
        result.docFpd = lastFpd();
    }
    return result;
}

CrmResult PiritCRM::zReport(QString cashier)
{
    return report(true, cashier);
}

CrmResult PiritCRM::xReport(QString cashier)
{
    return report(false, cashier);
}

CrmResult PiritCRM::cashIn(int amount, QString cashier)
{
    // The cashier argument is not used. cashMove opens the document under the operator name from
    // settings instead.
    Q_UNUSED(cashier)
    return cashMove(amount, true);
}

CrmResult PiritCRM::cashOut(int amount, QString cashier)
{
    Q_UNUSED(cashier)
    return cashMove(amount, false);
}

// The amount is widened to qint64 and passed unchanged. The document is opened, the cash is moved,
// and the document is closed, in that order. Any failure records the error, cancels the document
// and returns. The failed lambda reads lastError before libCancelDocument, so the reported code
// belongs to the failed step.
CrmResult PiritCRM::cashMove(int amount, bool income)
{
    CrmResult result(CrmResult::Ok,
                     income ? QStringLiteral("Печать чека внесения") : QStringLiteral("Печать чека изъятия"),
                     QStringLiteral("OK"));
    const auto failed = [this, &result](const QString& pattern) {
        result.error = m_printer.lastError();
        result.description = pattern.arg(m_printer.lastError()).arg(m_printer.errorText(true));
        m_printer.call(QStringLiteral("libCancelDocument"));
        return result;
    };
    const QString cashier = Settings::instance().crm()->operatorName();
    if (!m_printer.call(QStringLiteral("libOpenDocument"),
                        {income ? CashInDocument : CashOutDocument, Department, cashier, 0})) {
        logOpenFailure(QStringLiteral("Ошибка открытия документа("));
        return failed(QStringLiteral("Ошибка открытия документа (%1): %2"));
    }
    if (!m_printer.call(QStringLiteral("libCashInOut"), {qint64(amount)})) {
        if (income)
            logOpenFailure(QStringLiteral("Ошибка проведения внесения("));
        return failed(income ? QStringLiteral("Ошибка внесения (%1): %2") : QStringLiteral("Ошибка изъятия (%1): %2"));
    }
    if (!m_printer.call(QStringLiteral("libCloseDocument"), {0}))
        return failed(QStringLiteral("Ошибка закрытия документа (%1): %2"));
    return result;
}

CrmResult PiritCRM::sale(ReceiptDocument document)
{
    return printReceipt(document, false);
}

CrmResult PiritCRM::refund(ReceiptDocument document)
{
    return printReceipt(document, true);
}

// Always answers BadRequest without contacting the register.
CrmResult PiritCRM::purchase(ReceiptDocument)
{
    return CrmResult(CrmResult::BadRequest, QStringLiteral("Печать чека продажи"), QStringLiteral("Не реализовано"));
}

// The pattern's %1 receives the step number, %2 the library code and %3 the error text. For
// example, with a library code of 5, "%1 Ошибка закрытия документа (%2): %3" becomes the step
// number followed by the message, with (5) and the text.
HardwareRegister::Failure PiritCRM::stepFailed(int step, const QString& pattern)
{
    // "<step> <text> (<library code>): <error text>", read before the document is cancelled.
    const int code = m_printer.lastError();
    const QString text = m_printer.errorText(true);
    return Failure{step, pattern.arg(step).arg(code).arg(text)};
}

// Empty text is skipped without any call. A print failure is only logged, so optional lines never
// stop a receipt.
void PiritCRM::printReceiptLine(const QString& text, const char* what)
{
    if (!text.isEmpty() && !m_printer.call(QStringLiteral("libPrintString"), {text, 0}))
        tWarning() << what << m_printer.errorText();
}

// A buyer address left from a previous document is cleared first, and a nonzero error after that
// clear is only logged. When taxSystemTag yields a tag, the extended open passes it as the fifth
// argument; otherwise the four-argument open is used.
HardwareRegister::Step PiritCRM::openReceipt(const ReceiptDocument& document, bool refund)
{
    tDebug() << "FDF version: " << FDF::versionText(m_ffd);
    m_printer.call(QStringLiteral("libCleanBuyerAddress"));
    if (m_printer.lastError() != 0) {
        tWarning() << "Ненулевой статус ошибок перед открытием чека";
        tWarning() << "_errorCode = " << m_printer.lastError();
    }
    const int type = refund ? RefundDocument : SaleDocument;
    const std::optional<int> taxSystem = RegisterCommon::taxSystemTag(document.taxSystem);
    const bool opened =
        taxSystem ? m_printer.call(QStringLiteral("libOpenDocumentEx"),
                                   {type, Department, document.cashierName, 0, *taxSystem})
                  : m_printer.call(QStringLiteral("libOpenDocument"), {type, Department, document.cashierName, 0});
    if (!opened) {
        logOpenFailure(QStringLiteral("Ошибка открытия документа("));
        return stepFailed(OpenDocumentError, QStringLiteral("%1 Ошибка открытия документа (%2): %3"));
    }
    return std::nullopt;
}

HardwareRegister::Step PiritCRM::printHeader(const ReceiptDocument& document)
{
    printReceiptLine(document.header, "Print header string error ");
    return std::nullopt;
}

HardwareRegister::Step PiritCRM::addItem(const ReceiptItem& item, bool refund)
{
    // Marking codes and fractional quantities are handled only under format 1.2, and tag 1162 only
    // under format 1.0.5. Both checks read m_ffd, which fdfVersion set.
    const bool ffd12 = m_ffd == FDF::Version_1_2;
    printReceiptLine(item.preLine, "Print preline string error ");
    const bool fractional = ffd12 && !item.fractionalQuantity.isEmpty();

    // The code is validated first, and the validation result is only logged. libConfirmMarkCode is
    // then called whatever the result, and the transformed code is added with the planned status.
    // Only a failed libAddMarkCode stops the item.
    if (ffd12 && !item.markingCode.isEmpty()) {
        const MarkingCodeRequest request = RegisterCommon::markingRequest(item, refund);
        const quint8 status = validateMarkingCode(request, true, true);
        tDebug() << "Validation result: " << QString::number(status, 2);
        m_printer.call(QStringLiteral("libConfirmMarkCode"));
        const QByteArray code = PiritPrinter::transformMarkingCode(item.markingCode);
        if (!m_printer.call(QStringLiteral("libAddMarkCode"),
                            {code, RegisterCommon::plannedStatus(request, fractional), int(item.measurementUnit), 0}))
            return stepFailed(MarkingCodeError, QStringLiteral("%1 Ошибка добавления  кода маркировки (%2): %3"));
    }

    // A non-empty permissive value sends tags 1262 to 1265 as extra requisites before the position
    // is added. The first failed requisite stops the item.
    const QString permissive = RegisterCommon::permissiveValue(item, refund);
    if (!permissive.isEmpty()) {
        const QList<QPair<int, QString>> tags = {{1262, RegisterCommon::PermissiveFoiv},
                                                 {1263, PermissiveDocDate},
                                                 {1264, RegisterCommon::PermissiveDocNumber},
                                                 {1265, permissive}};
        for (const auto& tag : tags) {
            if (!m_printer.call(QStringLiteral("libSetExtraRequisite"), {tag.first, tag.second}))
                return stepFailed(ItemError, QStringLiteral("%1 Ошибка добавления позиции (%2): %3"));
        }
    }

    QString tag1162;
    if (m_ffd == FDF::Version_1_0_5 && !item.tag1162.isEmpty()) {
        // The bytes are sent as lowercase hex, so the bytes 0x1A 0x2B become "1a2b". In every
        // other case an empty string is passed.
        tag1162 = QString::fromLatin1(item.tag1162.toHex());
        tDebug() << "Converted tag 1162: " << tag1162;
    }
    // Quantity is held in thousandths, so 2500 becomes 2.5. A fractional item is sent with
    // quantity 1 and the line total as its price: unitPrice 10000 with quantity 500 gives a price
    // of 5000.
    const double quantity = fractional ? 1.0 : item.quantity / 1000.0;
    const qint64 price =
        fractional ? qRound64(double(item.unitPrice) * item.quantity / 1000.0) : qint64(item.unitPrice);
    const int tax = taxNumber(item.vat);
    tDebug() << "НДС: " << item.vat << " " << tax;
    if (!m_printer.call(QStringLiteral("libAddPositionLarge"),
                        {item.description, quantity, price, tax, item.paymentTypeSign, item.paymentItemSign,
                         int(item.measurementUnit), tag1162}))
        return stepFailed(ItemError, QStringLiteral("%1 Ошибка добавления позиции (%2): %3"));
    printReceiptLine(item.postLine, "Print postline string error ");
    return std::nullopt;
}

// A failed client contact stops the receipt. A failed cashier INN requisite (tag 1203) is only
// logged, and the receipt goes on.
HardwareRegister::Step PiritCRM::addBuyer(const ReceiptDocument& document)
{
    const QString contact = RegisterCommon::clientContact(document);
    if (!contact.isEmpty()) {
        if (!m_printer.call(QStringLiteral("libSetBuyerAddress"), {contact}))
            return stepFailed(ClientContactError,
                              QStringLiteral("%1 Ошибка передачи контакта клиента в электронный чек (%2): %3"));
    } else {
        tDebug() << "No client contact";
    }
    if (!document.operatorInn.isEmpty() &&
        !m_printer.call(QStringLiteral("libPrintRequsitOFD"), {1203, document.operatorInn}))
        tWarning() << "Ошибка передачи ИНН кассира: " << m_printer.errorText();
    return std::nullopt;
}

HardwareRegister::Step PiritCRM::addTotals(const ReceiptDocument& document)
{
    // A positive truncDiscount is applied as a discount labelled for rounding, placed between two
    // subtotals. The outcome of these three calls does not decide the step's result.
    if (document.truncDiscount > 0) {
        m_printer.call(QStringLiteral("libSubTotal"));
        tDebug() << "Применяю скидку для округления: " << document.truncDiscount;
        m_printer.call(QStringLiteral("libAddDiscount"),
                       {1, QStringLiteral("Округление"), qint64(document.truncDiscount)});
        m_printer.call(QStringLiteral("libSubTotal"));
    }

    const auto pay = [this](int code, qint64 sum) {
        return m_printer.call(QStringLiteral("libAddPayment"), {code, sum, QString()});
    };
    const auto unknownPayment = [] {
        tWarning() << "Неизвестный способ оплаты";
        return Failure{UnknownPaymentError,
                       QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(UnknownPaymentError)};
    };
    // With a payments list, each entry is mapped to a register code and paid in order, and the
    // first unknown type or failed payment stops the step. Without a list, document.type chooses
    // cash or card for document.payment, and any positive prepayment and postpayment are paid
    // after it under their fixed codes.
    if (!document.payments.isEmpty()) {
        for (const ReceiptPayment& payment : document.payments) {
            int code = 0;
            switch (payment.type) {
            case ReceiptPayment::Cash:
                code = CashPayment;
                tDebug() << "Способ оплаты: наличные. Код ККМ: " << code;
                break;
            case ReceiptPayment::Card:
                code = m_codeCard;
                tDebug() << "Способ оплаты: карта. Код ККМ: " << code;
                break;
            case ReceiptPayment::Prepayment:
                code = PrepaymentPayment;
                tDebug() << "Способ оплаты: предоплата. Код ККМ: " << code;
                break;
            case ReceiptPayment::Postpayment:
                code = PostpaymentPayment;
                tDebug() << "Способ оплаты: постоплата. Код ККМ: " << code;
                break;
            default:
                return unknownPayment();
            }
            if (!pay(code, payment.summ)) {
                tWarning() << "Ошибка при регистрации оплаты";
                return stepFailed(PaymentInListError, QStringLiteral("%1 Ошибка регистрации оплаты (%2): %3"));
            }
        }
    } else {
        int code = 0;
        if (document.type == ReceiptPayment::Cash) {
            code = CashPayment;
            tDebug() << "Способ оплаты: наличные. Код ККМ: " << code;
        } else if (document.type == ReceiptPayment::Card) {
            code = m_codeCard;
            tDebug() << "Способ оплаты: карта. Код ККМ: " << code;
        } else {
            return unknownPayment();
        }
        // A zero main payment is skipped, so a receipt covered only by prepayment still goes
        // through. Even then, document.type must be Cash or Card, or the step fails above.
        if (document.payment > 0 && !pay(code, document.payment))
            return stepFailed(PaymentError, QStringLiteral("%1 Ошибка при регистрации оплаты (%2): %3"));
        if (document.prepayment > 0) {
            tDebug() << "Способ оплаты: предоплата. Код ККМ: " << PrepaymentPayment;
            if (!pay(PrepaymentPayment, document.prepayment)) {
                tWarning() << "Ошибка при регистрации предоплаты";
                return stepFailed(PrepaymentError, QStringLiteral("%1 Ошибка регистрации предоплаты (возможно старая "
                                                                  "версия прошивки ККТ) (%2): %3"));
            }
        }
        if (document.postpayment > 0) {
            tDebug() << "Способ оплаты: постоплата. Код ККМ: " << PostpaymentPayment;
            if (!pay(PostpaymentPayment, document.postpayment)) {
                tWarning() << "Ошибка при регистрации постоплаты";
                return stepFailed(PostpaymentError, QStringLiteral("%1 Ошибка регистрации постоплаты (%2): %3"));
            }
        }
    }

    // Messages print after the payments, and their failures are only logged.
    for (const QString& message : document.messages)
        printReceiptLine(message, "Print message string error ");
    return std::nullopt;
}

HardwareRegister::Step PiritCRM::closeReceipt(const ReceiptDocument&)
{
    if (!m_printer.call(QStringLiteral("libCloseDocument"), {0})) {
        tWarning() << "Check error on document closing.";
        return stepFailed(CloseDocumentError, QStringLiteral("%1 Ошибка закрытия документа (%2): %3"));
    }
    return std::nullopt;
}

// The result of the cancel is ignored.
void PiritCRM::cancelReceipt()
{
    m_printer.call(QStringLiteral("libCancelDocument"));
}

// The whole string is tried first. If that fails, the text is encoded, split into PieceBytes-sized
// byte pieces, and each piece is printed. The method returns false at the first piece that fails.
bool PiritCRM::printLong(const QString& text, const QString& wholeFailed, const QString& splitLog,
                         const QString& splitFailed)
{
    if (m_printer.call(QStringLiteral("libPrintString"), {text, 0}))
        return true;
    tWarning() << wholeFailed;
    tWarning() << "Error code: " << m_printer.lastError();
    tDebug() << splitLog;
    for (const QByteArray& piece : PiritPrinter::pieces(m_printer.encode(text), PieceBytes)) {
        if (!m_printer.call(QStringLiteral("libPrintString"), {piece, 0})) {
            tWarning() << splitFailed;
            return false;
        }
    }
    return true;
}

// lines is taken by value, so the blank line appended before printing does not change the caller's
// list. errorCode is written only when the QR code fails. The document is closed with argument 5,
// while the other documents here pass 0.
CrmResult PiritCRM::egaisSlip(QStringList lines, QString url, QString sign, int& errorCode)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека ЕГАИС"), QStringLiteral("OK"));
    const auto failed = [this, &result] {
        result.error = m_printer.lastError();
        result.description = QStringLiteral("Ошибка печати чека ЕГАИС (%1): %2")
                                 .arg(m_printer.lastError())
                                 .arg(m_printer.errorText(true));
        m_printer.call(QStringLiteral("libCancelDocument"));
        return result;
    };
    if (!m_printer.call(QStringLiteral("libOpenDocument"), {ServiceDocument, 0, QStringLiteral(" "), 0}))
        return failed();
    lines << QStringLiteral(" ");
    for (const QString& line : qAsConst(lines)) {
        if (!m_printer.call(QStringLiteral("libPrintString"), {line, 0}))
            return failed();
    }
    if (!m_printer.call(QStringLiteral("libPrintBarCode"), QrLayout + QVariantList{url})) {
        tWarning() << "Ошибка печати QR-кода";
        errorCode = m_printer.lastError();
        return failed();
    }
    // The URL and then the signature are printed as text, each with the split fallback. The
    // signature is tried only if the URL printed.
    if (!printLong(url, QStringLiteral("Ошибка печати URL целиком"), QStringLiteral("Try to split url"),
                   QStringLiteral("Ошибка печати URL с разбивкой")) ||
        !printLong(sign, QStringLiteral("Ошибка печати подписи"), QStringLiteral("Try to split sign"),
                   QStringLiteral("Ошибка печати подписи с разбивкой")))
        return failed();
    if (!m_printer.call(QStringLiteral("libCloseDocument"), {5}))
        return failed();
    return result;
}

// An empty slip is refused as GeneralFailure without touching the register. Otherwise the open,
// each line and the close are chained, so the first failure skips the rest. Any failure, including
// a failed open, records the error and issues libCancelDocument.
CrmResult PiritCRM::paycardSlip(PaycardSlip slip)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека эквайринга"), QStringLiteral("OK"));
    if (slip.lines.isEmpty()) {
        result.error = CrmResult::GeneralFailure;
        result.description = QStringLiteral("Не реализовано");
        return result;
    }
    bool printed = m_printer.call(QStringLiteral("libOpenDocument"), {ServiceDocument, 0, QStringLiteral(" "), 0});
    for (int i = 0; printed && i < slip.lines.size(); ++i)
        printed = m_printer.call(QStringLiteral("libPrintString"), {slip.lines.at(i), 0});
    if (printed)
        printed = m_printer.call(QStringLiteral("libCloseDocument"), {0});
    if (!printed) {
        result.error = m_printer.lastError();
        result.description = QStringLiteral("Ошибка печати слип-чека эквайринга (%1): %2")
                                 .arg(m_printer.lastError())
                                 .arg(m_printer.errorText(true));
        m_printer.call(QStringLiteral("libCancelDocument"));
    }
    return result;
}

CrmResult PiritCRM::correction(CorrectionData data)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать чека коррекции"), QStringLiteral("OK"));
    // Only corrections of income and of expense exist; anything else never reaches the register.
    if (data.type != CorrectionData::Income && data.type != CorrectionData::Expense)
        return RegisterCommon::unknownCorrection(data.type);
    // Arguments are passed by position: type, initiator, the cash and cashless sums, six tax sums,
    // the description, the reason document, and its date as ddMMyyyy. The sums are widened to
    // qint64 unchanged.
    const QVariantList arguments = {data.type,
                                    data.initiatedBy,
                                    qint64(data.sumCash),
                                    qint64(data.sumCashless),
                                    qint64(data.sumTax18),
                                    qint64(data.sumTax10),
                                    qint64(data.sumTax118),
                                    qint64(data.sumTax110),
                                    qint64(data.sumTax0),
                                    qint64(data.sumTaxNone),
                                    data.description,
                                    data.reasonDoc,
                                    data.reasonDocDate.toString(QStringLiteral("ddMMyyyy"))};
    if (!m_printer.call(QStringLiteral("libDoCheckCorrectionEx"), arguments)) {
        result.error = m_printer.lastError();
        result.description = QStringLiteral("Ошибка печати чека коррекции (%1): %2")
                                 .arg(m_printer.lastError())
                                 .arg(m_printer.errorText(true));
        m_printer.call(QStringLiteral("libCancelDocument"));
    }
    return result;
}

// Does not contact the register. It always reports success with a fixed message in rawReply, and
// every other result field keeps CrmResult's defaults.
CrmResult PiritCRM::checkMarkingCode(MarkingCodeRequest)
{
    CrmResult result;
    result.rawReply = QJsonDocument(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("message"),
         QStringLiteral("Проверка КП КМ выполнена с положительным результатом, статус товара ОИСМ не проверен.")}});
    return result;
}

// Both flags are ignored. Quantity is sent in whole units converted from thousandths, or as 1 for
// a fractional item, together with the planned status from RegisterCommon. The method returns 0
// for an invalid answer, one with fewer than three fields, or a nonzero error code. Otherwise it
// returns field 1 cut to 8 bits. A nonzero check error in field 2 is only logged, so the caller
// still receives field 1.
quint8 PiritCRM::validateMarkingCode(MarkingCodeRequest request, bool, bool)
{
    tDebug() << "Проверка кода маркировки...";
    tDebug() << "Код: " << QString::fromLatin1(request.code) << "; Hex: " << request.code.toHex();
    tDebug() << "Количество: " << request.quantity;
    tDebug() << "Единицы измерения: " << int(request.measurementUnit);
    const bool fractional = !request.fractionalQuantity.isEmpty();
    const int status = RegisterCommon::plannedStatus(request, fractional);
    tDebug() << "Планируемый статус: " << status;
    const PiritMData::Answer answer =
        m_printer.request(QStringLiteral("libMarkCodeValidation"),
                          {PiritPrinter::transformMarkingCode(request.code),
                           fractional ? 1.0 : request.quantity / 1000.0, int(request.measurementUnit), status});
    tDebug() << "Response data: " << answer.fields;
    if (!answer.valid || answer.fields.size() < 3) {
        tWarning() << "Неверный формат ответа!";
        return 0;
    }
    if (answer.errorCode != 0) {
        tWarning() << "MData error code: " << answer.errorCode << " " << PiritPrinter::errorText(answer.errorCode);
        return 0;
    }
    tDebug() << "Номер запроса: " << answer.field(0);
    const quint8 result = quint8(answer.field(1).toUInt());
    tDebug() << "Результат проверки КМ: " << result << " " << RegisterCommon::checkStatusVerdict(result).second;
    const int error = answer.field(2).toInt();
    if (error != 0)
        tWarning() << "Ошибка проверки КМ " << error << ": " << PiritPrinter::markingCheckErrorText(error);
    return result;
}
