/*
 * Drives Ingenico terminals through one ArcusApi. init() opens the library or the simulator,
 * unless setApi() already supplied an api, and records it in m_processOw. Every operation goes
 * through process(): it builds the block, removes the old cheque file, makes the single processOw
 * call, then reads the block's fields and the new cheque file into a PayResult. The public
 * operations only choose the operation code and what the block carries, and pay() adds an RRN
 * fallback. Before a successful init(), every operation returns LibraryNotLoaded.
 */
#include "IngenicoPaycard.h"

#include "ArcusLibrary.h"
#include "ArcusSimulator.h"
#include "IngenicoBlock.h"
#include "IngenicoCheque.h"
#include "Log.h"
#include "PlatformComponent.h"

#include <QFile>

IngenicoPaycard::IngenicoPaycard(const QString& libraryDirectory, const QString& currencyCode, QObject* parent)
    : TerminalPaycard(parent), m_libraryDirectory(libraryDirectory), m_currencyCode(currencyCode)
{
}

IngenicoPaycard::~IngenicoPaycard() = default;

void IngenicoPaycard::setApi(std::unique_ptr<ArcusApi> api)
{
    m_api = std::move(api);
}

bool IngenicoPaycard::init()
{
    if (!m_api) {
        // The directory is copied so that both factories capture it by value.
        const QString directory = m_libraryDirectory;
        // The first factory builds the simulator. The second builds the library from the chosen
        // setting; a library that is not ready returns null and hands its error text back through
        // `error`.
        auto opened = PlatformComponent::open<ArcusApi>(
            PlatformSettings::Arccom, [directory] { return std::make_unique<ArcusSimulator>(directory); },
            [directory](const QString& choice, QString* error) -> std::unique_ptr<ArcusApi> {
                auto library = std::make_unique<ArcusLibrary>(choice, directory);
                if (library->isReady())
                    return library;
                *error = library->errorText();
                return nullptr;
            });
        if (!opened.component) {
            tCritical() << opened.error;
            return false;
        }
        m_api = std::move(opened.component);
    }
    // This is set whether the api came from setApi() or was opened here. After setApi() alone,
    // operations still fail until init() runs.
    m_processOw = m_api.get();
    return true;
}

AbstractPaycard::PayResult IngenicoPaycard::pay(double amount, QString, QString, QString)
{
    PayResult result = process(IngenicoBlock::Payment, kopecks(amount), QString());
    // Some terminals leave the block's RRN empty and print it on the slip only.
    if (result.rrn.isEmpty())
        result.rrn = IngenicoCheque::transactionRrn(result.lines);
    return result;
}

AbstractPaycard::PayResult IngenicoPaycard::refund(double amount, QString rrn)
{
    return process(IngenicoBlock::Refund, kopecks(amount), rrn);
}

// The transaction id is ignored; the block carries only the operation code, with no amount or RRN.
AbstractPaycard::PayResult IngenicoPaycard::cancel(int)
{
    // The terminal finds the payment to cancel in its own dialogue.
    return process(IngenicoBlock::Cancellation, 0, QString());
}

AbstractPaycard::PayResult IngenicoPaycard::reconciliationReport()
{
    return process(IngenicoBlock::Reconciliation, 0, QString());
}

AbstractPaycard::PayResult IngenicoPaycard::process(int operation, qint64 amountKopecks, const QString& rrn)
{
    PayResult result;
    if (!m_processOw) {
        tWarning() << "IngenicoPaycard::pay вызван без инициализированной библиотеки";
        result.status = LibraryNotLoaded;
        return result;
    }
    QByteArray block = IngenicoBlock::empty();
    IngenicoBlock::setOperation(block, operation);
    // Only payment and refund carry an amount and currency. Cancellation and reconciliation leave
    // those fields zeroed.
    const bool withAmount = operation == IngenicoBlock::Payment || operation == IngenicoBlock::Refund;
    if (withAmount) {
        IngenicoBlock::setText(block, IngenicoBlock::Amount, QString::number(amountKopecks));
        // Passing through toInt normalises the code: "007" is written as "7", and a non-numeric
        // code, which toInt reads as 0, is written as "0".
        IngenicoBlock::setText(block, IngenicoBlock::Currency, QString::number(m_currencyCode.toInt()));
        tDebug() << "transaction.currency: " << IngenicoBlock::text(block, IngenicoBlock::Currency);
        tDebug() << "transaction.amount: " << IngenicoBlock::text(block, IngenicoBlock::Amount);
    }
    if (operation == IngenicoBlock::Refund) {
        // Only a refund carries the RRN. The field's width of 13 keeps at most 12 bytes of it.
        IngenicoBlock::setText(block, IngenicoBlock::Rrn, rrn);
        tDebug() << "transaction.rrn: " << IngenicoBlock::text(block, IngenicoBlock::Rrn);
    }

    // A slip left by an earlier operation must not pass for this one's.
    const QString chequeFile = IngenicoCheque::fileName(m_libraryDirectory);
    QFile::remove(chequeFile);
    // The library fills the block in place, so every field read below is what it wrote.
    const int owResult = m_processOw->processOw(block.data());
    tDebug() << "Transaction result:";
    tDebug() << "owResult: " << owResult;
    tDebug() << "transaction.responseCode: " << IngenicoBlock::text(block, IngenicoBlock::ResponseCode);
    tDebug() << "transaction.text_message: " << IngenicoBlock::text(block, IngenicoBlock::TextMessage);
    tDebug() << "transaction.currency: " << IngenicoBlock::text(block, IngenicoBlock::Currency);
    tDebug() << "transaction.amount: " << IngenicoBlock::text(block, IngenicoBlock::Amount);
    tDebug() << "transaction.rrn: " << IngenicoBlock::text(block, IngenicoBlock::Rrn);
    tDebug() << "transaction.authCode: " << IngenicoBlock::text(block, IngenicoBlock::AuthCode);

    // Any nonzero code, including a fault planned in the simulator, counts as Failed. The block's
    // fields and the slip are still read.
    result.status = owResult == 0 ? Success : Failed;
    result.terminal = IngenicoBlock::text(block, IngenicoBlock::Terminal);
    result.pan = IngenicoBlock::text(block, IngenicoBlock::Pan);
    result.rrn = IngenicoBlock::text(block, IngenicoBlock::Rrn);
    result.authCode = IngenicoBlock::text(block, IngenicoBlock::AuthCode);
    result.transactionId = QStringLiteral("0");
    // Because the old file was removed before the call, an operation that writes no slip gets only
    // the separators.
    result.lines = IngenicoCheque::read(chequeFile);
    if (operation == IngenicoBlock::Payment)
        result.amount = static_cast<int>(amountKopecks);
    return result;
}
