/*
 * Runs one purchase through the SDK's purchase object: run() creates and starts it, then waits for
 * done() up to the limit while onSignal() interprets events by their signature names. A signature
 * request is answered with a blank image, an error finishes with a default (failed) result, and a
 * success copies the payment info into a PayResult. finish() is the only place that sets m_done
 * and emits done(), and every event after it is ignored, so done() fires at most once.
 */
#include "PaymePurchase.h"

#include "Log.h"
#include "PaymeSdk.h"
#include "TimedWait.h"

#include <QFile>

namespace {

const QString SignatureImage = QStringLiteral(":/images/empty-sign.png");
constexpr int SignificantDigits = 6;
constexpr int SignatureAuth = 1;
constexpr int ChipCard = 0;

// An unreadable resource gives an empty array, which is still sent as the signature.
QByteArray emptySignature()
{
    QFile file(SignatureImage);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

PaymePurchase::PaymePurchase(PaymeSdk* sdk, QObject* parent) : QObject(parent), m_sdk(sdk) {}

PaymePurchase::~PaymePurchase()
{
    // The purchase object comes from createPurchase(), whose caller owns it; when none was made
    // this deletes a null pointer.
    delete m_purchase;
}

AbstractPaycard::PayResult PaymePurchase::run(const QString& deviceId, double amount, const QString& description,
                                              const QString& email, const QString& phone, int timeoutMs)
{
    if (m_sdk)
        m_purchase = m_sdk->createPurchase(deviceId, amount, description, email, phone);
    if (!m_purchase) {
        // Nothing was started, so nothing can finish later.
        m_done = true;
        return m_result;
    }
    // Connected before startPurchase() so an event raised during the start is not missed.
    connect(m_purchase, &PaymePurchaseApi::signal, this, &PaymePurchase::onSignal);
    m_purchase->startPurchase();
    // If the start already finished the purchase, done() has been emitted and waiting for it would
    // only use up the whole limit. On a timeout m_result is still the default, failed result.
    if (!m_done && TimedWait::forSignal(this, &PaymePurchase::done, timeoutMs) == TimedWait::TimedOut)
        tWarning() << "PayMe не сообщил о результате оплаты за " << timeoutMs << " msec";
    return m_result;
}

void PaymePurchase::onSignal(const QString& name, int argc, void*)
{
    if (m_done)
        return;
    if (name.startsWith(QLatin1String("onReaderReady("))) {
        // A malformed event is logged and dropped; the purchase keeps waiting for a later one.
        if (argc != 0) {
            tWarning() << "PayMe onReaderReady() argc error";
            return;
        }
        tInfo() << "PayMe ридер готов принять оплату. Вставьте карту.";
    } else if (name.startsWith(QLatin1String("onSignatureRequired("))) {
        if (argc != 0) {
            tWarning() << "PayMe onSignatureRequired() argc error";
            return;
        }
        tInfo() << "PayMe продолжение оплаты с подписью клиента.";
        m_purchase->continuePurchaseWithSignature(emptySignature());
    } else if (name.startsWith(QLatin1String("onError("))) {
        if (argc != 3) {
            tWarning() << "PayMe onError() argc error";
            return;
        }
        tWarning() << "PayMe ошибка проведения платежа";
        finish(AbstractPaycard::PayResult());
    } else if (name.startsWith(QLatin1String("onSuccess("))) {
        if (argc != 1) {
            tWarning() << "PayMe onSuccess() argc error";
            return;
        }
        succeed();
    }
}

void PaymePurchase::succeed()
{
    const PaymePaymentInfo info = m_purchase->getPaymentInfo();
    tInfo() << "PayMe платеж проведен. Transaction ID: " << info.transactionId;
    AbstractPaycard::PayResult result;
    result.status = AbstractPaycard::Success;
    result.amount = static_cast<int>(AbstractPaycard::kopecks(info.amount));
    result.transactionId = info.transactionId;
    result.pan = info.pan;
    result.rrn = info.rrn;
    result.authCode = info.authCode;
    // An authType equal to SignatureAuth is reported as signature, any other value as pin.
    result.cvm = info.authType == SignatureAuth ? QStringLiteral("signature") : QStringLiteral("pin");
    result.cardHolder = info.cardholder;
    result.terminal = info.terminal;
    // QString::number with 'g' and six significant digits: 12.5 gives "12.5", 1234567.5 gives
    // "1.23457e+06".
    result.additional = {
        {QStringLiteral("amount"), QString::number(info.amount, 'g', SignificantDigits)},
        {QStringLiteral("response_code"), QString::number(info.responseCode)},
        {QStringLiteral("commission"), QString::number(info.commission, 'g', SignificantDigits)},
        {QStringLiteral("action_name"), info.actionName},
        {QStringLiteral("address"), info.address},
        {QStringLiteral("aid"), info.aid},
        {QStringLiteral("application_name"), info.applicationName},
        {QStringLiteral("app_version"), info.appVersion},
        {QStringLiteral("card_type"), info.cardType == ChipCard ? QStringLiteral("chip") : QStringLiteral("magnet")},
        {QStringLiteral("client_name"), info.clientName},
        {QStringLiteral("date"), info.date},
        {QStringLiteral("description"), info.description},
        {QStringLiteral("operator_name"), info.operatorName},
    };
    finish(result);
}

void PaymePurchase::finish(const AbstractPaycard::PayResult& result)
{
    m_result = result;
    // m_done is set before the emit so a handler of done() already sees isFinished() true and
    // later events are ignored.
    m_done = true;
    emit done(m_result);
}
