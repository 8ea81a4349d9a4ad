/*
 * Runs a sale or refund through the vendor's steps in a fixed order and stops at the first step
 * that returns a Failure. Both the failure path and the success path call endReceipt() exactly
 * once.
 */
#include "HardwareRegister.h"

#include "Log.h"
#include "RegisterCommon.h"

CrmResult HardwareRegister::printReceipt(const ReceiptDocument& document, bool refund)
{
    // The failed result starts from the in-progress one, so its message stays at the default
    // unless the step supplied its own. The open receipt is cancelled only when the failure asks
    // for it. The warning is logged and endReceipt() runs after the cancel.
    const auto failed = [this, refund](const Failure& failure) {
        CrmResult result = RegisterCommon::receiptInProgress(refund);
        result.error = failure.error;
        result.description = failure.description;
        if (!failure.message.isEmpty())
            result.message = failure.message;
        if (failure.cancel)
            cancelReceipt();
        tWarning() << result.toLogString();
        endReceipt();
        return result;
    };

    if (const Step step = openReceipt(document, refund))
        return failed(*step);
    if (const Step step = printHeader(document))
        return failed(*step);
    for (const ReceiptItem& item : document.items) {
        if (const Step step = addItem(item, refund))
            return failed(*step);
    }
    if (const Step step = addBuyer(document))
        return failed(*step);
    if (const Step step = addTotals(document))
        return failed(*step);
    if (const Step step = closeReceipt(document))
        return failed(*step);

    CrmResult result = RegisterCommon::receiptPrinted();
    result.docNumCcm = lastDocNum();
    result.docFpd = lastFpd();
    endReceipt();
    return result;
}
