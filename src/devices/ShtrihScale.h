#pragma once

#include "AbstractScale.h"

class Scale45;

// A Shtrih-M scale through the scale maker's driver (Scale45). The driver keeps
// its own device settings: the port and speed of the connection check are only
// logged. A reading gives the weight and its stability; price and cost stay 0.
//
// Usage:
//     auto* scale = new ShtrihScale(Scale45Factory::create(parent, &error), parent);
//     if (scale->connectScale(port, baudRate))
//         const ScaleValue value = scale->getWeight();
class ShtrihScale final : public AbstractScale
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShtrihScale)

public:
    static constexpr int Readings = 2;
    static constexpr int ReadingPauseMs = 500;

    // Takes `driver` over; a null driver makes every call fail.
    explicit ShtrihScale(Scale45* driver, QObject* parent = nullptr);

    bool connectScale(const QString& portName, int baudRate) override;
    bool isBusy() const override { return m_busy; }
    bool enableDevice();

    // The driver's own device dialog on a control of its own, for the settings dialog.
    // It stays open until the person closes it: called in a thread of its own, never the GUI's.
    static void openSettings();

public slots:
    QString driver() override { return QStringLiteral("Shtrih 1C Driver"); }
    QString vendor() override { return QStringLiteral("Shtrih"); }
    QString model() override { return QStringLiteral("unknown"); }
    ScaleValue getWeight() override;

private:
    Scale45* m_driver = nullptr;
    bool m_busy = false;
};
