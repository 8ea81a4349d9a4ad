/*
 * Simulates a Shtrih-M register behind the same set, get and call interface as the vendor library,
 * keeping everything a register remembers in one JSON state object. Properties set before a
 * command land in m_properties, where get and the handlers read them, and in m_input, which
 * becomes that command's journal arguments. Each call loads the state on first use, lets the
 * faults file pre-empt the command, otherwise dispatches it through perform to a handler, then
 * saves the state, journals the command and reports what the register printed by itself. Connect
 * (or a search followed by Connect) must succeed before any command other than Connect, FindDevice
 * and Disconnect is served.
 */
#include "ClassicFrSimulator.h"

#include <QDateTime>
#include <QJsonArray>

#include <cmath>

namespace {

// Modes of GetECRStatus: shift open, shift open for more than 24 hours, shift
// closed, a document open.
constexpr int ModeShiftOpen = 2;
constexpr int ModeShiftOver24h = 3;
constexpr int ModeShiftClosed = 4;
constexpr int ModeDocumentOpen = 8;
// Advanced modes: idle with paper, printing in progress.
constexpr int AdvancedIdle = 0;
constexpr int AdvancedPrinting = 5;
// The cash register holding the cash in the drawer.
constexpr int CashDrawerRegister = 241;
// closeCheck adds the payment properties Summ1 to Summ16 to get the amount paid.
constexpr int SummRegisters = 16;

// The text table: header lines (rows 13 and 14) and trailer lines (rows 1 to 3), in field 1;
// table 1 row 1 field 3 set to 1 prints the header at the start of each receipt.
constexpr int TextTable = 4;
// storedLines reads these rows of the text table, in this order, when PrintCliche runs and when a
// receipt opens with the header switched on.
const QList<int> HeaderRows = {13, 14};
const QList<int> TrailerRows = {1, 2, 3};

// Model parameters naming the table and field that hold the format version.
constexpr int FfdTableParam = 82;
constexpr int FfdFieldParam = 83;
// ReadModelParamValue answers parameter 82 with this table and 83 with this field; readTable then
// answers table 17 row 1 field 17 from the state key "ffd" and never from the stored tables.
constexpr int FfdTable = 17;
constexpr int FfdField = 17;

// A fresh register: shift closed, empty drawer, paper loaded, format 1.2,
// registered for ОСН and УСН, the fiscal storage in its fiscal mode, marking
// checks answered positively.
QJsonObject defaultState()
{
    // A stored state file overrides these keys one by one, so a file holding only "paper": false
    // keeps every other default; "document" as Null makes documentOpen false, because it tests
    // isObject.
    return QJsonObject{
        {"address", ClassicFrSimulator::DefaultAddress},
        {"shift_open", false},
        {"shift_number", 0},
        {"document_number", 0},
        {"fiscal_sign_counter", 0},
        {"cash", 0},
        {"totals", QJsonObject()},
        {"paper", true},
        {"printing", false},
        {"ffd", 4},
        {"tax_systems", 0b11},
        {"fn_life_state", 3},
        {"unsent", 0},
        {"marking", QJsonObject{{"local", 3}, {"server", 12}}},
        {"tables", QJsonObject()},
        {"document", QJsonValue::Null},
    };
}

// Turns a property value into JSON for the journal: byte arrays become lowercase hex text (bytes
// 0x01 0xAB give "01ab"), date-times ISO text, and everything else goes through
// QJsonValue::fromVariant.
QJsonValue jsonOf(const QVariant& value)
{
    if (int(value.type()) == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex());
    if (int(value.type()) == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate);
    return QJsonValue::fromVariant(value);
}

} // namespace

// Connect succeeds only when the ConnectionURI property equals the state's "address", which
// defaults to this string; any difference, even in the query part, gives NoConnection.
const QString ClassicFrSimulator::DefaultAddress =
    QStringLiteral("tcp://192.168.137.111:7778?timeout=3000&bytetimeout=1500&protocol=v1");

// DriverVersion is seeded so get answers it before any command has run.
ClassicFrSimulator::ClassicFrSimulator(SimulatorFiles files) : m_files(std::move(files))
{
    m_properties.insert(QStringLiteral("DriverVersion"), QStringLiteral("5.17 (simulator)"));
}

