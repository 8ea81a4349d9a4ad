/*
 * Simulates a Pirit register behind the library interface. All register state lives in one JSON
 * object, which is loaded once, merged over the defaults and written back to the state file after
 * every call. `call` either consumes a scripted fault or hands the function to `perform`.
 * `perform` checks the port, start and open-document preconditions in that order and dispatches to
 * the document, payment, cash and report helpers. Each call is then journalled with its decoded
 * arguments and either the error code or the hex answer, and whatever the register printed by
 * itself is reported; `statusFlags` answers from the same state without going through `perform`.
 */
#include "PiritSimulator.h"

#include "PiritMData.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTextCodec>

#include <cmath>

namespace {

// Document types of libOpenDocument.
constexpr int ServiceDocument = 1;
constexpr int SaleDocument = 2;
constexpr int RefundDocument = 3;
constexpr int CashInDocument = 4;
constexpr int CashOutDocument = 5;
// Document status of getStatusFlags: none open, a document open.
constexpr int NoDocument = 0;
constexpr int DocumentOpen = 1;
// Status flags: bit 0 "Начало работы" not called, bit 2 shift open.
constexpr int NotStartedFlag = 1 << 0;
constexpr int ShiftOpenFlag = 1 << 2;
// Payment type of cash.
constexpr int CashPaymentType = 0;
// Settings tables of the header and trailer lines, indexes 0 to 2.
constexpr int HeaderTable = 30;
// `storedLines` reads these tables under keys "<table>.<index>", e.g. "30.0" to "30.2" for the
// header.
constexpr int TrailerTable = 31;

// A fresh register: shift closed, empty drawer, paper loaded, format 1.2,
// registered for ОСН and УСН, marking codes checked positively.
QJsonObject defaultState()
{
    // `load` replaces each of these keys whole with the stored one of the same name, so a state
    // file needs only the keys it changes. "cash" and "totals" hold kopecks, and a null "document"
    // means no document is open.
    return QJsonObject{
        {"shift_open", false},
        {"shift_number", 0},
        {"document_number", 0},
        {"fiscal_sign_counter", 0},
        {"last_fpd", QString()},
        {"cash", 0},
        {"totals", QJsonObject()},
        {"paper", true},
        {"fatal", 0},
        {"extended_error", 0},
        {"ffd", 4},
        {"tax_systems", 0b11},
        {"unsent", 0},
        {"marking", QJsonObject{{"result", 15}, {"error", 0}}},
        {"settings", QJsonObject()},
        {"answers", QJsonObject()},
        {"document", QJsonValue::Null},
    };
}

// Looked up once on first use and shared by every encoding and decoding in this file.
QTextCodec* cp866()
{
    static QTextCodec* codec = QTextCodec::codecForName("CP866");
    return codec;
}

// Byte-array arguments are the CP866 texts sent to the register, so the journal shows them
// decoded; every other argument goes through `QJsonValue::fromVariant`.
QJsonValue jsonOf(const QVariant& value)
{
    if (int(value.type()) == QMetaType::QByteArray)
        return cp866()->toUnicode(value.toByteArray());
    return QJsonValue::fromVariant(value);
}

// Kopecks as rubles with two decimals, e.g. 12345 becomes "123.45".
QByteArray money(qint64 kopecks)
{
    return QByteArray::number(double(kopecks) / 100.0, 'f', 2);
}

} // namespace

PiritSimulator::PiritSimulator(SimulatorFiles files) : m_files(std::move(files)) {}

// Runs only once per object: later calls work on the state in memory, so changes to the state file
// after the first call are not seen.
void PiritSimulator::load()
{
    if (m_loaded)
        return;
    m_state = defaultState();
    const QJsonObject stored = m_files.loadState();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        m_state.insert(it.key(), it.value());
    m_loaded = true;
}

// The state is saved after every call, failed ones included, because a helper may change it before
// reporting an error. For example, `libOpenShift` opens the shift and only then returns `NoPaper`.
int PiritSimulator::call(const QString& function, const QVariantList& arguments, QByteArray* answer)
{
    load();
    QJsonArray journalled;
    for (const QVariant& argument : arguments)
        journalled << jsonOf(argument);
    int code = NoError;
    // A fault for this function is taken from the faults file instead of performing the call. A
    // fault with code 0 still fails with `NotPossible`, so a matched fault always fails the call.
    if (const auto fault = m_files.takeFault(function))
        code = fault->code == NoError ? NotPossible : fault->code;
    else
        code = perform(function, arguments, answer);
    m_files.saveState(m_state);
    QJsonValue result = code;
    // On success with an answer buffer, the journal records the answer as hex instead of the code
    // 0.
    if (code == NoError && answer)
        result = QString::fromLatin1(answer->toHex());
    m_files.journal(function, journalled, result);
    // The trailer collected by `closeDocument` is reported after this call's journal line, then
    // cleared so it belongs to this call only.
    m_files.printed(m_printedAfter);
    m_printedAfter.clear();
    return code;
}

