/*
 * Simulates the PayMe SDK on top of the simulator files of its component, through a
 * TerminalSimulation. login, getClientInfo and the device list answer at once from planned faults,
 * the state file and one fixed reader. createPurchase journals its arguments and returns a
 * SimulatedPurchase, which opens its own TerminalSimulation on the same directory. The purchase
 * reads the state's answer when startPurchase is called and reports the outcome through the
 * generic signal, queued so each event arrives after the call returns. A success takes a new
 * transaction number and fills the payment info that getPaymentInfo then returns.
 */
#include "PaymeSimulator.h"

#include "AbstractPaycard.h"
#include "PlatformSettings.h"

#include <QJsonObject>
#include <QTimer>

namespace {

// The only device the simulator lists, returned for index 0.
const PaymeDevice Reader{QStringLiteral("sim-reader-1"), QStringLiteral("Ридер-имитатор"), QStringLiteral("PayMe")};
constexpr int DeclinedCode = 5;

// One purchase: its arguments are fixed at creation, and its payment info is filled only when the
// purchase succeeds.
class SimulatedPurchase final : public PaymePurchaseApi
{
public:
    // Opens the same PayMe simulator files as PaymeSimulator, so state, faults and journal are
    // shared with it.
    SimulatedPurchase(const QString& directory, const QJsonObject& arguments)
        : m_simulation(PlatformSettings::PaymeSdk, directory), m_arguments(arguments)
    {
    }

    // The planned fault is taken and journalled before the Silent check, so a silent purchase
    // still uses up the fault. Otherwise onReaderReady is queued first and the outcome after it,
    // so the two events arrive in that order.
    void startPurchase() override
    {
        SimulatorFiles& files = m_simulation.files();
        // Read once, so every branch below works from the same answer even if a test rewrites the
        // state meanwhile.
        const TerminalSimulation::Answer answer = m_simulation.answer();
        const auto fault = files.takeFault(QStringLiteral("startPurchase"));
        files.journal(QStringLiteral("startPurchase"), m_arguments, fault ? fault->code : 0);
        if (answer == TerminalSimulation::Silent)
            return;
        report(QStringLiteral("onReaderReady()"), 0);
        if (fault || answer == TerminalSimulation::Decline)
            report(QStringLiteral("onError(int,QString,QString)"), 3);
        else if (answer == TerminalSimulation::Signature)
            report(QStringLiteral("onSignatureRequired()"), 0);
        else if (answer == TerminalSimulation::Late)
            QTimer::singleShot(m_simulation.lateMs(), this, [this] { succeed(); });
        else
            succeed();
    }

    void continuePurchaseWithSignature(const QByteArray& signature) override
    {
        // Only data that starts with the PNG file signature counts as a signature; anything else,
        // an empty array included, ends in onError.
        const bool png = signature.startsWith("\x89PNG");
        const auto fault = m_simulation.files().takeFault(QStringLiteral("continuePurchaseWithSignature"));
        m_simulation.files().journal(
            QStringLiteral("continuePurchaseWithSignature"),
            QJsonObject{{QStringLiteral("bytes"), signature.size()}, {QStringLiteral("png"), png}},
            fault ? fault->code : 0);
        if (png && !fault)
            succeed();
        else
            report(QStringLiteral("onError(int,QString,QString)"), 3);
    }

