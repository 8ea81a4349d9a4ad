#pragma once

#include "CrmRecords.h"
#include "CrmResult.h"

#include <QObject>

// Checks the marking codes of the permissive-mode groups, which the register
// does not check itself (TS PIoT, the local marking module). The register's
// handler asks it for those groups; without one they cannot be checked.
class MarkingChecker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarkingChecker)

public:
    // Neither TS PIoT nor the local module is set up for a permissive-mode group.
    static constexpr int NotConfigured = 1601;

    explicit MarkingChecker(QObject* parent = nullptr) : QObject(parent) {}

    // Waits in local event loops with time limits; never answers error 0 for a check that did not happen.
    virtual CrmResult check(const MarkingCodeRequest& request) = 0;

    static CrmResult notConfigured()
    {
        return CrmResult(NotConfigured, QStringLiteral("Ошибка проверки КМ."),
                         QStringLiteral("ТС ПИоТ и ЛМ ЧЗ не настроены, проверка невозможна!"));
    }
};
