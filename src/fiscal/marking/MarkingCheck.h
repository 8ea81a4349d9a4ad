#pragma once

#include "MarkingChecker.h"

#include <QPointer>
#include <QString>

class BackendClient;
struct BackendReply;
class LMChZ;

// Where a code of a permissive-mode group is checked: TS PIoT when it is
// enabled (falling back to the local marking module when TS PIoT fails), else
// the local module, else nowhere (error 1601). Each step is a request with a
// time limit whose answer comes back by a callback: the serving thread goes on
// serving meanwhile and nothing waits in a local event loop. A check that did
// not happen never answers error 0 ("may be sold").
//
// Usage:
//     auto* marking = new MarkingCheck(module, this);   // module: null when the local module is not used
//     handler->setMarkingChecker(marking);
//     marking->check(request, this, [responder](const CrmResult& result) mutable { ... });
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

    explicit MarkingCheck(LMChZ* module, QObject* parent = nullptr);

    void check(const MarkingCodeRequest& request, QObject* context, Done done) override;
    void checkTsPiot(const MarkingCodeRequest& request, QObject* context, Done done);
    void checkLocalModule(const QString& codeText, QObject* context, Done done);

    // The TS PIoT request body for a marking code.
    static QByteArray tsPiotBody(const QByteArray& code);
    // The identification code up to the first group separator.
    static QString cisOf(const QString& codeText);

private:
    // What the local module's reply says: its verdict, or why there is none.
    static CrmResult localModuleVerdict(const BackendReply& reply);

    QPointer<LMChZ> m_module;
    // TS PIoT's requests; they end with this object.
    BackendClient* m_client = nullptr;
};
