/*
 * Drives a fiscal register through the Fptr10 library wrapper held in m_library. Every operation
 * first stores named parameters with set() and then makes one call through run(). On failure run()
 * saves the library's error code and text in m_errorCode and m_errorText, and on success it clears
 * them; failure() and failedCode() turn that state into result text and codes. init() reads the
 * register's format version into m_ffd, the internet flag of tag 1290 into m_internet and the
 * registered tax systems, and the receipt steps openReceipt, addItem, addTotals and closeReceipt
 * branch on these. m_receiptMarked is reset when a receipt opens, set by marked items and read at
 * closing.
 */
#include "Atol10CRM.h"

#include "FDF.h"
#include "RegisterCommon.h"

#include "Log.h"
#include "Settings.h"
#include "TimedWait.h"

#include <QDateTime>
#include <QJsonObject>

using Fptr10::Call;

namespace {

// Item VAT rate → the library's tax type.
const QMap<int, int>& vatTaxTypes()
{
    // Keys are item VAT values and values are the library's tax types, so taxType(10) gives 2; the
    // map is built once on first use and shared by every call.
    static const QMap<int, int> map = {{-1, 6},  {0, 5},  {5, 9},   {105, 11}, {7, 10},  {107, 12}, {10, 2},
                                       {110, 4}, {18, 7}, {118, 8}, {20, 7},   {120, 8}, {22, 13},  {122, 14}};
    return map;
}

// Names of the conditions of use of tag 1290, by bit.
const QList<QPair<int, QString>>& conditionsOfUse()
{
    // Pairs are kept in ascending bit order, so the names logged by init() come out in that order
    // whatever bits are set.
    static const QList<QPair<int, QString>> names = {
        {1, QStringLiteral("ПРИНТЕР В АВТОМАТЕ")},
        {2, QStringLiteral("АС БСО")},
        {5, QStringLiteral("ККТ ДЛЯ ИНТЕРНЕТ")},
        {6, QStringLiteral("ПОДАКЦИЗНЫЕ ТОВАРЫ")},
        {8, QStringLiteral("ТМТ")},
        {9, QStringLiteral("ККТ ДЛЯ УСЛУГ")},
        {10, QStringLiteral("ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ")},
        {11, QStringLiteral("ПРОВЕДЕНИЕ ЛОТЕРЕИ")},
        {12, QStringLiteral("ЛОМБАРД")},
        {13, QStringLiteral("СТРАХОВАНИЕ")},
    };
    return names;
}
// Bit of tag 1290 that init() copies into m_internet, the same bit the name list labels for
// internet sales.
constexpr int InternetBit = 5;

// These values are written to the library's alignment, barcode type, barcode scale and marking
// code type parameters.
constexpr int Left = 0;
constexpr int Centre = 1;
constexpr int QrBarcode = 11;
constexpr int QrScale = 7;
constexpr int MarkingCodeTypeAuto = 256;

// Amounts are kept in kopecks and the library takes roubles: 12345 becomes 123.45.
double roubles(qint64 kopecks)
{
    return double(kopecks) / 100.0;
}

// Any value other than the three known formats, including the 0 that fdfVersion() leaves after a
// failed read, gives the Unknown text, which init() treats as fatal.
QString ffdText(int ffd)
{
    switch (ffd) {
    case Fptr10::Ffd105:
        return FDF::versionText(FDF::Version_1_0_5);
    case Fptr10::Ffd110:
        return FDF::versionText(FDF::Version_1_1);
    case Fptr10::Ffd120:
        return FDF::versionText(FDF::Version_1_2);
    default:
        return FDF::versionText(FDF::Unknown);
    }
}

} // namespace

// Only takes ownership of the wrapper; nothing touches the device until init() runs.
Atol10CRM::Atol10CRM(std::unique_ptr<Fptr10Api> library, QObject* parent)
    : HardwareRegister(parent), m_library(std::move(library))
{
}

// Releases the library handle; close() does the same when shutting down explicitly.
Atol10CRM::~Atol10CRM()
{
    m_library->destroy();
}

// The settings are only stored here and applied by init(), which refuses to go on while they are
// blank, so this must be called first.
void Atol10CRM::setSettings(const QString& settings)
{
    tDebug() << "Set Alot10 settings:" << settings;
    m_settings = settings;
}

// Unlisted VAT values map to 0: taxType(3) returns 0, taxType(20) returns 7.
int Atol10CRM::taxType(int vat)
{
    return vatTaxTypes().value(vat, 0);
}

// A call result of 0 means success. Clearing the saved code and text on success keeps failure()
// and failedCode() from reporting an earlier error.
bool Atol10CRM::run(Call call)
{
    if (m_library->call(call) == 0) {
        m_errorCode = 0;
        m_errorText.clear();
        return true;
    }
    m_errorCode = m_library->errorCode();
    m_errorText = m_library->errorDescription();
    tWarning() << "ATOL result code " << m_errorCode;
    tWarning() << "ATOL result description " << m_errorText;
    return false;
}

// QString::arg fills the lowest-numbered placeholder first, so with code 5 and text "x" the
// pattern "(%1): %2" becomes "(5): x".
QString Atol10CRM::failure(const QString& pattern) const
{
    return pattern.arg(m_errorCode).arg(m_errorText);
}

