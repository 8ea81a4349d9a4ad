/*
 * Serves the shop panel, a browser page for the simulated cash desk, from the backend simulator,
 * and works only through the device simulators' files in one shared folder. The control routes
 * report the devices' state, turn fault switches on and off, set the scale's weight, and show the
 * receipt tape and the terminal's last slip. The tape is rebuilt on every request from the
 * register's journal: each register type has a function that turns one journalled call into
 * printed lines, and a TapeState carries the open receipt and the shift totals from entry to
 * entry, so X and Z reports print running sums. Switches are written into the state or
 * planned-fault files of the register or terminal the desk used last, judged by file times, or
 * into those of the list's first device when none has been used. install() must run once per
 * backend, and of() then finds the instance as the backend's direct child.
 */
#include "ShopRoutes.h"

#include "BackendSimulator.h"
#include "ClassicFrSimulator.h"
#include "Fptr10Simulator.h"
#include "PiritSimulator.h"
#include "PlatformSettings.h"
#include "SimulatorFiles.h"
#include "UploadRoutes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The terminals a shop may have, the first the one it runs by default.
QStringList terminals()
{
    // The order matters: componentOrDefault() falls back to the first entry when no terminal has
    // files yet.
    return {PlatformSettings::Sbrf, PlatformSettings::Arccom, PlatformSettings::PaymeSdk};
}
// The folder key of a customer display simulator; state() shows its screen only when that state
// holds a "lines" array.
const QString Display = QStringLiteral("cd7x");

// The names POST /switch accepts in "name" and state() reports, one key per switch.
const QString BackendDown = QStringLiteral("backend_down");
const QString NoPaper = QStringLiteral("no_paper");
const QString TerminalDeclines = QStringLiteral("terminal_declines");
const QString TerminalLate = QStringLiteral("terminal_late");
const QString ScaleUnstable = QStringLiteral("scale_unstable");
// Read by the marking simulators (TS PIoT, the local module) before each check: {"refuse_next_code": bool}.
const QString RefuseNextCode = QStringLiteral("refuse_next_code");
// Kept in the simulator folder; setSwitch() rewrites it whole, so any other key in it is lost.
const QString MarkingSwitchFile = QStringLiteral("marking.json");

// The message planned together with the register's no-paper code when that switch goes on.
const QString NoPaperText = QStringLiteral("Нет бумаги");

// Opens every receipt and frames reports; entryLines() skips it when it names a refused call.
const QString Separator = QStringLiteral("-------------------------------");

// What a person reads of the tape: the last lines, as a real roll is torn off now and then.
constexpr int TapeLines = 400;

// Every control reply carries these headers, so the page can read the replies from another origin,
// and no-store keeps a browser from showing a stale state or tape.
Sim::Reply crossOrigin(Sim::Reply reply)
{
    reply.setHeader("Access-Control-Allow-Origin", "*");
    reply.setHeader("Access-Control-Allow-Headers", "Content-Type");
    reply.setHeader("Cache-Control", "no-store");
    return reply;
}

// Fixed two decimals for every sum on paper: 12.5 becomes "12.50".
QString money(double rubles)
{
    return QString::number(rubles, 'f', 2);
}

// The receipt lines every register prints alike.
namespace Paper {

const QString Sale = QStringLiteral("КАССОВЫЙ ЧЕК. ПРИХОД");
const QString Refund = QStringLiteral("КАССОВЫЙ ЧЕК. ВОЗВРАТ ПРИХОДА");
const QString ShiftOpened = QStringLiteral("ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ");
const QString XReport = QStringLiteral("X-ОТЧЁТ");
const QString ZReport = QStringLiteral("Z-ОТЧЁТ (ЗАКРЫТИЕ СМЕНЫ)");
const QString Closed = QStringLiteral("ЧЕК ЗАКРЫТ");

QStringList item(const QString& name, double quantity, double price)
{
    return {
        name,
        QStringLiteral("  %1 x %2 = %3").arg(QString::number(quantity, 'g', 6), money(price), money(price * quantity))};
}

// Prints the sum it is given; the sums per receipt are counted separately through
// TapeState::pay().
QString payment(bool cashless, double sum)
{
    return QStringLiteral("ИТОГ ОПЛАТЫ %1: %2")
        .arg(cashless ? QStringLiteral("БЕЗНАЛИЧНЫМИ") : QStringLiteral("НАЛИЧНЫМИ"), money(sum));
}

QString cash(bool income, double sum)
{
    return (income ? QStringLiteral("ВНЕСЕНИЕ ") : QStringLiteral("ИЗЪЯТИЕ ")) + money(sum);
}

// Ends with a separator, so the next document starts on a fresh section.
QStringList cancelled()
{
    return {QStringLiteral("ЧЕК АННУЛИРОВАН"), Separator};
}

} // namespace Paper

