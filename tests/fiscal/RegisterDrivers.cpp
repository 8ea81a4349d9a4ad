#include "RegisterDrivers.h"

#include "Atol10CRM.h"
#include "Fptr10Library.h"
#include "Fptr10Simulator.h"
#include "PlatformSettings.h"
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
    EmulatorRegister() { m_crm.init(); }
    AbstractCRM* crm() override { return &m_crm; }
    bool keepsRecord() const override { return false; }
    void mark() override {}
    int callsSinceMark() const override { return 0; }
    QList<SentItem> sentItems() const override { return {}; }
    QVariant sentTaxSystem() const override { return {}; }
    std::optional<double> sentCashIn() const override { return std::nullopt; }
    bool documentLeftOpen() const override { return false; }

private:
    TestCRM m_crm;
};

// ATOL 10 on its simulated library; what the register got is read from its journal.
class AtolRegister final : public Register
{
public:
    explicit AtolRegister(Atol10CRM* crm) : m_crm(crm) {}
    AbstractCRM* crm() override { return m_crm.get(); }
    bool keepsRecord() const override { return true; }
    void mark() override { m_mark = journal().size(); }
    int callsSinceMark() const override { return journal().size() - m_mark; }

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
            for (auto it = arguments.begin(); it != arguments.end(); ++it) {
                const int param = it.key().toInt();
                if (param > 0 && param < 65536)
                    item.tags.insert(param, it.value().toVariant().toString());
            }
            items << item;
        }
        return items;
    }

    QVariant sentTaxSystem() const override
    {
        QVariant value;
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("libfptr_open_receipt"))
                value = line.value("arguments").toObject().value("1055").toVariant();
        }
        return value;
    }

    std::optional<double> sentCashIn() const override
    {
        std::optional<double> amount;
        for (const QJsonObject& line : sinceMark()) {
            if (line.value("call").toString() == QLatin1String("libfptr_cash_income"))
                amount = line.value("arguments").toObject().value(QString::number(Fptr10::ParamSum)).toDouble();
        }
        return amount;
    }

    bool documentLeftOpen() const override
    {
        return SimulatorFiles(PlatformSettings::Fptr10).loadState().value("document").isObject();
    }

private:
    static QList<QJsonObject> journal() { return SimulatorFiles(PlatformSettings::Fptr10).readJournal(); }
    QList<QJsonObject> sinceMark() const { return journal().mid(m_mark); }

    std::unique_ptr<Atol10CRM> m_crm;
    int m_mark = 0;
};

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
    auto* crm = new Atol10CRM(std::move(library));
    crm->setSettings(atolSettings());
    auto opened = std::make_unique<AtolRegister>(crm);
    if (!crm->init())
        return nullptr;
    return opened;
}

void resetAtolState(const Setup& setup)
{
    clearAtolSimulator();
    SimulatorFiles(PlatformSettings::Fptr10).saveState(QJsonObject{{"ffd", atolFormat(setup.format)}});
}

} // namespace

void clearAtolSimulator()
{
    const SimulatorFiles files(PlatformSettings::Fptr10);
    QFile::remove(files.statePath());
    QFile::remove(files.journalPath());
    QFile::remove(files.faultsPath());
}

QString atolSettings()
{
    return QStringLiteral(R"({"Model": 500, "Port": 2, "ComFile": "COM5", "BaudRate": 115200})");
}

const QList<Driver>& registerDrivers()
{
    static const QList<Driver> drivers = {
        {QStringLiteral("emulator"),
         {QStringLiteral("TestCRM"), 32, 3, 3, false, TestCRM::UnknownPaymentError, TestCRM::UnknownPaymentError, 0,
          false},
         [](const Setup&) -> std::unique_ptr<Register> { return std::make_unique<EmulatorRegister>(); }},
        {QStringLiteral("atol10"),
         {QStringLiteral("Atol10"), 127, 3, 3, true, Atol10CRM::UnknownPaymentTypeError,
          Atol10CRM::UnknownPaymentMethodError, CrmResult::GeneralFailure, true},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             resetAtolState(setup);
             return openAtol(std::make_unique<Fptr10Simulator>(SimulatorFiles(PlatformSettings::Fptr10)));
         }},
        // The same register behind a stand-in for the vendor's library, loaded through the run-time binding.
        {QStringLiteral("atol10-library"),
         {QStringLiteral("Atol10"), 127, 3, 3, true, Atol10CRM::UnknownPaymentTypeError,
          Atol10CRM::UnknownPaymentMethodError, CrmResult::GeneralFailure, true},
         [](const Setup& setup) -> std::unique_ptr<Register> {
             resetAtolState(setup);
             qputenv("FAKE_FPTR10_DIR", SimulatorFiles::defaultDirectory().toLocal8Bit());
             auto library = std::make_unique<Fptr10Library>(QStringLiteral(FAKE_FPTR10_LIBRARY));
             if (!library->isReady())
                 return nullptr;
             return openAtol(std::move(library));
         }},
    };
    return drivers;
}

const Driver* driver(const QString& name)
{
    for (const Driver& entry : registerDrivers()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace RegisterDrivers
