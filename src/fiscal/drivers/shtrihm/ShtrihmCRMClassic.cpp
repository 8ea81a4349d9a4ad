/*
 * Drives a Shtrih-M register through ClassicFrApi: each operation sets named properties, calls one
 * command and reads the result properties back. Every command passes through runWithPassword,
 * which sets the password and keeps the last result code and text that failure and failedCode turn
 * into CrmResult descriptions. init connects (to the configured address, otherwise after a
 * search), writes the register's settings, reads the format version into m_ffd and loads the
 * registered tax systems. Receipts are built by the HardwareRegister steps openReceipt,
 * printHeader, addItem, addBuyer, addTotals and closeReceipt, with cancelReceipt and endReceipt to
 * undo; m_ffd decides which item properties and tags are sent, and m_paperOff records that the
 * paper switch must be set back.
 */
#include "ShtrihmCRMClassic.h"

#include "Log.h"
#include "Masking.h"
#include "RegisterCommon.h"
#include "Settings.h"
#include "TimedWait.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

// Item VAT rate → the register's tax number.
const QMap<int, int>& vatTaxNumbers()
{
    // Rates missing from this map, like -1, get tax number 0 through taxNumber.
    static const QMap<int, int> map = {{-1, 0},  {0, 3},  {5, 7},   {105, 9}, {7, 8},   {107, 10}, {10, 2},
                                       {110, 6}, {18, 1}, {118, 5}, {20, 1},  {120, 5}, {22, 11},  {122, 12}};
    return map;
}

// Modes of GetECRStatus.
constexpr int ModeShiftClosed = 4;
constexpr int ModeDocumentOpen = 8;
// Advanced mode: idle, nothing left to print.
constexpr int AdvancedIdle = 0;
// addTotals sets every one of the Summ1 to Summ16 properties on each receipt.
constexpr int SummRegisters = 16;
// Sum registers of prepayment and postpayment.
constexpr int PrepaymentSumm = 14;
constexpr int PostpaymentSumm = 15;
// Calculation signs (check types) of the fiscal storage's commands.
constexpr int CheckIncome = 1;
constexpr int CheckIncomeReturn = 2;
constexpr int CheckExpense = 3;

// Every table field this driver reads or writes, and where its place comes from. A
// wrong place silently changes a real register's configuration, so none is written
// anywhere else, and each write is logged ("Запись таблицы ККТ ...").
//   17.1.17      format version           the register's model parameters 82 and 83 name it
//   17.1.7       paper receipt switch     documented for this register (1: electronic only);
//                                         set back to 0 after every electronic-only receipt
//   4.13-14.1    header lines 0..1        documented for this register
//   4.1-3.1      trailer lines 0..2       documented for this register
//   1.1.3        print the header         documented for this register
//   1.1.2        automatic encashment     table 1 is documented, the field is the project's
//                                         choice: TO BE CHECKED against the register's tables
//   2.1.2, 2.30.2  cashiers' names        documented for this register; never written empty
constexpr int FiscalTable = 17;
constexpr int FormatField = 17;
constexpr int PaperOffField = 7;
constexpr int TextTable = 4;
constexpr int SettingsTable = 1;
constexpr int PrintClicheField = 3;
constexpr int AutoEncashmentField = 2;
constexpr int CashierTable = 2;
constexpr int CashierField = 2;
const QList<int> HeaderRows = {13, 14};
const QList<int> TrailerRows = {1, 2, 3};
// Rows of the cashiers whose names setCrmOptions writes.
const QList<int> CashierRows = {1, 30};

// Model parameters naming the table and the field of the format version.
constexpr int FfdTableParam = 82;
constexpr int FfdFieldParam = 83;
// The cash register holding the cash in the drawer.
constexpr int CashDrawerRegister = 241;
// QR code of the library's 2D barcodes, and its parameters.
constexpr int QrBarcodeType = 3;
// Tag types of FNSendTag: a string, and bytes.
constexpr int TagTypeString = 7;
constexpr int TagTypeBytes = 9;

// Turns kopecks into roubles for display: 12345 gives 123.45.
double roubles(qint64 kopecks)
{
    return double(kopecks) / 100.0;
}

} // namespace

// Takes ownership of the library; the password is read from settings once, here, and used for
// every command except a correction given its own.
ShtrihmCRMClassic::ShtrihmCRMClassic(std::unique_ptr<ClassicFrApi> library, QObject* parent)
    : HardwareRegister(parent), m_library(std::move(library)), m_password(Settings::instance().crm()->shtrihmPassword())
{
}

ShtrihmCRMClassic::~ShtrihmCRMClassic() = default;

// The sum register that card payments go into; addTotals accepts only 2 to 4 and refuses card
// payments otherwise.
void ShtrihmCRMClassic::setCodeCard(int code)
{
    m_codeCard = code;
}

int ShtrihmCRMClassic::taxNumber(int vat)
{
    return vatTaxNumbers().value(vat, 0);
}

bool ShtrihmCRMClassic::run(const QString& command)
{
    return runWithPassword(command, m_password);
}

// The password is set before every command. On success the stored code and text are cleared so a
// later failure message is not stale; on failure they are read from the library's ResultCode
// properties, not from the call's return value.
bool ShtrihmCRMClassic::runWithPassword(const QString& command, const QVariant& password)
{
    set(QStringLiteral("Password"), password);
    if (m_library->call(command) == 0) {
        m_resultCode = 0;
        m_resultText.clear();
        return true;
    }
    m_resultCode = get(QStringLiteral("ResultCode")).toInt();
    m_resultText = get(QStringLiteral("ResultCodeDescription")).toString();
    tWarning() << "Штрих-М result code " << m_resultCode;
    tWarning() << "Штрих-М result code description " << m_resultText;
    return false;
}

