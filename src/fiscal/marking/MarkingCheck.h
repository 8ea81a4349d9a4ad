#pragma once

#include "MarkingChecker.h"

#include <QPointer>
#include <QString>

class LMChZ;

// Where a code of a permissive-mode group is checked: TS PIoT when it is
// enabled (falling back to the local marking module when TS PIoT fails), else
// the local module, else nowhere (error 1601). Each check waits
// in a local event loop with a time limit, so the server keeps serving meanwhile.
// A check that did not happen never answers error 0 ("may be sold").
//
// Usage:
//     auto* marking = new MarkingCheck(module, this);   // module: null when the local module is not used
//     handler->setMarkingChecker(marking);
class MarkingCheck final : public MarkingChecker
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarkingCheck)

public:
    static constexpr int TsPiotTimeoutMs = 5000;
    // The local module is not used (no client exists).
    static constexpr int ModuleDisabled = 1603;
    // The local module did not answer (refused, broken off, silent past the limit).
    static constexpr int ModuleUnreachable = 1604;
    // The local module answered with something that is no verdict.
    static constexpr int ModuleBadAnswer = 1605;

    explicit MarkingCheck(LMChZ* module, QObject* parent = nullptr) : MarkingChecker(parent), m_module(module) {}

    CrmResult check(const MarkingCodeRequest& request) override;
    CrmResult checkTsPiot(const MarkingCodeRequest& request);
    CrmResult checkLocalModule(const QString& codeText);

    // The TS PIoT request body for a marking code.
    static QByteArray tsPiotBody(const QByteArray& code);
    // The identification code up to the first group separator.
    static QString cisOf(const QString& codeText);

private:
    QPointer<LMChZ> m_module;
};