// A property stays in m_properties until overwritten, so later commands and get still see it;
// m_input holds it only until the next call. The last of the two field-value properties set
// decides whether writeTable stores text or a number.
void ClassicFrSimulator::set(const QString& property, const QVariant& value)
{
    m_properties.insert(property, value);
    m_input.insert(property, value);
    if (property == QLatin1String("ValueOfFieldString"))
        m_lastValueIsText = true;
    else if (property == QLatin1String("ValueOfFieldInteger"))
        m_lastValueIsText = false;
}

int ClassicFrSimulator::call(const QString& command)
{
    // The state is loaded once per simulator: defaults first, then every stored key on top. Later
    // calls keep working on the in-memory copy and do not reread the file.
    if (!m_loaded) {
        m_state = defaultState();
        const QJsonObject stored = m_files.loadState();
        for (auto it = stored.begin(); it != stored.end(); ++it)
            m_state.insert(it.key(), it.value());
        m_loaded = true;
    }
    // Only properties set since the previous call become arguments; m_input is emptied before the
    // command runs.
    QJsonObject arguments;
    for (auto it = m_input.cbegin(); it != m_input.cend(); ++it)
        arguments.insert(it.key(), jsonOf(it.value()));
    m_input.clear();

    int code = NoError;
    // A fault named for this command replaces it completely and leaves the state untouched. A
    // fault with code 0 is turned into NoConnection, so an injected fault always fails: a Connect
    // fault with code 0 returns -1 with the fault's description.
    if (const auto fault = m_files.takeFault(command))
        code = fail(fault->code == NoError ? NoConnection : fault->code, fault->description);
    else
        code = perform(command);
    // Failures have already written ResultCode and its text in fail, so both properties always
    // describe the last command.
    if (code == NoError) {
        output(QStringLiteral("ResultCode"), 0);
        output(QStringLiteral("ResultCodeDescription"), QStringLiteral("Ошибок нет"));
    }
    // Saving, journalling and reporting happen after every command, failed or faulted ones
    // included; the self-printed lines are cleared so the next command does not report them again.
    m_files.saveState(m_state);
    m_files.journal(command, arguments, code);
    m_files.printed(m_printedAfter);
    m_printedAfter.clear();
    return code;
}

// Returns the code so that a handler can end with return fail(...).
int ClassicFrSimulator::fail(int code, const QString& text)
{
    output(QStringLiteral("ResultCode"), code);
    output(QStringLiteral("ResultCodeDescription"), text);
    return code;
}