// Needs only an open port, not `commandStart`. Before "Начало работы" it answers with bit 0 set in
// the current word.
int PiritSimulator::statusFlags(int* fatal, int* current, int* document)
{
    load();
    int code = NoError;
    if (const auto fault = m_files.takeFault(QStringLiteral("getStatusFlags")))
        code = fault->code == NoError ? NotPossible : fault->code;
    else if (!m_portOpen)
        code = PortNotOpen;
    if (code == NoError) {
        *fatal = m_state.value(QLatin1String("fatal")).toInt();
        *current = (m_started ? 0 : NotStartedFlag) | (shiftOpen() ? ShiftOpenFlag : 0);
        *document = documentOpen() ? DocumentOpen : NoDocument;
    }
    // Journalled with no arguments and only the code, even on success.
    m_files.journal(QStringLiteral("getStatusFlags"), QJsonArray(), code);
    return code;
}

// The checks run in a fixed order. `openPort` always works; everything else needs the open port;
// `closePort` and `commandStart` need nothing more; the settings table needs no start; every other
// function needs `commandStart`; and from `libPrintString` on, an open document is required.
int PiritSimulator::perform(const QString& function, const QVariantList& arguments, QByteArray* answer)
{
    // `QVariantList::value` gives an invalid QVariant past the end, so a missing argument reads as
    // 0 or empty.
    const auto argument = [&arguments](int index) { return arguments.value(index); };
    if (function == QLatin1String("openPort")) {
        m_portOpen = true;
        return NoError;
    }
    if (!m_portOpen)
        return PortNotOpen;
    if (function == QLatin1String("closePort")) {
        m_portOpen = false;
        // Closing the port also drops the started flag, so `commandStart` must be sent again after
        // reopening.
        m_started = false;
        return NoError;
    }
    if (function == QLatin1String("commandStart")) {
        m_started = true;
        return NoError;
    }
    // The settings table is served before "Начало работы" as well.
    const bool settingsTable =
        function == QLatin1String("libWriteSettingsTable") || function == QLatin1String("libReadSettingsTable");
    if (!m_started && !settingsTable)
        return NotPossible;

    if (function == QLatin1String("libGetKKTInfo") || function == QLatin1String("libGetInfoFromECT") ||
        function == QLatin1String("libGetReceiptData") || function == QLatin1String("libMarkCodeValidation") ||
        function == QLatin1String("libGetExErrorInfo") || function == QLatin1String("libReadSettingsTable")) {
        // Requests answer into the caller's buffer and fail without one.
        if (!answer)
            return BadParameter;
        const QJsonObject answers = m_state.value(QLatin1String("answers")).toObject();
        // A scripted answer under "answers" is hex text and takes precedence over the computed
        // answer for every request function.
        if (answers.contains(function))
            *answer = QByteArray::fromHex(answers.value(function).toString().toLatin1());
        else if (function == QLatin1String("libReadSettingsTable"))
            *answer = PiritMData::build(
                17, 0,
                {cp866()->fromUnicode(
                    m_state.value(QLatin1String("settings"))
                        .toObject()
                        .value(QStringLiteral("%1.%2").arg(argument(0).toInt()).arg(argument(1).toInt()))
                        .toString())});
        else
            *answer = information(function, argument(0).toInt());
        return NoError;
    }
    // Stores the decoded text under "table.index", e.g. table 30 index 0 as "30.0", which
    // `openDocument` later prints as a header line.
    if (function == QLatin1String("libWriteSettingsTable")) {
        QJsonObject settings = m_state.value(QLatin1String("settings")).toObject();
        settings.insert(QStringLiteral("%1.%2").arg(argument(0).toInt()).arg(argument(1).toInt()),
                        cp866()->toUnicode(argument(2).toByteArray()));
        m_state.insert(QStringLiteral("settings"), settings);
        return NoError;
    }
    if (function == QLatin1String("libCleanBuyerAddress"))
        return NoError;
    // The shift number and fiscal document advance before the paper check, so without paper the
    // shift is still opened and `NoPaper` is returned.
    if (function == QLatin1String("libOpenShift")) {
        if (shiftOpen())
            return NotPossible;
        m_state.insert(QStringLiteral("shift_open"), true);
        m_state.insert(QStringLiteral("shift_number"), m_state.value(QLatin1String("shift_number")).toInt() + 1);
        nextFiscalDocument();
        return printing();
    }
    if (function == QLatin1String("libPrintXReport"))
        return printing();
    if (function == QLatin1String("libPrintZReport"))
        return zReport();
    if (function == QLatin1String("libOpenDocument"))
        return openDocument(argument(0).toInt(), 0);
    // `libOpenDocument` always uses tax system 0; the extended form takes it from argument 4.
    if (function == QLatin1String("libOpenDocumentEx"))
        return openDocument(argument(0).toInt(), argument(4).toInt());
    // A correction is refused while a document is open. It needs no open shift and only advances
    // the fiscal document.
    if (function == QLatin1String("libDoCheckCorrectionEx")) {
        if (documentOpen())
            return NotPossible;
        nextFiscalDocument();
        return printing();
    }
    // Succeeds with or without an open document and changes neither cash nor totals.
    if (function == QLatin1String("libCancelDocument")) {
        m_state.insert(QStringLiteral("document"), QJsonValue::Null);
        return NoError;
    }
    // Every function below works only inside an open document.
    if (!documentOpen())
        return NotPossible;
    if (function == QLatin1String("libPrintString")) {
        // A register may refuse lines longer than its limit ("line_limit" bytes; none by default).
        const int limit = m_state.value(QLatin1String("line_limit")).toInt();
        // The limit is measured in bytes of the encoded line, not in characters.
        if (limit > 0 && argument(0).toByteArray().size() > limit)
            return BadParameter;
        return printing();
    }
    if (function == QLatin1String("libPrintBarCode"))
        return printing();
    if (function == QLatin1String("libAddPositionLarge"))
        return addPosition(arguments);
    if (function == QLatin1String("libAddPayment"))
        return addPayment(arguments);
    if (function == QLatin1String("libCashInOut"))
        return cashInOut(arguments);
    if (function == QLatin1String("libCloseDocument"))
        return closeDocument();
    // Argument 2 is added as kopecks to "discount", which `closeDocument` subtracts from the
    // total. This is accepted in any document type.
    if (function == QLatin1String("libAddDiscount")) {
        QJsonObject open = document();
        open.insert(QStringLiteral("discount"),
                    open.value(QLatin1String("discount")).toDouble() + argument(2).toLongLong());
        setDocument(open);
        return NoError;
    }
    // Accepted and ignored once a document is open.
    if (function == QLatin1String("libAddMarkCode") || function == QLatin1String("libConfirmMarkCode") ||
        function == QLatin1String("libSetExtraRequisite") || function == QLatin1String("libSetBuyerAddress") ||
        function == QLatin1String("libPrintRequsitOFD") || function == QLatin1String("libSubTotal"))
        return NoError;
    // A function not handled above fails as a bad parameter.
    return BadParameter;
}

