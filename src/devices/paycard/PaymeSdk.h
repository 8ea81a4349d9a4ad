#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// The PayMe SDK (the PaymeSDKWrapper COM classes) as this system uses it.
// Implemented by the COM wrapper on Windows (PaymeComSdk) and by our
// simulator (PaymeSimulator). Each user makes its own in the thread that
// calls it (the terminal's, the settings dialog's reader search worker).

// What the SDK's payment info object tells of a successful purchase.
struct PaymePaymentInfo
{
    QString transactionId;
    double amount = 0;
    QString pan;
    QString rrn;
    QString authCode;
    int authType = 0;
    QString cardholder;
    QString terminal;
    int responseCode = 0;
    double commission = 0;
    QString actionName;
    QString address;
    QString aid;
    QString applicationName;
    QString appVersion;
    int cardType = 0;
    QString clientName;
    QString date;
    QString description;
    QString operatorName;
};

struct PaymeClientInfo
{
    QString clientName;
    QString userName;
    double minPaymentAmount = 0;
    double maxPaymentAmount = 0;
};

struct PaymeDevice
{
    QString id;
    QString name;
    QString detail;
};

// One purchase of the SDK. Its progress comes as the generic signal the COM
// wrapper gives: the event's signature ("onReaderReady()", "onError(...)") and its arguments.
class PaymePurchaseApi : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaymePurchaseApi)

public:
    explicit PaymePurchaseApi(QObject* parent = nullptr) : QObject(parent) {}

    virtual void startPurchase() = 0;
    virtual void continuePurchaseWithSignature(const QByteArray& signature) = 0;
    virtual PaymePaymentInfo getPaymentInfo() = 0;

signals:
    void signal(const QString& name, int argc, void* argv);
};

class PaymeSdk
{
public:
    virtual ~PaymeSdk() = default;

    // A new SDK object ("platform/payme_sdk" chooses which); null with `error` set when it cannot be made.
    static std::unique_ptr<PaymeSdk> create(QString* error);

    // 0: logged in.
    virtual int login(const QString& login, const QString& password, bool testEnviroment) = 0;
    virtual PaymeClientInfo getClientInfo() = 0;
    // The caller owns the purchase.
    virtual PaymePurchaseApi* createPurchase(const QString& deviceId, double amount, const QString& describe,
                                             const QString& email, const QString& phone) = 0;
    virtual int getAvailableDevices() = 0;
    virtual PaymeDevice getAvailableDevice(int index) = 0;
};