// Fills %1 with the result code and %2 with its text; callers with a %3 fill it with a further arg
// afterwards, so "Ошибка %1: %2" with code 51 gives "Ошибка 51: " followed by the text.
QString ShtrihmCRMClassic::failure(const QString& pattern) const
{
    return pattern.arg(m_resultCode).arg(m_resultText);
}

// After a successful last command the code is 0, so GeneralFailure stands in and a failure is
// never reported as Ok.
int ShtrihmCRMClassic::failedCode() const
{
    return m_resultCode != 0 ? m_resultCode : CrmResult::GeneralFailure;
}

bool ShtrihmCRMClassic::connectTo(const QString& address)
{
    set(QStringLiteral("ConnectionType"), ConnectionTypeTcp);
    set(QStringLiteral("ConnectionURI"), address);
    return run(QStringLiteral("Connect"));
}

// When the configured address fails, the search result is ignored and the second Connect uses
// whatever ConnectionURI the search left. Only a failed connection or failed settings stop init; a
// failed format read leaves 1.0.5, and an empty tax-system list is read again by
// registeredTaxSystems.
bool ShtrihmCRMClassic::init()
{
    tInfo() << "DrvVer: " << get(QStringLiteral("DriverVersion")).toString();
    if (!connectTo(Settings::instance().crm()->shtrihmAddress())) {
        tWarning() << "Не удалось подключиться к Штрих-М с использованием RNDIS " << m_resultCode << " "
                   << m_resultText;
        run(QStringLiteral("FindDevice"));
        if (!run(QStringLiteral("Connect"))) {
            tWarning() << "Не удалось подключиться к Штрих-М с поиском в локальной сети " << m_resultCode << " "
                       << m_resultText;
            return false;
        }
    }
    tInfo() << "Printer connected:" << get(QStringLiteral("ConnectionURI")).toString();
    // The password is written only through Masking::secret.
    tInfo() << "Printer password:" << Masking::secret(QString::number(m_password));

    if (setCrmOptions().error != CrmResult::Ok) {
        tWarning() << "Ошибка инициализации Штрих-М: Невозможно установить настройки ККМ";
        return false;
    }
    fdfVersion();
    m_registeredTaxSystems.clear();
    readTaxSystems();
    QStringList codes;
    for (int code : qAsConst(m_registeredTaxSystems))
        codes << QString::number(code);
    tInfo() << "Зарегистрированные СНО: " << codes.join(QStringLiteral(", "));
    return true;
}

void ShtrihmCRMClassic::close()
{
    run(QStringLiteral("Disconnect"));
    tInfo() << "ККМ закрыт";
}

// A failed status request gets one reconnect and one more status request before the connection
// counts as lost.
bool ShtrihmCRMClassic::isConnected()
{
    if (run(QStringLiteral("GetECRStatus")))
        return true;
    if (run(QStringLiteral("Connect")) && run(QStringLiteral("GetECRStatus"))) {
        tInfo() << "CCM reconnected!";
        return true;
    }
    tWarning() << "Ошибка GetECRStatus Штрих-М: " << m_resultCode << " " << m_resultText;
    return false;
}

// True only when the storage status was read and its life state is above 1; a failed read reads as
// false.
bool ShtrihmCRMClassic::is54Fz()
{
    if (!run(QStringLiteral("FNGetStatus"))) {
        tWarning() << "Ошибка получения статуса ККМ Штрих-М";
        return false;
    }
    return get(QStringLiteral("FNLifeState")).toInt() > 1;
}

// A count of -1 marks a failed read; the date of the first unsent document is taken only when the
// count is positive.
UnsentDocuments ShtrihmCRMClassic::unsentDocuments()
{
    UnsentDocuments unsent;
    if (!run(QStringLiteral("FNGetInfoExchangeStatus"))) {
        tWarning() << "Ошибка получения статуса информационного обмена ОФД Штрих-М";
        unsent.count = -1;
        return unsent;
    }
    unsent.count = get(QStringLiteral("MessageCount")).toInt();
    if (unsent.count > 0)
        unsent.firstDocDate = QDateTime(get(QStringLiteral("Date")).toDate(), get(QStringLiteral("Time")).toTime());
    return unsent;
}

bool ShtrihmCRMClassic::isDayOpened()
{
    if (!run(QStringLiteral("FNGetStatus"))) {
        tWarning() << "Ошибка получения FN статуса ККМ Штрих-М";
        return false;
    }
    return get(QStringLiteral("FNSessionState")).toInt() == 1;
}

// A failed status request reads as "not over 24 hours".
bool ShtrihmCRMClassic::shiftExceed24h()
{
    if (!ecrStatus()) {
        tWarning() << "Ошибка получения ECR статуса ККМ Штрих-М";
        return false;
    }
    return get(QStringLiteral("IsFM24HoursOver")).toBool();
}

bool ShtrihmCRMClassic::ecrStatus()
{
    return run(QStringLiteral("GetECRStatus"));
}

// A failed request gives -1, which matches no mode, so openShift refuses and prepareDocument only
// waits for printing.
int ShtrihmCRMClassic::ecrMode()
{
    return ecrStatus() ? get(QStringLiteral("ECRMode")).toInt() : -1;
}

// Opens a shift only from mode 4: the storage's session first, then the printed report; when
// FNOpenSession fails, OpenSession is not run. Returns -1 for a wrong mode, otherwise the
// library's result code.
int ShtrihmCRMClassic::openShift(QString)
{
    if (ecrMode() != ModeShiftClosed) {
        tWarning() << "Can't open shift";
        return -1;
    }
    if (!run(QStringLiteral("FNOpenSession")) || !run(QStringLiteral("OpenSession"))) {
        tWarning() << "Can't open shift";
        return m_resultCode;
    }
    run(QStringLiteral("WaitForPrinting"));
    return 0;
}

