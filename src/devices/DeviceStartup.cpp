#include "DeviceStartup.h"

#include "CASScale.h"
#include "CustomerDisplayHandler.h"
#include "IngenicoPaycard.h"
#include "IngenicoSberPaycard.h"
#include "Log.h"
#include "PaycardHandler.h"
#include "PaycardRunner.h"
#include "PaymePaycard.h"
#include "PinnacleCd7xDisplay.h"
#include "Scale45Factory.h"
#include "ScaleHandler.h"
#include "Settings.h"
#include "ShtrihScale.h"

namespace {

const QString ScaleErrorTitle = QStringLiteral("Ошибка инициализации торговых весов");

DeviceStartup::Outcome failure(const QString& title, const QString& message)
{
    DeviceStartup::Outcome outcome;
    outcome.failed = true;
    outcome.errorTitle = title;
    outcome.errorMessage = message;
    return outcome;
}

DeviceStartup::Outcome scaleHandler(AbstractScale* scale)
{
    DeviceStartup::Outcome outcome;
    outcome.handler = new ScaleHandler(scale);
    tInfo() << "Создан обработчик запросов к торговым весам";
    return outcome;
}

DeviceStartup::Outcome paycardHandler(PaycardRunner* terminal, AbstractCRM* crm)
{
    DeviceStartup::Outcome outcome;
    outcome.handler = new PaycardHandler(terminal, crm);
    return outcome;
}

DeviceStartup::Outcome paycardStub()
{
    tInfo() << "Создан обработчик-заглушка для платежных карт";
    return paycardHandler(nullptr, nullptr);
}

} // namespace

namespace DeviceStartup {

Outcome openScale(QObject* owner)
{
    ScaleSettings* settings = Settings::instance().scale();
    if (!settings->scaleEnabled()) {
        tInfo() << "Создан обработчик-заглушка для торговых весов";
        return scaleHandler(nullptr);
    }
    const QString port = settings->port();
    const int baudRate = settings->baudRate();
    switch (settings->scaleType()) {
    case ShtrihScaleType: {
        QString error;
        Scale45* driver = Scale45Factory::create(owner, &error);
        if (!driver)
            tCritical() << error;
        auto* scale = new ShtrihScale(driver, owner);
        if (!scale->connectScale(port, baudRate)) {
            delete scale;
            const QString message = QStringLiteral("Не удаётся подключиться к торговым весам Штрих-М");
            tCritical() << message;
            return failure(ScaleErrorTitle, message);
        }
        tInfo() << "Подключён к торговым весам Штрих-М через " << scale->driver();
        return scaleHandler(scale);
    }
    case CasScaleType: {
        auto* scale = new CASScale(owner);
        if (!scale->connectScale(port, baudRate)) {
            delete scale;
            const QString message = QStringLiteral("Не удаётся подключиться к торговым весам CAS");
            tCritical() << message;
            return failure(ScaleErrorTitle, message);
        }
        tInfo() << "Подключён к торговым весам CAS через " << scale->driver() << ", порт: " << port
                << ", скорость: " << baudRate;
        return scaleHandler(scale);
    }
    default:
        tCritical() << "Выбран неизвестный тип весов.";
        return failure(QStringLiteral("Ошибка инициализации весов."), QStringLiteral("Неизвестный тип"));
    }
}

Outcome openCustomerDisplay(QObject* owner)
{
    CustomerDisplaySettings* settings = Settings::instance().customerDisplay();
    PinnacleCd7xDisplay* display = nullptr;
    if (!settings->customerDisplayEnabled()) {
        tInfo() << "Создан обработчик-заглушка для дисплея покупателя";
    } else {
        display = new PinnacleCd7xDisplay(owner);
        const QString port = settings->portName();
        if (!display->connectDisplay(port, settings->baudRate())) {
            delete display;
            const QString message = QStringLiteral("Не удаётся подключиться к дисплею покупателя");
            tCritical() << message;
            return failure(QStringLiteral("Ошибка инициализации дисплея покупателя"), message);
        }
        tInfo() << "Подключён к дисплею покупателя через " << display->driver() << ", порт: " << port;
    }
    Outcome outcome;
    outcome.handler = new CustomerDisplayHandler(display);
    tInfo() << "Создан обработчик запросов к дисплею покупателя";
    return outcome;
}

Outcome openPaycard(QObject* owner, AbstractCRM* crm)
{
    PaycardSettings* settings = Settings::instance().paycard();
    if (!settings->paycardEnabled())
        return paycardStub();
    const QString acquiring = settings->acquiring();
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
        factory = [=] { return new IngenicoPaycard(directory, currencyCode); };
        failureLine = QStringLiteral("Не удается подключиться к платежному терминалу Ingenico");
        failureText = QStringLiteral("Не удаётся подключиться к платежному терминалу Ingenico");
        createdLine = QStringLiteral("Создан обработчик приема банковских карт через Ingenico");
    } else if (acquiring == QStringLiteral("Сбербанк")) {
        factory = [] { return new IngenicoSberPaycard; };
        failureLine = QStringLiteral("Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)");
        failureText = QStringLiteral("Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)");
        createdLine = QStringLiteral("Создан обработчик приема банковских карт через sbrf.dll");
    } else {
        tWarning() << "Выбран неизвестный тип эквайринга!";
        return paycardStub();
    }
    auto* runner = new PaycardRunner(factory, owner);
    runner->setTimeoutMs(timeoutMs);
    if (!runner->start()) {
        delete runner;
        tCritical() << failureLine;
        return failure(QStringLiteral("Ошибка инициализации платежного терминала"), failureText);
    }
    tInfo() << createdLine;
    return paycardHandler(runner, crm);
}

} // namespace DeviceStartup
