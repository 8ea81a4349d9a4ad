/*
 * Drives Sberbank terminals through an SbrfServer. The driver takes the server it is given, or the
 * one chosenServer() opens. Each operation sets its inputs with SParam, runs a numbered function
 * with NFun and reads the answer back with GParam. NFun code 0 counts as success: resultOf() fills
 * the result's fields only then, but reads the "Cheque" slip in either case. With no server,
 * init() fails and each operation returns a default PayResult.
 */
#include "IngenicoSberPaycard.h"

#include "Log.h"
#include "PlatformComponent.h"
#include "SbrfSimulator.h"

#ifdef Q_OS_WIN
#include "SbrfComServer.h"
#endif

namespace {

enum Function { Probe = 13, Payment = 4000, Refund = 4002, PrepareCancel = 6003, Cancel = 6004, Totals = 6000 };

// Logs the error and returns null when nothing could be opened. Off Windows, the second factory
// never yields a server.
std::unique_ptr<SbrfServer> chosenServer()
{
    auto opened = PlatformComponent::open<SbrfServer>(
        PlatformSettings::Sbrf, [] { return std::make_unique<SbrfSimulator>(); },
        [](const QString& choice, QString* error) -> std::unique_ptr<SbrfServer> {
#ifdef Q_OS_WIN
            auto server = std::make_unique<SbrfComServer>(choice);
            if (server->isReady())
                return server;
            *error = server->errorText();
#else
            Q_UNUSED(choice)
            *error = PlatformComponent::unavailableHere(QStringLiteral("Сервер терминала Сбербанка"));
#endif
            return nullptr;
        });
    if (!opened.component)
        tCritical() << opened.error;
    return std::move(opened.component);
}

} // namespace

IngenicoSberPaycard::IngenicoSberPaycard(std::unique_ptr<SbrfServer> server, QObject* parent)
    : TerminalPaycard(parent), m_server(server ? std::move(server) : chosenServer())
{
}

IngenicoSberPaycard::~IngenicoSberPaycard() = default;

bool IngenicoSberPaycard::init()
{
    if (!m_server)
        return false;
    m_server->Clear();
    // init() succeeds only when the probe function returns 0.
    const int code = m_server->NFun(Probe);
    tDebug() << "res = " << code;
    return code == 0;
}

AbstractPaycard::PayResult IngenicoSberPaycard::pay(double amount, QString, QString, QString)
{
    if (!m_server)
        return {};
    m_server->Clear();
    // The amount is sent in kopecks, as a double.
    m_server->SParam(QStringLiteral("Amount"), static_cast<double>(kopecks(amount)));
    return resultOf(m_server->NFun(Payment));
}

AbstractPaycard::PayResult IngenicoSberPaycard::refund(double amount, QString rrn)
{
    if (!m_server)
        return {};
    m_server->Clear();
    // The refund sends the RRN and the amount, together with this Track2 value.
    m_server->SParam(QStringLiteral("Track2"), QStringLiteral("QSELECT"));
    m_server->SParam(QStringLiteral("RRN"), rrn);
    m_server->SParam(QStringLiteral("Amount"), static_cast<double>(kopecks(amount)));
    const int code = m_server->NFun(Refund);
    if (code != 0)
        tDebug() << "Sber refund error code: " << code;
    return resultOf(code);
}

AbstractPaycard::PayResult IngenicoSberPaycard::cancel(int)
{
    if (!m_server)
        return {};
    // The terminal cancels the last payment in its own dialogue; the first function only prepares it.
    m_server->NFun(PrepareCancel);
    const int code = m_server->NFun(Cancel);
    if (code != 0)
        tDebug() << "Sber cancel error code: " << code;
    return resultOf(code);
}

AbstractPaycard::PayResult IngenicoSberPaycard::reconciliationReport()
{
    PayResult result;
    if (!m_server)
        return result;
    m_server->Clear();
    // On failure, no slip is read and the result stays at its defaults.
    const int code = m_server->NFun(Totals);
    if (code != 0) {
        tWarning() << "Ошибка сверки итогов: " << code;
    } else {
        result.status = Success;
        result.lines = chequeLines();
    }
    // The second Clear() runs only after chequeLines() has read the "Cheque" parameter.
    m_server->Clear();
    return result;
}

AbstractPaycard::PayResult IngenicoSberPaycard::resultOf(int code)
{
    PayResult result;
    if (code == 0) {
        result.status = Success;
        // The fields are read only for code 0. Note that pan is filled from the same "RequestID"
        // parameter as transactionId.
        result.amount = m_server->GParam(QStringLiteral("Amount")).toInt();
        result.terminal = m_server->GParam(QStringLiteral("TermNum")).toString();
        result.transactionId = m_server->GParam(QStringLiteral("RequestID")).toString();
        result.pan = m_server->GParam(QStringLiteral("RequestID")).toString();
        result.rrn = m_server->GParam(QStringLiteral("RRN")).toString();
        result.authCode = m_server->GParam(QStringLiteral("AuthCode")).toString();
    }
    // A declined operation still has its slip.
    result.lines = chequeLines();
    return result;
}

QStringList IngenicoSberPaycard::chequeLines()
{
    // Splitting on CR LF keeps empty parts, so an empty cheque gives one empty line.
    return m_server->GParamString(QStringLiteral("Cheque")).split(QStringLiteral("\r\n"));
}