// The format's table and field come from model parameters 82 and 83 and the value from row 1 of
// that table. Any failed read, or a value that is neither FDF::Version_1_1 nor FDF::Version_1_2,
// leaves m_ffd at 1.0.5.
QString ShtrihmCRMClassic::fdfVersion()
{
    const auto param = [this](int number, int* value) {
        set(QStringLiteral("ModelParamNumber"), number);
        if (!run(QStringLiteral("ReadModelParamValue")))
            return false;
        *value = get(QStringLiteral("ModelParamValue")).toInt();
        return true;
    };
    int table = 0;
    int field = 0;
    QVariant value;
    m_ffd = FDF::Version_1_0_5;
    if (param(FfdTableParam, &table) && param(FfdFieldParam, &field) && readTable(table, 1, field, &value, false)) {
        const int version = value.toInt();
        if (version == FDF::Version_1_1 || version == FDF::Version_1_2)
            m_ffd = FDF::Version(version);
    } else {
        tWarning() << "FDF version read error: " << m_resultCode;
    }
    const QString text = FDF::versionText(m_ffd);
    tDebug() << "Supported FDF version: " << text;
    return text;
}

// A failed request leaves m_registeredTaxSystems as it was.
bool ShtrihmCRMClassic::readTaxSystems()
{
    if (!run(QStringLiteral("FNGetFiscalizationResult")))
        return false;
    const uint tag1062 = get(QStringLiteral("TaxType")).toUInt();
    tDebug() << "Тег 1062: " << QString::number(tag1062, 2);
    m_registeredTaxSystems = RegisterCommon::taxSystemsOfTag(tag1062);
    return true;
}

// While the list is empty, every call asks the register again.
QList<int> ShtrihmCRMClassic::registeredTaxSystems()
{
    if (m_registeredTaxSystems.isEmpty())
        readTaxSystems();
    return m_registeredTaxSystems;
}

// text picks the string or the integer answer; on failure *value is left untouched.
bool ShtrihmCRMClassic::readTable(int table, int row, int field, QVariant* value, bool text)
{
    set(QStringLiteral("TableNumber"), table);
    set(QStringLiteral("RowNumber"), row);
    set(QStringLiteral("FieldNumber"), field);
    if (!run(QStringLiteral("ReadTable")))
        return false;
    *value = text ? get(QStringLiteral("ValueOfFieldString")) : get(QStringLiteral("ValueOfFieldInteger"));
    return true;
}

// The write is logged before it is attempted. A QString goes in as text; anything else goes in as
// an integer through toLongLong, so true becomes 1.
bool ShtrihmCRMClassic::writeTable(int table, int row, int field, const QVariant& value)
{
    tInfo() << "Запись таблицы ККТ " << table << "." << row << "." << field << ": " << value.toString();
    set(QStringLiteral("TableNumber"), table);
    set(QStringLiteral("RowNumber"), row);
    set(QStringLiteral("FieldNumber"), field);
    if (int(value.type()) == QMetaType::QString)
        set(QStringLiteral("ValueOfFieldString"), value);
    else
        set(QStringLiteral("ValueOfFieldInteger"), value.toLongLong());
    return run(QStringLiteral("WriteTable"));
}

// Header and trailer lines are keyed line_1 onward in row order; a failed read logs a warning,
// leaves that line empty and goes on, and the print switch reads as 0 when unreadable.
QVariantMap ShtrihmCRMClassic::additionalInfo()
{
    QVariantMap info;
    const auto lines = [this](const QList<int>& rows) {
        QVariantMap lines;
        for (int i = 0; i < rows.size(); ++i) {
            QVariant text;
            if (!readTable(TextTable, rows.at(i), 1, &text, true))
                tWarning() << "Ошибка чтения таблицы 4 ККМ Штрих-М";
            lines.insert(QStringLiteral("line_%1").arg(i + 1), text.toString());
        }
        return lines;
    };
    info.insert(QStringLiteral("header"), lines(HeaderRows));
    info.insert(QStringLiteral("trailer"), lines(TrailerRows));
    QVariant print;
    if (!readTable(SettingsTable, 1, PrintClicheField, &print, false))
        tWarning() << "Ошибка чтения таблицы 1 ККМ Штрих-М";
    info.insert(QStringLiteral("print"), print.toInt());
    return info;
}

// Sums that could not be read are reported as 0; "cash_drawer_sum" is the drawer register in
// kopecks and "sum" the same in roubles.
QJsonObject ShtrihmCRMClassic::ccmInfo()
{
    QJsonObject cumulative;
    set(QStringLiteral("TypeOfSumOfEntriesFM"), 0);
    const bool sums = run(QStringLiteral("ReadCashDrawerSum"));
    const QStringList keys = {"outcome", "outcome_return", "income", "income_return"};
    for (int i = 0; i < keys.size(); ++i)
        cumulative.insert(keys.at(i), sums ? get(QStringLiteral("Summ%1").arg(i + 1)).toLongLong() : 0);
    set(QStringLiteral("RegisterNumber"), CashDrawerRegister);
    const qint64 cash =
        run(QStringLiteral("GetCashReg")) ? get(QStringLiteral("ContentsOfCashRegister")).toLongLong() : 0;
    return QJsonObject{{QStringLiteral("cumulative_sum_info"), cumulative},
                       {QStringLiteral("cash_drawer_sum"), cash},
                       {QStringLiteral("sum"), roubles(cash)},
                       {QStringLiteral("cashier_name"), Settings::instance().crm()->operatorName()},
                       {QStringLiteral("fdf_version"), FDF::versionText(m_ffd)}};
}

