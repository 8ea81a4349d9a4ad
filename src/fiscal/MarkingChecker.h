#pragma once

#include "CrmRecords.h"
#include "CrmResult.h"

#include <QObject>

#include <functional>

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

    using Done = std::function<void(const CrmResult& result)>;
    // Starts the check and returns without waiting; `done` runs later on this
    // thread (at once when nothing has to be asked), and not at all once `context`
    // has gone. Every step has a time limit; a check that did not happen never
    // answers error 0.
    virtual void check(const MarkingCodeRequest& request, QObject* context, Done done) = 0;

    static CrmResult notConfigured()
    {
        return CrmResult(NotConfigured, QStringLiteral("Ошибка проверки КМ."),
                         QStringLiteral("ТС ПИоТ и ЛМ ЧЗ не настроены, проверка невозможна!"));
    }
};
