#pragma once

#include "ArcusApi.h"
#include "TerminalSimulation.h"

// A simulated Ingenico terminal behind the Arcus2 call: it fills the block as
// the library does and writes its slip to "<library directory>/cheq.out" when
// that folder exists. What it answers follows TerminalSimulation (state
// "answer"); a fault planned for "ProcessOw" (every operation) or
// "ProcessOw(<operation>)" (that one only, tried first) is returned as the
// call's code with a declined slip.
class ArcusSimulator final : public ArcusApi
{
public:
    explicit ArcusSimulator(const QString& libraryDirectory, const QString& simulatorDirectory = QString());

    int processOw(char* block) override;

private:
    void writeCheque(const QStringList& lines) const;

    QString m_libraryDirectory;
    TerminalSimulation m_simulation;
};