// clicheRefusal checks the lines against the register's line counts before anything is written.
CrmResult ShtrihmCRMClassic::setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка клише чека"), QStringLiteral("OK"));
    if (const auto refusal =
            RegisterCommon::clicheRefusal(result.message, header, headerLineCount(), trailer, trailerLineCount()))
        return *refusal;
    const auto write = [this](const QList<ClicheLine>& lines, const QList<int>& rows) {
        for (const ClicheLine& line : lines) {
            if (!writeTable(TextTable, rows.at(line.line), 1, line.text))
                return false;
        }
        return true;
    };
    // The header is switched on only after every line was written.
    if (!write(header, HeaderRows) || !write(trailer, TrailerRows) ||
        !writeTable(SettingsTable, 1, PrintClicheField, 1)) {
        result.error = failedCode();
        result.description = failure(QStringLiteral("Ошибка %1: %2"));
    }
    return result;
}

// Every write is attempted even after a failure; the failures are logged and joined into the
// description, and the error is the code of the last one.
CrmResult ShtrihmCRMClassic::setCrmOptions()
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка настроек ККТ"), QStringLiteral("OK"));
    const CRMSettings* settings = Settings::instance().crm();
    QStringList failures;
    // An empty name would blank the register's cashiers: nothing is written then.
    if (settings->operatorName().isEmpty())
        tDebug() << "ФИО кассира не задано, таблица " << CashierTable << " не меняется";
    for (int row : CashierRows) {
        if (settings->operatorName().isEmpty())
            break;
        if (!writeTable(CashierTable, row, CashierField, settings->operatorName())) {
            failures << QStringLiteral("Ошибка установки ФИО кассира №%1 в ККМ Штрих-М").arg(row);
            result.error = failedCode();
        }
    }
    if (!writeTable(SettingsTable, 1, AutoEncashmentField, settings->autoEncashment() ? 1 : 0)) {
        failures << QStringLiteral("Ошибка установки настройки автоинкассации в ККМ Штрих-М");
        result.error = failedCode();
    }
    for (const QString& text : qAsConst(failures))
        tWarning() << text;
    if (!failures.isEmpty())
        result.description = failures.join(QLatin1Char('\n'));
    return result;
}

// Both cancel commands are sent, the second whatever the first returned, and their results are
// ignored.
void ShtrihmCRMClassic::cancelDocument()
{
    run(QStringLiteral("CancelCheck"));
    run(QStringLiteral("FNCancelDocument"));
}

// Brings the register to a state ready for a new document: an open document is cancelled and a
// closed shift is opened, ignoring the results, then it waits for printing. A Z report on a closed
// shift therefore first opens one.
void ShtrihmCRMClassic::prepareDocument()
{
    const int mode = ecrMode();
    if (mode == ModeDocumentOpen) {
        tWarning() << "Открытый документ. Отменяем.";
        cancelDocument();
    } else if (mode == ModeShiftClosed) {
        tInfo() << "Open new FN session";
        run(QStringLiteral("FNOpenSession"));
        run(QStringLiteral("OpenSession"));
    }
    run(QStringLiteral("WaitForPrinting"));
}

bool ShtrihmCRMClassic::printString(const QString& text)
{
    set(QStringLiteral("StringForPrinting"), text);
    return run(QStringLiteral("PrintString"));
}

// The data is passed as UTF-8 text; barcode type and parameters are the same for every code.
bool ShtrihmCRMClassic::printQrCode(const QByteArray& data)
{
    set(QStringLiteral("BarCode"), QString::fromUtf8(data));
    set(QStringLiteral("BarcodeType"), QrBarcodeType);
    set(QStringLiteral("BarcodeParameter1"), 0);
    set(QStringLiteral("BarcodeParameter3"), 5);
    set(QStringLiteral("BarcodeParameter5"), 3);
    return run(QStringLiteral("LoadAndPrint2DBarcode"));
}

CrmResult ShtrihmCRMClassic::nonFiscal(NonFiscalItems items)
{
    CrmResult result(CrmResult::NonFiscalPrinted, QStringLiteral("Печать нефискального документа."),
                     QStringLiteral("OK"));
    // A line or code the register did not print ends the document with its code and text.
    const auto failed = [this, &result](const QString& pattern) {
        result.error = failedCode();
        result.description = failure(pattern);
        tWarning() << result.toLogString();
        return result;
    };
    // Items that are neither Text nor Barcode are skipped without a message.
    for (const auto& item : qAsConst(items)) {
        if (item->type == Crm::Text) {
            for (const QString& line : static_cast<const Text&>(*item).lines) {
                if (!printString(line))
                    return failed(QStringLiteral("Ошибка печати строки %1: %2"));
            }
        } else if (item->type == Crm::Barcode) {
            if (!printQrCode(static_cast<const Barcode&>(*item).data))
                return failed(QStringLiteral("Ошибка печати QR кода %1: %2"));
        }
    }
    return result;
}

CrmResult ShtrihmCRMClassic::report(bool withCleaning)
{
    CrmResult result(CrmResult::Ok,
                     withCleaning ? QStringLiteral("Печать Z-отчета") : QStringLiteral("Печать X-отчета"),
                     QStringLiteral("OK"));
    prepareDocument();
    // A failure returns the register's own code and leaves the document for the next
    // prepareDocument to deal with.
    if (!run(withCleaning ? QStringLiteral("PrintReportWithCleaning") : QStringLiteral("PrintReportWithoutCleaning"))) {
        result.error = m_resultCode;
        result.description = failure(QStringLiteral("Ошибка %1: %2"));
        return result;
    }
    run(QStringLiteral("WaitForPrinting"));
    return result;
}

