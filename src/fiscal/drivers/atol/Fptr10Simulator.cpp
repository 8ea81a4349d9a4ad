/*
 * Simulates an ATOL register behind the Fptr10Api calls, keeping the whole register as one JSON
 * state object. Parameters set with setParam() pile up in m_input until the next library call.
 * Each call goes through run(), which applies any fault planned for that call name or else runs
 * the call's body, then saves the state, writes a journal line and hands out printed lines. Bodies
 * read parameters with input() and leave answers in m_output for the param getters. create() must
 * come first and call(Open) before most calls; a receipt is opened, filled with items and
 * payments, then closed, which moves cash and advances the document counters.
 */
#include "Fptr10Simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cmath>

using Fptr10::Call;

namespace {

// Shifts open longer than this report state 2 in shiftState().
constexpr qint64 DayMsecs = 24 * 60 * 60 * 1000;
// Parameters numbered from this up are left out of a TLV, since a tag must fit in 16 bits.
constexpr int TagLimit = 65536;

const QString VersionText = QStringLiteral("10.10.0.0 (simulator)");

// A fresh register: shift closed, empty drawer, paper loaded, format 1.2,
// registered for ОСН and УСН, marking checks answered at once and positively.
QJsonObject defaultState()
{
    return QJsonObject{
        {"shift_open", false},
        {"shift_number", 0},
        {"shift_opened_at", QString()},
        {"document_number", 0},
        {"fiscal_sign_counter", 0},
        {"last_fpd", QString()},
        {"cash", 0},
        {"paper", true},
        {"ffd", Fptr10::Ffd120},
        {"tag_1290", 0},
        {"tax_systems", 0b11},
        {"unsent", 0},
        {"first_unsent", QString()},
        {"marking", QJsonObject{{"ready", true}, {"status", 15}, {"server", true}}},
        {"device_settings", QJsonObject()},
        {"receipt_sums", QJsonObject()},
        {"cashier", QString()},
        {"document", QJsonValue::Null},
    };
}

// Rounds to the nearest kopeck rather than truncating: 19.99 * 100 is 1998.9999... in binary
// floating point and still becomes 1999.
qint64 toKopecks(double roubles)
{
    return std::llround(roubles * 100.0);
}

// Turns a parameter into a journal or stored-setting value: byte arrays as hex text, dates and
// date-times as ISO text, anything else as Qt converts it.
QJsonValue jsonOf(const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    default:
        return QJsonValue::fromVariant(value);
    }
}

// Encodes a parameter as a TLV value: bytes as they are, text as UTF-8, dates as dd.MM.yyyy text,
// and any other value as a 4-byte little-endian unsigned number, so 5 gives 05 00 00 00.
QByteArray tlvValue(const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy")).toUtf8();
    default: {
        QByteArray bytes(4, '\0');
        qToLittleEndian<quint32>(value.toUInt(), bytes.data());
        return bytes;
    }
    }
}

} // namespace

Fptr10Simulator::Fptr10Simulator(SimulatorFiles files) : m_files(std::move(files)) {}

template <typename Body> int Fptr10Simulator::run(const QString& name, Body body)
{
    // Arguments are captured before anything is cleared, so the journal shows the parameters set
    // for this call.
    const QJsonObject arguments = inputArguments();
    // Answers of the previous call are dropped, so a getter after a failed call reads an empty
    // value.
    m_output.clear();
    int code = NoError;
    // A planned fault replaces the body entirely, so a faulted call changes no state.
    if (const auto fault = m_files.takeFault(name))
        code = fail(fault->code, fault->description);
    else
        code = body();
    // Only success resets the error; a failing body has already set code and text through fail().
    if (code == NoError) {
        m_errorCode = 0;
        m_errorText = QStringLiteral("Ошибок нет");
    }
    // Parameters belong to one call only; the next call starts with none.
    m_input.clear();
    // State is written only while an instance exists; destroy() still saves because it clears
    // m_created after run() returns.
    if (m_created)
        m_files.saveState(m_state);
    m_files.journal(name, arguments, code);
    // Lines queued by the body, the receipt trailer, are handed out after the journal line, so
    // they follow this call's own output.
    m_files.printed(m_printedAfter);
    m_printedAfter.clear();
    return code;
}

