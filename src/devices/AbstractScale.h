#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// One reading of a scale. The defaults are the values before a successful read.
struct ScaleValue
{
    static constexpr int Ok = 0;
    static constexpr int NoReading = 500;

    bool stable = false;
    // Kilograms.
    double weight = 0;
    // Price per kilogram shown by the scale.
    double price = 0;
    // Total shown by the scale.
    double cost = 0;
    int error = NoReading;
};
Q_DECLARE_METATYPE(ScaleValue)

// A retail scale attached to the cash desk.
class AbstractScale : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbstractScale)

public:
    explicit AbstractScale(QObject* parent = nullptr) : QObject(parent) {}

    // Checks at start-up that the scale answers on that line.
    virtual bool connectScale(const QString& portName, int baudRate) = 0;
    // True while a reading is under way; another one is refused meanwhile.
    virtual bool isBusy() const { return false; }

public slots:
    virtual QString driver() = 0;
    virtual QString vendor() = 0;
    virtual QString model() = 0;
    virtual ScaleValue getWeight() = 0;
    virtual bool isReady() { return true; }
};
