/*
 * Builds the table of fiscal register drivers the tests run against. Each entry has expectations
 * and a factory that resets a simulator and opens the driver's CRM object on it. A factory returns
 * a Register that wraps the CRM and reports what reached the device. The emulator reports nothing,
 * while the journal kinds re-read the simulator's journal file on every query and look only at
 * entries after the last mark(). A test therefore calls mark() before the operation and queries
 * afterwards. The failing-call names of each driver are merged into its expectations when the
 * table is first built.
 */
#include "RegisterDrivers.h"

#include "Atol10CRM.h"
#include "ClassicFrSimulator.h"
#include "Fptr10Library.h"
#include "Fptr10Simulator.h"
#include "PiritCRM.h"
#include "PiritLibrary.h"
#include "PiritSimulator.h"
#include "PlatformSettings.h"
#include "ShtrihmCRMClassic.h"
#include "SimulatorFiles.h"
#include "TestCRM.h"

#include <QFile>
#include <QJsonArray>

namespace RegisterDrivers {

namespace {

// The emulator: nothing reaches a register, so only its answers are checked.
class EmulatorRegister final : public Register
{
public:
    // init() runs at construction, and its result is not checked.
    EmulatorRegister() { m_crm.init(); }
    AbstractCRM* crm() override { return &m_crm; }
    bool keepsRecord() const override { return false; }
    void mark() override {}
    int callsSinceMark() const override { return 0; }
    QList<SentItem> sentItems() const override { return {}; }
    QVariant sentTaxSystem() const override { return {}; }
    std::optional<double> sentCashIn() const override { return std::nullopt; }
    bool documentLeftOpen() const override { return false; }
    QString simulatorKey() const override { return QString(); }
    QStringList callNamesSinceMark() const override { return {}; }
    QStringList tapeSinceMark() const override { return {}; }

private:
    TestCRM m_crm;
};

// A driver on a simulated library: what the register got is read from the simulator's journal.
class JournalRegister : public Register
{
public:
    // Takes ownership of crm; m_key selects the simulator files whose state and journal are read.
    JournalRegister(AbstractCRM* crm, const QString& key) : m_crm(crm), m_key(key) {}
    AbstractCRM* crm() override { return m_crm.get(); }
    bool keepsRecord() const override { return true; }
    // The mark is the journal length now, and later queries skip that many entries.
    void mark() override { m_mark = journal().size(); }
    int callsSinceMark() const override { return journal().size() - m_mark; }
    // True while the saved simulator state holds a "document" object.
    bool documentLeftOpen() const override { return SimulatorFiles(m_key).loadState().value("document").isObject(); }
    QString simulatorKey() const override { return m_key; }
    QStringList callNamesSinceMark() const override
    {
        QStringList names;
        for (const QJsonObject& line : sinceMark())
            names << line.value("call").toString();
        return names;
    }
    // A printed call adds each of its printed lines, and any other call adds its name in angle
    // brackets. A journal of open, printed ["A", "B"], close gives "<open>", "A", "B", "<close>".
    QStringList tapeSinceMark() const override
    {
        QStringList tape;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            if (call != QLatin1String(SimulatorFiles::PrintedCall)) {
                tape << callMark(call);
                continue;
            }
            for (const QJsonValue& printed : line.value("arguments").toObject().value("lines").toArray())
                tape << printed.toString();
        }
        return tape;
    }

protected:
    QList<QJsonObject> journal() const { return SimulatorFiles(m_key).readJournal(); }
    QList<QJsonObject> sinceMark() const { return journal().mid(m_mark); }

private:
    std::unique_ptr<AbstractCRM> m_crm;
    QString m_key;
    int m_mark = 0;
};

// ATOL 10 on its simulated library.
class AtolRegister final : public JournalRegister
{
public:
    explicit AtolRegister(Atol10CRM* crm) : JournalRegister(crm, PlatformSettings::Fptr10) {}