int Fptr10Simulator::fail(int code, const QString& text)
{
    // Asked to fail with code 0, it returns -1, so a fault planned with code 0 still reads as
    // failure while errorCode() reports 0 with the given text.
    m_errorCode = code;
    m_errorText = text;
    return code == NoError ? -1 : code;
}

int Fptr10Simulator::create()
{
    return run(QStringLiteral("libfptr_create"), [this] {
        QJsonObject state = defaultState();
        const QJsonObject stored = m_files.loadState();
        // Stored keys override the defaults one by one, so a state file holding only {"paper":
        // false} still gets every other default.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            state.insert(it.key(), it.value());
        m_state = state;
        m_created = true;
        return int(NoError);
    });
}

void Fptr10Simulator::destroy()
{
    // Destroying without a live instance writes no journal line.
    if (!m_created)
        return;
    run(QStringLiteral("libfptr_destroy"), [this] {
        m_opened = false;
        return int(NoError);
    });
    m_created = false;
}

int Fptr10Simulator::setSettings(const QString& settings)
{
    // The text is recorded as parameter 0 so the journal lists it under "settings"; run() clears
    // it afterwards.
    setParam(0, settings);
    return run(QStringLiteral("libfptr_set_settings"), [this, settings] {
        if (!m_created)
            return fail(NotCreated, QStringLiteral("Экземпляр драйвера не создан"));
        // Only a JSON object is accepted; anything else leaves the stored settings as they were.
        if (!QJsonDocument::fromJson(settings.toUtf8()).isObject())
            return fail(BadSettings, QStringLiteral("Неверный формат настроек"));
        m_state.insert(QStringLiteral("connection_settings"), settings);
        return int(NoError);
    });
}

int Fptr10Simulator::showProperties(quintptr parent)
{
    // The parent window id is recorded as parameter 0 too, so the journal shows it under the
    // "settings" key.
    setParam(0, QString::number(parent));
    return run(QStringLiteral("libfptr_show_properties"), [this] {
        if (!m_created)
            return fail(NotCreated, QStringLiteral("Экземпляр драйвера не создан"));
        return int(NoError);
    });
}

QString Fptr10Simulator::settings()
{
    QString text;
    run(QStringLiteral("libfptr_get_settings"), [this, &text] {
        if (!m_created)
            return fail(NotCreated, QStringLiteral("Экземпляр драйвера не создан"));
        // Falls back to "{}" when setSettings() has never stored text.
        text = m_state.value(QLatin1String("connection_settings")).toString(QStringLiteral("{}"));
        return int(NoError);
    });
    return text;
}

QString Fptr10Simulator::versionString()
{
    // Answered without run(), so it needs no instance and leaves no journal line.
    return VersionText;
}

void Fptr10Simulator::setParam(int param, const QVariant& value)
{
    // Appends rather than replaces: input() takes the last value set for a number, while formTlv()
    // uses every entry in order.
    m_input.append({param, value});
}

QVariant Fptr10Simulator::input(int param) const
{
    // Searches from the end so the value set last wins.
    for (auto it = m_input.crbegin(); it != m_input.crend(); ++it) {
        if (it->first == param)
            return it->second;
    }
    return QVariant();
}

bool Fptr10Simulator::hasInput(int param) const
{
    // A parameter never set gives an invalid QVariant; an explicit 0 or empty text still counts as
    // set.
    return input(param).isValid();
}

QJsonObject Fptr10Simulator::inputArguments() const
{
    QJsonObject arguments;
    for (const auto& param : m_input)
        arguments.insert(param.first == 0 ? QStringLiteral("settings") : QString::number(param.first),
                         jsonOf(param.second));
    return arguments;
}

int Fptr10Simulator::call(Call call)
{
    return run(QString::fromLatin1(Fptr10::callName(call)), [this, call] {
        if (!m_created)
            return fail(NotCreated, QStringLiteral("Экземпляр драйвера не создан"));
        // Open and TLV forming work without a connection; every other call needs Open first, and
        // destroy() drops the connection again.
        if (call != Call::Open && call != Call::UtilFormTlv && !m_opened)
            return fail(NotConnected, QStringLiteral("Нет связи с ККТ"));
        return perform(call);
    });
}

