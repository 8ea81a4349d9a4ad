#pragma once

#include "AbstractPaycard.h"

// A bank's own terminal (Ingenico through Arcus2, Sberbank): it takes any
// amount the bank accepts and tells nothing of a client account.
class TerminalPaycard : public AbstractPaycard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminalPaycard)

public:
    explicit TerminalPaycard(QObject* parent = nullptr) : AbstractPaycard(parent) {}

public slots:
    double minPaymentAmount() override { return 0; }
    double maxPaymentAmount() override { return 99999999; }
    QJsonObject additionalInfo() override
    {
        return {{QStringLiteral("client_name"), QString()},
                {QStringLiteral("user_name"), QString()},
                {QStringLiteral("device_id"), QString()}};
    }
};