    // Only the last receipt since the mark remains: each libfptr_open_receipt empties the list,
    // and each libfptr_registration adds one item.
    QList<SentItem> sentItems() const override
    {
        QList<SentItem> items;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            if (call == QLatin1String("libfptr_open_receipt"))
                items.clear();
            if (call != QLatin1String("libfptr_registration"))
                continue;
            const QJsonObject arguments = line.value("arguments").toObject();
            SentItem item;
            item.taxCode = arguments.value(QString::number(Fptr10::ParamTaxType)).toVariant();
            item.quantity = arguments.value(QString::number(Fptr10::ParamQuantity)).toDouble();
            item.price = arguments.value(QString::number(Fptr10::ParamPrice)).toDouble();
            // Every argument whose key is a number from 1 to 65535 is kept as a tag, the tax,
            // quantity and price parameters included. Keys that are not numbers parse as 0 and are
            // skipped.
            for (auto it = arguments.begin(); it != arguments.end(); ++it) {
                const int param = it.key().toInt();
                if (param > 0 && param < 65536)
                    item.tags.insert(param, it.value().toVariant().toString());
            }
            items << item;
        }
        return items;
    }

    // The "1055" argument of the last libfptr_open_receipt since the mark, or an invalid value
    // when there is none or the key is absent.
    QVariant sentTaxSystem() const override
    {
        QVariant value;
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("libfptr_open_receipt"))
                value = line.value("arguments").toObject().value("1055").toVariant();
        }
        return value;
    }

    // The sum of the last libfptr_cash_income, as the library got it, with no scaling.
    std::optional<double> sentCashIn() const override
    {
        std::optional<double> amount;
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("libfptr_cash_income"))
                amount = line.value("arguments").toObject().value(QString::number(Fptr10::ParamSum)).toDouble();
        }
        return amount;
    }
};

// The permissive-mode tags sent one by one, seen as the one requisite 1260 they make.
void addPermissiveTag(SentItem* item, int tag, const QString& value)
{
    // Each value's UTF-8 bytes are appended to the bytes already held as hex under 1260. Starting
    // empty, "ab" gives "6162", and a later "c" gives "616263".
    if (tag < 1262 || tag > 1265)
        return;
    const QByteArray bytes = QByteArray::fromHex(item->tags.value(1260).toLatin1()) + value.toUtf8();
    item->tags.insert(1260, QString::fromLatin1(bytes.toHex()));
}

// Shtrih-M on its simulated library.
class ShtrihmRegister final : public JournalRegister
{
public:
    explicit ShtrihmRegister(ShtrihmCRMClassic* crm) : JournalRegister(crm, PlatformSettings::ClassicFrDrv) {}

    // The first FNOperation after a close or cancel, or at the start, empties the list, so only
    // the last check's items remain.
    QList<SentItem> sentItems() const override
    {
        QList<SentItem> items;
        bool closed = true;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            const QJsonObject arguments = line.value("arguments").toObject();
            if (call == QLatin1String("FNCloseCheckEx") || call == QLatin1String("CancelCheck")) {
                closed = true;
            } else if (call == QLatin1String("FNOperation")) {
                if (closed)
                    items.clear();
                closed = false;
                SentItem item;
                item.taxCode = arguments.value("Tax1").toVariant();
                item.quantity = arguments.value("Quantity").toDouble();
                // The price is in hundredths: 8990 becomes 89.9.
                item.price = arguments.value("Price").toDouble() / 100.0;
                items << item;
            } else if (call == QLatin1String("FNSendTagOperation") && !items.isEmpty()) {
                const int tag = arguments.value("TagNumber").toInt();
                if (tag == 1162)
                    items.last().tags.insert(1162, arguments.value("TagValueBin").toString());
                addPermissiveTag(&items.last(), tag, arguments.value("TagValueStr").toString());
            }
        }
        return items;
    }

    QVariant sentTaxSystem() const override
    {
        QVariant value;
        // The last FNCloseCheckEx since the mark wins.
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("FNCloseCheckEx")) {
                // 0 leaves the choice to the register.
                const int taxType = line.value("arguments").toObject().value("TaxType").toInt();
                value = taxType == 0 ? QVariant() : QVariant(taxType);
            }
        }
        return value;
    }

    std::optional<double> sentCashIn() const override
    {
        std::optional<double> amount;
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("CashIncome"))
                amount = line.value("arguments").toObject().value("Summ1").toDouble() / 100.0;
        }
        return amount;
    }
};

