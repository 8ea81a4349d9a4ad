/*
 * Drives card payments through an SDK: init() makes an SDK when none was injected and logs in,
 * pay() runs one PaymePurchase, and the other operations answer at once with a default result. A
 * purchase still unfinished when its wait ends is kept, parented to this terminal, and its late
 * answer goes to approvedAfterFailure() when it is a success.
 */
#include "PaymePaycard.h"

#include "Log.h"

#include "PaymePurchase.h"
#include "PaymeSdk.h"

// The resources of a static library are registered by hand.
static void initPaycardResources()
{
    Q_INIT_RESOURCE(paycard);
}

PaymePaycard::PaymePaycard(PaymeSdk* sdk, QObject* parent) : AbstractPaycard(parent), m_sdk(sdk)
{
    initPaycardResources();
}

bool PaymePaycard::init()
{
    // init() must run before pay(): a null m_sdk reaches PaymePurchase, which then starts nothing
    // and returns the default result.
    if (!m_sdk) {
        // Made here, in the terminal's thread, and kept for the terminal's life (it keeps the login).
        QString error;
        m_ownedSdk = PaymeSdk::create(&error);
        m_sdk = m_ownedSdk.get();
        if (!m_sdk)
            tCritical() << error;
    }
    return m_sdk && m_sdk->login(m_login, m_password, testEnviroment()) == 0;
}

double PaymePaycard::minPaymentAmount()
{
    // Each call asks the SDK for client info afresh; nothing is cached between calls.
    return m_sdk ? m_sdk->getClientInfo().minPaymentAmount : 0;
}

double PaymePaycard::maxPaymentAmount()
{
    return m_sdk ? m_sdk->getClientInfo().maxPaymentAmount : 0;
}

QJsonObject PaymePaycard::additionalInfo()
{
    const PaymeClientInfo info = m_sdk ? m_sdk->getClientInfo() : PaymeClientInfo();
    return {{QStringLiteral("client_name"), info.clientName},
            {QStringLiteral("user_name"), info.userName},
            {QStringLiteral("device_id"), m_deviceId}};
}

AbstractPaycard::PayResult PaymePaycard::pay(double amount, QString description, QString email, QString phone)
{
    // Parented to this terminal, so an abandoned purchase lives until it finishes or the terminal
    // is destroyed.
    auto* purchase = new PaymePurchase(m_sdk, this);
    PayResult result = purchase->run(m_deviceId, amount, description, email, phone, m_timeoutMs);
    result.additional.insert(QStringLiteral("device_id"), m_deviceId);
    if (purchase->isFinished())
        purchase->deleteLater();
    else
        followAbandoned(purchase);
    return result;
}

void PaymePaycard::followAbandoned(PaymePurchase* purchase)
{
    // Copied so the late report names the reader used for this purchase even if setDeviceId()
    // changes it meanwhile.
    const QString deviceId = m_deviceId;
    connect(purchase, &PaymePurchase::done, this, [this, purchase, deviceId](const PayResult& late) {
        // Deferred deletion, because this lambda runs inside the purchase's own emit of done().
        purchase->deleteLater();
        if (late.status != Success) {
            tInfo() << "PayMe сообщил об отказе в оплате после истечения времени ожидания";
            return;
        }
        tWarning() << "PayMe одобрил оплату после истечения времени ожидания. Transaction ID: " << late.transactionId;
        PayResult result = late;
        result.additional.insert(QStringLiteral("device_id"), deviceId);
        emit approvedAfterFailure(result);
    });
}

AbstractPaycard::PayResult PaymePaycard::refund(double, QString)
{
    return {};
}

AbstractPaycard::PayResult PaymePaycard::cancel(int)
{
    return {};
}

AbstractPaycard::PayResult PaymePaycard::reconciliationReport()
{
    return {};
}