// The terminal simulator's answer a terminal switch stands for: every card
// declined, or a payment approved only after the desk stopped waiting ("late_ms"
// in the terminal's state; past the desk's default limit when not set).
QString terminalAnswer(const QString& switchName)
{
    // Every name other than TerminalLate maps to "decline"; switchState() and setSwitch() both go
    // through this, so what is written is what is later compared.
    return switchName == TerminalLate ? QStringLiteral("late") : QStringLiteral("decline");
}

// The shift's totals as the register counts them, for the X and Z reports.
struct ShiftTotals
{
    // Only receipts that were closed are counted here; cancelled ones never reach these fields.
    int sales = 0;
    int refunds = 0;
    double salesCash = 0;
    double salesCashless = 0;
    double refundsCash = 0;
    double refundsCashless = 0;
    double cashIn = 0;
    double cashOut = 0;
};

// What a register has open while its journal is read: the paper of a call may depend on it,
// and the reports print the totals of the shift so far.
struct TapeState
{
    // Used by the Shtrih-M and Pirit readers to know whether a document is open; the ATOL reader
    // leaves it at 0.
    int document = 0; // the register's own document type; 0: none
    bool refund = false;
    double pendingCash = 0;
    double pendingCashless = 0;
    ShiftTotals shift;

    // Only the pending sums are reset; the shift totals carry on across receipts.
    void openReceipt(bool isRefund)
    {
        refund = isRefund;
        pendingCash = pendingCashless = 0;
    }
    void pay(bool cashless, double sum) { (cashless ? pendingCashless : pendingCash) += sum; }
    // Moves the pending sums into the refund or sale totals by the flag set at opening: a refund
    // receipt paid 100 in cash adds 1 refund and 100 to refundsCash.
    void closeReceipt()
    {
        if (refund) {
            ++shift.refunds;
            shift.refundsCash += pendingCash;
            shift.refundsCashless += pendingCashless;
        } else {
            ++shift.sales;
            shift.salesCash += pendingCash;
            shift.salesCashless += pendingCashless;
        }
        pendingCash = pendingCashless = 0;
    }
    // Pending payments are dropped and nothing is counted.
    void cancelReceipt() { pendingCash = pendingCashless = 0; }
    void cash(bool income, double sum) { (income ? shift.cashIn : shift.cashOut) += sum; }
    // The report's lines; a Z report closes the shift, and the next one counts from zero.
    QStringList report(bool z)
    {
        const ShiftTotals& t = shift;
        // Revenue is sales minus refunds over both payment kinds; drawer cash also counts deposits
        // and withdrawals. Sales 1000 cash and 500 cashless, refunds 200 cash, deposits 300,
        // withdrawals 100 give revenue 1300.00 and cash 1000.00.
        QStringList lines{
            Separator,
            z ? Paper::ZReport : Paper::XReport,
            QStringLiteral("ЧЕКОВ ПРИХОДА: %1").arg(t.sales),
            QStringLiteral("  НАЛИЧНЫМИ: %1").arg(money(t.salesCash)),
            QStringLiteral("  БЕЗНАЛИЧНЫМИ: %1").arg(money(t.salesCashless)),
            QStringLiteral("ЧЕКОВ ВОЗВРАТА ПРИХОДА: %1").arg(t.refunds),
            QStringLiteral("  НАЛИЧНЫМИ: %1").arg(money(t.refundsCash)),
            QStringLiteral("  БЕЗНАЛИЧНЫМИ: %1").arg(money(t.refundsCashless)),
            QStringLiteral("ВНЕСЕНИЯ: %1").arg(money(t.cashIn)),
            QStringLiteral("ИЗЪЯТИЯ: %1").arg(money(t.cashOut)),
            QStringLiteral("ВЫРУЧКА: %1").arg(money(t.salesCash + t.salesCashless - t.refundsCash - t.refundsCashless)),
            QStringLiteral("НАЛИЧНЫХ ЗА СМЕНУ: %1").arg(money(t.salesCash - t.refundsCash + t.cashIn - t.cashOut)),
            Separator};
        // The reset comes after the lines are built, so a Z report prints the closing totals and
        // the next report starts from zero.
        if (z)
            shift = ShiftTotals();
        return lines;
    }
};

