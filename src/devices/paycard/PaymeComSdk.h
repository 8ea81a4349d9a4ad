/*
 * Declares the COM-backed SDK: it keeps the control string and the QAxObject made from it, and
 * exposes readiness and an error text so the caller can turn down an object that failed to load.
 */
#pragma once

#include "PaymeSdk.h"

#include <QAxObject>

// The PayMe SDK's COM wrapper (PaymeSDKWrapper), on Windows.
class PaymeComSdk final : public PaymeSdk
{
public:
    static QString classId() { return QStringLiteral("{05deef41-503f-3968-83d1-047af775ad3b}"); }

    // `control` empty: the SDK's class id.
    explicit PaymeComSdk(const QString& control);

    // isNull() is true when setControl() created no COM object.
    bool isReady() const { return !m_sdk.isNull(); }
    QString errorText() const;

    int login(const QString& login, const QString& password, bool testEnviroment) override;
    PaymeClientInfo getClientInfo() override;
    PaymePurchaseApi* createPurchase(const QString& deviceId, double amount, const QString& describe,
                                     const QString& email, const QString& phone) override;
    int getAvailableDevices() override;
    PaymeDevice getAvailableDevice(int index) override;

private:
    QString m_control;
    QAxObject m_sdk;
};