// The order matters: the handle is created, the settings are applied, the link is opened and
// checked, the register options are written, and then the format version is read, which sets m_ffd
// for everything after it. Then come unit versions, tag 1290 and tax systems; any of these failing
// makes init() return false.
bool Atol10CRM::init()
{
    if (m_library->create() != 0) {
        tWarning() << "Ошибка инициализации Атол " << m_library->errorCode() << " " << m_library->errorDescription();
        return false;
    }
    // A settings string of only whitespace counts as blank.
    if (m_settings.trimmed().isEmpty()) {
        tWarning() << "Ошибка инициализации Атол: настройки соединения не устанавливались " << m_library->errorCode()
                   << " " << m_library->errorDescription();
        return false;
    }
    if (m_library->setSettings(m_settings) != 0) {
        tWarning() << "Ошибка инициализации Атол: Невозможно установить настройки ККМ " << m_library->errorCode() << " "
                   << m_library->errorDescription();
        return false;
    }
    // The result of Open is not checked here; isConnected() queries the status and opens the link
    // once more if needed.
    run(Call::Open);
    if (!isConnected())
        return false;
    setCrmOptions();
    // fdfVersion() sets m_ffd as a side effect; the tag 1290 branch below and every receipt step
    // depend on it.
    if (fdfVersion() == FDF::versionText(FDF::Unknown)) {
        tCritical() << "Ошибка инициализации Атол! Невозможно определить версию ФФД!";
        return false;
    }

    // Reports the error state that the last failed run() left behind.
    const auto initFailed = [this] {
        tWarning() << "Ошибка инициализации Атол " << m_errorCode << " " << m_errorText;
        return false;
    };
    set(Fptr10::ParamDataType, Fptr10::UnitVersionData);
    set(Fptr10::ParamUnitType, Fptr10::BootUnit);
    // The same data type is set with the boot unit type and then with the firmware unit type, so
    // two queries log the loader version and then the firmware version; if either fails, init()
    // fails.
    if (!run(Call::QueryData))
        return initFailed();
    tInfo() << "Версия загрузчика ККМ: " << m_library->paramString(Fptr10::ParamUnitVersion);
    set(Fptr10::ParamDataType, Fptr10::UnitVersionData);
    set(Fptr10::ParamUnitType, Fptr10::FirmwareUnit);
    if (!run(Call::QueryData))
        return initFailed();
    tInfo() << "Версия прошивки ККМ: " << m_library->paramString(Fptr10::ParamUnitVersion);

    // Tag 1290 is read only under format 1.2; under other formats m_internet is not touched here.
    if (m_ffd == Fptr10::Ffd120) {
        set(Fptr10::ParamFnDataType, Fptr10::TagValueFnData);
        set(Fptr10::ParamTagNumber, 1290);
        if (!run(Call::FnQueryData))
            return initFailed();
        // For example a value of 544 has bits 5 and 9 set, so the two names for those bits are
        // logged and m_internet becomes true; bits with no entry show up only in the logged
        // number.
        const uint conditions = m_library->paramInt(Fptr10::ParamTagValue);
        QStringList names;
        for (const auto& condition : conditionsOfUse()) {
            if (conditions & (1u << condition.first))
                names << condition.second;
        }
        tInfo() << "Тэг 1290: " << conditions;
        tInfo() << "Признаки условий применения ККТ: " << names.join(QStringLiteral("; "));
        // When m_internet is set, openReceipt refuses any receipt that has no buyer phone or
        // email.
        m_internet = conditions & (1u << InternetBit);
        if (m_internet)
            tInfo() << "Признак ККТ для расчетов в сети Интернет. Все чеки будут электронными!";
    }

    // Fills m_registeredTaxSystems, the cache that registeredTaxSystems() returns later.
    if (!readTaxSystems())
        return initFailed();
    QStringList codes;
    for (int code : qAsConst(m_registeredTaxSystems))
        codes << QString::number(code);
    tInfo() << "Зарегистрированные СНО: " << codes.join(QStringLiteral(", "));
    return true;
}

// Destroys the handle; init() creates it again before the next use.
void Atol10CRM::close()
{
    m_library->destroy();
}

// Fast path: if the library reports the link open, a short status query proves that the device
// answers. If the link is closed or that query fails, the link is opened once more and queried
// again, and only a success on that path logs a reconnection.
bool Atol10CRM::isConnected()
{
    if (m_library->isOpened()) {
        set(Fptr10::ParamDataType, Fptr10::ShortStatusData);
        if (run(Call::QueryData))
            return true;
    }
    if (!run(Call::Open))
        return false;
    set(Fptr10::ParamDataType, Fptr10::ShortStatusData);
    if (!run(Call::QueryData))
        return false;
    tInfo() << "CCM reconnected!";
    return true;
}

// A count of -1 marks a failed read, so callers can tell it apart from zero unsent documents.
UnsentDocuments Atol10CRM::unsentDocuments()
{
    UnsentDocuments unsent;
    set(Fptr10::ParamFnDataType, Fptr10::OfdExchangeFnData);
    if (!run(Call::FnQueryData)) {
        tWarning() << "Ошибка получения неотправленных чеков Atol";
        unsent.count = -1;
        return unsent;
    }
    unsent.count = int(m_library->paramInt(Fptr10::ParamDocumentsCount));
    // The first document date is read only when something is unsent; otherwise it keeps the value
    // of a fresh UnsentDocuments.
    if (unsent.count > 0)
        unsent.firstDocDate = m_library->paramDateTime(Fptr10::ParamDateTime);
    return unsent;
}

// The lambda reads three consecutive settings from a base id: base, base+1 and base+2 become
// line_1, line_2 and line_3. A failed read gives an empty string for that line. The same library
// version string fills both driver version keys.
QVariantMap Atol10CRM::additionalInfo()
{
    const auto lines = [this](int base) {
        QVariantMap lines;
        for (int line = 0; line < 3; ++line) {
            set(Fptr10::ParamSettingId, base + line);
            const QString text =
                run(Call::ReadDeviceSetting) ? m_library->paramString(Fptr10::ParamSettingValue) : QString();
            lines.insert(QStringLiteral("line_%1").arg(line + 1), text);
        }
        return lines;
    };
    const QString version = m_library->versionString();
    tDebug() << "Driver version: " << version;
    return QVariantMap{{QStringLiteral("header"), lines(Fptr10::HeaderSettingBase)},
                       {QStringLiteral("trailer"), lines(Fptr10::TrailerSettingBase)},
                       {QStringLiteral("driver_version"), version},
                       {QStringLiteral("driver_server_version"), version}};
}

// The cash sum is read in roubles as a double and kept as "sum", while "cash_drawer_sum" and the
// receipt totals are rounded to kopecks: 1234.56 becomes 123456. A failed query yields 0, which
// looks the same as an empty total.
QJsonObject Atol10CRM::ccmInfo()
{
    set(Fptr10::ParamDataType, Fptr10::CashSumData);
    const double cash = run(Call::QueryData) ? m_library->paramDouble(Fptr10::ParamSum) : 0.0;
    const auto receiptSum = [this](int receiptType) {
        set(Fptr10::ParamDataType, Fptr10::ReceiptSumData);
        set(Fptr10::ParamReceiptType, receiptType);
        return run(Call::QueryData) ? qRound64(m_library->paramDouble(Fptr10::ParamSum) * 100) : 0;
    };
    // Receipt types of the library: 1 sale, 2 sale return, 4 purchase, 5 purchase return.
    const QJsonObject cumulative{{QStringLiteral("income"), receiptSum(1)},
                                 {QStringLiteral("income_return"), receiptSum(2)},
                                 {QStringLiteral("outcome"), receiptSum(4)},
                                 {QStringLiteral("outcome_return"), receiptSum(5)}};
    return QJsonObject{{QStringLiteral("cumulative_sum_info"), cumulative},
                       {QStringLiteral("cash_drawer_sum"), qRound64(cash * 100)},
                       {QStringLiteral("sum"), cash},
                       {QStringLiteral("cashier_name"), Settings::instance().crm()->operatorName()},
                       {QStringLiteral("fdf_version"), ffdText(m_ffd)}};
}