// Pirit on its simulated library; the journal holds the functions' arguments in order.
class PiritRegister final : public JournalRegister
{
public:
    explicit PiritRegister(PiritCRM* crm) : JournalRegister(crm, PlatformSettings::PiritLib) {}

    // The arguments are positional: index 1 is the quantity, 2 the price in hundredths, 3 the tax
    // code, and 7 the value kept as tag 1162 when it is not empty. Extra requisites gather on the
    // pending item and go with the next libAddPositionLarge. Opening a document drops both the
    // list and anything pending.
    QList<SentItem> sentItems() const override
    {
        QList<SentItem> items;
        SentItem pending;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            const QJsonArray arguments = line.value("arguments").toArray();
            if (call == QLatin1String("libOpenDocument") || call == QLatin1String("libOpenDocumentEx")) {
                items.clear();
                pending = SentItem();
            } else if (call == QLatin1String("libSetExtraRequisite")) {
                addPermissiveTag(&pending, arguments.at(0).toInt(), arguments.at(1).toString());
            } else if (call == QLatin1String("libAddPositionLarge")) {
                pending.quantity = arguments.at(1).toDouble();
                pending.price = arguments.at(2).toDouble() / 100.0;
                pending.taxCode = arguments.at(3).toVariant();
                if (!arguments.at(7).toString().isEmpty())
                    pending.tags.insert(1162, arguments.at(7).toString());
                items << pending;
                pending = SentItem();
            }
        }
        return items;
    }

    // The last opening decides: a plain libOpenDocument gives no tax system, and libOpenDocumentEx
    // gives its fifth argument.
    QVariant sentTaxSystem() const override
    {
        QVariant value;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            if (call == QLatin1String("libOpenDocument"))
                value = QVariant();
            else if (call == QLatin1String("libOpenDocumentEx"))
                value = line.value("arguments").toArray().at(4).toVariant();
        }
        return value;
    }

    std::optional<double> sentCashIn() const override
    {
        std::optional<double> amount;
        // Tracks the type of the last libOpenDocument; libOpenDocumentEx leaves it unchanged. A
        // libCashInOut counts only while that type is 4, and its first argument is in hundredths,
        // so 50000 gives 500.
        int documentType = 0;
        for (const QJsonObject& line : sinceMark()) {
            const QString call = line.value("call").toString();
            const QJsonArray arguments = line.value("arguments").toArray();
            if (call == QLatin1String("libOpenDocument"))
                documentType = arguments.at(0).toInt();
            else if (call == QLatin1String("libCashInOut") && documentType == 4)
                amount = arguments.at(0).toDouble() / 100.0;
        }
        return amount;
    }
};

// "1.0.5" and "1.1" map to their own codes, and any other string gives Ffd120.
int atolFormat(const QString& format)
{
    if (format == QLatin1String("1.0.5"))
        return Fptr10::Ffd105;
    if (format == QLatin1String("1.1"))
        return Fptr10::Ffd110;
    return Fptr10::Ffd120;
}

// ATOL 10 on a register in its initial state, through `library`.
std::unique_ptr<Register> openAtol(std::unique_ptr<Fptr10Api> library)
{
    // The register takes ownership of crm before init(), so the early return on failure frees
    // both.
    auto* crm = new Atol10CRM(std::move(library));
    crm->setSettings(atolSettings());
    auto opened = std::make_unique<AtolRegister>(crm);
    if (!crm->init())
        return nullptr;
    return opened;
}

void resetAtolState(const Setup& setup)
{
    // The files are cleared before the new state is saved, so the simulator starts from a state
    // that holds only the format.
    clearAtolSimulator();
    SimulatorFiles(PlatformSettings::Fptr10).saveState(QJsonObject{{"ffd", atolFormat(setup.format)}});
}

// Format version codes of the Shtrih-M and Pirit registers.
int formatCode(const QString& format)
{
    // The same choice as atolFormat: "1.0.5" gives 2, "1.1" gives 3 and any other string 4.
    if (format == QLatin1String("1.0.5"))
        return 2;
    if (format == QLatin1String("1.1"))
        return 3;
    return 4;
}

