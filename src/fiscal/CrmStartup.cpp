/*
 * Opens the configured fiscal register at start. open() reads the register settings, maps the
 * driver setting through chooseDriver(), builds that driver with its vendor library, and runs
 * init(). It then returns an Outcome holding the register, or the error texts, plus a tray notice
 * for the emulator. textsOf() supplies each driver's log and message wording, so open() itself
 * stays free of per-driver branches.
 */
#include "CrmStartup.h"

#include "AbstractCRM.h"
#include "Log.h"
#include "Settings.h"
#include "drivers/TestCRM.h"
#include "drivers/atol/Atol10CRM.h"
#include "drivers/pirit/PiritCRM.h"
#include "drivers/shtrihm/ShtrihmCRMClassic.h"

namespace {

// Every driver's failure shares this title; only the message differs.
const QString InitErrorTitle = QStringLiteral("Ошибка инициализации ККМ");
// How long the emulator's tray notice stays up: ten seconds.
constexpr int TrayMessageMsecs = 10000;

// What start-up says about each driver.
struct DriverTexts
{
    QString connected;
    // True only for the stub texts; open() then logs a warning and fills the tray notice instead
    // of logging info.
    bool connectedAsWarning = false;
    QString failedLog;
    QString failedMessage;
};

DriverTexts textsOf(CrmStartup::Driver driver)
{
    // None, Emulator and any value not named here fall through to the stub texts below.
    switch (driver) {
    case CrmStartup::Atol10:
        return {QStringLiteral("Подключён к ККМ через драйвер Атол 10 версии."), false,
                QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)"),
                QStringLiteral("Не удаётся подключиться к ККМ Атол(v10)")};
    case CrmStartup::ShtrihMClassic:
        return {QStringLiteral("Подключён к ККМ через драйвер Штрих-М Classic."), false,
                QStringLiteral("Не удаётся подключиться к ККМ Штрих-М"),
                QStringLiteral("Не удаётся подключиться к ККМ Штрих-М")};
    case CrmStartup::Pirit:
        return {QStringLiteral("Подключён к ККМ через драйвер Pirit."), false,
                QStringLiteral("Не удаётся подключиться к ККМ Viki Print"),
                QStringLiteral("Не удаётся подключиться к ККМ VikiPrint")};
    case CrmStartup::None:
    case CrmStartup::Emulator:
        break;
    }
    return {QStringLiteral("Подключён к ККМ через драйвер-заглушку."), true,
            QStringLiteral("Не удаётся подключиться к ККМ через драйвер-заглушку."),
            QStringLiteral("Не удаётся подключиться к ККМ \"%1\"").arg(QStringLiteral("Тестовая ККМ"))};
}

// The driver object, given what it needs before init(); null for a driver this
// build does not carry or whose vendor library is missing (`problem` then says
// what is missing); its opening then fails like a register that does not answer.
AbstractCRM* createDriver(CrmStartup::Driver driver, QObject* parent, QString* problem)
{
    // The card payment code is read here for the Shtrih-M and Pirit drivers, which need it before
    // init().
    CRMSettings* crm = Settings::instance().crm();
    switch (driver) {
    case CrmStartup::Atol10: {
        // When the vendor library cannot be loaded, createLibrary returns null and fills
        // `problem`, so open() can add it to the message.
        std::unique_ptr<Fptr10Api> library = Fptr10::createLibrary(problem);
        if (!library)
            return nullptr;
        auto* atol = new Atol10CRM(std::move(library), parent);
        atol->setSettings(Settings::instance().crmAtol10()->deviceSettings());
        return atol;
    }
    case CrmStartup::ShtrihMClassic: {
        tDebug() << "Код оплаты картой: " << crm->codeCard();
        std::unique_ptr<ClassicFrApi> library = ClassicFr::createLibrary(problem);
        if (!library)
            return nullptr;
        auto* shtrihm = new ShtrihmCRMClassic(std::move(library), parent);
        shtrihm->setCodeCard(crm->codeCard());
        return shtrihm;
    }
    case CrmStartup::Pirit: {
        tDebug() << "Код оплаты картой: " << crm->codeCard();
        std::unique_ptr<PiritLibApi> library = PiritLib::createLibrary(problem);
        if (!library)
            return nullptr;
        auto* pirit = new PiritCRM(std::move(library), parent);
        pirit->setCodeCard(crm->codeCard());
        return pirit;
    }
    case CrmStartup::None:
    case CrmStartup::Emulator:
        break;
    }
    // Both None and Emulator end here; chooseDriver() never yields None, since 0 falls to its
    // default.
    return new TestCRM(parent);
}

} // namespace

namespace CrmStartup {

Driver chooseDriver(uint settingValue)
{
    // For example, 5 gives Pirit, 7 gives ATOL 10, and 0, 2, 3, 4 or 8 give the emulator.
    switch (settingValue) {
    case Pirit:
        return Pirit;
    case ShtrihMClassic:
        return ShtrihMClassic;
    case Atol10:
        return Atol10;
    default:
        return Emulator;
    }
}

Outcome open(QObject* parent)
{
    Outcome outcome;
    CRMSettings* settings = Settings::instance().crm();
    // The outcome stays default: crm null and failed false, so start-up goes on without a
    // register.
    if (!settings->crmEnabled()) {
        tInfo() << "Модуль ККМ отключён";
        return outcome;
    }

    outcome.driver = chooseDriver(settings->driver());
    const DriverTexts texts = textsOf(outcome.driver);
    QString problem;
    // On success `parent` owns the driver; the driver carries its library from then on.
    AbstractCRM* crm = createDriver(outcome.driver, parent, &problem);
    // init() runs only when a driver was made; a null driver and a failed init() take the same
    // path.
    if (!crm || !crm->init()) {
        // Deleting a null pointer does nothing; a driver that failed init() is removed so that
        // `parent` does not keep it.
        delete crm;
        tCritical() << texts.failedLog;
        outcome.failed = true;
        outcome.errorTitle = InitErrorTitle;
        // A missing vendor library or function is named, so it can be put right.
        outcome.errorMessage =
            problem.isEmpty() ? texts.failedMessage : texts.failedMessage + QStringLiteral(": ") + problem;
        return outcome;
    }

    // crm is set only on this path, so a non-null crm always means init() succeeded.
    outcome.crm = crm;
    // Only the emulator reaches this branch, and its tray notice warns that no real register is in
    // use.
    if (texts.connectedAsWarning) {
        tWarning() << texts.connected;
        outcome.trayTitle = QStringLiteral("Тестовая ККМ");
        outcome.trayMessage = QStringLiteral("Используется тестовая ККМ.");
        outcome.trayMsecs = TrayMessageMsecs;
    } else {
        tInfo() << texts.connected;
    }
    return outcome;
}

} // namespace CrmStartup
