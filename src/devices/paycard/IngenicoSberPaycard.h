#pragma once

#include "TerminalPaycard.h"
#include "SbrfServer.h"

#include <memory>

// Sberbank terminals (Ingenico hardware) through the Sberbank terminal
// server: each operation is a numbered function of SBRFSRV.Server, its answer
// read back from the server's parameters. The server (or its simulator, as
// "platform/sbrf" chooses) is created with the driver.
class IngenicoSberPaycard final : public TerminalPaycard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IngenicoSberPaycard)

public:
    // `server` null: the one "platform/sbrf" chooses.
    explicit IngenicoSberPaycard(std::unique_ptr<SbrfServer> server = nullptr, QObject* parent = nullptr);
    ~IngenicoSberPaycard() override;

public slots:
    bool init() override;
    QString driverName() override { return QStringLiteral("ingenico_sbrflib"); }
    PayResult pay(double amount, QString description, QString email, QString phone) override;
    PayResult refund(double amount, QString rrn) override;
    PayResult cancel(int transactionId) override;
    PayResult reconciliationReport() override;

private:
    PayResult resultOf(int code);
    QStringList chequeLines();

    std::unique_ptr<SbrfServer> m_server;
};