// The lines one ATOL call leaves on paper; the simulator journals its parameters by number.
QStringList atolLines(const QString& call, const QJsonValue& arguments, TapeState& state)
{
    // Parameters are looked up under the decimal text of the Fptr10 parameter number.
    const QJsonObject object = arguments.toObject();
    const auto arg = [&object](Fptr10::Param param) { return object.value(QString::number(param)); };
    if (call == QLatin1String("libfptr_open_shift"))
        return {Paper::ShiftOpened};
    if (call == QLatin1String("libfptr_open_receipt")) {
        // Receipt type 2 is read as a refund; any other type, including a missing one, as a sale.
        const bool refund = arg(Fptr10::ParamReceiptType).toInt() == 2;
        state.openReceipt(refund);
        return {Separator, refund ? Paper::Refund : Paper::Sale};
    }
    // Items only print; the receipt's totals come from its payments.
    if (call == QLatin1String("libfptr_registration"))
        return Paper::item(arg(Fptr10::ParamCommodityName).toString(), arg(Fptr10::ParamQuantity).toDouble(),
                           arg(Fptr10::ParamPrice).toDouble());
    if (call == QLatin1String("libfptr_payment")) {
        // Payment type 1 counts as cashless; any other type as cash.
        const bool cashless = arg(Fptr10::ParamPaymentType).toInt() == 1;
        state.pay(cashless, arg(Fptr10::ParamPaymentSum).toDouble());
        return {Paper::payment(cashless, arg(Fptr10::ParamPaymentSum).toDouble())};
    }
    if (call == QLatin1String("libfptr_close_receipt")) {
        state.closeReceipt();
        return {Paper::Closed};
    }
    if (call == QLatin1String("libfptr_cancel_receipt")) {
        state.cancelReceipt();
        return Paper::cancelled();
    }
    if (call == QLatin1String("libfptr_print_text"))
        return {arg(Fptr10::ParamText).toString()};
    // Report type 0 is read as the closing Z report; any other type prints an X report.
    if (call == QLatin1String("libfptr_report"))
        return state.report(arg(Fptr10::ParamReportType).toInt() == 0);
    if (call == QLatin1String("libfptr_cash_income") || call == QLatin1String("libfptr_cash_outcome")) {
        // The direction comes from the call's name, since both calls share the same sum parameter.
        const bool income = call.endsWith(QLatin1String("income"));
        state.cash(income, arg(Fptr10::ParamSum).toDouble());
        return {Paper::cash(income, arg(Fptr10::ParamSum).toDouble())};
    }
    // Calls not listed here leave nothing on paper.
    return {};
}

// The lines one Shtrih-M driver command leaves on paper; its sums are in kopecks, in
// "Summ1" (cash) to "Summ16".
QStringList shtrihLines(const QString& call, const QJsonValue& arguments, TapeState& state)
{
    const QJsonObject args = arguments.toObject();
    // Sums arrive in kopecks, so 12345 becomes 123.45; a missing key reads as 0.
    const auto kopecks = [&args](const QString& name) { return args.value(name).toDouble() / 100.0; };
    if (call == QLatin1String("FNOpenSession"))
        return {Paper::ShiftOpened};
    if (call == QLatin1String("FNOperation")) {
        QStringList lines;
        // This driver has no separate call that opens a receipt: the first operation of a document
        // opens it from its "CheckType" (2: refund) and prints the header, and later ones only add
        // items.
        if (state.document == 0) {
            state.document = args.value(QLatin1String("CheckType")).toInt();
            state.openReceipt(state.document == 2);
            lines << Separator << (state.document == 2 ? Paper::Refund : Paper::Sale);
        }
        return lines + Paper::item(args.value(QLatin1String("StringForPrinting")).toString(),
                                   args.value(QLatin1String("Quantity")).toDouble(), kopecks(QStringLiteral("Price")));
    }
    // "Summ1" is cash and "Summ2" to "Summ16" add up to the cashless part: Summ1 = 50000 and Summ2
    // = 30000 print cash 500.00 and cashless 300.00. Only positive parts get a line.
    if (call == QLatin1String("FNCloseCheckEx")) {
        state.document = 0;
        QStringList lines;
        double cashless = 0;
        for (int i = 2; i <= 16; ++i)
            cashless += kopecks(QStringLiteral("Summ%1").arg(i));
        if (kopecks(QStringLiteral("Summ1")) > 0)
            lines << Paper::payment(false, kopecks(QStringLiteral("Summ1")));
        if (cashless > 0)
            lines << Paper::payment(true, cashless);
        // Both parts go into the pending sums even when zero, which changes nothing, and then the
        // receipt is counted.
        state.pay(false, kopecks(QStringLiteral("Summ1")));
        state.pay(true, cashless);
        state.closeReceipt();
        return lines << Paper::Closed;
    }
    if (call == QLatin1String("CancelCheck") || call == QLatin1String("FNCancelDocument")) {
        // Cancelling with no document open prints nothing, but the pending sums are still cleared.
        const bool open = state.document != 0;
        state.document = 0;
        state.cancelReceipt();
        return open ? Paper::cancelled() : QStringList();
    }
    if (call == QLatin1String("PrintString"))
        return {args.value(QLatin1String("StringForPrinting")).toString()};
    if (call == QLatin1String("PrintReportWithoutCleaning"))
        return state.report(false);
    if (call == QLatin1String("PrintReportWithCleaning"))
        return state.report(true);
    if (call == QLatin1String("CashIncome") || call == QLatin1String("CashOutcome")) {
        state.cash(call == QLatin1String("CashIncome"), kopecks(QStringLiteral("Summ1")));
        return {Paper::cash(call == QLatin1String("CashIncome"), kopecks(QStringLiteral("Summ1")))};
    }
    return {};
}