// `number` is the request's argument 0 and is echoed as the first field of most answers. An
// unknown request number is built with 0x48 in place of 0 and no fields.
QByteArray PiritSimulator::information(const QString& function, int number) const
{
    const QByteArray request = QByteArray::number(number);
    const QJsonObject totals = m_state.value(QLatin1String("totals")).toObject();
    if (function == QLatin1String("libGetExErrorInfo"))
        return PiritMData::build(6, 0, {QByteArray::number(m_state.value(QLatin1String("extended_error")).toInt())});
    if (function == QLatin1String("libMarkCodeValidation")) {
        const QJsonObject marking = m_state.value(QLatin1String("marking")).toObject();
        return PiritMData::build(79, 0,
                                 {"1", QByteArray::number(marking.value(QLatin1String("result")).toInt()),
                                  QByteArray::number(marking.value(QLatin1String("error")).toInt())});
    }
    if (function == QLatin1String("libGetReceiptData")) {
        // Field 3 the document number, field 8 the fiscal sign.
        return PiritMData::build(3, 0,
                                 {request, "2", "0",
                                  QByteArray::number(m_state.value(QLatin1String("document_number")).toInt()), "0", "0",
                                  "0", "0", m_state.value(QLatin1String("last_fpd")).toString().toLatin1()});
    }
    if (function == QLatin1String("libGetInfoFromECT")) {
        // The count of unsent documents, with the current time as the first one's date and time.
        // With none unsent, the invalid QDateTime formats to empty fields.
        if (number == 7) {
            const int unsent = m_state.value(QLatin1String("unsent")).toInt();
            const QDateTime first = unsent > 0 ? QDateTime::currentDateTime() : QDateTime();
            return PiritMData::build(78, 0,
                                     {request, QByteArray::number(unsent),
                                      first.toString(QStringLiteral("ddMMyy")).toLatin1(),
                                      first.toString(QStringLiteral("hhmm")).toLatin1()});
        }
        if (number == 22) {
            const QByteArray ffd = QByteArray::number(m_state.value(QLatin1String("ffd")).toInt());
            return PiritMData::build(78, 0, {request, ffd, "4"});
        }
        return PiritMData::build(78, 0x48, {});
    }
    // libGetKKTInfo
    if (number == 23)
        return PiritMData::build(2, 0,
                                 {request, QByteArray::number(m_state.value(QLatin1String("tax_systems")).toInt())});
    if (number == 7)
        return PiritMData::build(2, 0, {request, money(kopecks(QStringLiteral("cash")))});
    if (number == 12) {
        // `closeDocument` writes only "income" and "income_return", so the two outcome totals stay
        // 0 unless the state file sets them.
        return PiritMData::build(2, 0,
                                 {request, money(qint64(totals.value(QLatin1String("outcome")).toDouble())),
                                  money(qint64(totals.value(QLatin1String("outcome_return")).toDouble())),
                                  money(qint64(totals.value(QLatin1String("income")).toDouble())),
                                  money(qint64(totals.value(QLatin1String("income_return")).toDouble()))});
    }
    return PiritMData::build(2, 0x48, {});
}