int Fptr10Simulator::perform(Call call)
{
    switch (call) {
    case Call::Open:
        m_opened = true;
        return NoError;
    case Call::QueryData:
        return queryData();
    case Call::FnQueryData:
        return fnQueryData();
    case Call::OperatorLogin:
        m_state.insert(QStringLiteral("cashier"), input(1021).toString());
        return NoError;
    case Call::OpenShift:
        return openShift();
    case Call::CheckDocumentClosed:
        // True only when the last document finished and none is still open; a Z report without
        // paper leaves it false.
        m_output.insert(Fptr10::ParamDocumentClosed, m_documentClosed && !documentOpen());
        return NoError;
    case Call::PrintText:
    case Call::PrintBarcode:
        return printing();
    case Call::CashIncome:
        return cashMove(true);
    case Call::CashOutcome:
        return cashMove(false);
    case Call::Report:
        return report();
    case Call::OpenReceipt:
        return openReceipt();
    case Call::Registration:
        return registration();
    case Call::Payment:
        return payment();
    case Call::ReceiptTax:
        // Receipt taxes only need an open document; nothing about them is recorded.
        return documentOpen() ? int(NoError) : fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    case Call::ReceiptTotal: {
        if (!documentOpen())
            return fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
        QJsonObject open = document();
        // closeReceipt() uses this declared total instead of the item sum for correction receipts.
        open.insert(QStringLiteral("declared_total"), toKopecks(input(Fptr10::ParamSum).toDouble()));
        setDocument(open);
        return NoError;
    }
    case Call::CloseReceipt:
        return closeReceipt();
    case Call::CancelReceipt:
        // Cancelling drops the open document without numbering, printing or moving cash.
        m_state.insert(QStringLiteral("document"), QJsonValue::Null);
        m_documentClosed = true;
        return NoError;
    case Call::BeginNonfiscalDocument:
    case Call::EndNonfiscalDocument:
        return NoError;
    case Call::WriteDeviceSetting: {
        QJsonObject settings = m_state.value(QLatin1String("device_settings")).toObject();
        // Settings are stored under their id as text, in the form jsonOf() gives; header and
        // trailer lines kept here are read back by storedLines().
        settings.insert(input(Fptr10::ParamSettingId).toString(), jsonOf(input(Fptr10::ParamSettingValue)));
        m_state.insert(QStringLiteral("device_settings"), settings);
        return NoError;
    }
    case Call::ReadDeviceSetting: {
        const QJsonObject settings = m_state.value(QLatin1String("device_settings")).toObject();
        m_output.insert(Fptr10::ParamSettingValue,
                        settings.value(input(Fptr10::ParamSettingId).toString()).toVariant().toString());
        return NoError;
    }
    case Call::UtilFormTlv:
        return formTlv();
    case Call::ClearMarkingCodeValidationResult:
    case Call::CancelMarkingCodeValidation:
    case Call::AcceptMarkingCode:
    case Call::DeclineMarkingCode:
        // Each of these ends the current marking code check by forgetting the code.
        m_state.insert(QStringLiteral("marking_code"), QJsonValue::Null);
        return NoError;
    case Call::BeginMarkingCodeValidation:
        if (input(Fptr10::ParamMarkingCode).toString().isEmpty())
            return fail(NoMarkingCode, QStringLiteral("Не задан код маркировки"));
        m_state.insert(QStringLiteral("marking_code"), input(Fptr10::ParamMarkingCode).toString());
        return NoError;
    case Call::GetMarkingCodeValidationStatus:
    case Call::CheckMarkingCodeValidationsReady:
        return markingStatus();
    case Call::PingMarkingServer:
    case Call::GetMarkingServerStatus: {
        // Whether the marking server answers comes from the state's marking object, which a test
        // can set.
        const bool server = m_state.value(QLatin1String("marking")).toObject().value(QLatin1String("server")).toBool();
        if (!server)
            return fail(NoMarkingServer, QStringLiteral("Нет связи с сервером ИСМ"));
        m_output.insert(Fptr10::ParamMarkingServerReady, true);
        m_output.insert(Fptr10::ParamMarkingServerResponseTime, 120);
        return NoError;
    }
    }
    return fail(BadParameter, QStringLiteral("Неизвестная функция"));
}