// The lines one Pirit library call leaves on paper; its arguments are positional, sums in kopecks.
QStringList piritLines(const QString& call, const QJsonValue& arguments, TapeState& state)
{
    // The library's document types as this reader numbers them; types 4 and 5 only steer
    // libCashInOut.
    enum Document { Service = 1, SaleDocument = 2, RefundDocument = 3, CashIn = 4, CashOut = 5 };
    const QJsonArray args = arguments.toArray();
    const auto kopecks = [&args](int index) { return args.at(index).toDouble() / 100.0; };
    if (call == QLatin1String("libOpenShift"))
        return {Paper::ShiftOpened};
    if (call == QLatin1String("libOpenDocument") || call == QLatin1String("libOpenDocumentEx")) {
        // Every document type is remembered, but only sales and refunds open a receipt; the others
        // get a bare separator.
        state.document = args.at(0).toInt();
        if (state.document == SaleDocument || state.document == RefundDocument) {
            state.openReceipt(state.document == RefundDocument);
            return {Separator, state.document == RefundDocument ? Paper::Refund : Paper::Sale};
        }
        return {Separator};
    }
    if (call == QLatin1String("libAddPositionLarge"))
        return Paper::item(args.at(0).toString(), args.at(1).toDouble(), kopecks(2));
    // A nonzero first argument marks the payment cashless; the sum is the second, in kopecks.
    if (call == QLatin1String("libAddPayment")) {
        state.pay(args.at(0).toInt() != 0, kopecks(1));
        return {Paper::payment(args.at(0).toInt() != 0, kopecks(1))};
    }
    if (call == QLatin1String("libCashInOut")) {
        // The direction comes from the open document: only a CashOut document makes a withdrawal,
        // any other state, even none, a deposit.
        state.cash(state.document != CashOut, kopecks(0));
        return {Paper::cash(state.document != CashOut, kopecks(0))};
    }
    // Only sale and refund documents are counted and print "closed"; service and cash documents
    // close without a line.
    if (call == QLatin1String("libCloseDocument")) {
        const bool receipt = state.document == SaleDocument || state.document == RefundDocument;
        state.document = 0;
        if (receipt)
            state.closeReceipt();
        return receipt ? QStringList{Paper::Closed} : QStringList();
    }
    if (call == QLatin1String("libCancelDocument")) {
        const bool open = state.document != 0;
        state.document = 0;
        state.cancelReceipt();
        return open ? Paper::cancelled() : QStringList();
    }
    if (call == QLatin1String("libPrintString"))
        return {args.at(0).toString()};
    if (call == QLatin1String("libPrintXReport"))
        return state.report(false);
    if (call == QLatin1String("libPrintZReport"))
        return state.report(true);
    return {};
}

using PaperOfCall = QStringList (*)(const QString&, const QJsonValue&, TapeState&);

// What the panel knows of a register's simulator: what its calls print, and the calls
// that put something on paper, which fail with the register's own code when it has none.
struct RegisterModel
{
    // The simulator key in the shared folder, as registerModel() and presentComponent() match it.
    QString component;
    PaperOfCall paper;
    // The first entry is the one switchState() checks for the no-paper switch; setSwitch() plans
    // the fault on all of them.
    QStringList printingCalls;
    int noPaperCode;
};

const QList<RegisterModel>& registerModels()
{
    // Built once; its order sets the order of registers(), so the ATOL model is the default
    // register.
    static const QList<RegisterModel> models{
        {PlatformSettings::Fptr10,
         atolLines,
         {QStringLiteral("libfptr_open_receipt"), QStringLiteral("libfptr_report"),
          QStringLiteral("libfptr_print_text"), QStringLiteral("libfptr_open_shift")},
         Fptr10Simulator::NoPaper},
        {PlatformSettings::ClassicFrDrv,
         shtrihLines,
         {QStringLiteral("FNOperation"), QStringLiteral("PrintReportWithoutCleaning"),
          QStringLiteral("PrintReportWithCleaning"), QStringLiteral("PrintString"), QStringLiteral("FNOpenSession"),
          QStringLiteral("CashIncome"), QStringLiteral("CashOutcome")},
         ClassicFrSimulator::NoPaper},
        {PlatformSettings::PiritLib,
         piritLines,
         {QStringLiteral("libOpenDocument"), QStringLiteral("libOpenDocumentEx"), QStringLiteral("libPrintXReport"),
          QStringLiteral("libPrintZReport"), QStringLiteral("libPrintString"), QStringLiteral("libOpenShift")},
         PiritSimulator::NoPaper},
    };
    return models;
}