int PiritSimulator::printing() const
{
    // Every printing operation returns this, so a false "paper" makes all of them fail with
    // `NoPaper`.
    return m_state.value(QLatin1String("paper")).toBool() ? NoError : NoPaper;
}

int PiritSimulator::openDocument(int type, int taxSystem)
{
    if (documentOpen())
        return NotPossible;
    // Valid types run from `ServiceDocument` (1) to `CashOutDocument` (5).
    if (type < ServiceDocument || type > CashOutDocument)
        return BadParameter;
    if (type != ServiceDocument && !shiftOpen()) {
        // The register opens the shift with its first fiscal document.
        m_state.insert(QStringLiteral("shift_open"), true);
        m_state.insert(QStringLiteral("shift_number"), m_state.value(QLatin1String("shift_number")).toInt() + 1);
    }
    setDocument(QJsonObject{{"type", type}, {"tax_system", taxSystem}, {"total", 0}, {"paid", 0}, {"cash", 0}});
    // Only receipts print the header, and only with paper. Without paper the document still opens
    // and the header is not reported.
    if ((type == SaleDocument || type == RefundDocument) && printing() == NoError)
        m_files.printed(storedLines(HeaderTable));
    return NoError;
}

int PiritSimulator::addPosition(const QVariantList& arguments)
{
    QJsonObject open = document();
    const int type = open.value(QLatin1String("type")).toInt();
    if (type != SaleDocument && type != RefundDocument)
        return NotPossible;
    // Argument 1 is the quantity and argument 2 the price in kopecks. The position sum is rounded
    // half away from zero, e.g. 1.5 × 999 = 1498.5 gives 1499.
    const double quantity = arguments.value(1).toDouble();
    const qint64 price = arguments.value(2).toLongLong();
    if (quantity <= 0 || price < 0)
        return BadParameter;
    open.insert(QStringLiteral("total"),
                open.value(QLatin1String("total")).toDouble() + std::llround(quantity * price));
    setDocument(open);
    return NoError;
}

int PiritSimulator::addPayment(const QVariantList& arguments)
{
    QJsonObject open = document();
    const qint64 sum = arguments.value(1).toLongLong();
    // Payment types 0 to 15 are accepted. The cash part is tracked separately so that
    // `closeDocument` can keep change out of the drawer.
    if (sum < 0 || arguments.value(0).toInt() < 0 || arguments.value(0).toInt() > 15)
        return BadParameter;
    open.insert(QStringLiteral("paid"), open.value(QLatin1String("paid")).toDouble() + sum);
    if (arguments.value(0).toInt() == CashPaymentType)
        open.insert(QStringLiteral("cash"), open.value(QLatin1String("cash")).toDouble() + sum);
    setDocument(open);
    return NoError;
}

