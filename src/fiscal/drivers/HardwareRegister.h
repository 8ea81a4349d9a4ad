#pragma once

#include "AbstractCRM.h"

#include <optional>

// What the hardware register drivers share beyond the receipt rules of
// RegisterCommon: the order of a sale or refund and the one rule for a step that
// fails. A receipt is opened, its header printed, each item added, the buyer's
// details passed, its totals (payments and closing lines, in the vendor's order)
// given and the receipt closed; each step is a small function of the vendor's
// driver. A failed step ends the receipt: the open document is cancelled and the
// result carries the step's code and text. Whatever the outcome, endReceipt()
// runs last (a driver sets back what it switched for one receipt).
//
// Usage (a driver):
//     class PiritCRM final : public HardwareRegister { ...
//         Step openReceipt(const ReceiptDocument& document, bool refund) override; ... };
//     CrmResult PiritCRM::sale(ReceiptDocument document) { return printReceipt(document, false); }
class HardwareRegister : public AbstractCRM
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HardwareRegister)

public:
    using AbstractCRM::AbstractCRM;

protected:
    // A step that failed: the result's error and description, and its message when
    // not empty (otherwise "Печать чека продажи" / "возврата" stays). `cancel` false:
    // nothing was opened that needs cancelling.
    struct Failure
    {
        int error = CrmResult::GeneralFailure;
        QString description;
        QString message;
        bool cancel = true;
    };
    // None: the step succeeded.
    using Step = std::optional<Failure>;

    // Sale (refund false) or refund, step by step.
    CrmResult printReceipt(const ReceiptDocument& document, bool refund);

    virtual Step openReceipt(const ReceiptDocument& document, bool refund) = 0;
    virtual Step printHeader(const ReceiptDocument& document) = 0;
    virtual Step addItem(const ReceiptItem& item, bool refund) = 0;
    // The buyer's contact and what goes with it (paper or not, the cashier's INN).
    virtual Step addBuyer(const ReceiptDocument& document) = 0;
    // Payments and the closing message lines, in the order the register takes them.
    virtual Step addTotals(const ReceiptDocument& document) = 0;
    virtual Step closeReceipt(const ReceiptDocument& document) = 0;
    virtual void cancelReceipt() = 0;
    // After the receipt, printed or failed.
    virtual void endReceipt() {}
};