// The registers a shop may have, the first the one it runs by default.
QStringList registers()
{
    // Derived from the models, so every register key has a model and registerModel() finds it.
    QStringList components;
    for (const RegisterModel& model : registerModels())
        components << model.component;
    return components;
}

// Returns null for a key with no model, such as a terminal or an unknown device.
const RegisterModel* registerModel(const QString& component)
{
    for (const RegisterModel& model : registerModels()) {
        if (model.component == component)
            return &model;
    }
    return nullptr;
}

// The lines one journal entry leaves on paper: a refused call prints nothing, and the
// tape says what was refused instead.
QStringList entryLines(PaperOfCall paper, const QJsonObject& entry, TapeState& state)
{
    // A numeric result is an error code; any other result, such as a text or a missing result,
    // reads as success.
    const QJsonValue result = entry.value(QLatin1String("result"));
    // A call that answered data journals it as text; a number is the call's error code.
    const int error = result.isDouble() ? result.toInt() : 0;
    // A snapshot, so that a refused call's effect on the open receipt or the totals can be undone.
    TapeState before = state;
    QStringList lines =
        paper(entry.value(QLatin1String("call")).toString(), entry.value(QLatin1String("arguments")), state);
    // A refused call that would print nothing leaves no trace on the tape at all.
    if (error == 0 || lines.isEmpty())
        return lines;
    state = before;
    // Names the refused call by its first meaningful line, skipping a leading separator: a refused
    // sale opening prints "!! не напечатано: КАССОВЫЙ ЧЕК. ПРИХОД (ошибка N)".
    const QString what = lines.first() == Separator ? lines.value(1) : lines.first();
    return {QStringLiteral("!! не напечатано: ") + what + QStringLiteral(" (ошибка %1)").arg(error)};
}