CrmResult ShtrihmCRMClassic::zReport(QString)
{
    return report(true);
}

CrmResult ShtrihmCRMClassic::xReport(QString)
{
    return report(false);
}

CrmResult ShtrihmCRMClassic::cashIn(int amount, QString)
{
    return cashMove(amount, true);
}

CrmResult ShtrihmCRMClassic::cashOut(int amount, QString)
{
    return cashMove(amount, false);
}

// The amount goes into Summ1 as given; a refused movement is followed by a document cancel.
CrmResult ShtrihmCRMClassic::cashMove(int amount, bool income)
{
    CrmResult result(CrmResult::Ok,
                     income ? QStringLiteral("Печать чека внесения") : QStringLiteral("Печать чека изъятия"),
                     QStringLiteral("OK"));
    prepareDocument();
    set(QStringLiteral("Summ1"), qint64(amount));
    if (!run(income ? QStringLiteral("CashIncome") : QStringLiteral("CashOutcome"))) {
        result.error = m_resultCode;
        result.description = failure(QStringLiteral("Ошибка %1: %2"));
        cancelDocument();
    }
    return result;
}

CrmResult ShtrihmCRMClassic::sale(ReceiptDocument document)
{
    return printReceipt(document, false);
}

CrmResult ShtrihmCRMClassic::refund(ReceiptDocument document)
{
    return printReceipt(document, true);
}

// Refused without any command sent to the register.
CrmResult ShtrihmCRMClassic::purchase(ReceiptDocument)
{
    return CrmResult(CrmResult::BadRequest, QStringLiteral("Печать чека покупки"), QStringLiteral("Не реализовано"));
}

// m_paperOff is reset so a flag from an earlier receipt cannot carry over. The format cell is read
// only to log it and to fail before any item is sent when tables are unreadable.
HardwareRegister::Step ShtrihmCRMClassic::openReceipt(const ReceiptDocument&, bool refund)
{
    tDebug() << "FDF version: " << FDF::versionText(m_ffd);
    m_paperOff = false;
    prepareDocument();
    QVariant format;
    if (!readTable(FiscalTable, 1, FormatField, &format, false))
        return Failure{TableReadError, failure(QStringLiteral("Ошибка чтения таблицы Штрих-М %1: %2"))};
    tDebug() << "ffd105 = " << format.toInt();
    set(QStringLiteral("CheckType"), refund ? CheckIncomeReturn : CheckIncome);
    return std::nullopt;
}

HardwareRegister::Step ShtrihmCRMClassic::printHeader(const ReceiptDocument& document)
{
    if (!document.header.isEmpty() && !printString(document.header))
        return Failure{HeaderError, failure(QStringLiteral("Ошибка печати строки в начале чека Штрих-М %1: %2"))};
    return std::nullopt;
}

// Quantities are in thousandths: 1500 is 1.5. CheckType is set again on every item, matching
// openReceipt.
HardwareRegister::Step ShtrihmCRMClassic::addItem(const ReceiptItem& item, bool refund)
{
    const bool ffd12 = m_ffd == FDF::Version_1_2;
    if (!item.preLine.isEmpty() && !printString(item.preLine))
        return Failure{PreLineError, failure(QStringLiteral("Ошибка печати строки перед позицией %1: %2"))};

    const bool fractional = ffd12 && !item.fractionalQuantity.isEmpty();
    set(QStringLiteral("CheckType"), refund ? CheckIncomeReturn : CheckIncome);
    // Only under format 1.2 with a fractional quantity is the line sent as one piece: unitPrice
    // 10000 with quantity 250 gives Price 2500.
    if (fractional) {
        // Part of a package: one piece at the price of the whole line.
        set(QStringLiteral("Quantity"), 1.0);
        set(QStringLiteral("Price"), qRound64(double(item.unitPrice) * item.quantity / 1000.0));
    } else {
        set(QStringLiteral("Quantity"), item.quantity / 1000.0);
        set(QStringLiteral("Price"), qint64(item.unitPrice));
    }
    if (ffd12)
        set(QStringLiteral("MeasureUnit"), int(item.measurementUnit));
    const int tax = taxNumber(item.vat);
    tDebug() << "НДС: " << item.vat << " " << tax;
    set(QStringLiteral("Tax1"), tax);
    tDebug() << "Добавляется признак способа расчета (" << item.paymentTypeSign << ")";
    set(QStringLiteral("PaymentTypeSign"), item.paymentTypeSign);
    tDebug() << "Добавляется признак предмета расчета (" << item.paymentItemSign << ")";
    set(QStringLiteral("PaymentItemSign"), item.paymentItemSign);
    set(QStringLiteral("StringForPrinting"), item.description);
    if (!run(QStringLiteral("FNOperation")))
        return Failure{ItemError, failure(QStringLiteral("Ошибка добавления позиции %1: %2"))};

    // Under 1.2 the marking code is checked online and accepted first; the status is only logged,
    // so a failed check does not stop the item. Under 1.0.5 tag 1162 is sent as bytes instead, and
    // under 1.1 neither is sent.
    if (ffd12 && !item.markingCode.isEmpty()) {
        const quint8 status = validateMarkingCode(RegisterCommon::markingRequest(item, refund), true, true);
        tDebug() << "Validation result: " << QString::number(status, 2);
        set(QStringLiteral("BarCode"), QString::fromLatin1(item.markingCode));
        if (!run(QStringLiteral("FNSendItemBarcode")))
            return Failure{MarkingCodeError, QStringLiteral("Ошибка маркировки товара %1!").arg(m_resultCode)};
    } else if (m_ffd == FDF::Version_1_0_5 && !item.tag1162.isEmpty()) {
        tDebug() << "MarkTag to CRM: " << item.tag1162.toHex();
        set(QStringLiteral("TagNumber"), 1162);
        set(QStringLiteral("TagType"), TagTypeBytes);
        set(QStringLiteral("BinaryConversion"), 1);
        set(QStringLiteral("TagValueBin"), item.tag1162);
        if (!run(QStringLiteral("FNSendTagOperation")))
            return Failure{MarkingCodeError, QStringLiteral("Ошибка маркировки товара %1!").arg(m_resultCode)};
    }

    // Tags 1262 to 1265 are sent in this order; the failure code tells which one failed: a refusal
    // of 1264 gives Tag1262Error + 2.
    const QString permissive = RegisterCommon::permissiveValue(item, refund);
    if (!permissive.isEmpty()) {
        const QList<QPair<int, QString>> tags = {{1262, RegisterCommon::PermissiveFoiv},
                                                 {1263, RegisterCommon::PermissiveDocDate},
                                                 {1264, RegisterCommon::PermissiveDocNumber},
                                                 {1265, permissive}};
        for (int i = 0; i < tags.size(); ++i) {
            set(QStringLiteral("TagNumber"), tags.at(i).first);
            set(QStringLiteral("TagType"), TagTypeString);
            set(QStringLiteral("TagValueStr"), tags.at(i).second);
            if (!run(QStringLiteral("FNSendTagOperation")))
                return Failure{Tag1262Error + i,
                               QStringLiteral("Ошибка передачи тэга %1 %2!").arg(tags.at(i).first).arg(m_resultCode)};
        }
    }

    if (!item.postLine.isEmpty() && !printString(item.postLine))
        return Failure{PostLineError, failure(QStringLiteral("Ошибка печати строки после позиции %1: %2"))};
    return std::nullopt;
}