// Dispatches by exact command name. The three connection commands run without a connection, every
// other name needs a successful Connect first, and a name no branch matches fails with
// UnknownCommand.
int ClassicFrSimulator::perform(const QString& command)
{
    if (command == QLatin1String("Connect")) {
        if (m_properties.value(QStringLiteral("ConnectionURI")).toString() !=
            m_state.value(QLatin1String("address")).toString())
            return fail(NoConnection, QStringLiteral("Нет связи"));
        m_connected = true;
        return NoError;
    }
    if (command == QLatin1String("FindDevice")) {
        // The search finds the register wherever it answers, unless it is off the local network.
        if (m_state.contains(QLatin1String("on_network")) && !m_state.value(QLatin1String("on_network")).toBool())
            return fail(NoConnection, QStringLiteral("Устройство не найдено"));
        // The found address goes into ConnectionURI, so a following Connect that leaves the
        // property as it is succeeds.
        output(QStringLiteral("ConnectionURI"), m_state.value(QLatin1String("address")).toString());
        return NoError;
    }
    if (command == QLatin1String("Disconnect")) {
        m_connected = false;
        return NoError;
    }
    // m_connected is not part of the saved state, so each new simulator needs its own Connect.
    if (!m_connected)
        return fail(NoConnection, QStringLiteral("Нет связи"));

    if (command == QLatin1String("GetECRStatus"))
        return ecrStatus();
    if (command == QLatin1String("FNGetStatus"))
        return fnStatus();
    if (command == QLatin1String("ReadTable"))
        return readTable();
    if (command == QLatin1String("WriteTable"))
        return writeTable();
    if (command == QLatin1String("CancelCheck") || command == QLatin1String("FNCancelDocument"))
        return cancelDocument();
    // Returns at once; a busy printer shows only through ECRAdvancedMode in GetECRStatus.
    if (command == QLatin1String("WaitForPrinting"))
        return NoError;
    // Opening a shift increments the shift number and counts as a fiscal document; an already open
    // shift refuses and changes nothing.
    if (command == QLatin1String("FNOpenSession")) {
        if (shiftOpen())
            return fail(ShiftIsOpen, QStringLiteral("Смена открыта – операция невозможна"));
        m_state.insert(QStringLiteral("shift_open"), true);
        m_state.insert(QStringLiteral("shift_number"), m_state.value(QLatin1String("shift_number")).toInt() + 1);
        nextFiscalDocument();
        return NoError;
    }
    // OpenSession changes no state: with the shift open it only checks for paper, with it closed
    // it refuses.
    if (command == QLatin1String("OpenSession"))
        return shiftOpen() ? printing() : fail(ShiftIsClosed, QStringLiteral("Смена закрыта – операция невозможна"));
    if (command == QLatin1String("FNOperation"))
        return operation();
    // These commands only check that a receipt is open; their values are recorded only as journal
    // arguments.
    if (command == QLatin1String("FNSendItemBarcode") || command == QLatin1String("FNSendTagOperation") ||
        command == QLatin1String("FNSendCustomerEmail") || command == QLatin1String("FNSendTag")) {
        return documentOpen() ? NoError : fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    }
    if (command == QLatin1String("FNCloseCheckEx"))
        return closeCheck();
    if (command == QLatin1String("CashIncome") || command == QLatin1String("CashOutcome"))
        return cashMove(command == QLatin1String("CashIncome"));
    if (command == QLatin1String("PrintReportWithoutCleaning"))
        return printing();
    if (command == QLatin1String("PrintReportWithCleaning"))
        return zReport();
    if (command == QLatin1String("PrintString") || command == QLatin1String("LoadAndPrint2DBarcode"))
        return printing();
    // With paper present the stored header lines are reported as printed after the command, empty
    // rows left out.
    if (command == QLatin1String("PrintCliche")) {
        if (const int printed = printing())
            return printed;
        m_printedAfter = storedLines(HeaderRows);
        return NoError;
    }
    if (command == QLatin1String("FNBuildCorrectionReceipt2"))
        return correction();
    // With unsent messages the first one is dated now; with none, the null QDateTime gives an
    // invalid date and time.
    if (command == QLatin1String("FNGetInfoExchangeStatus")) {
        const int unsent = m_state.value(QLatin1String("unsent")).toInt();
        output(QStringLiteral("MessageCount"), unsent);
        const QDateTime first = unsent > 0 ? QDateTime::currentDateTime() : QDateTime();
        output(QStringLiteral("Date"), first.date());
        output(QStringLiteral("Time"), first.time());
        return NoError;
    }
    // TaxType is the raw bitmask kept in "tax_systems", 0b11 by default.
    if (command == QLatin1String("FNGetFiscalizationResult")) {
        output(QStringLiteral("TaxType"), m_state.value(QLatin1String("tax_systems")).toInt());
        return NoError;
    }
    // Only parameters 82 and 83 are known; any other number fails with BadParameter.
    if (command == QLatin1String("ReadModelParamValue")) {
        const qint64 number = integer(QStringLiteral("ModelParamNumber"));
        if (number != FfdTableParam && number != FfdFieldParam)
            return fail(BadParameter, QStringLiteral("Некорректный параметр"));
        output(QStringLiteral("ModelParamValue"), number == FfdTableParam ? FfdTable : FfdField);
        return NoError;
    }
    // Summ1 to Summ4 follow the order of keys; closeCheck only ever adds to "income" and
    // "income_return", so the other two stay 0 unless the state file sets them.
    if (command == QLatin1String("ReadCashDrawerSum")) {
        const QJsonObject totals = m_state.value(QLatin1String("totals")).toObject();
        const QStringList keys = {"outcome", "outcome_return", "income", "income_return"};
        for (int i = 0; i < keys.size(); ++i)
            output(QStringLiteral("Summ%1").arg(i + 1), qint64(totals.value(keys.at(i)).toDouble()));
        return NoError;
    }
    // Any register other than the drawer's reads as 0 and still succeeds.
    if (command == QLatin1String("GetCashReg")) {
        if (integer(QStringLiteral("RegisterNumber")) != CashDrawerRegister)
            output(QStringLiteral("ContentsOfCashRegister"), qint64(0));
        else
            output(QStringLiteral("ContentsOfCashRegister"), stateKopecks(QStringLiteral("cash")));
        return NoError;
    }
    if (command == QLatin1String("FNCheckItemBarcode2"))
        return checkMarkingCode();
    if (command == QLatin1String("FNAcceptMakringCode") || command == QLatin1String("FNDeclineMarkingCode"))
        return NoError;
    return fail(UnknownCommand, QStringLiteral("Команда не поддерживается"));
}