    PaymePaymentInfo getPaymentInfo() override
    {
        // The transaction id is journalled as the result, so the journal shows whether a success
        // had filled the info before it was asked for.
        m_simulation.files().journal(QStringLiteral("getPaymentInfo"), QJsonValue(), m_info.transactionId);
        return m_info;
    }

private:
    // Each success takes a new number from the shared counter; the amount in roubles is turned
    // into kopecks for it, so 150.5 gives 15050.
    void succeed()
    {
        const double amount = m_arguments.value(QStringLiteral("amount")).toDouble();
        const TerminalSimulation::Transaction transaction =
            m_simulation.nextTransaction(AbstractPaycard::kopecks(amount));
        m_info.transactionId = QString::number(transaction.number);
        m_info.amount = amount;
        m_info.pan = transaction.pan;
        m_info.rrn = transaction.rrn;
        m_info.authCode = transaction.authCode;
        // The answer is read again here, so it reflects the state at the moment of success: a
        // "late" purchase reports whatever the state says after the wait.
        m_info.authType = m_simulation.answer() == TerminalSimulation::Signature ? 1 : 0;
        m_info.cardholder = QStringLiteral("CARDHOLDER/TEST");
        m_info.terminal = transaction.terminal;
        m_info.responseCode = 0;
        m_info.actionName = QStringLiteral("Оплата");
        m_info.applicationName = QStringLiteral("VISA");
        m_info.description = m_arguments.value(QStringLiteral("describe")).toString();
        // The event carries no payment object, only its name and argument count; the caller
        // fetches the details through getPaymentInfo.
        report(QStringLiteral("onSuccess(IDispatch*)"), 1);
    }

    // Events arrive one by one after the call that caused them, as the SDK's do.
    void report(const QString& name, int argc)
    {
        // name and argc are captured by value because the queued lambda runs after report has
        // returned.
        QMetaObject::invokeMethod(
            this, [this, name, argc] { emit signal(name, argc, nullptr); }, Qt::QueuedConnection);
    }

    TerminalSimulation m_simulation;
    QJsonObject m_arguments;
    PaymePaymentInfo m_info;
};

} // namespace

// The directory is kept so that each purchase can open its own simulation on the same files.
PaymeSimulator::PaymeSimulator(const QString& simulatorDirectory)
    : m_directory(simulatorDirectory), m_simulation(PlatformSettings::PaymeSdk, simulatorDirectory)
{
}

// The fault's code is the login result, so 0 means the login succeeded.
int PaymeSimulator::login(const QString& login, const QString&, bool testEnviroment)
{
    // The password is not kept in the journal.
    const auto fault = m_simulation.files().takeFault(QStringLiteral("login"));
    const int code = fault ? fault->code : 0;
    m_simulation.files().journal(
        QStringLiteral("login"),
        QJsonObject{{QStringLiteral("login"), login}, {QStringLiteral("test_enviroment"), testEnviroment}}, code);
    return code;
}

// Fields missing from the state take defaults; with an empty state the limits are 1 and 300000.
PaymeClientInfo PaymeSimulator::getClientInfo()
{
    const QJsonObject state = m_simulation.files().loadState();
    PaymeClientInfo info;
    info.clientName = state.value(QStringLiteral("client_name")).toString(QStringLiteral("Имитатор PayMe"));
    info.userName = state.value(QStringLiteral("user_name")).toString(QStringLiteral("Кассир"));
    info.minPaymentAmount = state.value(QStringLiteral("min_payment_amount")).toDouble(1);
    info.maxPaymentAmount = state.value(QStringLiteral("max_payment_amount")).toDouble(300000);
    return info;
}

PaymePurchaseApi* PaymeSimulator::createPurchase(const QString& deviceId, double amount, const QString& describe,
                                                 const QString& email, const QString& phone)
{
    const QJsonObject arguments{{QStringLiteral("device_id"), deviceId},
                                {QStringLiteral("amount"), amount},
                                {QStringLiteral("describe"), describe},
                                {QStringLiteral("email"), email},
                                {QStringLiteral("phone"), phone}};
    // The result is journalled as null because creating a purchase cannot fail here.
    m_simulation.files().journal(QStringLiteral("createPurchase"), arguments, QJsonValue());
    return new SimulatedPurchase(m_directory, arguments);
}

int PaymeSimulator::getAvailableDevices()
{
    // Always one reader, matching getAvailableDevice.
    return 1;
}

PaymeDevice PaymeSimulator::getAvailableDevice(int index)
{
    // Any other index, a negative one included, gives a default-constructed device.
    return index == 0 ? Reader : PaymeDevice();
}
