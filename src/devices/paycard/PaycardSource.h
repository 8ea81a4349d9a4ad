#pragma once

#include "DiagnosticSource.h"

#include <QPointer>

#include <memory>

class PaycardHandler;

// The payment terminal on the diagnostics page: its driver, whether a terminal
// call is running and since when (a call that outlived its limit keeps the
// terminal busy, and the page says so), and the card payments approved after
// their limit that could not be cancelled, each with what the page needs to
// acknowledge it (a POST of {"problem": id} to "/api/paycard/acknowledge").
// The terminal's last answers (`answers`, optional: a card of the device's
// activity) are shown with it; a problem or an overdue call comes first.
class PaycardSource final : public DiagnosticSource
{
public:
    // `handler` without a terminal: switched off.
    explicit PaycardSource(PaycardHandler* handler, std::unique_ptr<DiagnosticSource> answers = {});

    QString name() const override { return QStringLiteral("paycard"); }
    QString title() const override { return QStringLiteral("Платёжный терминал"); }
    bool enabled() const override;
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

private:
    // A terminal call that has run longer than the limit.
    bool overdue() const;

    QPointer<PaycardHandler> m_handler;
    std::unique_ptr<DiagnosticSource> m_answers;
};