// An open document wins over the shift flag, so mode 8 is reported even with "shift_open" false.
// "shift_over_24h" comes only from the state file, and zReport clears it.
int ClassicFrSimulator::ecrStatus()
{
    int mode = ModeShiftClosed;
    if (documentOpen())
        mode = ModeDocumentOpen;
    else if (shiftOpen())
        mode = m_state.value(QLatin1String("shift_over_24h")).toBool() ? ModeShiftOver24h : ModeShiftOpen;
    output(QStringLiteral("ECRMode"), mode);
    // "printing": true keeps the printer busy for ever, a number for that many status requests.
    const QJsonValue printing = m_state.value(QLatin1String("printing"));
    // A number counts down with each status request: "printing": 2 is busy on the first two
    // requests (2 becomes 1, then 0) and idle on the third. A zero or negative number is idle and
    // left as it is.
    const bool busy = printing.isBool() ? printing.toBool() : printing.toInt() > 0;
    if (printing.isDouble() && busy)
        m_state.insert(QStringLiteral("printing"), printing.toInt() - 1);
    output(QStringLiteral("ECRAdvancedMode"), busy ? AdvancedPrinting : AdvancedIdle);
    output(QStringLiteral("IsFM24HoursOver"), m_state.value(QLatin1String("shift_over_24h")).toBool());
    return NoError;
}

// FNSessionState is 1 with the shift open and 0 otherwise.
int ClassicFrSimulator::fnStatus()
{
    output(QStringLiteral("FNLifeState"), m_state.value(QLatin1String("fn_life_state")).toInt());
    output(QStringLiteral("FNSessionState"), shiftOpen() ? 1 : 0);
    output(QStringLiteral("DocumentNumber"), m_state.value(QLatin1String("document_number")).toInt());
    return NoError;
}

// Key of one table cell in the state's "tables" object: table 4, row 13, field 1 gives "4.13.1".
QString ClassicFrSimulator::tableKey(qint64 table, qint64 row, qint64 field)
{
    return QStringLiteral("%1.%2.%3").arg(table).arg(row).arg(field);
}

// A table, row or field of zero or below fails. An absent cell reads as an empty string and 0; a
// text cell gives its string with integer 0, and a number cell gives the integer with an empty
// string.
int ClassicFrSimulator::readTable()
{
    const qint64 table = integer(QStringLiteral("TableNumber"));
    const qint64 row = integer(QStringLiteral("RowNumber"));
    const qint64 field = integer(QStringLiteral("FieldNumber"));
    if (table <= 0 || row <= 0 || field <= 0)
        return fail(BadParameter, QStringLiteral("Некорректный номер таблицы, ряда или поля"));
    QJsonValue value = m_state.value(QLatin1String("tables")).toObject().value(tableKey(table, row, field));
    if (table == FfdTable && row == 1 && field == FfdField)
        value = m_state.value(QLatin1String("ffd"));
    output(QStringLiteral("ValueOfFieldString"), value.isString() ? value.toString() : QString());
    output(QStringLiteral("ValueOfFieldInteger"), value.isDouble() ? qint64(value.toDouble()) : qint64(0));
    return NoError;
}

// The cell is stored even for 17.1.17, though readTable keeps answering that cell from "ffd".
int ClassicFrSimulator::writeTable()
{
    const qint64 table = integer(QStringLiteral("TableNumber"));
    const qint64 row = integer(QStringLiteral("RowNumber"));
    const qint64 field = integer(QStringLiteral("FieldNumber"));
    if (table <= 0 || row <= 0 || field <= 0)
        return fail(BadParameter, QStringLiteral("Некорректный номер таблицы, ряда или поля"));
    QJsonObject tables = m_state.value(QLatin1String("tables")).toObject();
    // The value last set is the one written: a text field takes the string, a number field the integer.
    const QJsonValue value = m_lastValueIsText
                                 ? QJsonValue(m_properties.value(QStringLiteral("ValueOfFieldString")).toString())
                                 : QJsonValue(integer(QStringLiteral("ValueOfFieldInteger")));
    // Overwrites any earlier value of the cell, text or number.
    tables.insert(tableKey(table, row, field), value);
    m_state.insert(QStringLiteral("tables"), tables);
    return NoError;
}