int Fptr10Simulator::queryData()
{
    // Shift state and short status both answer with shiftState().
    switch (input(Fptr10::ParamDataType).toInt()) {
    case Fptr10::ShiftStateData:
    case Fptr10::ShortStatusData:
        m_output.insert(Fptr10::ParamShiftState, shiftState());
        return NoError;
    case Fptr10::CashSumData:
        // Cash is kept in kopecks and answered in roubles, so 150000 kopecks read as 1500.0.
        m_output.insert(Fptr10::ParamSum, kopecks(QStringLiteral("cash")) / 100.0);
        return NoError;
    case Fptr10::UnitVersionData:
        // Fixed version strings, one for the boot unit and one for any other unit.
        m_output.insert(Fptr10::ParamUnitVersion, input(Fptr10::ParamUnitType).toInt() == Fptr10::BootUnit
                                                      ? QStringLiteral("3.0.1245")
                                                      : QStringLiteral("5.8.100"));
        return NoError;
    case Fptr10::LastDocumentData:
        m_output.insert(Fptr10::ParamDocumentNumber, m_state.value(QLatin1String("document_number")).toInt());
        return NoError;
    case Fptr10::ReceiptSumData: {
        const QJsonObject sums = m_state.value(QLatin1String("receipt_sums")).toObject();
        // Totals per receipt type are keyed by the type number as text, as closeReceipt() writes
        // them; a type never closed reads 0.
        m_output.insert(Fptr10::ParamSum, sums.value(input(Fptr10::ParamReceiptType).toString()).toDouble() / 100.0);
        return NoError;
    }
    default:
        return fail(BadParameter, QStringLiteral("Неверный тип запроса"));
    }
}

int Fptr10Simulator::fnQueryData()
{
    switch (input(Fptr10::ParamFnDataType).toInt()) {
    case Fptr10::TagValueFnData:
        // Only tag 1290 is kept; any other tag number fails.
        if (input(Fptr10::ParamTagNumber).toInt() != 1290)
            return fail(BadParameter, QStringLiteral("Реквизит не найден"));
        m_output.insert(Fptr10::ParamTagValue, m_state.value(QLatin1String("tag_1290")).toInt());
        return NoError;
    case Fptr10::OfdExchangeFnData:
        m_output.insert(Fptr10::ParamDocumentsCount, m_state.value(QLatin1String("unsent")).toInt());
        // When first_unsent is empty the answer is an invalid date-time.
        m_output.insert(Fptr10::ParamDateTime,
                        QDateTime::fromString(m_state.value(QLatin1String("first_unsent")).toString(), Qt::ISODate));
        return NoError;
    case Fptr10::LastDocumentFnData:
        m_output.insert(Fptr10::ParamFiscalSign, m_state.value(QLatin1String("last_fpd")).toString());
        return NoError;
    case Fptr10::FfdVersionsFnData:
        m_output.insert(Fptr10::ParamFfdVersion, m_state.value(QLatin1String("ffd")).toInt());
        return NoError;
    case Fptr10::RegistrationFnData:
        // The registered tax systems come back under number 1062, the tag they belong to.
        m_output.insert(1062, m_state.value(QLatin1String("tax_systems")).toInt());
        return NoError;
    default:
        return fail(BadParameter, QStringLiteral("Неверный тип запроса к ФН"));
    }
}

int Fptr10Simulator::shiftState() const
{
    if (!m_state.value(QLatin1String("shift_open")).toBool())
        return 0;
    const QDateTime opened =
        QDateTime::fromString(m_state.value(QLatin1String("shift_opened_at")).toString(), Qt::ISODate);
    // 0 means closed, 1 open, 2 open for more than 24 hours: a shift opened 25 hours ago gives 2,
    // and an unreadable opening time gives 1.
    return opened.isValid() && opened.msecsTo(QDateTime::currentDateTime()) > DayMsecs ? 2 : 1;
}