int PiritSimulator::cashInOut(const QVariantList& arguments)
{
    QJsonObject open = document();
    const int type = open.value(QLatin1String("type")).toInt();
    const qint64 sum = arguments.value(0).toLongLong();
    // Only cash-in and cash-out documents take a sum, and the sum must be positive. A cash-out may
    // not exceed the drawer.
    if ((type != CashInDocument && type != CashOutDocument) || sum <= 0)
        return BadParameter;
    if (type == CashOutDocument && kopecks(QStringLiteral("cash")) < sum)
        return NotPossible;
    // The sum replaces "paid" rather than adding to it, so a second call overrides the first.
    open.insert(QStringLiteral("paid"), double(sum));
    setDocument(open);
    return NoError;
}

int PiritSimulator::closeDocument()
{
    const QJsonObject open = document();
    const int type = open.value(QLatin1String("type")).toInt();
    // A missing "discount" reads as 0.
    const qint64 total = qint64(open.value(QLatin1String("total")).toDouble()) -
                         qint64(open.value(QLatin1String("discount")).toDouble());
    const qint64 paid = qint64(open.value(QLatin1String("paid")).toDouble());
    // The paper check comes first, so without paper the document stays open and nothing is
    // counted.
    if (const int printed = printing())
        return printed;
    // A service document closes without a fiscal document number.
    if (type == ServiceDocument) {
        m_state.insert(QStringLiteral("document"), QJsonValue::Null);
        return NoError;
    }
    if ((type == SaleDocument || type == RefundDocument) && paid < total)
        return NotPossible;
    QJsonObject totals = m_state.value(QLatin1String("totals")).toObject();
    if (type == SaleDocument || type == RefundDocument) {
        // Only the cash actually kept counts: the cash paid, capped by what non-cash payments
        // leave of the total. For example, total 1000, card 300 and cash 1000 give min(1000, 1000
        // − 300) = 700.
        const qint64 cash = qMin(qint64(open.value(QLatin1String("cash")).toDouble()),
                                 total - (paid - qint64(open.value(QLatin1String("cash")).toDouble())));
        if (type == RefundDocument && kopecks(QStringLiteral("cash")) < cash)
            return NotPossible;
        addKopecks(QStringLiteral("cash"), type == SaleDocument ? cash : -cash);
        const QString key = type == SaleDocument ? QStringLiteral("income") : QStringLiteral("income_return");
        totals.insert(key, totals.value(key).toDouble() + total);
        // Kept for `call` to report after its journal line.
        m_printedAfter = storedLines(TrailerTable);
    } else {
        // Cash-in adds "paid" to the drawer and cash-out removes it; the drawer limit was checked
        // in `cashInOut`.
        addKopecks(QStringLiteral("cash"), type == CashInDocument ? paid : -paid);
    }
    m_state.insert(QStringLiteral("totals"), totals);
    m_state.insert(QStringLiteral("document"), QJsonValue::Null);
    nextFiscalDocument();
    return NoError;
}

// Closes the shift and advances the fiscal document; the shift number advances only when the next
// shift opens.
int PiritSimulator::zReport()
{
    if (!shiftOpen())
        return NotPossible;
    if (const int printed = printing())
        return printed;
    m_state.insert(QStringLiteral("shift_open"), false);
    nextFiscalDocument();
    return NoError;
}

qint64 PiritSimulator::kopecks(const QString& key) const
{
    // JSON keeps numbers as doubles; this truncates them to whole kopecks.
    return qint64(m_state.value(key).toDouble());
}

void PiritSimulator::addKopecks(const QString& key, qint64 amount)
{
    m_state.insert(key, double(kopecks(key) + amount));
}

QStringList PiritSimulator::storedLines(int table) const
{
    constexpr int StoredLines = 3;
    const QJsonObject settings = m_state.value(QLatin1String("settings")).toObject();
    QStringList lines;
    for (int index = 0; index < StoredLines; ++index) {
        const QString text = settings.value(QStringLiteral("%1.%2").arg(table).arg(index)).toString();
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
}

void PiritSimulator::nextFiscalDocument()
{
    const int number = m_state.value(QLatin1String("document_number")).toInt() + 1;
    m_state.insert(QStringLiteral("document_number"), number);
    const int counter = m_state.value(QLatin1String("fiscal_sign_counter")).toInt() + 1;
    m_state.insert(QStringLiteral("fiscal_sign_counter"), counter);
    // The fiscal sign is derived from the counter in unsigned 32-bit arithmetic, e.g. counter 1
    // gives 1000000000 + 7919 = "1000007919"; large counters wrap modulo 2^32.
    m_state.insert(QStringLiteral("last_fpd"), QString::number(1000000000u + quint32(counter) * 7919u));
}
