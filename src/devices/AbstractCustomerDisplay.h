#pragma once

#include <QObject>
#include <QString>

// A pole display facing the customer.
class AbstractCustomerDisplay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbstractCustomerDisplay)

public:
    // Results of print() and clear(), also the "error" of the HTTP replies.
    enum Result {
        Done = 0,
        NotConfigured = 100,
        UnknownCommand = 400,
        NoMessage = 401,
        // Another operation holds the display (this one came from inside its waits).
        Busy = 500,
        WriteTimeout = 501,
        CharacterRefused = 502,
        LinkLost = 503,
        ClearIncomplete = 512
    };

    explicit AbstractCustomerDisplay(QObject* parent = nullptr) : QObject(parent) {}

    // Opens the display at start-up and greets; false when it does not take the greeting.
    virtual bool connectDisplay(const QString& portName, int baudRate) = 0;

public slots:
    virtual QString driver() = 0;
    virtual QString vendor() = 0;
    virtual QString model() = 0;
    virtual int print(const QString& text) = 0;
    virtual int clear() = 0;
};