// Lines are checked first by clicheRefusal against the register's line counts. Each line is then
// written to its section base plus its own line number; a failed write does not stop the rest, the
// error becomes the code of the last failed line, and all failures are joined into the
// description.
CrmResult Atol10CRM::setOptions(QList<ClicheLine> header, QList<ClicheLine> trailer)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка клише чека"), QStringLiteral("OK"));
    if (const auto refusal =
            RegisterCommon::clicheRefusal(result.message, header, headerLineCount(), trailer, trailerLineCount()))
        return *refusal;
    QStringList failures;
    // result is captured by reference so the lambda can set its error. In the patterns %1 is the
    // line number, %2 its text, %3 the library code and %4 the library text.
    const auto write = [&](const ClicheLine& line, int base, const QString& pattern) {
        if (!writeSetting(base + line.line, line.text)) {
            failures << pattern.arg(line.line).arg(line.text).arg(m_errorCode).arg(m_errorText);
            result.error = failedCode();
        }
    };
    for (const ClicheLine& line : header)
        write(line, Fptr10::HeaderSettingBase, QStringLiteral("Строка заголовка(%1): %2, Ошибка(%3): %4"));
    for (const ClicheLine& line : trailer)
        write(line, Fptr10::TrailerSettingBase, QStringLiteral("Строка подвала(%1): %2, Ошибка(%3): %4"));
    if (!failures.isEmpty())
        result.description = failures.join(QLatin1Char('\n'));
    return result;
}

// The two settings are written independently; if both fail, the error holds the code of the second
// and the description lists both.
CrmResult Atol10CRM::setCrmOptions()
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Установка настроек ККТ"), QStringLiteral("OK"));
    QStringList failures;
    const CRMSettings* settings = Settings::instance().crm();
    // An empty name would blank the register's cashier: nothing is written then.
    if (settings->operatorName().isEmpty()) {
        tDebug() << "ФИО кассира не задано, настройка ККТ " << Fptr10::CashierNameSetting << " не меняется";
    } else if (!writeSetting(Fptr10::CashierNameSetting, settings->operatorName())) {
        failures << failure(QStringLiteral("Ошибка при установке ФИО кассира (%1): %2"));
        result.error = failedCode();
    }
    // Auto-encashment is written even when the cashier name was skipped or failed.
    if (!writeSetting(Fptr10::AutoEncashmentSetting, settings->autoEncashment())) {
        failures << failure(QStringLiteral("Ошибка при установке настройки автоинкассации (%1): %2"));
        result.error = failedCode();
    }
    if (!failures.isEmpty())
        result.description = failures.join(QLatin1Char('\n'));
    return result;
}

// The value goes to the library as a QVariant and is logged through toString().
bool Atol10CRM::writeSetting(int setting, const QVariant& value)
{
    tInfo() << "Запись настройки ККТ " << setting << ": " << value.toString();
    set(Fptr10::ParamSettingId, setting);
    set(Fptr10::ParamSettingValue, value);
    return run(Call::WriteDeviceSetting);
}

// Makes a failure code nonzero even when the library left no code, falling back to GeneralFailure.
int Atol10CRM::failedCode() const
{
    return m_errorCode != 0 ? m_errorCode : CrmResult::GeneralFailure;
}

// state is written only when the query succeeds, so callers start it at 0 and a failed query reads
// as closed.
bool Atol10CRM::queryShiftState(int* state)
{
    set(Fptr10::ParamDataType, Fptr10::ShiftStateData);
    if (!run(Call::QueryData))
        return false;
    *state = int(m_library->paramInt(Fptr10::ParamShiftState));
    return true;
}

bool Atol10CRM::isDayOpened()
{
    int state = 0;
    // States 1 and 2 both count as open; shiftExceed24h() treats 2 alone as the over-24-hour case.
    return queryShiftState(&state) && (state == 1 || state == 2);
}

bool Atol10CRM::shiftExceed24h()
{
    int state = 0;
    return queryShiftState(&state) && state == 2;
}

// The cashier argument is ignored. The method returns 0 on success and otherwise the library code
// of whichever call failed, open or document check.
int Atol10CRM::openShift(QString)
{
    if (!run(Call::OpenShift)) {
        tWarning() << "Open shift error " << m_errorCode << " " << m_errorText;
        return m_errorCode;
    }
    if (!run(Call::CheckDocumentClosed)) {
        tWarning() << "Close document error " << m_errorCode << " " << m_errorText;
        return m_errorCode;
    }
    tInfo() << "Смена успешно открыта";
    return 0;
}

bool Atol10CRM::printLine(const QString& text, int alignment)
{
    set(Fptr10::ParamText, text);
    // A negative alignment sets no alignment parameter.
    if (alignment >= 0)
        set(Fptr10::ParamAlignment, alignment);
    return run(Call::PrintText);
}

// Name and INN go in tags 1021 and 1203; the result of the login is not checked, and zReport()
// passes an empty INN.
void Atol10CRM::registerCashier(const QString& name, const QString& inn)
{
    tDebug() << "Регистрация кассира.";
    tDebug() << "Кассир: " << name << "; ИНН: " << inn;
    set(1021, name);
    set(1203, inn);
    run(Call::OperatorLogin);
}

