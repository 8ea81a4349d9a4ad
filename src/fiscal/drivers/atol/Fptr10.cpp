/*
 * Chooses and builds the implementation of the library interface, and names every handle-only
 * call. createLibrary hands PlatformComponent two factories: one for the simulator and one for the
 * real library at a chosen path. callName gives each Call the exact exported symbol that
 * Fptr10Library resolves. allCalls lists the Calls in declaration order, and Fptr10Library's
 * constructor walks that list to fill its function table.
 */
#include "Fptr10.h"

#include "Fptr10Library.h"
#include "Fptr10Simulator.h"
#include "PlatformComponent.h"

namespace Fptr10 {

std::unique_ptr<Fptr10Api> createLibrary(QString* problem)
{
    // The first factory builds the simulator from its files. The second loads the real library
    // and, when it is unusable, passes its error text back through `error`.
    auto opened = PlatformComponent::open<Fptr10Api>(
        PlatformSettings::Fptr10,
        [] { return std::make_unique<Fptr10Simulator>(SimulatorFiles(PlatformSettings::Fptr10)); },
        [](const QString& choice, QString* error) -> std::unique_ptr<Fptr10Api> {
            auto library = std::make_unique<Fptr10Library>(choice);
            // A library that is not ready is dropped here, so the caller gets a reason in place of
            // a library that cannot make its calls.
            if (library->isReady())
                return library;
            *error = library->errorText();
            return nullptr;
        });
    // `problem` is written only on failure, but then it is dereferenced, so it must be non-null
    // whenever opening can fail.
    if (!opened.component)
        *problem = opened.error;
    return std::move(opened.component);
}

const char* callName(Call call)
{
    // Each string must match the library's exported name exactly: Fptr10Library resolves by it,
    // and a misspelt name leaves that call unresolved, so call() returns -1 for it.
    switch (call) {
    case Call::Open:
        return "libfptr_open";
    case Call::QueryData:
        return "libfptr_query_data";
    case Call::FnQueryData:
        return "libfptr_fn_query_data";
    case Call::OperatorLogin:
        return "libfptr_operator_login";
    case Call::OpenShift:
        return "libfptr_open_shift";
    case Call::CheckDocumentClosed:
        return "libfptr_check_document_closed";
    case Call::PrintText:
        return "libfptr_print_text";
    case Call::PrintBarcode:
        return "libfptr_print_barcode";
    case Call::CashIncome:
        return "libfptr_cash_income";
    case Call::CashOutcome:
        return "libfptr_cash_outcome";
    case Call::Report:
        return "libfptr_report";
    case Call::OpenReceipt:
        return "libfptr_open_receipt";
    case Call::Registration:
        return "libfptr_registration";
    case Call::Payment:
        return "libfptr_payment";
    case Call::ReceiptTax:
        return "libfptr_receipt_tax";
    case Call::ReceiptTotal:
        return "libfptr_receipt_total";
    case Call::CloseReceipt:
        return "libfptr_close_receipt";
    case Call::CancelReceipt:
        return "libfptr_cancel_receipt";
    case Call::BeginNonfiscalDocument:
        return "libfptr_begin_nonfiscal_document";
    case Call::EndNonfiscalDocument:
        return "libfptr_end_nonfiscal_document";
    case Call::WriteDeviceSetting:
        return "libfptr_write_device_setting";
    case Call::ReadDeviceSetting:
        return "libfptr_read_device_setting";
    case Call::UtilFormTlv:
        return "libfptr_util_form_tlv";
    case Call::ClearMarkingCodeValidationResult:
        return "libfptr_clear_marking_code_validation_result";
    case Call::CancelMarkingCodeValidation:
        return "libfptr_cancel_marking_code_validation";
    case Call::BeginMarkingCodeValidation:
        return "libfptr_begin_marking_code_validation";
    case Call::GetMarkingCodeValidationStatus:
        return "libfptr_get_marking_code_validation_status";
    case Call::AcceptMarkingCode:
        return "libfptr_accept_marking_code";
    case Call::DeclineMarkingCode:
        return "libfptr_decline_marking_code";
    case Call::CheckMarkingCodeValidationsReady:
        return "libfptr_check_marking_code_validations_ready";
    case Call::PingMarkingServer:
        return "libfptr_ping_marking_server";
    case Call::GetMarkingServerStatus:
        return "libfptr_get_marking_server_status";
    }
    // Reached only for an integer cast to Call that matches no enumerator.
    return "";
}

QList<Call> allCalls()
{
    QList<Call> calls;
    // Relies on the enumerators being contiguous from Open (0) to GetMarkingServerStatus (31),
    // which gives 32 calls. A Call added after GetMarkingServerStatus is skipped unless this bound
    // changes.
    for (int call = int(Call::Open); call <= int(Call::GetMarkingServerStatus); ++call)
        calls << Call(call);
    return calls;
}

} // namespace Fptr10
