#pragma once

#include "AbstractPaycard.h"
#include "PaymeSdk.h"

#include <memory>

class PaymePurchase;

// PayMe card readers through the PayMe SDK. Only payments: a refund, a
// cancellation or a reconciliation answers failed at once, without the SDK.
// A purchase whose SDK has not finished within the limit is answered as failed
// and kept listening: when the SDK approves it after all, approvedAfterFailure()
// reports the charge (the front-end was told the payment failed).
class PaymePaycard final : public AbstractPaycard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaymePaycard)

public:
    // `sdk` null: the process's shared SDK object, taken by init().
    explicit PaymePaycard(PaymeSdk* sdk = nullptr, QObject* parent = nullptr);

    void setLogin(const QString& login) { m_login = login; }
    void setPassword(const QString& password) { m_password = password; }
    void setDeviceId(const QString& deviceId) { m_deviceId = deviceId; }
    // How long a purchase waits for the SDK's last word.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

public slots:
    bool init() override;
    QString driverName() override { return QStringLiteral("payme"); }
    double minPaymentAmount() override;
    double maxPaymentAmount() override;
    QJsonObject additionalInfo() override;
    PayResult pay(double amount, QString description, QString email, QString phone) override;
    PayResult refund(double amount, QString rrn) override;
    PayResult cancel(int transactionId) override;
    PayResult reconciliationReport() override;

private:
    // The purchase outlived its wait: its late approval, if the SDK gives one, is reported.
    void followAbandoned(PaymePurchase* purchase);

    PaymeSdk* m_sdk = nullptr;
    // The SDK made by init() when none was given.
    std::unique_ptr<PaymeSdk> m_ownedSdk;
    QString m_login;
    QString m_password;
    QString m_deviceId;
    int m_timeoutMs = 180000;
};