// The result starts as GeneralFailure and success sets NonFiscalPrinted rather than Ok. Items that
// are neither text nor barcode are skipped.
CrmResult Atol10CRM::nonFiscal(NonFiscalItems items)
{
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Печать нефискального документа."),
                     QStringLiteral("Запрос не обработан корректно"));
    if (!run(Call::BeginNonfiscalDocument)) {
        result.description = failure(QStringLiteral("Ошибка печати нефискального документа (%1): %2"));
        return result;
    }
    // A line or code the register did not print ends the document with its code and text.
    const auto failed = [this, &result](const QString& pattern) {
        result.error = failedCode();
        result.description = failure(pattern);
        tWarning() << result.toLogString();
        run(Call::CancelReceipt);
        return result;
    };
    for (const auto& item : qAsConst(items)) {
        if (item->type == Crm::Text) {
            for (const QString& line : static_cast<const Text&>(*item).lines) {
                // The first line that fails to print ends the whole document: the lambda cancels
                // it and returns the error.
                if (!printLine(line))
                    return failed(QStringLiteral("Ошибка печати строки (%1): %2"));
            }
        } else if (item->type == Crm::Barcode) {
            set(Fptr10::ParamBarcodeType, QrBarcode);
            set(Fptr10::ParamBarcode, QString::fromUtf8(static_cast<const Barcode&>(*item).data));
            set(Fptr10::ParamAlignment, Centre);
            set(Fptr10::ParamBarcodeScale, QrScale);
            // The barcode data is treated as UTF-8 and printed as a centred QR code at a fixed
            // scale.
            if (!run(Call::PrintBarcode)) {
                tWarning() << "Ошибка печати штрихкода!";
                return failed(QStringLiteral("Ошибка печати штрихкода (%1): %2"));
            }
        }
    }
    // A failed end of document is also cancelled through the same lambda.
    if (!run(Call::EndNonfiscalDocument))
        return failed(QStringLiteral("Ошибка печати нефискального документа (%1): %2"));
    result.error = CrmResult::NonFiscalPrinted;
    result.description = QStringLiteral("OK");
    return result;
}

// The checks run in a fixed order: a failed document check wins, then a failed report, then a
// report left open. The last two cancel the document before returning. Only a closed report fills
// the document number and fiscal sign.
CrmResult Atol10CRM::zReport(QString cashier)
{
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Печать Z-отчета"),
                     QStringLiteral("Запрос не обработан корректно"));
    registerCashier(cashier, QString());
    set(Fptr10::ParamReportType, Fptr10::ZReport);
    const bool reported = run(Call::Report);
    // The report's code and text are saved now because the CheckDocumentClosed call below
    // overwrites m_errorCode and m_errorText.
    const int reportCode = m_errorCode;
    const QString reportText = m_errorText;
    if (!run(Call::CheckDocumentClosed)) {
        result.error = ZReportCheckError;
        result.description = failure(QStringLiteral("Не удалось проверить состояние Z-отчета (%1): %2"));
        return result;
    }
    // The closed flag is read right after the check call that set it.
    const bool closed = m_library->paramBool(Fptr10::ParamDocumentClosed);
    if (!reported) {
        run(Call::CancelReceipt);
        result.error = ZReportError;
        result.description = QStringLiteral("Ошибка проведения Z-отчета (%1): %2").arg(reportCode).arg(reportText);
        return result;
    }
    if (!closed) {
        run(Call::CancelReceipt);
        result.error = ZReportNotClosedError;
        result.description = failure(QStringLiteral("Ошибка печати Z-отчета (%1): %2"));
        return result;
    }
    result.error = CrmResult::Ok;
    result.description = QStringLiteral("OK");
    result.docNumCcm = lastDocNum();
    result.docFpd = lastFpd();
    return result;
}

// Unlike zReport(), the error here is the raw library code. A failed check after a successful
// report still returns that error.
CrmResult Atol10CRM::xReport(QString)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать X-отчета"), QStringLiteral("OK"));
    set(Fptr10::ParamReportType, Fptr10::XReport);
    if (!run(Call::Report)) {
        result.error = m_errorCode;
        result.description = failure(QStringLiteral("Ошибка снятия (%1): %2"));
        return result;
    }
    if (!run(Call::CheckDocumentClosed)) {
        result.error = m_errorCode;
        result.description = failure(QStringLiteral("Ошибка печати (%1): %2"));
    }
    return result;
}

CrmResult Atol10CRM::sale(ReceiptDocument document)
{
    // Sale and refund share printReceipt and differ only by the refund flag.
    return printReceipt(document, false);
}

CrmResult Atol10CRM::refund(ReceiptDocument document)
{
    return printReceipt(document, true);
}

// Always fails: purchases are not supported by this driver.
CrmResult Atol10CRM::purchase(ReceiptDocument)
{
    return CrmResult(CrmResult::GeneralFailure, QStringLiteral("Не реализовано"),
                     QStringLiteral("Функционал покупки не реализован для этого драйвера"));
}

// Returns std::nullopt to let the receipt continue, or a Failure that stops it. numberBefore is
// only logged. m_receiptMarked is reset here so each receipt starts unmarked.
HardwareRegister::Step Atol10CRM::openReceipt(const ReceiptDocument& document, bool refund)
{
    registerCashier(document.cashierName, document.operatorInn);
    const QString numberBefore = lastDocNum();
    tDebug() << "Номер документа до печати: " << numberBefore;
    tDebug() << "FDF version: " << ffdText(m_ffd);
    const bool ffd12 = m_ffd == Fptr10::Ffd120;
    m_receiptMarked = false;

    // Tax system, tag 1055.
    const int taxSystemTag = RegisterCommon::taxSystemTag(document.taxSystem).value_or(0);

    // Buyer contact, tag 1008.
    const QString contact = RegisterCommon::clientContact(document);
    // A missing contact matters only when m_internet is set; otherwise the receipt goes on without
    // tag 1008.
    if (!contact.isEmpty()) {
        tDebug() << "Send invoice to client:" << contact;
    } else if (m_internet) {
        tWarning() << "No client contact!";
        return Failure{NoClientContactError,
                       QStringLiteral("ККМ зарегестрирован для расчётов в сети интернет. Необходимо указать телефон "
                                      "или email клиента!"),
                       QStringLiteral("Ошибка печати чека (%1)").arg(NoClientContactError), false};
    }

    // Buyer organisation: tags 1227 and 1228, packed into 1256 for format 1.2. The
    // packing takes every tag set so far, so it comes before the receipt's own tags.
    const bool buyer = !document.partnerInn.isEmpty();
    // The packed buyer record is formed only for format 1.2; older formats get tags 1227 and 1228
    // directly after the receipt tags.
    QByteArray buyerTlv;
    if (buyer && ffd12) {
        set(1227, document.partnerName);
        set(1228, document.partnerInn);
        run(Call::UtilFormTlv);
        buyerTlv = m_library->paramByteArray(Fptr10::ParamTagValue);
    }
    // value_or(0) means an unknown tax system sends no tag 1055.
    if (taxSystemTag > 0)
        set(1055, taxSystemTag);
    if (!contact.isEmpty())
        set(1008, contact);
    if (buyer && ffd12) {
        set(1256, buyerTlv);
    } else if (buyer) {
        set(1227, document.partnerName);
        set(1228, document.partnerInn);
    }

    set(Fptr10::ParamReceiptType, refund ? Fptr10::SellReturnReceipt : Fptr10::SellReceipt);
    set(Fptr10::ParamReceiptElectronically, document.noPaper);
    // ParamReceiptElectronically carries document.noPaper, so such a receipt is opened as
    // electronic.
    if (!run(Call::OpenReceipt))
        return Failure{OpenReceiptError, failure(QStringLiteral("Ошибка открытия документа продажи (%1): %2")),
                       QStringLiteral("Ошибка печати чека (%1)").arg(OpenReceiptError), false};
    return std::nullopt;
}