// Discards the open document without counting a fiscal document or touching totals; succeeds also
// when nothing is open, for both cancel commands.
int ClassicFrSimulator::cancelDocument()
{
    m_state.insert(QStringLiteral("document"), QJsonValue::Null);
    return NoError;
}

// The paper check shared by the printing commands; 0 means paper is present.
int ClassicFrSimulator::printing()
{
    if (!m_state.value(QLatin1String("paper")).toBool())
        return fail(NoPaper, QStringLiteral("Нет бумаги"));
    return NoError;
}

// Checks in order: open shift, quantity above 0, price not negative, tax number 0 to 12. Only the
// first item opens the document, and only it is checked for a CheckType of 1 to 4; later items
// ignore CheckType.
int ClassicFrSimulator::operation()
{
    if (!shiftOpen())
        return fail(ShiftIsClosed, QStringLiteral("Смена закрыта – операция невозможна"));
    const double quantity = m_properties.value(QStringLiteral("Quantity")).toDouble();
    const qint64 price = integer(QStringLiteral("Price"));
    const qint64 tax = integer(QStringLiteral("Tax1"));
    if (quantity <= 0 || price < 0 || tax < 0 || tax > 12)
        return fail(BadParameter, QStringLiteral("Некорректный параметр"));
    QJsonObject open = document();
    if (!documentOpen()) {
        const qint64 type = integer(QStringLiteral("CheckType"));
        if (type < 1 || type > 4)
            return fail(BadParameter, QStringLiteral("Некорректный тип чека"));
        // The type is fixed for the whole receipt; closeCheck treats 1 as income and every other
        // type as a return.
        open = QJsonObject{{"type", type}, {"total", 0}, {"items", 0}};
        // The receipt opens with the header the register keeps, when it is switched on.
        const bool printHeader =
            m_state.value(QLatin1String("tables")).toObject().value(tableKey(1, 1, 3)).toInt() == 1;
        // The header is reported at once through m_files, not through m_printedAfter, because it
        // comes before the item's output.
        if (printHeader && receiptOnPaper() && m_state.value(QLatin1String("paper")).toBool())
            m_files.printed(storedLines(HeaderRows));
    }
    // The line amount is rounded half away from zero: quantity 0.5 at price 199 gives 99.5 and
    // adds 100 kopecks.
    open.insert(QStringLiteral("total"),
                open.value(QLatin1String("total")).toDouble() + std::llround(quantity * price));
    open.insert(QStringLiteral("items"), open.value(QLatin1String("items")).toInt() + 1);
    m_state.insert(QStringLiteral("document"), open);
    return NoError;
}

// The amount due is the accumulated total minus RoundingSumm, and the amount paid is the sum of
// Summ1 to Summ16; with less paid than due, the receipt stays open.
int ClassicFrSimulator::closeCheck()
{
    if (!documentOpen())
        return fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    const QJsonObject open = document();
    const qint64 total =
        qint64(open.value(QLatin1String("total")).toDouble()) - integer(QStringLiteral("RoundingSumm"));
    qint64 paid = 0;
    for (int i = 1; i <= SummRegisters; ++i)
        paid += integer(QStringLiteral("Summ%1").arg(i));
    if (paid < total)
        return fail(NotPaid, QStringLiteral("Сумма оплаты меньше итога чека"));
    // Table 17 row 1 field 7 set to 1: the receipt is electronic only and never reaches the tape.
    const bool onPaper = receiptOnPaper();
    if (onPaper && !m_state.value(QLatin1String("paper")).toBool())
        return fail(NoPaper, QStringLiteral("Нет бумаги"));
    m_state.insert(QStringLiteral("last_receipt_on_paper"), onPaper);
    const bool income = open.value(QLatin1String("type")).toInt() == 1;
    // Cash covers what the other payments leave; the change comes out of it.
    const qint64 cash = qMin(integer(QStringLiteral("Summ1")), total - (paid - integer(QStringLiteral("Summ1"))));
    // A return pays cash out, so the drawer must hold at least that cash portion.
    if (!income && stateKopecks(QStringLiteral("cash")) < cash)
        return fail(NotEnoughCash, QStringLiteral("Недостаточно наличности в кассе"));
    addKopecks(QStringLiteral("cash"), income ? cash : -cash);
    QJsonObject totals = m_state.value(QLatin1String("totals")).toObject();
    const QString key = income ? QStringLiteral("income") : QStringLiteral("income_return");
    totals.insert(key, totals.value(key).toDouble() + total);
    m_state.insert(QStringLiteral("totals"), totals);
    // The document closes and is counted only after every check passed; any refusal above leaves
    // it open with its items.
    m_state.insert(QStringLiteral("document"), QJsonValue::Null);
    nextFiscalDocument();
    // It ends with the register's trailer.
    if (onPaper)
        m_printedAfter = storedLines(TrailerRows);
    return NoError;
}

