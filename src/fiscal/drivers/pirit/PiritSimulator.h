#pragma once

#include "PiritLib.h"
#include "SimulatorFiles.h"

#include <QJsonObject>
#include <QStringList>

// A Pirit register behind the library's functions, for desks without the
// vendor's library. It keeps what a register keeps (shift state and number,
// the open document, document number, fiscal sign, cash in the drawer,
// cumulative totals, its settings table, paper) in its state file, writes one
// journal line per call (texts decoded from CP866), and fails the calls its
// faults file names ("getStatusFlags" included). A receipt on paper starts with
// the header lines of settings table 30 and ends with the trailer lines of
// table 31, as the register prints them by itself.
//
// State keys a test may set before the first call: "ffd" (format version code:
// 2 for 1.0.5, 4 for 1.2), "tax_systems" (tag 1062), "unsent", "paper",
// "fatal" (fatal status word), "extended_error" (answered by libGetExErrorInfo),
// "marking" {"result": n, "error": n}, "document" (an open document left behind),
// "answers" {function: text} (a raw answer in place of the MData of a request).
class PiritSimulator final : public PiritLibApi
{
public:
    // Library error codes of the simulated register.
    enum Error {
        NoError = 0,
        NotPossible = 1,
        BadParameter = 3,
        NoPaper = 8,
        PortNotOpen = 2000,
    };

    explicit PiritSimulator(SimulatorFiles files);

    int call(const QString& function, const QVariantList& arguments, QByteArray* answer = nullptr) override;
    int statusFlags(int* fatal, int* current, int* document) override;

private:
    int perform(const QString& function, const QVariantList& arguments, QByteArray* answer);
    void load();
    int openDocument(int type, int taxSystem);
    int addPosition(const QVariantList& arguments);
    int addPayment(const QVariantList& arguments);
    int closeDocument();
    int cashInOut(const QVariantList& arguments);
    int zReport();
    int printing() const;
    QByteArray information(const QString& function, int number) const;

    bool shiftOpen() const { return m_state.value(QLatin1String("shift_open")).toBool(); }
    bool documentOpen() const { return m_state.value(QLatin1String("document")).isObject(); }
    QJsonObject document() const { return m_state.value(QLatin1String("document")).toObject(); }
    void setDocument(const QJsonObject& document) { m_state.insert(QStringLiteral("document"), document); }
    qint64 kopecks(const QString& key) const;
    void addKopecks(const QString& key, qint64 amount);
    void nextFiscalDocument();
    // The settings table's lines of `table` (indexes 0 to 2), the empty ones left out.
    QStringList storedLines(int table) const;

    SimulatorFiles m_files;
    QJsonObject m_state;
    bool m_loaded = false;
    bool m_portOpen = false;
    // What the register prints by itself after the running call's own output (the trailer).
    QStringList m_printedAfter;
    bool m_started = false;
};