// A header line that fails to print is only logged; it never stops the receipt.
HardwareRegister::Step Atol10CRM::printHeader(const ReceiptDocument& document)
{
    if (!document.header.isEmpty()) {
        tDebug() << "Print header string \"" << document.header;
        if (!printLine(document.header))
            tWarning() << "Print header string error";
    }
    return std::nullopt;
}

// Marked items exist only under format 1.2. Their code is checked and accepted online before the
// item is registered, and the resulting status goes into the item. Setting m_receiptMarked makes
// closeReceipt() wait for the register's validations.
HardwareRegister::Step Atol10CRM::addItem(const ReceiptItem& item, bool refund)
{
    const bool ffd12 = m_ffd == Fptr10::Ffd120;
    quint8 checkStatus = 0;
    const bool fractional = !item.fractionalQuantity.isEmpty();
    const bool markedItem = ffd12 && !item.markingCode.isEmpty();
    if (markedItem) {
        checkStatus = validateMarkingCode(RegisterCommon::markingRequest(item, refund), true, true);
        m_receiptMarked = true;
    }

    QByteArray requisite1260;
    // Tags 1262 to 1265 are packed into tag 1260 before any item parameter is set, because the
    // packing takes every tag set so far.
    const QString permissive = RegisterCommon::permissiveValue(item, refund);
    if (!permissive.isEmpty()) {
        set(1262, RegisterCommon::PermissiveFoiv);
        set(1263, RegisterCommon::PermissiveDocDate);
        set(1264, RegisterCommon::PermissiveDocNumber);
        set(1265, permissive);
        run(Call::UtilFormTlv);
        requisite1260 = m_library->paramByteArray(Fptr10::ParamTagValue);
        tDebug() << "Тэг 1260 сформирован: " << requisite1260.toHex();
    }

    // Pre-lines and post-lines are printed around the registration, and their failures are only
    // logged.
    if (!item.preLine.isEmpty()) {
        tDebug() << "Print preline string \"" << item.preLine;
        if (!printLine(item.preLine))
            tWarning() << "Print preline string error";
    }

    set(Fptr10::ParamCommodityName, item.description);
    // Quantities are in thousandths. Normally unitPrice 10000 with quantity 1500 gives price
    // 100.00 and quantity 1.5. For a fractional item under format 1.2 the line is folded into one
    // unit: quantity 500 gives price 50.00 and quantity 1.
    if (ffd12 && fractional) {
        set(Fptr10::ParamPrice, roubles(item.unitPrice) * item.quantity / 1000.0);
        set(Fptr10::ParamQuantity, 1.0);
    } else {
        set(Fptr10::ParamPrice, roubles(item.unitPrice));
        set(Fptr10::ParamQuantity, item.quantity / 1000.0);
    }
    if (ffd12)
        set(Fptr10::ParamMeasurementUnit, int(item.measurementUnit));
    tDebug() << "Установливается НДС: " << item.vat;
    set(Fptr10::ParamTaxType, taxType(item.vat));
    // Zero or negative signs are left out, so tags 1212 and 1214 are sent only when positive.
    if (item.paymentItemSign > 0)
        set(1212, item.paymentItemSign);
    if (item.paymentTypeSign > 0)
        set(1214, item.paymentTypeSign);
    if (!requisite1260.isEmpty())
        set(1260, requisite1260);
    if (markedItem) {
        // The planned status is built only from the refund flag and the mark group; the fractional
        // flag is passed separately.
        MarkingCodeRequest planned;
        planned.refund = refund;
        planned.group = item.markGroup;
        set(Fptr10::ParamMarkingCodeType, MarkingCodeTypeAuto);
        set(Fptr10::ParamMarkingCode, QString::fromLatin1(item.markingCode));
        set(Fptr10::ParamMarkingCodeStatus, RegisterCommon::plannedStatus(planned, fractional));
        if (fractional)
            set(Fptr10::ParamMarkingFractionalQuantity, item.fractionalQuantity);
        set(Fptr10::ParamMarkingProcessingMode, 0);
        set(Fptr10::ParamMarkingCodeOnlineValidationResult, int(checkStatus));
    } else if (m_ffd == Fptr10::Ffd105 && !item.tag1162.isEmpty()) {
        set(1162, item.tag1162);
    }
    if (!run(Call::Registration)) {
        return Failure{ItemError,
                       QStringLiteral("%1 (%2): %3")
                           .arg(QStringLiteral("Ошибка добавления позиции в чек"))
                           .arg(m_errorCode)
                           .arg(m_errorText),
                       QStringLiteral("Ошибка печати чека (%1)").arg(ItemError)};
    }

    if (!item.postLine.isEmpty()) {
        tDebug() << "Print postline string \"" << item.postLine;
        if (!printLine(item.postLine))
            tWarning() << "Print postline string error";
    }
    return std::nullopt;
}

HardwareRegister::Step Atol10CRM::addBuyer(const ReceiptDocument&)
{
    // The buyer's contact and organisation go with the opening of the receipt.
    return std::nullopt;
}