bool ClassicFrSimulator::receiptOnPaper() const
{
    return m_state.value(QLatin1String("tables")).toObject().value(tableKey(17, 1, 7)).toInt() != 1;
}

QStringList ClassicFrSimulator::storedLines(const QList<int>& rows) const
{
    const QJsonObject tables = m_state.value(QLatin1String("tables")).toObject();
    QStringList lines;
    for (const int row : rows) {
        const QString text = tables.value(tableKey(TextTable, row, 1)).toString();
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
}

// Checks run in order: open shift, no open document, Summ1 above 0, enough cash for a withdrawal,
// paper. The drawer changes only when all of them pass.
int ClassicFrSimulator::cashMove(bool income)
{
    if (!shiftOpen())
        return fail(ShiftIsClosed, QStringLiteral("Смена закрыта – операция невозможна"));
    if (documentOpen())
        return fail(DocumentIsOpen, QStringLiteral("Открыт документ – операция невозможна"));
    const qint64 amount = integer(QStringLiteral("Summ1"));
    if (amount <= 0)
        return fail(BadParameter, QStringLiteral("Некорректная сумма"));
    if (!income && stateKopecks(QStringLiteral("cash")) < amount)
        return fail(NotEnoughCash, QStringLiteral("Недостаточно наличности в кассе"));
    if (const int printed = printing())
        return printed;
    addKopecks(QStringLiteral("cash"), income ? amount : -amount);
    nextFiscalDocument();
    return NoError;
}

// Closes the shift and clears the over-24-hour flag; the shift number moves on at the next
// FNOpenSession, and cash and totals are kept.
int ClassicFrSimulator::zReport()
{
    if (!shiftOpen())
        return fail(ShiftIsClosed, QStringLiteral("Смена закрыта – операция невозможна"));
    if (const int printed = printing())
        return printed;
    m_state.insert(QStringLiteral("shift_open"), false);
    m_state.insert(QStringLiteral("shift_over_24h"), false);
    nextFiscalDocument();
    return NoError;
}

// Only correction types 1 and 3 are accepted; a correction counts a fiscal document but changes
// neither cash nor totals.
int ClassicFrSimulator::correction()
{
    if (!shiftOpen())
        return fail(ShiftIsClosed, QStringLiteral("Смена закрыта – операция невозможна"));
    const qint64 type = integer(QStringLiteral("CheckType"));
    if (type != 1 && type != 3)
        return fail(BadParameter, QStringLiteral("Некорректный тип чека коррекции"));
    nextFiscalDocument();
    return NoError;
}

// Refuses an empty BarCode; otherwise answers with the state's "marking" results and zero error
// codes.
int ClassicFrSimulator::checkMarkingCode()
{
    if (m_properties.value(QStringLiteral("BarCode")).toString().isEmpty())
        return fail(BadParameter, QStringLiteral("Нет кода маркировки"));
    const QJsonObject marking = m_state.value(QLatin1String("marking")).toObject();
    output(QStringLiteral("CheckItemLocalResult"), marking.value(QLatin1String("local")).toInt());
    output(QStringLiteral("CheckItemLocalError"), 0);
    output(QStringLiteral("KMServerErrorCode"), 0);
    output(QStringLiteral("KMServerCheckingStatus"), marking.value(QLatin1String("server")).toInt());
    return NoError;
}

// Amounts are kept as JSON doubles and truncated to whole kopecks when read.
qint64 ClassicFrSimulator::stateKopecks(const QString& key) const
{
    return qint64(m_state.value(key).toDouble());
}

void ClassicFrSimulator::addKopecks(const QString& key, qint64 amount)
{
    m_state.insert(key, double(stateKopecks(key) + amount));
}

// Both counters always move together; shift opening, closing a receipt, cash movements, the Z
// report and corrections call this.
void ClassicFrSimulator::nextFiscalDocument()
{
    m_state.insert(QStringLiteral("document_number"), m_state.value(QLatin1String("document_number")).toInt() + 1);
    m_state.insert(QStringLiteral("fiscal_sign_counter"),
                   m_state.value(QLatin1String("fiscal_sign_counter")).toInt() + 1);
}