std::unique_ptr<Register> openShtrihm(const Setup& setup)
{
    // Unlike the Atol and Pirit openers, this one resets its simulator itself, because the table
    // uses it directly as the factory.
    clearSimulator(PlatformSettings::ClassicFrDrv);
    SimulatorFiles(PlatformSettings::ClassicFrDrv).saveState(QJsonObject{{"ffd", formatCode(setup.format)}});
    // The simulator and ShtrihmRegister share the ClassicFrDrv key, so the register reads the
    // journal this simulator writes.
    auto* crm =
        new ShtrihmCRMClassic(std::make_unique<ClassicFrSimulator>(SimulatorFiles(PlatformSettings::ClassicFrDrv)));
    auto opened = std::make_unique<ShtrihmRegister>(crm);
    if (!crm->init())
        return nullptr;
    return opened;
}

void resetPiritState(const Setup& setup)
{
    clearSimulator(PlatformSettings::PiritLib);
    SimulatorFiles(PlatformSettings::PiritLib).saveState(QJsonObject{{"ffd", formatCode(setup.format)}});
}

// Pirit on a register in its initial state, through `library`.
std::unique_ptr<Register> openPirit(std::unique_ptr<PiritLibApi> library)
{
    // No settings are applied before init(), unlike Atol. Ownership passes to the register before
    // init(), as in openAtol.
    auto* crm = new PiritCRM(std::move(library));
    auto opened = std::make_unique<PiritRegister>(crm);
    if (!crm->init())
        return nullptr;
    return opened;
}

} // namespace

QString callMark(const QString& call)
{
    // For example, "X" gives "<X>"; tapeSinceMark() uses this for calls that print nothing.
    return QLatin1Char('<') + call + QLatin1Char('>');
}

void clearSimulator(const QString& key)
{
    const SimulatorFiles files(key);
    // The results are not checked, so a file that is not there is simply skipped.
    QFile::remove(files.statePath());
    QFile::remove(files.journalPath());
    QFile::remove(files.faultsPath());
}

void clearAtolSimulator()
{
    clearSimulator(PlatformSettings::Fptr10);
}

QString atolSettings()
{
    // Fixed connection settings, applied to every Atol CRM before its init().
    return QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5", "BaudRate": 115200})");
}

namespace {

// The calls of each register that the contract makes fail.
const QMap<QString, Expectations::Calls>& failingCalls()
{
    // Keyed by the driver name in the expectations. Each entry lists four call names and then a
    // list, in the field order of Expectations::Calls. Pirit's third name is empty.
    static const QMap<QString, Expectations::Calls> calls = {
        {QStringLiteral("Atol10"),
         {QStringLiteral("libfptr_write_device_setting"),
          QStringLiteral("libfptr_print_text"),
          QStringLiteral("libfptr_begin_marking_code_validation"),
          QStringLiteral("libfptr_cancel_receipt"),
          {QStringLiteral("libfptr_open_receipt"), QStringLiteral("libfptr_registration"),
           QStringLiteral("libfptr_payment"), QStringLiteral("libfptr_close_receipt")}}},
        {QStringLiteral("ShtrihMClassic"),
         {QStringLiteral("WriteTable"),
          QStringLiteral("PrintString"),
          QStringLiteral("FNCheckItemBarcode2"),
          QStringLiteral("FNCancelDocument"),
          {QStringLiteral("ReadTable"), QStringLiteral("PrintString"), QStringLiteral("FNOperation"),
           QStringLiteral("FNSendItemBarcode"), QStringLiteral("FNSendTagOperation"),
           QStringLiteral("FNSendCustomerEmail"), QStringLiteral("WriteTable"), QStringLiteral("FNCloseCheckEx")}}},
        {QStringLiteral("Pirit-lib"),
         {QStringLiteral("libWriteSettingsTable"),
          QStringLiteral("libPrintString"),
          QString(),
          QStringLiteral("libCancelDocument"),
          {QStringLiteral("libOpenDocument"), QStringLiteral("libAddMarkCode"), QStringLiteral("libSetExtraRequisite"),
           QStringLiteral("libAddPositionLarge"), QStringLiteral("libSetBuyerAddress"), QStringLiteral("libAddPayment"),
           QStringLiteral("libCloseDocument")}}},
    };
    return calls;
}

QList<Driver> withFailingCalls(QList<Driver> drivers)
{
    // Overwrites the calls of every driver. A name without an entry, such as "TestCRM", gets a
    // default-constructed Calls from QMap::value.
    for (Driver& driver : drivers)
        driver.expect.calls = failingCalls().value(driver.expect.driverName);
    return drivers;
}

} // namespace