// The first text with a line break anywhere in a journal value (a slip is one such text).
QString multiLineText(const QJsonValue& value)
{
    // Searches depth-first: array elements in order and object members in the object's iteration
    // order, returning the first hit.
    if (value.isString()) {
        const QString text = value.toString();
        return text.contains(QLatin1Char('\n')) ? text : QString();
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            const QString found = multiLineText(element);
            if (!found.isEmpty())
                return found;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = multiLineText(it.value());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

// The page's files are resources of this static library: they must be registered by name.
static void initShopResources()
{
    // The resource macro has to be used outside any namespace, which is why this wrapper stands
    // outside the anonymous one.
    Q_INIT_RESOURCE(shop);
}

// Parented to the backend, so it dies with it and of() can find it among the backend's children.
ShopRoutes::ShopRoutes(BackendSimulator* backend, const QString& simulatorDirectory)
    : QObject(backend), m_backend(backend), m_directory(simulatorDirectory)
{
}

ShopRoutes::~ShopRoutes() = default;

// The order matters: resources first, then the folder the routes will use, then the routes, then
// the static list and the paths that answer while the backend is down.
ShopRoutes* ShopRoutes::install(BackendSimulator* backend, const QString& simulatorDirectory)
{
    initShopResources();
    // Without a cash desk's folder the switches and the tape work on a temporary folder of their own.
    std::unique_ptr<QTemporaryDir> ownFolder;
    // The temporary folder is owned by the routes object and goes away with it.
    if (simulatorDirectory.isEmpty())
        ownFolder = std::make_unique<QTemporaryDir>();
    auto* routes = new ShopRoutes(backend, ownFolder ? ownFolder->path() : simulatorDirectory);
    routes->m_ownFolder = std::move(ownFolder);
    routes->addRoutes();
    // The till is static content: the desk keeps copies of its page and files, so
    // that a till reloaded while the backend is down still opens.
    QJsonArray statics = backend->configDocument().value(QLatin1String("static")).toArray();
    // Appends to whatever "static" entries the configuration already has.
    const QString assets = QString::fromLatin1(AssetFolder);
    statics << QStringLiteral("/%7B%2A%7D/addons/retail_tablet/%7B%2A%7D/till.php")
            << assets + QStringLiteral("till.js") << assets + QStringLiteral("till.css");
    backend->setConfigValue(QStringLiteral("static"), statics);
    // Every /sim/ path keeps answering while the backend is "down", so the panel can still turn
    // that switch off.
    backend->setAnsweredWhileDown(QStringLiteral("/sim/.*"));
    return routes;
}

ShopRoutes* ShopRoutes::of(const BackendSimulator* backend)
{
    // Null when install() was not called for this backend.
    return backend->findChild<ShopRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

// Looks at each candidate's journal and state file and keeps the key with the newest time; on
// equal times the earlier candidate stays. Empty when no candidate has a file.
QString ShopRoutes::presentComponent(const QStringList& candidates) const
{
    // The device the desk used last: a shop that changed its register keeps the old one's files.
    QString latest;
    QDateTime latestTime;
    for (const QString& key : candidates) {
        const SimulatorFiles files(key, m_directory);
        for (const QString& path : {files.journalPath(), files.statePath()}) {
            const QFileInfo file(path);
            if (file.exists() && (latest.isEmpty() || file.lastModified() > latestTime)) {
                latest = key;
                latestTime = file.lastModified();
            }
        }
    }
    return latest;
}

QString ShopRoutes::componentOrDefault(const QStringList& candidates) const
{
    // Before the desk has used any, the switch acts on the one the shop runs by default.
    const QString present = presentComponent(candidates);
    // Relies on a non-empty list, which both callers pass.
    return present.isEmpty() ? candidates.first() : present;
}

QString ShopRoutes::registerComponent() const
{
    // Empty until the desk has used a register, and then the tape route answers no lines.
    return presentComponent(registers());
}

QString ShopRoutes::terminalComponent() const
{
    return presentComponent(terminals());
}

// Replays the whole journal from a fresh state, so shift totals count from the journal's first
// entry.
QStringList ShopRoutes::tape(const QString& component, const QList<QJsonObject>& journal)
{
    QStringList lines;
    const RegisterModel* model = registerModel(component);
    // A register without a model falls through to the raw listing below.
    const PaperOfCall paper = model ? model->paper : nullptr;
    TapeState state;
    for (const QJsonObject& entry : journal) {
        // What the register printed by itself (its stored header and trailer).
        if (entry.value(QLatin1String("call")).toString() == QLatin1String(SimulatorFiles::PrintedCall)) {
            for (const QJsonValue& line :
                 entry.value(QLatin1String("arguments")).toObject().value(QLatin1String("lines")).toArray())
                lines << line.toString();
            continue;
        }
        if (paper) {
            lines << entryLines(paper, entry, state);
            continue;
        }
        // Registers without a paper model here show their calls as they came.
        lines << entry.value(QLatin1String("call")).toString() + QLatin1Char(' ') +
                     QString::fromUtf8(QJsonDocument(entry.value(QLatin1String("arguments")).toObject())
                                           .toJson(QJsonDocument::Compact)) +
                     QStringLiteral(" → ") +
                     QString::fromUtf8(QJsonDocument(QJsonArray{entry.value(QLatin1String("result"))})
                                           .toJson(QJsonDocument::Compact));
    }
    // Keeps only the last TapeLines: of 1000 lines, the last 400 starting at index 600.
    return lines.mid(qMax(0, lines.size() - TapeLines));
}

QStringList ShopRoutes::lastSlip(const QList<QJsonObject>& journal)
{
    // Walks from the newest entry back and takes the first result holding multi-line text;
    // "a\r\nb" becomes ["a", "b"].
    for (int i = journal.size() - 1; i >= 0; --i) {
        const QString text = multiLineText(journal.at(i).value(QLatin1String("result")));
        // Split by characters, not by a pattern: a pattern finds nothing at all in a text that holds
        // a broken character (a damaged journal line), and the slip would stay one line.
        if (!text.isEmpty())
            return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    }
    return {};
}

bool ShopRoutes::switchState(const QString& name) const
{
    // Read from the backend itself, not from any file.
    if (name == BackendDown)
        return m_backend->isDown();
    // On when the fault planned for the register's first printing call carries that register's
    // no-paper code; a fault with another code reads as off.
    if (name == NoPaper) {
        const QString component = componentOrDefault(registers());
        const RegisterModel* model = registerModel(component);
        const auto fault = SimulatorFiles(component, m_directory).plannedFault(model->printingCalls.first());
        return fault && fault->code == model->noPaperCode;
    }
    // Reads only a terminal that already has files, otherwise off; setSwitch() writes the default
    // terminal's state, which creates its files.
    if (name == TerminalDeclines || name == TerminalLate) {
        const QString component = terminalComponent();
        // Both terminal switches share the "answer" key, so at most one of them reads on.
        return !component.isEmpty() &&
               SimulatorFiles(component, m_directory).loadState().value(QLatin1String("answer")).toString() ==
                   terminalAnswer(name);
    }
    if (name == ScaleUnstable)
        return SimulatorFiles(PlatformSettings::Scale45, m_directory)
            .loadState()
            .value(QLatin1String("non_stable"))
            .toBool();
    // A missing or unreadable file reads as off.
    if (name == RefuseNextCode) {
        QFile file(QDir(m_directory).filePath(MarkingSwitchFile));
        return file.open(QIODevice::ReadOnly) &&
               QJsonDocument::fromJson(file.readAll()).object().value(RefuseNextCode).toBool();
    }
    return false;
}

bool ShopRoutes::setSwitch(const QString& name, bool on)
{
    if (name == BackendDown) {
        m_backend->setDown(on);
        return true;
    }
    if (name == NoPaper) {
        // Plans the no-paper fault on every printing call of the current register, or removes it
        // when turned off.
        const SimulatorFiles files(componentOrDefault(registers()), m_directory);
        const RegisterModel* model = registerModel(files.key());
        return files.planFaults(model->printingCalls,
                                on ? std::optional<SimulatorFiles::Fault>({model->noPaperCode, NoPaperText})
                                   : std::nullopt);
    }
    if (name == TerminalDeclines || name == TerminalLate) {
        const SimulatorFiles files(componentOrDefault(terminals()), m_directory);
        QJsonObject state = files.loadState();
        // Turning either terminal switch off writes "approve", which also turns the other one off.
        state.insert(QStringLiteral("answer"), on ? terminalAnswer(name) : QStringLiteral("approve"));
        return files.saveState(state);
    }
    if (name == ScaleUnstable) {
        // The scale's state is merged, so its weight and other keys stay.
        const SimulatorFiles files(PlatformSettings::Scale45, m_directory);
        QJsonObject state = files.loadState();
        state.insert(QStringLiteral("non_stable"), on);
        return files.saveState(state);
    }
    if (name == RefuseNextCode) {
        // The folder may not exist yet, for example when no simulator has written to it.
        QDir().mkpath(m_directory);
        QFile file(QDir(m_directory).filePath(MarkingSwitchFile));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(QJsonDocument(QJsonObject{{RefuseNextCode, on}}).toJson(QJsonDocument::Compact)) > 0;
    }
    // An unknown name gives false, which switched() answers with 400.
    return false;
}

void ShopRoutes::addRoutes()
{
    const QString control = QString::fromLatin1(ControlPath);
    // The tape reads the current register's journal, and the slip below reads the current
    // terminal's.
    m_backend->addRoute("GET", control + QStringLiteral("/state"), [this](const Sim::Request&) { return state(); });
    m_backend->addRoute("GET", control + QStringLiteral("/tape"), [this](const Sim::Request&) {
        return paper(registerComponent(), [](const QString& component, const QList<QJsonObject>& journal) {
            return tape(component, journal);
        });
    });
    m_backend->addRoute("GET", control + QStringLiteral("/slip"), [this](const Sim::Request&) {
        return paper(terminalComponent(),
                     [](const QString&, const QList<QJsonObject>& journal) { return lastSlip(journal); });
    });
    m_backend->addRoute("GET", control + QStringLiteral("/uploads"),
                        [this](const Sim::Request&) { return crossOrigin(Sim::Reply::json(acceptedSales())); });
    m_backend->addRoute("POST", control + QStringLiteral("/switch"),
                        [this](const Sim::Request& request) { return switched(request); });
    m_backend->addRoute("POST", control + QStringLiteral("/weight"),
                        [this](const Sim::Request& request) { return weighed(request); });
    // A browser asks before a cross-origin POST with a JSON body.
    m_backend->addRoute("OPTIONS", control + QStringLiteral("/(state|tape|slip|uploads|switch|weight)"),
                        [](const Sim::Request&) { return crossOrigin(Sim::Reply::text(QByteArray(), 204)); });

    // The till page itself, whose HTML is read from resources by tillPage().
    m_backend->addRoute("GET", QString::fromLatin1(TillPattern),
                        [this](const Sim::Request& request) { return tillPage(request); });
    const QString assets = QString::fromLatin1(AssetFolder);
    // Each asset gets a route of its exact name; the name is escaped because routes are patterns
    // and the dot would match any character.
    const struct
    {
        const char* name;
        const char* type;
    } files[] = {{"till.js", "application/javascript; charset=UTF-8"}, {"till.css", "text/css; charset=UTF-8"}};
    for (const auto& file : files) {
        const QString name = QString::fromLatin1(file.name);
        const QByteArray type = file.type;
        // The name and type are captured by value since the loop's locals are gone when a request
        // arrives; the resource is read anew each time.
        m_backend->addRoute("GET", assets + QRegularExpression::escape(name), [name, type](const Sim::Request&) {
            QFile resource(QStringLiteral(":/shop/") + name);
            resource.open(QIODevice::ReadOnly);
            return Sim::Reply::text(resource.readAll(), 200, type);
        });
    }
}

// With no component, nothing is read and the lines are empty; the reply always names the
// component, empty or not.
Sim::Reply ShopRoutes::paper(const QString& component, const PaperOfJournal& read) const
{
    const QStringList lines =
        component.isEmpty() ? QStringList() : read(component, SimulatorFiles(component, m_directory).readJournal());
    return crossOrigin(Sim::Reply::json(
        {{QStringLiteral("component"), component}, {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}}));
}

// UploadRoutes has to be installed on the same backend, as its instance is used without a check.
QJsonObject ShopRoutes::acceptedSales() const
{
    QJsonArray sales;
    for (const UploadRoutes::Upload& upload : UploadRoutes::of(m_backend)->accepted(QStringLiteral("outcome"))) {
        const QJsonObject body = QJsonDocument::fromJson(upload.body).object();
        // "doc_num", "comment" and "summ" are passed on as they are, null when missing; goods are
        // reduced to their names.
        const QJsonObject outcome = body.value(QLatin1String("outcome")).toObject();
        QJsonArray goods;
        for (const QJsonValue& good : body.value(QLatin1String("goods")).toArray())
            goods.append(good.toObject().value(QLatin1String("name")).toString());
        sales.append(QJsonObject{{QStringLiteral("doc_num"), outcome.value(QLatin1String("doc_num"))},
                                 {QStringLiteral("comment"), outcome.value(QLatin1String("comment"))},
                                 {QStringLiteral("summ"), outcome.value(QLatin1String("summ"))},
                                 {QStringLiteral("goods"), goods}});
    }
    return {{QStringLiteral("sales"), sales}};
}

Sim::Reply ShopRoutes::state() const
{
    // The weight is read from the scale's state; a missing value gives 0.
    QJsonObject document{
        {QStringLiteral("register"), registerComponent()},
        {QStringLiteral("terminal"), terminalComponent()},
        {QStringLiteral("weight"),
         SimulatorFiles(PlatformSettings::Scale45, m_directory).loadState().value(QLatin1String("weight")).toDouble()}};
    // Each switch is reported under its own name.
    for (const QString& name : {BackendDown, NoPaper, TerminalDeclines, TerminalLate, ScaleUnstable, RefuseNextCode})
        document.insert(name, switchState(name));
    // What the customer display shows, when a display simulator keeps its screen there.
    const SimulatorFiles display(Display, m_directory);
    const QJsonObject screen = display.loadState();
    // The display is null unless its state holds a "lines" array.
    document.insert(QStringLiteral("display"),
                    screen.value(QLatin1String("lines")).isArray()
                        ? QJsonValue(QJsonObject{{QStringLiteral("lines"), screen.value(QLatin1String("lines"))}})
                        : QJsonValue());
    return crossOrigin(Sim::Reply::json(document));
}

Sim::Reply ShopRoutes::switched(const Sim::Request& request)
{
    bool ok = false;
    const QJsonObject body = request.jsonObject(&ok);
    const QString name = body.value(QLatin1String("name")).toString();
    // A missing "name" becomes an empty text and is turned away by setSwitch().
    if (!ok || !body.value(QLatin1String("on")).isBool())
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("{\"name\": text, \"on\": bool} expected")));
    if (!setSwitch(name, body.value(QLatin1String("on")).toBool()))
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("unknown switch or its file cannot be written")));
    // On success the whole state comes back, so the page can redraw from one reply.
    return state();
}

