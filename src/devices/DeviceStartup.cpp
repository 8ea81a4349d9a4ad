#include "DeviceStartup.h"

#include "CASScale.h"
#include "CustomerDisplayHandler.h"
#include "Log.h"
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

} // namespace DeviceStartup