int Fptr10Simulator::openShift()
{
    // Opening twice fails; openReceipt() and cashMove() only call this when the shift is closed,
    // so the result they ignore is always success.
    if (m_state.value(QLatin1String("shift_open")).toBool())
        return fail(ShiftIsOpen, QStringLiteral("Смена уже открыта"));
    m_state.insert(QStringLiteral("shift_open"), true);
    m_state.insert(QStringLiteral("shift_number"), m_state.value(QLatin1String("shift_number")).toInt() + 1);
    m_state.insert(QStringLiteral("shift_opened_at"), QDateTime::currentDateTime().toString(Qt::ISODate));
    // Opening a shift is itself a fiscal document.
    nextFiscalDocument();
    m_documentClosed = true;
    return NoError;
}

void Fptr10Simulator::nextFiscalDocument()
{
    // Advances the document number and the fiscal sign counter together. The sign stays ten
    // digits, because the remainder is below 8999999999 and adding 1000000000 keeps it under
    // 10^10; counter 1 gives 1000007919.
    const int number = m_state.value(QLatin1String("document_number")).toInt() + 1;
    const int counter = m_state.value(QLatin1String("fiscal_sign_counter")).toInt() + 1;
    m_state.insert(QStringLiteral("document_number"), number);
    m_state.insert(QStringLiteral("fiscal_sign_counter"), counter);
    // Ten digits that change with every document, as a fiscal sign does.
    m_state.insert(QStringLiteral("last_fpd"), QString::number(1000000000LL + (counter * 7919LL) % 8999999999LL));
}

int Fptr10Simulator::openReceipt()
{
    // Only one document may be open at a time.
    if (documentOpen())
        return fail(DocumentIsOpen, QStringLiteral("Документ уже открыт"));
    const int type = input(Fptr10::ParamReceiptType).toInt();
    // Only sale, sale return and the two correction types are accepted.
    if (type != Fptr10::SellReceipt && type != Fptr10::SellReturnReceipt && type != Fptr10::SellCorrectionReceipt &&
        type != Fptr10::BuyCorrectionReceipt)
        return fail(BadParameter, QStringLiteral("Неверный тип чека"));
    // A register opens the shift by itself with the first receipt.
    if (!m_state.value(QLatin1String("shift_open")).toBool())
        openShift();
    // An electronic receipt prints nothing and may close without paper.
    const bool electronic = input(Fptr10::ParamReceiptElectronically).toBool();
    // Totals are kept in kopecks; items and payments start empty.
    setDocument(QJsonObject{
        {"type", type}, {"electronic", electronic}, {"items", QJsonArray()}, {"payments", QJsonArray()}, {"total", 0}});
    m_documentClosed = false;
    // A receipt on paper starts with the header the register keeps.
    if (!electronic && m_state.value(QLatin1String("paper")).toBool())
        m_files.printed(storedLines(Fptr10::HeaderSettingBase));
    return NoError;
}

void Fptr10Simulator::setDocument(const QJsonObject& document)
{
    m_state.insert(QStringLiteral("document"), document);
}

int Fptr10Simulator::registration()
{
    if (!documentOpen())
        return fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    // Name, price and quantity must all be set; a price of 0 is allowed, an empty name is not.
    if (input(Fptr10::ParamCommodityName).toString().isEmpty() || !hasInput(Fptr10::ParamPrice) ||
        !hasInput(Fptr10::ParamQuantity))
        return fail(BadParameter, QStringLiteral("Не заданы наименование, цена или количество"));
    const double price = input(Fptr10::ParamPrice).toDouble();
    const double quantity = input(Fptr10::ParamQuantity).toDouble();
    // The line sum is rounded once from price times quantity: 2.5 roubles by 3 gives 750 kopecks.
    const qint64 sum = toKopecks(price * quantity);
    QJsonObject open = document();
    QJsonArray items = open.value(QLatin1String("items")).toArray();
    items.append(QJsonObject{{"name", input(Fptr10::ParamCommodityName).toString()},
                             {"price", price},
                             {"quantity", quantity},
                             {"tax", input(Fptr10::ParamTaxType).toInt()},
                             {"sum", sum}});
    open.insert(QStringLiteral("items"), items);
    open.insert(QStringLiteral("total"), open.value(QLatin1String("total")).toDouble() + sum);
    setDocument(open);
    return NoError;
}

