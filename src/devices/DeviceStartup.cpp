/*
 * Turns the settings into the HTTP handlers for the scale, the customer display and the payment
 * terminal. A disabled device, and for the terminal an unknown acquiring name, gives a handler
 * with no device. An unknown scale type, or a device that will not open, gives a failed Outcome
 * with a title, a message and no handler. An enabled scale or display is built inside a
 * DeviceWorker by a factory lambda, which also stores the device and its identity in a shared
 * Opened struct that the caller reads once create() reports success. The terminal is built by a
 * factory handed to a PaycardRunner started here.
 */
#include "DeviceStartup.h"

#include "CASScale.h"
#include "CustomerDisplayHandler.h"
#include "DeviceWorker.h"
#include "IngenicoPaycard.h"
#include "IngenicoSberPaycard.h"
#include "LateApprovalReconciler.h"
#include "Log.h"
#include "PaycardHandler.h"
#include "PaycardRunner.h"
#include "PaymePaycard.h"
#include "PinnacleCd7xDisplay.h"
#include "Scale45Factory.h"
#include "ScaleHandler.h"
#include "Settings.h"
#include "ShtrihScale.h"

#include <QJsonObject>

#include <memory>

namespace {

const QString ScaleErrorTitle = QStringLiteral("Ошибка инициализации торговых весов");

// A failed Outcome keeps a null handler, so callers must test `failed` before registering
// anything.
DeviceStartup::Outcome failure(const QString& title, const QString& message)
{
    DeviceStartup::Outcome outcome;
    outcome.failed = true;
    outcome.errorTitle = title;
    outcome.errorMessage = message;
    return outcome;
}

// How long start-up waits for a scale or a display to open (a silent line included).
constexpr int PeripheralOpenTimeoutMs = 30000;

// A null worker means the stub: ScaleHandler(nullptr) gets no scale and no identity, whatever the
// other arguments hold.
DeviceStartup::Outcome scaleHandler(DeviceWorker* worker, AbstractScale* scale, const QJsonObject& identity)
{
    DeviceStartup::Outcome outcome;
    outcome.handler = worker ? new ScaleHandler(worker, scale, identity) : new ScaleHandler(nullptr);
    tInfo() << "Создан обработчик запросов к торговым весам";
    return outcome;
}

// Called inside the factory lambdas, so the device is asked in its own thread.
template <typename Device> QJsonObject identityOf(Device* device)
{
    return {{QStringLiteral("driver"), device->driver()},
            {QStringLiteral("vendor"), device->vendor()},
            {QStringLiteral("model"), device->model()}};
}

// What the factory made in the device's thread, read once create() has returned true.
template <typename Device> struct Opened
{
    Device* device = nullptr;
    QJsonObject identity;
};

// registerWorker is passed straight to the handler; when the handler has a late-approval
// reconciler, its file is the fixed file name inside the settings cache directory.
DeviceStartup::Outcome paycardHandler(PaycardRunner* terminal, DeviceWorker* registerWorker)
{
    DeviceStartup::Outcome outcome;
    auto* handler = new PaycardHandler(terminal, registerWorker);
    // A payment charged and not cancelled stays on the diagnostics page across restarts until acknowledged.
    if (LateApprovalReconciler* late = handler->lateApprovals())
        late->keepIn(Settings::instance().cache()->cacheDirectory() + QLatin1Char('/') +
                     QLatin1String(PaycardProblemFile::FileName));
    outcome.handler = handler;
    return outcome;
}

// Used both when payments are disabled and when the acquiring name matches no branch; both
// pointers are null.
DeviceStartup::Outcome paycardStub()
{
    tInfo() << "Создан обработчик-заглушка для платежных карт";
    return paycardHandler(nullptr, static_cast<DeviceWorker*>(nullptr));
}

} // namespace