const QList<Driver>& registerDrivers()
{
    // Built on the first call and kept for the life of the program, so pointers returned by
    // driver() stay valid. Each entry's factory returns nullptr when the driver cannot start.
    static const QList<Driver> drivers = withFailingCalls({
        {QStringLiteral("emulator"),
         {QStringLiteral("TestCRM"), 32, 3, 3, false, TestCRM::UnknownPaymentError, TestCRM::UnknownPaymentError, 0,
          false},
         [](const Setup&) -> std::unique_ptr<Register> { return std::make_unique<EmulatorRegister>(); }},
        {QStringLiteral("atol10"),
         {QStringLiteral("Atol10"), 127, 3, 3, true, Atol10CRM::UnknownPaymentTypeError,
          Atol10CRM::UnknownPaymentMethodError, CrmResult::GeneralFailure, true},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             // The state is reset before the CRM opens, so each run starts from a fresh register
             // in the requested format.
             resetAtolState(setup);
             return openAtol(std::make_unique<Fptr10Simulator>(SimulatorFiles(PlatformSettings::Fptr10)));
         }},
        // The same register behind a stand-in for the vendor's library, loaded through the run-time binding.
        {QStringLiteral("atol10-library"),
         {QStringLiteral("Atol10"), 127, 3, 3, true, Atol10CRM::UnknownPaymentTypeError,
          Atol10CRM::UnknownPaymentMethodError, CrmResult::GeneralFailure, true},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             resetAtolState(setup);
             // The directory variable is set before the library is loaded, so it is already in the
             // environment when the library starts.
             qputenv("FAKE_FPTR10_DIR", SimulatorFiles::defaultDirectory().toLocal8Bit());
             auto library = std::make_unique<Fptr10Library>(QStringLiteral(FAKE_FPTR10_LIBRARY));
             // A library that failed to load gives nullptr, the same result as a failed init().
             if (!library->isReady())
                 return nullptr;
             return openAtol(std::move(library));
         }},
        {QStringLiteral("shtrihm"),
         {QStringLiteral("ShtrihMClassic"), 256, 2, 3, true, ShtrihmCRMClassic::UnknownPaymentInListError,
          ShtrihmCRMClassic::UnknownPaymentTypeError, CrmResult::GeneralFailure, true, false},
         openShtrihm},
        {QStringLiteral("pirit"),
         {QStringLiteral("Pirit-lib"),
          32,
          3,
          3,
          true,
          PiritCRM::UnknownPaymentError,
          PiritCRM::UnknownPaymentError,
          CrmResult::GeneralFailure,
          true,
          true,
          {{22, 20}, {122, 120}}},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             resetPiritState(setup);
             return openPirit(std::make_unique<PiritSimulator>(SimulatorFiles(PlatformSettings::PiritLib)));
         }},
        // The same register behind a stand-in for the vendor's library, loaded through the run-time binding.
        {QStringLiteral("pirit-library"),
         {QStringLiteral("Pirit-lib"),
          32,
          3,
          3,
          true,
          PiritCRM::UnknownPaymentError,
          PiritCRM::UnknownPaymentError,
          CrmResult::GeneralFailure,
          true,
          true,
          {{22, 20}, {122, 120}}},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             resetPiritState(setup);
             // As in the Atol library entry, the variable is set before loading, and a library
             // that is not ready gives nullptr.
             qputenv("FAKE_PIRITLIB_DIR", SimulatorFiles::defaultDirectory().toLocal8Bit());
             auto library = std::make_unique<PiritLibrary>(QStringLiteral(FAKE_PIRITLIB_LIBRARY));
             if (!library->isReady())
                 return nullptr;
             return openPirit(std::move(library));
         }},
    });
    return drivers;
}

// Linear search by exact name: the first match is returned, and an unknown name gives nullptr.
const Driver* driver(const QString& name)
{
    for (const Driver& entry : registerDrivers()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace RegisterDrivers