int Fptr10Simulator::payment()
{
    if (!documentOpen())
        return fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    const int type = input(Fptr10::ParamPaymentType).toInt();
    if (type < Fptr10::CashPayment || type > Fptr10::CreditPayment)
        return fail(BadParameter, QStringLiteral("Неверный способ расчёта"));
    QJsonObject open = document();
    QJsonArray payments = open.value(QLatin1String("payments")).toArray();
    // Payments of any type pile up unchecked; only closeReceipt() compares them with the total.
    payments.append(QJsonObject{{"type", type}, {"sum", toKopecks(input(Fptr10::ParamPaymentSum).toDouble())}});
    open.insert(QStringLiteral("payments"), payments);
    setDocument(open);
    return NoError;
}

int Fptr10Simulator::closeReceipt()
{
    if (!documentOpen())
        return fail(NoOpenDocument, QStringLiteral("Документ не открыт"));
    const QJsonObject open = document();
    const int type = open.value(QLatin1String("type")).toInt();
    const bool correction = type == Fptr10::SellCorrectionReceipt || type == Fptr10::BuyCorrectionReceipt;
    // Correction receipts use the total declared through ReceiptTotal, 0 if it was never called;
    // other receipts use the sum of their items.
    const qint64 total = correction ? qint64(open.value(QLatin1String("declared_total")).toDouble())
                                    : qint64(open.value(QLatin1String("total")).toDouble());
    qint64 paid = 0;
    qint64 cashPaid = 0;
    for (const QJsonValue& payment : open.value(QLatin1String("payments")).toArray()) {
        const qint64 sum = qint64(payment.toObject().value(QLatin1String("sum")).toDouble());
        paid += sum;
        if (payment.toObject().value(QLatin1String("type")).toInt() == Fptr10::CashPayment)
            cashPaid += sum;
    }
    // Every check comes before any change, so a refused close leaves the receipt open for more
    // payment or cancelling.
    if (paid < total)
        return fail(NotPaid, QStringLiteral("Недостаточно оплаты"));
    // Without paper only an electronic receipt can close.
    if (!m_state.value(QLatin1String("paper")).toBool() && !open.value(QLatin1String("electronic")).toBool())
        return fail(NoPaper, QStringLiteral("Нет бумаги"));
    // Change is given from the cash part.
    const qint64 cashNet = qMax<qint64>(0, cashPaid - (paid - total));
    // Sales and sale corrections put cash in; returns and buy corrections take it out and fail if
    // the drawer holds less.
    const bool income = type == Fptr10::SellReceipt || type == Fptr10::SellCorrectionReceipt;
    if (!income && cashNet > kopecks(QStringLiteral("cash")))
        return fail(NotEnoughCash, QStringLiteral("Недостаточно наличных в денежном ящике"));
    addKopecks(QStringLiteral("cash"), income ? cashNet : -cashNet);
    QJsonObject sums = m_state.value(QLatin1String("receipt_sums")).toObject();
    // Running totals per receipt type, read back by the ReceiptSumData query.
    sums.insert(QString::number(type), sums.value(QString::number(type)).toDouble() + total);
    m_state.insert(QStringLiteral("receipt_sums"), sums);
    nextFiscalDocument();
    // Every closed receipt counts as unsent, and the first one also stamps when the oldest unsent
    // document was made.
    m_state.insert(QStringLiteral("unsent"), m_state.value(QLatin1String("unsent")).toInt() + 1);
    if (m_state.value(QLatin1String("first_unsent")).toString().isEmpty())
        m_state.insert(QStringLiteral("first_unsent"), QDateTime::currentDateTime().toString(Qt::ISODate));
    m_state.insert(QStringLiteral("document"), QJsonValue::Null);
    m_documentClosed = true;
    // And ends with its trailer.
    if (!open.value(QLatin1String("electronic")).toBool())
        m_printedAfter = storedLines(Fptr10::TrailerSettingBase);
    return NoError;
}

