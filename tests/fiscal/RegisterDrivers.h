#pragma once

#include "AbstractCRM.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// The register drivers the register contract runs against, each with a view of
// what its register received. A driver joins the contract with one entry in
// registerDrivers(): its factory and the few answers in which drivers differ.
namespace RegisterDrivers {

// How the register is set up before the driver opens it.
struct Setup
{
    // The fiscal data format the register works in: "1.0.5", "1.1" or "1.2".
    QString format = QStringLiteral("1.2");
};

// One receipt position as the register received it.
struct SentItem
{
    QVariant taxCode;
    double quantity = 0;
    double price = 0;
    // Requisites attached to the position: tag → value (bytes as hex text).
    QMap<int, QString> tags;
};

// An opened driver and what its register saw since the last mark().
class Register
{
public:
    virtual ~Register() = default;
    virtual AbstractCRM* crm() = 0;

    // False for a register that keeps no record of its calls (the emulator): the
    // checks of what was sent are then skipped.
    virtual bool keepsRecord() const = 0;
    virtual void mark() = 0;
    virtual int callsSinceMark() const = 0;
    // Positions of the last receipt since the mark.
    virtual QList<SentItem> sentItems() const = 0;
    // The tax system value sent with the last receipt; null when none was sent.
    virtual QVariant sentTaxSystem() const = 0;
    // The amount of the last cash-in, in roubles as the register got it.
    virtual std::optional<double> sentCashIn() const = 0;
    // Receipts opened and neither closed nor cancelled.
    virtual bool documentLeftOpen() const = 0;
    // The key of the register's simulator files (faults, journal); empty for the emulator.
    virtual QString simulatorKey() const = 0;
    // The names of the calls the register received since the mark, in order.
    virtual QStringList callNamesSinceMark() const = 0;
    // What reached the register since the mark, in order: each call as callMark(name), and
    // each line the register printed by itself (its stored header and trailer) as its text.
    virtual QStringList tapeSinceMark() const = 0;
};

// How tapeSinceMark() shows a call among the printed lines.
QString callMark(const QString& call);

// What the contract expects where drivers differ.
struct Expectations
{
    QString driverName;
    int lineLength = 0;
    int headerLines = 0;
    int trailerLines = 0;
    bool is54Fz = false;
    // Error of a payments list holding an unknown type, and of an unknown single type.
    int unknownPaymentInListError = 0;
    int unknownPaymentTypeError = 0;
    // Error of a correction of type 2 (0: the driver does not refuse it).
    int unknownCorrectionError = 0;
    bool zReportClosesShift = true;
    // The receipt's register document number and fiscal sign come back with a sale.
    bool reportsDocumentNumbers = true;
    // Rates besides the old and new general ones that share a tax code on this
    // register (the register keeps one slot for the general rate, whatever its percentage).
    QList<QPair<int, int>> sharedTaxCodes;

    // The register's calls the contract makes fail (through the simulator's faults file).
    struct Calls
    {
        // Writes one header or trailer line.
        QString settingWrite;
        // Prints one line of a non-fiscal document.
        QString nonFiscalLine;
        // The register's own marking check; empty when the driver checks without the register.
        QString markingCheck;
        // Cancels an open document.
        QString cancel;
        // Every step of a receipt whose failure fails the receipt, in order; the first opens it.
        QStringList receiptSteps;
    } calls;
};

struct Driver
{
    QString name;
    Expectations expect;
    // Opens the driver on a register in its initial state; null when it cannot open.
    std::function<std::unique_ptr<Register>(const Setup&)> open;
};

const QList<Driver>& registerDrivers();
const Driver* driver(const QString& name);

// The ATOL register's simulator files, emptied (for tests that drive them).
void clearAtolSimulator();
// The Shtrih-M and Pirit registers' simulator files, emptied.
void clearSimulator(const QString& key);
// Connection settings text the ATOL driver is given.
QString atolSettings();

} // namespace RegisterDrivers
