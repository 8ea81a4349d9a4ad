#pragma once

#include "PaymeSdk.h"
#include "TerminalSimulation.h"

// A simulated PayMe SDK with one card reader. A purchase reports what the
// cardholder does (TerminalSimulation's state "answer": approve, decline,
// signature, silent) through the generic signal, one event at a time, as the
// SDK does. Faults may be planned for "login", "startPurchase" (the reader then
// reports an error) and "continuePurchaseWithSignature" (the signature is refused).
class PaymeSimulator final : public PaymeSdk
{
public:
    explicit PaymeSimulator(const QString& simulatorDirectory = QString());

    int login(const QString& login, const QString& password, bool testEnviroment) override;
    PaymeClientInfo getClientInfo() override;
    PaymePurchaseApi* createPurchase(const QString& deviceId, double amount, const QString& describe,
                                     const QString& email, const QString& phone) override;
    int getAvailableDevices() override;
    PaymeDevice getAvailableDevice(int index) override;

private:
    QString m_directory;
    TerminalSimulation m_simulation;
};