// The contact is sent only when one exists; a refused cashier INN only logs a warning and the
// receipt goes on.
HardwareRegister::Step ShtrihmCRMClassic::addBuyer(const ReceiptDocument& document)
{
    const QString contact = RegisterCommon::clientContact(document);
    if (!contact.isEmpty()) {
        tDebug() << "Sending invoice to client contact: " << contact;
        set(QStringLiteral("CustomerEmail"), contact);
        if (!run(QStringLiteral("FNSendCustomerEmail")))
            return Failure{ClientContactError,
                           failure(QStringLiteral("Ошибка передачи контакта клиента для ОФД %1: %2"))};
    } else {
        tDebug() << "No client contact";
    }
    if (document.noPaper) {
        tDebug() << "Don't print invoce";
        // Set back when the receipt ends (endReceipt), printed or failed.
        m_paperOff = true;
        if (!writeTable(FiscalTable, 1, PaperOffField, 1)) {
            tWarning() << "Invoice printing cancelation failed.";
            return Failure{PaperOffError, failure(QStringLiteral("Ошибка отмены печати бумажного чка %1: %2"))};
        }
    } else {
        tDebug() << "Print invoice";
    }
    if (!document.operatorInn.isEmpty()) {
        tDebug() << "Set cashier INN:" << document.operatorInn;
        set(QStringLiteral("TagNumber"), 1203);
        set(QStringLiteral("TagType"), TagTypeString);
        set(QStringLiteral("TagValueStr"), document.operatorInn);
        if (!run(QStringLiteral("FNSendTag")))
            tWarning() << failure(QStringLiteral("Ошибка передачи ИНН кассира %1: %2"));
    }
    return std::nullopt;
}

