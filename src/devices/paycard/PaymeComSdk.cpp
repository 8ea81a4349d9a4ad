/*
 * Implements the SDK interface over a COM control through QAxObject's dynamic calls, which name
 * methods by signature strings and return QVariants. The SDK object is one QAxObject created from
 * the control given at construction; each query for client info, payment info or a device fetches
 * a sub-object, copies its getters into a plain struct and releases it. A purchase is a sub-object
 * wrapped in ComPurchase, which takes ownership of it and forwards the control's generic events so
 * PaymePurchase can follow them.
 */
#include "PaymeComSdk.h"

#include <memory>

namespace {

// A failed call gives an invalid QVariant, which converts to an empty string, so a missing field
// reads as empty instead of stopping the copy.
QString textOf(QAxObject* object, const char* getter)
{
    return object->dynamicCall(getter).toString();
}

class ComPurchase final : public PaymePurchaseApi
{
public:
    explicit ComPurchase(QAxObject* purchase) : m_purchase(purchase)
    {
        // Reparenting makes the wrapper this purchase's child, so deleting the purchase also
        // deletes the COM sub-object.
        m_purchase->setParent(this);
        // The wrapper's events come as QAxBase's generic signal.
        connect(m_purchase, SIGNAL(signal(QString, int, void*)), this, SIGNAL(signal(QString, int, void*)));
    }

    void startPurchase() override { m_purchase->dynamicCall("startPurchase()"); }

    void continuePurchaseWithSignature(const QByteArray& signature) override
    {
        m_purchase->dynamicCall("continuePurchaseWithSignature(QByteArray)", signature);
    }

    PaymePaymentInfo getPaymentInfo() override
    {
        PaymePaymentInfo info;
        // The unique_ptr deletes the sub-object on every return path; without one the info keeps
        // its defaults (empty texts, zero numbers).
        std::unique_ptr<QAxObject> object(m_purchase->querySubObject("getPaymentInfo()"));
        if (!object)
            return info;
        QAxObject* o = object.get();
        info.transactionId = textOf(o, "getTransactionId()");
        info.amount = o->dynamicCall("getAmount()").toDouble();
        info.pan = textOf(o, "getPan()");
        info.rrn = textOf(o, "getRrn()");
        info.authCode = textOf(o, "getAuthCode()");
        info.authType = o->dynamicCall("getAuthType()").toInt();
        info.cardholder = textOf(o, "getCardholder()");
        info.terminal = textOf(o, "getTerminal()");
        info.responseCode = o->dynamicCall("getResponseCode()").toInt();
        info.commission = o->dynamicCall("getCommission()").toDouble();
        info.actionName = textOf(o, "getActionName()");
        info.address = textOf(o, "getAddress()");
        info.aid = textOf(o, "getAid()");
        info.applicationName = textOf(o, "getApplicationName()");
        info.appVersion = textOf(o, "getAppVersion()");
        info.cardType = o->dynamicCall("getCardType()").toInt();
        info.clientName = textOf(o, "getClientName()");
        info.date = textOf(o, "getDate()");
        info.description = textOf(o, "getDescription()");
        info.operatorName = textOf(o, "getOperatorName()");
        return info;
    }

private:
    QAxObject* m_purchase = nullptr;
};

} // namespace

// An empty control falls back to classId(); when setControl() cannot create the object, m_sdk
// stays null and isReady() reports false.
PaymeComSdk::PaymeComSdk(const QString& control) : m_control(control.isEmpty() ? classId() : control)
{
    m_sdk.setControl(m_control);
}

QString PaymeComSdk::errorText() const
{
    return QStringLiteral("Не удаётся создать COM-объект \"%1\"").arg(m_control);
}

int PaymeComSdk::login(const QString& login, const QString& password, bool testEnviroment)
{
    // The SDK's result code, passed through as an int; callers treat 0 as logged in.
    return m_sdk.dynamicCall("login(QString,QString,bool)", login, password, testEnviroment).toInt();
}

PaymeClientInfo PaymeComSdk::getClientInfo()
{
    PaymeClientInfo info;
    std::unique_ptr<QAxObject> object(m_sdk.querySubObject("getClientInfo()"));
    if (!object)
        return info;
    info.clientName = textOf(object.get(), "getClientName()");
    info.userName = textOf(object.get(), "getUserName()");
    info.minPaymentAmount = object->dynamicCall("getMinPaymentAmount()").toDouble();
    info.maxPaymentAmount = object->dynamicCall("getMaxPaymentAmount()").toDouble();
    return info;
}

PaymePurchaseApi* PaymeComSdk::createPurchase(const QString& deviceId, double amount, const QString& describe,
                                              const QString& email, const QString& phone)
{
    QAxObject* purchase = m_sdk.querySubObject("createPurchase(QString,double,QString,QString,QString)", deviceId,
                                               amount, describe, email, phone);
    // Without a sub-object no wrapper is made and null is returned; otherwise the caller owns the
    // new ComPurchase.
    return purchase ? new ComPurchase(purchase) : nullptr;
}

int PaymeComSdk::getAvailableDevices()
{
    return m_sdk.dynamicCall("getAvailableDevices()").toInt();
}

PaymeDevice PaymeComSdk::getAvailableDevice(int index)
{
    PaymeDevice device;
    std::unique_ptr<QAxObject> object(m_sdk.querySubObject("getAvailableDevice(int)", index));
    // When no sub-object comes back, the device's id and name stay empty; detail is never filled
    // here.
    if (!object)
        return device;
    device.id = textOf(object.get(), "getId()");
    device.name = textOf(object.get(), "getName()");
    return device;
}