namespace DeviceStartup {

Outcome openScale(QObject* owner)
{
    ScaleSettings* settings = Settings::instance().scale();
    // A disabled scale returns a handler without a device, never a failure.
    if (!settings->scaleEnabled()) {
        tInfo() << "Создан обработчик-заглушка для торговых весов";
        return scaleHandler(nullptr, nullptr, {});
    }
    const QString port = settings->port();
    const int baudRate = settings->baudRate();
    const int type = settings->scaleType();
    // The type is checked before any worker exists, so an unknown value leaves no thread to clean
    // up.
    if (type != ShtrihScaleType && type != CasScaleType) {
        tCritical() << "Выбран неизвестный тип весов.";
        return failure(QStringLiteral("Ошибка инициализации весов."), QStringLiteral("Неизвестный тип"));
    }
    // The scale is made, connected, called and destroyed in its own thread.
    auto* worker = new DeviceWorker(QStringLiteral("scale"), owner);
    // Shared because the lambda holds a reference of its own; the caller reads the struct only
    // after create() returns true.
    auto opened = std::make_shared<Opened<AbstractScale>>();
    const bool created = worker->create(
        [type, port, baudRate, opened]() -> QObject* {
            AbstractScale* scale = nullptr;
            // This branch's driver object comes from Scale45Factory; its error text is only
            // logged, and connectScale then decides whether opening succeeds.
            if (type == ShtrihScaleType) {
                QString error;
                Scale45* driver = Scale45Factory::create(nullptr, &error);
                if (!driver)
                    tCritical() << error;
                scale = new ShtrihScale(driver);
            } else {
                scale = new CASScale;
            }
            // A scale that will not connect is deleted here, in its own thread, and the null
            // return reports the failure to create().
            if (!scale->connectScale(port, baudRate)) {
                delete scale;
                return nullptr;
            }
            // Filled only after a successful connect, so a failed open leaves the struct empty.
            opened->identity = identityOf(scale);
            opened->device = scale;
            return scale;
        },
        PeripheralOpenTimeoutMs);
    // The worker is deleted only when isBusy() is false; a worker still busy is left alive under
    // `owner`, its parent.
    if (!created) {
        if (!worker->isBusy())
            delete worker;
        const QString message = type == ShtrihScaleType
                                    ? QStringLiteral("Не удаётся подключиться к торговым весам Штрих-М")
                                    : QStringLiteral("Не удаётся подключиться к торговым весам CAS");
        tCritical() << message;
        return failure(ScaleErrorTitle, message);
    }
    const QString driver = opened->identity.value(QStringLiteral("driver")).toString();
    if (type == ShtrihScaleType)
        tInfo() << "Подключён к торговым весам Штрих-М через " << driver;
    else
        tInfo() << "Подключён к торговым весам CAS через " << driver << ", порт: " << port
                << ", скорость: " << baudRate;
    return scaleHandler(worker, opened->device, opened->identity);
}

Outcome openCustomerDisplay(QObject* owner)
{
    CustomerDisplaySettings* settings = Settings::instance().customerDisplay();
    Outcome outcome;
    // A disabled display still gets a handler: built with a null display, it makes its own worker
    // and answers clear and print with NotConfigured.
    if (!settings->customerDisplayEnabled()) {
        tInfo() << "Создан обработчик-заглушка для дисплея покупателя";
        outcome.handler = new CustomerDisplayHandler(nullptr);
        tInfo() << "Создан обработчик запросов к дисплею покупателя";
        return outcome;
    }
    const QString port = settings->portName();
    const int baudRate = settings->baudRate();
    // The display is made, greeted, called and destroyed in its own thread (its clearing timer too).
    auto* worker = new DeviceWorker(QStringLiteral("display"), owner);
    auto opened = std::make_shared<Opened<AbstractCustomerDisplay>>();
    const bool created = worker->create(
        [port, baudRate, opened]() -> QObject* {
            auto* display = new PinnacleCd7xDisplay;
            // connectDisplay also selects the font, clears the screen and shows the greeting; any
            // of these failing deletes the display here.
            if (!display->connectDisplay(port, baudRate)) {
                delete display;
                return nullptr;
            }
            opened->identity = identityOf(display);
            opened->device = display;
            return display;
        },
        PeripheralOpenTimeoutMs);
    // As for the scale, a worker still busy is left to `owner` instead of being deleted.
    if (!created) {
        if (!worker->isBusy())
            delete worker;
        const QString message = QStringLiteral("Не удаётся подключиться к дисплею покупателя");
        tCritical() << message;
        return failure(QStringLiteral("Ошибка инициализации дисплея покупателя"), message);
    }
    tInfo() << "Подключён к дисплею покупателя через " << opened->identity.value(QStringLiteral("driver")).toString()
            << ", порт: " << port;
    // The second constructor takes this worker and identity as they are, so the handler makes no
    // worker of its own.
    outcome.handler = new CustomerDisplayHandler(worker, opened->device, opened->identity);
    tInfo() << "Создан обработчик запросов к дисплею покупателя";
    return outcome;
}

Outcome openPaycard(QObject* owner, DeviceWorker* registerWorker)
{
    PaycardSettings* settings = Settings::instance().paycard();
    // Disabled payments give the stub handler, not a failure.
    if (!settings->paycardEnabled())
        return paycardStub();
    // The acquiring name is compared exactly, case included, against three names; any other falls
    // back to the stub with a warning.
    const QString acquiring = settings->acquiring();
    // One limit serves both the runner and the terminal object the first branch configures.
    const int timeoutMs = settings->operationTimeout();
    PaycardRunner::Factory factory;
    QString failureLine;
    QString failureText;
    QString createdLine;
    // The factories run in the terminal's thread: they take values, never the settings objects.
    if (acquiring == QLatin1String("PayMe")) {
        const QString login = settings->paymeLogin();
        const QString password = settings->paymePassword();
        const bool testEnviroment = settings->paymeTestEnv();
        const QString deviceId = settings->paymeDeviceId();
        tDebug() << "PayMe login: " << login;
        tDebug() << "PayMe test environment: " << testEnviroment;
        tDebug() << "PayMe device id: " << deviceId;
        // Captures copies of the five values, so the terminal is configured from what was read
        // here even if the settings change later.
        factory = [=] {
            auto* payme = new PaymePaycard;
            payme->setLogin(login);
            payme->setPassword(password);
            payme->setTestEnviroment(testEnviroment);
            payme->setDeviceId(deviceId);
            payme->setTimeoutMs(timeoutMs);
            return payme;
        };
        failureLine = QStringLiteral("Не удаётся подключиться к платежному терминалу");
        failureText = QStringLiteral("Не удаётся подключиться к платежному терминалу PayMe");
        createdLine = QStringLiteral("Создан обработчик приема банковских карт через payme");
    } else if (acquiring == QLatin1String("Ingenico (Arcus2)")) {
        const QString directory = settings->ingenicoArcuslibPath();
        const QString currencyCode = settings->ingenicoCurrencyCode();
        tDebug() << "Ingenico arcuslib path: " << directory;
        tDebug() << "Ingenico currency code: " << currencyCode;
        // This terminal takes its library directory and currency code in its constructor.
        factory = [=] { return new IngenicoPaycard(directory, currencyCode); };
        failureLine = QStringLiteral("Не удается подключиться к платежному терминалу Ingenico");
        failureText = QStringLiteral("Не удаётся подключиться к платежному терминалу Ingenico");
        createdLine = QStringLiteral("Создан обработчик приема банковских карт через Ingenico");
    } else if (acquiring == QStringLiteral("Сбербанк")) {
        // This terminal takes no settings.
        factory = [] { return new IngenicoSberPaycard; };
        failureLine = QStringLiteral("Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)");
        failureText = QStringLiteral("Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)");
        createdLine = QStringLiteral("Создан обработчик приема банковских карт через sbrf.dll");
    } else {
        tWarning() << "Выбран неизвестный тип эквайринга!";
        return paycardStub();
    }
    // The runner is parented to `owner`; if start() fails it is deleted and start-up fails, unlike
    // an unknown acquiring name, which only falls back to the stub.
    auto* runner = new PaycardRunner(factory, owner);
    runner->setTimeoutMs(timeoutMs);
    if (!runner->start()) {
        delete runner;
        tCritical() << failureLine;
        return failure(QStringLiteral("Ошибка инициализации платежного терминала"), failureText);
    }
    tInfo() << createdLine;
    return paycardHandler(runner, registerWorker);
}

} // namespace DeviceStartup