// Extra messages are printed first; a failure names the 1-based message number through %3.
HardwareRegister::Step ShtrihmCRMClassic::addTotals(const ReceiptDocument& document)
{
    if (!document.messages.isEmpty())
        tDebug() << "Print additional string:";
    for (int i = 0; i < document.messages.size(); ++i) {
        if (!printString(document.messages.at(i)))
            return Failure{MessageError, failure(QStringLiteral("Ошибка печати доп. строки (%3) %1: %2")).arg(i + 1)};
    }

    // Payments. Every register is cleared first: the library keeps the values of the last receipt.
    QVector<qint64> summs(SummRegisters + 1, 0);
    const bool cardCodeValid = m_codeCard >= 2 && m_codeCard <= 4;
    if (!document.payments.isEmpty()) {
        // Payments of the same kind add up: two cash payments of 300 and 200 give Summ1 500. Cash
        // goes to 1, card to m_codeCard, prepayment to 14 and postpayment to 15.
        for (const ReceiptPayment& payment : document.payments) {
            switch (payment.type) {
            case ReceiptPayment::Cash:
                tDebug() << "Способ оплаты: наличные. Код ККМ: " << 1;
                summs[1] += payment.summ;
                break;
            case ReceiptPayment::Card:
                if (!cardCodeValid)
                    return Failure{
                        BadCardCodeInListError,
                        QStringLiteral("Некорректно задан код оплаты безналичными (%1 из 2..4)").arg(m_codeCard)};
                tDebug() << "Способ оплаты: карта. Код ККМ: " << m_codeCard;
                summs[m_codeCard] += payment.summ;
                break;
            case ReceiptPayment::Prepayment:
                summs[PrepaymentSumm] += payment.summ;
                break;
            case ReceiptPayment::Postpayment:
                summs[PostpaymentSumm] += payment.summ;
                break;
            default:
                return Failure{UnknownPaymentInListError,
                               failure(QStringLiteral("Неизвестный тип оплаты (%3) %1: %2")).arg(payment.type)};
            }
        }
    } else if (document.type == ReceiptPayment::Cash) {
        tDebug() << "Способ оплаты: наличные. Код ККМ: " << 1;
        summs[1] += document.payment;
    } else if (document.type == ReceiptPayment::Card) {
        if (!cardCodeValid) {
            tWarning() << "Неизвестный способ оплаты. Код ККМ: " << m_codeCard;
            return Failure{UnknownCardCodeError,
                           failure(QStringLiteral("Неизвестный способ оплаты (%3) %1: %2")).arg(m_codeCard)};
        }
        tDebug() << "Способ оплаты: карта. Код ККМ: " << m_codeCard;
        summs[m_codeCard] += document.payment;
    } else {
        tWarning() << "Неизвестный способ оплаты";
        return Failure{UnknownPaymentTypeError,
                       failure(QStringLiteral("Неизвестный способ оплаты (%3) %1: %2")).arg(document.type)};
    }
    // The document's own prepayment and postpayment count only without a payment list; with one,
    // the list carries them.
    if (document.payments.isEmpty()) {
        summs[PrepaymentSumm] += document.prepayment;
        summs[PostpaymentSumm] += document.postpayment;
    }
    for (int i = 1; i <= SummRegisters; ++i)
        set(QStringLiteral("Summ%1").arg(i), summs.at(i));
    if (document.truncDiscount > 0)
        tDebug() << "Применяю скидку для округления: " << document.truncDiscount;
    set(QStringLiteral("RoundingSumm"), qint64(qMax(0, document.truncDiscount)));
    // 0 leaves the choice to the register; a value of the last receipt must not carry over.
    set(QStringLiteral("TaxType"), RegisterCommon::taxSystemTag(document.taxSystem).value_or(0));
    return std::nullopt;
}

// The outcome of waitForPrinting is only logged: a receipt the printer never reported printed
// still counts as closed.
HardwareRegister::Step ShtrihmCRMClassic::closeReceipt(const ReceiptDocument&)
{
    if (!run(QStringLiteral("FNCloseCheckEx"))) {
        tWarning() << "Check error on document closing.";
        return Failure{CloseReceiptError, failure(QStringLiteral("Ошибка закрытия чека %1: %2"))};
    }
    tDebug() << "Wait for receipt printing.";
    const bool printed = waitForPrinting();
    run(QStringLiteral("WaitForPrinting"));
    tDebug() << "receiptClosed =" << printed;
    return std::nullopt;
}

void ShtrihmCRMClassic::cancelReceipt()
{
    cancelDocument();
}

// Sets the electronic-only switch back when this receipt turned it on.
void ShtrihmCRMClassic::endReceipt()
{
    if (m_paperOff)
        restorePaperReceipt();
    m_paperOff = false;
}

void ShtrihmCRMClassic::restorePaperReceipt()
{
    tDebug() << "Print invoice again";
    if (!writeTable(FiscalTable, 1, PaperOffField, 0))
        tWarning() << failure(QStringLiteral("Ошибка возврата печати бумажного чека %1: %2"));
}

// A failed status request counts as "still printing" and is asked again; the whole wait lasts at
// most PrintPollCount pauses of PrintPollMs.
bool ShtrihmCRMClassic::waitForPrinting()
{
    // The printer may never report the receipt printed: ask a bounded number of times.
    for (int attempt = 0; attempt < PrintPollCount; ++attempt) {
        if (ecrStatus() && get(QStringLiteral("ECRAdvancedMode")).toInt() == AdvancedIdle)
            return true;
        TimedWait::pause(PrintPollMs);
    }
    tWarning() << "ККТ не сообщила об окончании печати чека за " << PrintPollCount * PrintPollMs << " мс";
    return false;
}

// A blank line is appended after the caller's lines; then come the QR code, the URL as text, the
// signature and the header. errorCode is set only when the QR code fails.
CrmResult ShtrihmCRMClassic::egaisSlip(QStringList lines, QString url, QString sign, int& errorCode)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека ЕГАИС."), QStringLiteral("OK"));
    const auto failed = [this, &result](const QString& description) {
        result.error = m_resultCode;
        result.description = description;
        return result;
    };
    lines << QStringLiteral(" ");
    for (const QString& line : qAsConst(lines)) {
        if (!printString(line))
            return failed(failure(QStringLiteral("Ошибка печати строки (%3) %1: %2")).arg(line));
    }
    if (!printQrCode(url.toUtf8())) {
        errorCode = m_resultCode;
        return failed(failure(QStringLiteral("Ошибка печати QR кода %1: %2")));
    }
    tDebug() << "Печать url:" << url << "( size =" << url.size() << ")";
    if (!printString(url))
        return failed(failure(QStringLiteral("Ошибка печати url %1: %2")));
    tDebug() << "Печать sign:" << sign;
    if (!printString(sign))
        return failed(failure(QStringLiteral("Ошибка печати подписи %1: %2")));
    if (!run(QStringLiteral("PrintCliche")))
        return failed(failure(QStringLiteral("Ошибка печати клише %1: %2")));
    return result;
}