// With a payment list, each entry is mapped and registered in order; an unknown type stops the
// receipt after the earlier payments are already registered. Without a list, document.type must be
// cash or card and document.payment is the single sum.
HardwareRegister::Step Atol10CRM::addTotals(const ReceiptDocument& document)
{
    static const QMap<int, int> paymentCodes = {{ReceiptPayment::Cash, Fptr10::CashPayment},
                                                {ReceiptPayment::Card, Fptr10::ElectronicPayment},
                                                {ReceiptPayment::Prepayment, Fptr10::PrepaidPayment},
                                                {ReceiptPayment::Postpayment, Fptr10::CreditPayment}};
    if (!document.payments.isEmpty()) {
        for (const ReceiptPayment& payment : document.payments) {
            if (!paymentCodes.contains(payment.type)) {
                return Failure{UnknownPaymentTypeError,
                               QStringLiteral("Неизвестный способ оплаты: %1").arg(payment.type),
                               QStringLiteral("Неизвестный способ оплаты (%1)").arg(UnknownPaymentTypeError)};
            }
            const int code = paymentCodes.value(payment.type);
            // Only the four mapped types get past the contains check, so the default branch can
            // only be postpayment.
            switch (payment.type) {
            case ReceiptPayment::Cash:
                tDebug() << "Способ оплаты: наличные. Код ККМ: " << code;
                break;
            case ReceiptPayment::Card:
                tDebug() << "Способ оплаты: карта. Код ККМ: " << code;
                break;
            case ReceiptPayment::Prepayment:
                tDebug() << "Способ оплаты: предоплата";
                break;
            default:
                tDebug() << "Способ оплаты: постоплата";
                break;
            }
            set(Fptr10::ParamPaymentType, code);
            set(Fptr10::ParamPaymentSum, roubles(payment.summ));
            if (!run(Call::Payment)) {
                return Failure{PaymentError,
                               QStringLiteral("%1 (%2): %3")
                                   .arg(QStringLiteral("Ошибка добавления оплаты"))
                                   .arg(m_errorCode)
                                   .arg(m_errorText),
                               QStringLiteral("Ошибка добавления оплаты (%1)").arg(PaymentError)};
            }
        }
    } else {
        if (document.type == ReceiptPayment::Card) {
            tDebug() << "Payment: card. CCM code: " << Fptr10::ElectronicPayment;
        } else if (document.type == ReceiptPayment::Cash) {
            tDebug() << "Payment: cash. CCM code: " << Fptr10::CashPayment;
        } else {
            tWarning() << "Payment: Unknown CCM code";
            return Failure{UnknownPaymentMethodError, QStringLiteral("Неизвестный способ оплаты"),
                           QStringLiteral("Ошибка выбора способа оплаты (%1)").arg(UnknownPaymentMethodError)};
        }
        set(Fptr10::ParamPaymentType, paymentCodes.value(document.type));
        set(Fptr10::ParamPaymentSum, roubles(document.payment));
        if (!run(Call::Payment)) {
            return Failure{SaleError,
                           QStringLiteral("%1 (%2): %3")
                               .arg(QStringLiteral("Ошибка проведения продажи"))
                               .arg(m_errorCode)
                               .arg(m_errorText),
                           QStringLiteral("Ошибка добавления оплаты (%1)").arg(SaleError)};
        }
    }

    // Messages are printed after the payments, and a failed line is only logged.
    for (const QString& message : document.messages) {
        tDebug() << "Print message string \"" << message;
        if (!printLine(message))
            tWarning() << "Print message string error";
    }
    return std::nullopt;
}

// The wait is bounded by waitMarkingReady, and closing goes ahead once it returns either way.
HardwareRegister::Step Atol10CRM::closeReceipt(const ReceiptDocument&)
{
    if (m_ffd == Fptr10::Ffd120 && m_receiptMarked)
        waitMarkingReady(Call::CheckMarkingCodeValidationsReady);
    // Short-circuit order: the close must succeed, then the check call, and only then is the
    // closed flag read.
    if (!run(Call::CloseReceipt) || !run(Call::CheckDocumentClosed) ||
        !m_library->paramBool(Fptr10::ParamDocumentClosed)) {
        return Failure{CloseReceiptError,
                       QStringLiteral("Ошибка при закрытии чека %2: %3").arg(m_errorCode).arg(m_errorText),
                       QStringLiteral("Ошибка печати чека.")};
    }
    return std::nullopt;
}

void Atol10CRM::cancelReceipt()
{
    run(Call::CancelReceipt);
}

CrmResult Atol10CRM::cashIn(int amount, QString)
{
    return cashMove(amount, true);
}

CrmResult Atol10CRM::cashOut(int amount, QString)
{
    return cashMove(amount, false);
}

// amount is in kopecks; a failure reports GeneralFailure with the library's code and text in the
// description.
CrmResult Atol10CRM::cashMove(int amount, bool income)
{
    CrmResult result(CrmResult::Ok,
                     income ? QStringLiteral("Печать чека внесения") : QStringLiteral("Печать чека изъятия"),
                     QStringLiteral("OK"));
    set(Fptr10::ParamSum, roubles(amount));
    if (!run(income ? Call::CashIncome : Call::CashOutcome)) {
        result.error = CrmResult::GeneralFailure;
        result.description = failure(income ? QStringLiteral("Ошибка внесения наличных (%1): %2")
                                            : QStringLiteral("Ошибка выдачи наличных (%1): %2"));
    }
    return result;
}

// Lines are printed first, then a blank line, the QR code of url, and url and sign as text. Only a
// QR failure fills the errorCode out-parameter. Every failure after the document begins cancels
// it.
CrmResult Atol10CRM::egaisSlip(QStringList lines, QString url, QString sign, int& errorCode)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека ЕГАИС."), QStringLiteral("OK"));
    tDebug() << "egais slip begin: ";
    if (!run(Call::BeginNonfiscalDocument)) {
        result.error = m_errorCode;
        result.message = QStringLiteral("Ошибка печати слип-чека ЕГАИС");
        result.description = failure(QStringLiteral("(%1): %2"));
        return result;
    }
    const auto lineFailed = [this, &result] {
        result.error = m_errorCode;
        result.message = QStringLiteral("Ошибка печати слип-чека ЕГАИС");
        result.description = failure(QStringLiteral("(%1): %2"));
        run(Call::CancelReceipt);
        return result;
    };
    for (const QString& line : qAsConst(lines)) {
        tDebug() << "Print egais slip line:" << line;
        if (!printLine(line))
            return lineFailed();
    }
    if (!printLine(QStringLiteral(" ")))
        return lineFailed();
    set(Fptr10::ParamBarcode, url);
    set(Fptr10::ParamBarcodeType, QrBarcode);
    if (!run(Call::PrintBarcode)) {
        result.error = m_errorCode;
        result.description = failure(QStringLiteral("Ошибка печати QR кода (%1): %2"));
        tWarning() << "Ошибка печати QR-code";
        errorCode = m_errorCode;
        run(Call::CancelReceipt);
        return result;
    }
    if (!printLine(url) || !printLine(sign)) {
        tWarning() << "Ошибка печати подписи";
        return lineFailed();
    }
    tDebug() << "egais slip end: ";
    run(Call::EndNonfiscalDocument);
    return result;
}

