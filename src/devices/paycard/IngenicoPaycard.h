#pragma once

#include "TerminalPaycard.h"
#include "ArcusApi.h"

#include <memory>

// Ingenico terminals through the Arcus2 library: each operation is one
// ProcessOw call over the transaction block, and its slip is read back from
// the cheque file the library writes. The library (or its simulator, as
// "platform/arccom" chooses) is loaded by init().
class IngenicoPaycard final : public TerminalPaycard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IngenicoPaycard)

public:
    IngenicoPaycard(const QString& libraryDirectory, const QString& currencyCode, QObject* parent = nullptr);
    ~IngenicoPaycard() override;

    // Puts `api` in place of what init() would load (tests).
    void setApi(std::unique_ptr<ArcusApi> api);

public slots:
    bool init() override;
    QString driverName() override { return QStringLiteral("ingenico_arccomlib"); }
    PayResult pay(double amount, QString description, QString email, QString phone) override;
    PayResult refund(double amount, QString rrn) override;
    PayResult cancel(int transactionId) override;
    PayResult reconciliationReport() override;

private:
    PayResult process(int operation, qint64 amountKopecks, const QString& rrn);

    QString m_libraryDirectory;
    QString m_currencyCode;
    std::unique_ptr<ArcusApi> m_api;
    // Null until init() has found ProcessOw.
    ArcusApi* m_processOw = nullptr;
};