Sim::Reply ShopRoutes::weighed(const Sim::Request& request)
{
    bool ok = false;
    const QJsonValue weight = request.jsonObject(&ok).value(QLatin1String("weight"));
    // Accepts 0 to 1000 inclusive; a JSON integer passes too, since every JSON number reads as a
    // double.
    if (!ok || !weight.isDouble() || weight.toDouble() < 0 || weight.toDouble() > 1000)
        return crossOrigin(Sim::Reply::error(400, QStringLiteral("{\"weight\": kilograms from 0 to 1000} expected")));
    const SimulatorFiles files(PlatformSettings::Scale45, m_directory);
    QJsonObject scale = files.loadState();
    scale.insert(QStringLiteral("weight"), weight.toDouble());
    // The weight is merged into the scale's state, so its other keys, such as "non_stable", stay.
    if (!files.saveState(scale))
        return crossOrigin(Sim::Reply::error(500, QStringLiteral("the scale's file cannot be written")));
    return state();
}

Sim::Reply ShopRoutes::tillPage(const Sim::Request&) const
{
    // The page is read from resources on every request, so the placeholder is filled in anew each
    // time.
    QFile resource(QStringLiteral(":/shop/till.html"));
    resource.open(QIODevice::ReadOnly);
    // The page reaches this simulator's control paths directly: they keep answering while the
    // backend is "down", when nothing reaches it through the cash desk.
    QByteArray html = resource.readAll();
    // The placeholder becomes this simulator's base URL, so the page reaches the control routes
    // directly.
    html.replace("{{SIM_URL}}", m_backend->baseUrl().toString().toUtf8());
    Sim::Reply reply = Sim::Reply::text(html, 200, "text/html; charset=UTF-8");
    reply.setHeader("Cache-Control", "no-store");
    return reply;
}