// Raw slip lines are printed left-aligned as given; without them RegisterCommon composes the slip
// and marks lines as centred or left. Every failure, including the start of the document, reports
// GeneralFailure and cancels.
CrmResult Atol10CRM::paycardSlip(PaycardSlip slip)
{
    CrmResult result(CrmResult::Ok, QStringLiteral("Печать слип-чека терминала"), QStringLiteral("OK"));
    const auto failed = [this, &result] {
        result.error = CrmResult::GeneralFailure;
        result.message = QStringLiteral("Ошибка печати слип-чека");
        result.description = failure(QStringLiteral("(%1): %2"));
        run(Call::CancelReceipt);
        return result;
    };
    if (!run(Call::BeginNonfiscalDocument))
        return failed();
    QList<QPair<QString, int>> text;
    if (!slip.lines.isEmpty()) {
        for (const QString& line : qAsConst(slip.lines))
            text << qMakePair(line, Left);
    } else {
        // composedSlip decides the text and the centring; this loop only converts the centring
        // flag into an alignment value.
        for (const RegisterCommon::SlipLine& line : RegisterCommon::composedSlip(slip))
            text << qMakePair(line.text, line.centred ? Centre : Left);
    }
    for (const auto& line : qAsConst(text)) {
        if (!printLine(line.first, line.second))
            return failed();
    }
    run(Call::EndNonfiscalDocument);
    return result;
}

// Income opens a sell correction and Expense a buy correction. The reason tags 1177 to 1179 are
// packed into tag 1174 before any receipt parameter is set, since the packing takes every tag set
// so far. Every failure path keeps GeneralFailure and cancels once the receipt is open.
CrmResult Atol10CRM::correction(CorrectionData data)
{
    CrmResult result(CrmResult::GeneralFailure, QStringLiteral("Печать чека коррекции"),
                     QStringLiteral("Запрос не обработан корректно"));
    // Only corrections of income and of expense exist; anything else never reaches the register.
    if (data.type != CorrectionData::Income && data.type != CorrectionData::Expense)
        return RegisterCommon::unknownCorrection(data.type);
    set(1177, data.description);
    set(1178, QDateTime(data.reasonDocDate, QTime(0, 0)));
    set(1179, data.reasonDoc);
    run(Call::UtilFormTlv);
    const QByteArray reason = m_library->paramByteArray(Fptr10::ParamTagValue);

    set(Fptr10::ParamReceiptType,
        data.type == CorrectionData::Income ? Fptr10::SellCorrectionReceipt : Fptr10::BuyCorrectionReceipt);
    set(1173, data.initiatedBy);
    set(1174, reason);
    if (!run(Call::OpenReceipt)) {
        result.description = failure(QStringLiteral("Ошибка открытия документа коррекции (%1): %2"));
        return result;
    }
    const auto failed = [this, &result](const QString& pattern) {
        result.description = failure(pattern);
        run(Call::CancelReceipt);
        return result;
    };
    set(Fptr10::ParamPaymentType, Fptr10::CashPayment);
    set(Fptr10::ParamPaymentSum, roubles(data.sumCash));
    // The cash and cashless payments are both registered, even when a sum is zero.
    if (!run(Call::Payment))
        return failed(QStringLiteral("Ошибка добавления суммы оплат наличными (%1): %2"));
    set(Fptr10::ParamPaymentType, Fptr10::ElectronicPayment);
    set(Fptr10::ParamPaymentSum, roubles(data.sumCashless));
    if (!run(Call::Payment))
        return failed(QStringLiteral("Ошибка добавления суммы оплат безналичными (%1): %2"));

    // Each entry pairs a library tax type with its sum and error text; all six are sent in this
    // order, zero sums included.
    const QList<QPair<int, QPair<int, QString>>> taxes = {
        {5, {data.sumTax0, QStringLiteral("Ошибка добавления суммы продаж с НДС 0% (%1): %2")}},
        {6, {data.sumTaxNone, QStringLiteral("Ошибка добавления суммы продаж без НДС (%1): %2")}},
        {1, {data.sumTax18, QStringLiteral("Ошибка добавления суммы налога 18% (%1): %2")}},
        {2, {data.sumTax10, QStringLiteral("Ошибка добавления суммы налога 10% (%1): %2")}},
        {4, {data.sumTax110, QStringLiteral("Ошибка добавления суммы налога 10/110 (%1): %2")}},
        {3, {data.sumTax118, QStringLiteral("Ошибка добавления суммы налога 20/120 (%1): %2")}},
    };
    for (const auto& tax : taxes) {
        set(Fptr10::ParamTaxType, tax.first);
        set(Fptr10::ParamTaxSum, roubles(tax.second.first));
        if (!run(Call::ReceiptTax))
            return failed(tax.second.second);
    }
    set(Fptr10::ParamSum, roubles(qint64(data.sumCash) + data.sumCashless));
    // The total set just above is cash plus cashless, widened to qint64 before adding: 150000 +
    // 50000 kopecks gives 2000.00.
    if (!run(Call::ReceiptTotal))
        return failed(QStringLiteral("Ошибка добавления итога (%1): %2"));
    if (!run(Call::CloseReceipt))
        return failed(QStringLiteral("Ошибка закрытия чека (%1): %2"));
    result.error = CrmResult::Ok;
    result.message = QStringLiteral("OK");
    result.description = QStringLiteral("OK");
    return result;
}

