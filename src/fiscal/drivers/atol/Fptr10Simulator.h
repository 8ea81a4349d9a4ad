#pragma once

#include "Fptr10.h"
#include "SimulatorFiles.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

// An ATOL register behind the library's calls, for desks without the vendor's
// library. It keeps what a register keeps (shift state and number, document
// number, fiscal sign, cash in the drawer, paper, the open document, registered
// tax systems, the format version, the marking check state, the connection
// settings text) in its state file,
// writes one journal line per library call (with the parameters set for it as
// its arguments), and fails the calls its faults file names.
//
// Usage:
//     auto library = std::make_unique<Fptr10Simulator>(SimulatorFiles(PlatformSettings::Fptr10));
//     Atol10CRM crm(std::move(library));
//
// State keys a test may set before the first call: "ffd" (105, 110, 120, or
// anything else for an unknown version), "tag_1290" (conditions of use; bit 5 an
// internet register), "tax_systems" (tag 1062), "paper" (false: reports are not
// finished), "marking" {"ready", "status", "server"}, "shift_opened_at".
class Fptr10Simulator final : public Fptr10Api
{
public:
    // Error codes of the simulated register (its own refusals).
    enum Error {
        NoError = 0,
        NotConnected = 2,
        NotCreated = 3,
        BadSettings = 4,
        DocumentIsOpen = 30,
        NoOpenDocument = 31,
        ShiftIsClosed = 32,
        NotEnoughCash = 33,
        NotPaid = 34,
        BadParameter = 35,
        NoMarkingCode = 36,
        ShiftIsOpen = 37,
        NoMarkingServer = 38,
        NoPaper = 44,
    };

    explicit Fptr10Simulator(SimulatorFiles files);

    const SimulatorFiles& files() const { return m_files; }

    int create() override;
    void destroy() override;
    int setSettings(const QString& settings) override;
    bool isOpened() override { return m_opened; }
    int errorCode() override { return m_errorCode; }
    QString errorDescription() override { return m_errorText; }
    QString versionString() override;
    // Nothing to show: the dialog is confirmed at once and the settings stay as they are.
    int showProperties(quintptr parent) override;
    // The text last given to setSettings() (kept in the state), "{}" before any.
    QString settings() override;
    void setParam(int param, const QVariant& value) override;
    uint paramInt(int param) override { return m_output.value(param).toUInt(); }
    QString paramString(int param) override { return m_output.value(param).toString(); }
    double paramDouble(int param) override { return m_output.value(param).toDouble(); }
    bool paramBool(int param) override { return m_output.value(param).toBool(); }
    QByteArray paramByteArray(int param) override { return m_output.value(param).toByteArray(); }
    QDateTime paramDateTime(int param) override { return m_output.value(param).toDateTime(); }
    int call(Fptr10::Call call) override;

private:
    // Runs one journalled call: the planned fault first, then `body`.
    template <typename Body> int run(const QString& name, Body body);
    int perform(Fptr10::Call call);
    int fail(int code, const QString& text);
    QVariant input(int param) const;
    bool hasInput(int param) const;
    QJsonObject inputArguments() const;

    int queryData();
    int fnQueryData();
    int openShift();
    int openReceipt();
    int registration();
    int payment();
    int closeReceipt();
    int report();
    int cashMove(bool income);
    int formTlv();
    int markingStatus();
    int printing();

    int shiftState() const;
    QJsonObject document() const { return m_state.value(QLatin1String("document")).toObject(); }
    bool documentOpen() const { return m_state.value(QLatin1String("document")).isObject(); }
    void setDocument(const QJsonObject& document);
    qint64 kopecks(const QString& key) const;
    void addKopecks(const QString& key, qint64 amount);
    void nextFiscalDocument();
    // The register's stored lines from setting `base` on (header or trailer), the empty ones left out.
    QStringList storedLines(int base) const;

    SimulatorFiles m_files;
    QJsonObject m_state;
    bool m_created = false;
    bool m_opened = false;
    bool m_documentClosed = true;
    int m_errorCode = 0;
    QString m_errorText;
    QList<QPair<int, QVariant>> m_input;
    QMap<int, QVariant> m_output;
    // What the register prints by itself after the running call's own output (the trailer).
    QStringList m_printedAfter;
};
