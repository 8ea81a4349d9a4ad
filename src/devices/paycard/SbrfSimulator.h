#pragma once

#include "SbrfServer.h"
#include "TerminalSimulation.h"

#include <QVariantMap>

// A simulated Sberbank terminal server. Functions: 13 (is the terminal there),
// 4000 payment, 4002 refund, 6003/6004 cancellation of the last payment, 6000
// totals reconciliation. A fault planned for "NFun" (the journal's name: every
// function) or for "NFun(<function>)" (that one only, tried first) makes the
// function answer its code, with a declined slip in "Cheque"; the cardholder's
// answer follows TerminalSimulation (state "answer").
class SbrfSimulator final : public SbrfServer
{
public:
    explicit SbrfSimulator(const QString& simulatorDirectory = QString());

    void Clear() override;
    void SParam(const QString& name, const QVariant& value) override;
    int NFun(int function) override;
    QVariant GParam(const QString& name) override;
    QString GParamString(const QString& name) override;

private:
    void answerTransaction(int function, bool approved);

    TerminalSimulation m_simulation;
    QVariantMap m_input;
    QVariantMap m_output;
};