// The check goes online only if the ping and status calls succeed and the server reports ready;
// otherwise the code is validated offline. The code is never accepted here, and the reply is built
// from the status, or from its absence when no check happened.
CrmResult Atol10CRM::checkMarkingCode(MarkingCodeRequest request)
{
    tDebug() << "Проверка КМ через ОИСМ.";
    tDebug() << "Проверка связи с сервером ИСМ...";
    bool online = run(Call::PingMarkingServer) && run(Call::GetMarkingServerStatus) &&
                  m_library->paramBool(Fptr10::ParamMarkingServerReady);
    if (online) {
        tDebug() << "Время ответа сервера: " << m_library->paramInt(Fptr10::ParamMarkingServerResponseTime);
    } else {
        tWarning() << "Нет связи с сервером ИСМ! Ошибка " << m_errorCode << ": " << m_errorText;
        tWarning() << "Проверка КМ выполняется офлайн!";
        online = false;
    }
    const std::optional<quint8> status = checkAtRegister(request, false, online);
    run(Call::DeclineMarkingCode);
    CrmResult result;
    result.rawReply = RegisterCommon::markingCheckReply(status);
    return result;
}

// Tag 1062 is logged in binary and turned into the list of tax system codes by RegisterCommon.
bool Atol10CRM::readTaxSystems()
{
    set(Fptr10::ParamFnDataType, Fptr10::RegistrationFnData);
    if (!run(Call::FnQueryData))
        return false;
    const uint tag1062 = m_library->paramInt(1062);
    tDebug() << "Тег 1062: " << QString::number(tag1062, 2);
    m_registeredTaxSystems = RegisterCommon::taxSystemsOfTag(tag1062);
    return true;
}

// An empty cache triggers a read, so a register with no tax systems is queried on every call.
QList<int> Atol10CRM::registeredTaxSystems()
{
    if (m_registeredTaxSystems.isEmpty())
        readTaxSystems();
    return m_registeredTaxSystems;
}

// m_ffd is reset to 0 before the query, so a failed read or an unlisted version leaves 0 and
// returns the Unknown text.
QString Atol10CRM::fdfVersion()
{
    tDebug() << "Requesting FDF version...";
    set(Fptr10::ParamFnDataType, Fptr10::FfdVersionsFnData);
    m_ffd = 0;
    if (!run(Call::FnQueryData)) {
        tWarning() << "FDF version read error: " << m_errorCode;
    } else {
        const int version = int(m_library->paramInt(Fptr10::ParamFfdVersion));
        if (version == Fptr10::Ffd105 || version == Fptr10::Ffd110 || version == Fptr10::Ffd120)
            m_ffd = version;
    }
    const QString text = ffdText(m_ffd);
    tDebug() << "Supported FDF version: " << text;
    return text;
}

// Returns an empty string when the query fails.
QString Atol10CRM::lastDocNum()
{
    set(Fptr10::ParamDataType, Fptr10::LastDocumentData);
    if (!run(Call::QueryData))
        return QString();
    return QString::number(m_library->paramInt(Fptr10::ParamDocumentNumber));
}

// Returns an empty string when the register cannot be queried.
QString Atol10CRM::lastFpd()
{
    set(Fptr10::ParamFnDataType, Fptr10::LastDocumentFnData);
    if (!run(Call::FnQueryData))
        return QString();
    return m_library->paramString(Fptr10::ParamFiscalSign);
}

// call is either the status check of one code or the readiness check before closing. The method
// pauses after every unready attempt, so the total wait is at most MarkingPollCount times
// MarkingPollMs plus the call times.
bool Atol10CRM::waitMarkingReady(Call call)
{
    // The register may never report readiness: ask a bounded number of times.
    for (int attempt = 0; attempt < MarkingPollCount; ++attempt) {
        if (run(call) && m_library->paramBool(Fptr10::ParamMarkingCodeValidationReady))
            return true;
        TimedWait::pause(MarkingPollMs);
    }
    tWarning() << "ККТ не сообщила о готовности проверки КМ за " << MarkingPollCount * MarkingPollMs << " мс";
    return false;
}

quint8 Atol10CRM::validateMarkingCode(MarkingCodeRequest request, bool accept, bool online)
{
    // Inside a receipt a check that did not happen is sent as status 0, "not checked".
    return checkAtRegister(request, accept, online).value_or(0);
}

// A previous validation result is cleared and any running validation cancelled before a new one
// starts. An empty code returns nullopt before validation begins. Once begun, the code is always
// accepted or declined by the accept flag, even if no status arrived.
std::optional<quint8> Atol10CRM::checkAtRegister(const MarkingCodeRequest& request, bool accept, bool online)
{
    RegisterCommon::logMarkingRequest(request);

    run(Call::ClearMarkingCodeValidationResult);
    run(Call::CancelMarkingCodeValidation);
    set(Fptr10::ParamMarkingCodeType, MarkingCodeTypeAuto);
    if (request.code.isEmpty()) {
        tDebug() << "Empty marking code!";
        return std::nullopt;
    }
    // The fractional quantity string decides whether it is sent, while request.fractional alone
    // chooses quantity 1 with unit 0 instead of quantity/1000 with the request's unit.
    const bool fractional = !request.fractionalQuantity.isEmpty();
    set(Fptr10::ParamMarkingCode, QString::fromLatin1(request.code));
    set(Fptr10::ParamMarkingCodeStatus, RegisterCommon::plannedStatus(request, fractional));
    set(Fptr10::ParamQuantity, request.fractional ? 1.0 : request.quantity / 1000.0);
    set(Fptr10::ParamMeasurementUnit, request.fractional ? 0 : int(request.measurementUnit));
    set(Fptr10::ParamMarkingProcessingMode, 0);
    if (fractional)
        set(Fptr10::ParamMarkingFractionalQuantity, request.fractionalQuantity);
    set(Fptr10::ParamMarkingNotSendToServer, !online);
    if (!run(Call::BeginMarkingCodeValidation))
        return std::nullopt;

    std::optional<quint8> status;
    // The status is read only after the register reports readiness; otherwise it stays empty.
    if (waitMarkingReady(Call::GetMarkingCodeValidationStatus))
        status = quint8(m_library->paramInt(Fptr10::ParamMarkingCodeOnlineValidationResult));
    run(accept ? Call::AcceptMarkingCode : Call::DeclineMarkingCode);
    if (status)
        tDebug() << "Validation result: " << QString::number(*status, 2);
    return status;
}
