#pragma once

#include "ClassicFr.h"
#include "SimulatorFiles.h"

#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

// A Shtrih-M register behind the library's properties and commands, for desks
// without the vendor's component. It keeps what a register keeps (shift state
// and number, the open document, document number, fiscal sign, cash in the
// drawer, cumulative totals, its tables, paper) in its state file, writes one
// journal line per command (with the properties set since the previous command
// as its arguments), and fails the commands its faults file names.
//
// State keys a test may set before the first command: "address" (the URI the
// register answers at), "on_network" (false: the search does not find it), "ffd" (format version code: 2 for 1.0.5, 4
// for 1.2), "tax_systems" (tag 1062), "fn_life_state", "unsent", "paper", "printing" (true: the printer never reports
// the receipt printed; a number: it is busy for that many status requests), "marking"
// {"local": n, "server": n}, "document" (an open document left behind). Its tables
// act where a register's do: table 17 row 1 field 7 set to 1 makes receipts
// electronic only ("last_receipt_on_paper" false: nothing reached the tape).
class ClassicFrSimulator final : public ClassicFrApi
{
public:
    // Result codes of the simulated register (its own refusals).
    enum Error {
        NoError = 0,
        NoConnection = -1,
        BadParameter = 51,
        NotPaid = 69,
        NotEnoughCash = 70,
        ShiftIsOpen = 22,
        DocumentIsOpen = 74,
        NoOpenDocument = 75,
        ShiftIsClosed = 76,
        NoPaper = 107,
        UnknownCommand = 55,
    };

    // The address of the register on its USB network adapter.
    static const QString DefaultAddress;

    explicit ClassicFrSimulator(SimulatorFiles files);

    void set(const QString& property, const QVariant& value) override;
    QVariant get(const QString& property) override { return m_properties.value(property); }
    int call(const QString& command) override;

private:
    int perform(const QString& command);
    int fail(int code, const QString& text);
    qint64 integer(const QString& property) const { return m_properties.value(property).toLongLong(); }
    void output(const QString& property, const QVariant& value) { m_properties.insert(property, value); }

    int ecrStatus();
    int fnStatus();
    int readTable();
    int writeTable();
    int operation();
    int closeCheck();
    int cashMove(bool income);
    int zReport();
    int correction();
    int checkMarkingCode();
    int printing();
    int cancelDocument();

    bool shiftOpen() const { return m_state.value(QLatin1String("shift_open")).toBool(); }
    bool documentOpen() const { return m_state.value(QLatin1String("document")).isObject(); }
    QJsonObject document() const { return m_state.value(QLatin1String("document")).toObject(); }
    qint64 stateKopecks(const QString& key) const;
    void addKopecks(const QString& key, qint64 amount);
    void nextFiscalDocument();
    static QString tableKey(qint64 table, qint64 row, qint64 field);
    // The text table's lines in `rows` (field 1), the empty ones left out.
    QStringList storedLines(const QList<int>& rows) const;
    // A receipt goes on paper unless the electronic-only switch (table 17 row 1 field 7) is 1.
    bool receiptOnPaper() const;

    SimulatorFiles m_files;
    QJsonObject m_state;
    bool m_loaded = false;
    bool m_connected = false;
    // What the register prints by itself after the running command's own output.
    QStringList m_printedAfter;
    bool m_lastValueIsText = false;
    QVariantMap m_properties;
    QVariantMap m_input;
};
