#pragma once

#include "AbstractPaycard.h"

class PaymePurchaseApi;
class PaymeSdk;

// One PayMe purchase: started on the SDK, followed through the purchase's
// events until it succeeds or fails. The wait keeps the thread's events
// flowing (the SDK's events arrive that way) and has a time limit: a purchase
// whose SDK falls silent ends as failed instead of holding the terminal. The
// purchase itself goes on after that: kept alive, it still hears the SDK's
// last word and emits done() when it comes (see PaymePaycard).
//
// Usage:
//     auto* purchase = new PaymePurchase(sdk, owner);
//     const AbstractPaycard::PayResult result = purchase->run(deviceId, amount, description, email, phone, limitMs);
//     if (purchase->isFinished())
//         purchase->deleteLater();
//     else
//         connect(purchase, &PaymePurchase::done, ...);   // the SDK's answer after the limit
class PaymePurchase final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaymePurchase)

public:
    explicit PaymePurchase(PaymeSdk* sdk, QObject* parent = nullptr);
    ~PaymePurchase() override;

    AbstractPaycard::PayResult run(const QString& deviceId, double amount, const QString& description,
                                   const QString& email, const QString& phone, int timeoutMs);
    // The SDK has given its last word (success or error).
    bool isFinished() const { return m_done; }

signals:
    void done(const AbstractPaycard::PayResult& result);

public slots:
    void onSignal(const QString& name, int argc, void* argv);

private:
    void finish(const AbstractPaycard::PayResult& result);
    void succeed();

    PaymeSdk* m_sdk = nullptr;
    PaymePurchaseApi* m_purchase = nullptr;
    AbstractPaycard::PayResult m_result;
    bool m_done = false;
};