QStringList Fptr10Simulator::storedLines(int base) const
{
    // Reads ids base, base + 1 and base + 2.
    constexpr int StoredLines = 3;
    const QJsonObject settings = m_state.value(QLatin1String("device_settings")).toObject();
    QStringList lines;
    for (int line = 0; line < StoredLines; ++line) {
        const QString text = settings.value(QString::number(base + line)).toString();
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
}

int Fptr10Simulator::report()
{
    const bool paper = m_state.value(QLatin1String("paper")).toBool();
    // An X report only needs paper and changes no counter.
    if (input(Fptr10::ParamReportType).toInt() == Fptr10::XReport) {
        if (!paper)
            return fail(NoPaper, QStringLiteral("Нет бумаги"));
        m_documentClosed = true;
        return NoError;
    }
    // Any other report type is taken as the shift-closing one and needs an open shift.
    if (!m_state.value(QLatin1String("shift_open")).toBool())
        return fail(ShiftIsClosed, QStringLiteral("Смена закрыта"));
    // The shift closes in the fiscal storage; without paper the report stays unprinted.
    m_state.insert(QStringLiteral("shift_open"), false);
    m_state.insert(QStringLiteral("shift_opened_at"), QString());
    nextFiscalDocument();
    // Without paper the report stays unfinished, so CheckDocumentClosed answers false until
    // another document finishes.
    m_documentClosed = paper;
    return NoError;
}

int Fptr10Simulator::cashMove(bool income)
{
    const qint64 sum = toKopecks(input(Fptr10::ParamSum).toDouble());
    // Zero, negative, or under half a kopeck (0.004 rounds to 0) is refused.
    if (sum <= 0)
        return fail(BadParameter, QStringLiteral("Неверная сумма"));
    // The drawer is checked before the shift opens, so a refused withdrawal opens no shift.
    if (!income && sum > kopecks(QStringLiteral("cash")))
        return fail(NotEnoughCash, QStringLiteral("Недостаточно наличных в денежном ящике"));
    if (!m_state.value(QLatin1String("shift_open")).toBool())
        openShift();
    addKopecks(QStringLiteral("cash"), income ? sum : -sum);
    // Raises the document number alone; the fiscal sign and its counter stay as they were.
    m_state.insert(QStringLiteral("document_number"), m_state.value(QLatin1String("document_number")).toInt() + 1);
    m_documentClosed = true;
    return NoError;
}

int Fptr10Simulator::formTlv()
{
    QByteArray tlv;
    for (const auto& param : m_input) {
        // Parameter 0, the settings text, and numbers outside the 16-bit range are not tags and
        // are skipped.
        if (param.first <= 0 || param.first >= TagLimit)
            continue;
        const QByteArray value = tlvValue(param.second);
        char header[4];
        // Each entry is tag and length as two little-endian 16-bit numbers, then the value: tag
        // 1021 with "abc" gives FD 03 03 00 61 62 63.
        qToLittleEndian<quint16>(quint16(param.first), header);
        qToLittleEndian<quint16>(quint16(value.size()), header + 2);
        // Entries follow the order the parameters were set, duplicates included.
        tlv += QByteArray(header, 4) + value;
    }
    m_output.insert(Fptr10::ParamTagValue, tlv);
    return NoError;
}

int Fptr10Simulator::markingStatus()
{
    const QJsonObject marking = m_state.value(QLatin1String("marking")).toObject();
    const bool ready = marking.value(QLatin1String("ready")).toBool();
    m_output.insert(Fptr10::ParamMarkingCodeValidationReady, ready);
    // The online check result is given only once the check is ready.
    if (ready)
        m_output.insert(Fptr10::ParamMarkingCodeOnlineValidationResult, marking.value(QLatin1String("status")).toInt());
    return NoError;
}

int Fptr10Simulator::printing()
{
    // Text and barcodes only need paper; nothing is kept.
    if (!m_state.value(QLatin1String("paper")).toBool())
        return fail(NoPaper, QStringLiteral("Нет бумаги"));
    return NoError;
}

qint64 Fptr10Simulator::kopecks(const QString& key) const
{
    // Money is stored as JSON doubles of kopecks, exact for whole numbers up to 2^53.
    return qint64(m_state.value(key).toDouble());
}

void Fptr10Simulator::addKopecks(const QString& key, qint64 amount)
{
    m_state.insert(key, double(kopecks(key) + amount));
}