// Lines given by the caller are printed as they are; otherwise the slip is composed from the slip
// data.
CrmResult ShtrihmCRMClassic::paycardSlip(PaycardSlip slip)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека терминала"), QStringLiteral("OK"));
    if (!slip.lines.isEmpty()) {
        for (const QString& line : qAsConst(slip.lines)) {
            if (!printString(line)) {
                result.error = m_resultCode;
                result.description = failure(QStringLiteral("Ошибка печати строк слип-чека %1: %2"));
                return result;
            }
        }
        return result;
    }
    QStringList text;
    for (const RegisterCommon::SlipLine& line : RegisterCommon::composedSlip(slip))
        text << line.text;
    for (int i = 0; i < text.size(); ++i) {
        if (!printString(text.at(i))) {
            // Each step has its own number, in printing order.
            result.error = m_resultCode;
            // The step number is the 1-based line index, capped at 22.
            result.description =
                QStringLiteral("Ошибка %1 %2: %3").arg(qMin(i + 1, 22)).arg(m_resultCode).arg(m_resultText);
            return result;
        }
    }
    return result;
}

// The result stays a failure unless the register builds the correction.
CrmResult ShtrihmCRMClassic::correction(CorrectionData data)
{
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Печать чека коррекции"),
                     QStringLiteral("Запрос не обработан корректно"));
    // Only corrections of income and of expense exist; anything else never reaches the register.
    if (data.type != CorrectionData::Income && data.type != CorrectionData::Expense)
        return RegisterCommon::unknownCorrection(data.type);
    prepareDocument();
    set(QStringLiteral("CheckType"), data.type == CorrectionData::Income ? CheckIncome : CheckExpense);
    set(QStringLiteral("CorrectionType"), data.initiatedBy);
    set(QStringLiteral("Summ1"), qint64(data.sumCash) + data.sumCashless);
    set(QStringLiteral("Summ2"), qint64(data.sumCash));
    set(QStringLiteral("Summ3"), qint64(data.sumCashless));
    for (int i = 4; i <= 6; ++i)
        set(QStringLiteral("Summ%1").arg(i), qint64(0));
    const QList<int> taxes = {data.sumTax18,  data.sumTax10, data.sumTax118,
                              data.sumTax110, data.sumTax0,  data.sumTaxNone};
    for (int i = 0; i < taxes.size(); ++i)
        set(QStringLiteral("TaxValue%1").arg(i + 1), qint64(taxes.at(i)));
    // An operator password applies to this command only; the next run sets m_password again.
    const QVariant password = data.operatorPassword.isEmpty() ? QVariant(m_password) : QVariant(data.operatorPassword);
    if (!runWithPassword(QStringLiteral("FNBuildCorrectionReceipt2"), password)) {
        result.error = m_resultCode;
        result.description = failure(QStringLiteral("Ошибка формирования чека %1: %2"));
        cancelDocument();
        return result;
    }
    result.error = CrmResult::Ok;
    result.message = QStringLiteral("OK");
    result.description = QStringLiteral("OK");
    return result;
}

// A standalone check is made online and then declined, so the code is not accepted at the
// register.
CrmResult ShtrihmCRMClassic::checkMarkingCode(MarkingCodeRequest request)
{
    CrmResult result;
    result.rawReply = RegisterCommon::markingCheckReply(checkAtRegister(request, false, true));
    return result;
}

quint8 ShtrihmCRMClassic::validateMarkingCode(MarkingCodeRequest request, bool accept, bool online)
{
    // Inside a receipt a check that did not happen counts as status 0, "not checked".
    return checkAtRegister(request, accept, online).value_or(0);
}

// An empty code returns no status without any command. A fractional quantity "1/4" gives Numerator
// 1 and Denominator 4, and a missing part reads as 0.
std::optional<quint8> ShtrihmCRMClassic::checkAtRegister(const MarkingCodeRequest& request, bool accept, bool online)
{
    RegisterCommon::logMarkingRequest(request);
    tDebug() << "Online: " << online;
    if (request.code.isEmpty()) {
        tDebug() << "Empty marking code!";
        return std::nullopt;
    }
    const bool fractional = !request.fractionalQuantity.isEmpty();
    set(QStringLiteral("CheckItemMode"), 0);
    set(QStringLiteral("BarCode"), QString::fromLatin1(request.code));
    if (fractional) {
        const QStringList parts = request.fractionalQuantity.split(QLatin1Char('/'));
        set(QStringLiteral("Numerator"), parts.value(0).toInt());
        set(QStringLiteral("Denominator"), parts.value(1).toInt());
        set(QStringLiteral("DivisionalQuantity"), true);
    } else {
        set(QStringLiteral("Quantity"), request.quantity / 1000.0);
        set(QStringLiteral("DivisionalQuantity"), false);
    }
    set(QStringLiteral("ItemStatus"), RegisterCommon::plannedStatus(request, fractional));
    // When the check fails, neither accept nor decline is sent.
    if (!run(QStringLiteral("FNCheckItemBarcode2")))
        return std::nullopt;
    const int local = get(QStringLiteral("CheckItemLocalResult")).toInt();
    const int localError = get(QStringLiteral("CheckItemLocalError")).toInt();
    const int serverError = get(QStringLiteral("KMServerErrorCode")).toInt();
    const int serverStatus = get(QStringLiteral("KMServerCheckingStatus")).toInt();
    if (local & 0x01)
        tDebug() << "Код маркировки проверен фискальным накопителем с использованием ключа проверки КП";
    else
        tDebug() << "Код маркировки не проверен фискальным накопителем, ошибка " << localError;
    tDebug() << "Ошибка сервера ИСМ: " << serverError << "; статус проверки: " << serverStatus;
    // The fiscal storage's check: bits 0 and 1 from its own check, bits 2 and 3 from the state service.
    const quint8 status = quint8((local & 0x03) | (serverStatus & 0x0C));
    // The result of accepting or declining is ignored; the status is returned either way.
    run(accept ? QStringLiteral("FNAcceptMakringCode") : QStringLiteral("FNDeclineMarkingCode"));
    return status;
}
