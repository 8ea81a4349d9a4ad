// A stand-in for the vendor's ATOL driver library 10 with its C calling
// convention (one handle, numbered parameters, wide strings), answering through
// our simulator. Tests load it as the "real" library, so the run-time binding is
// exercised end to end: symbols, strings, byte arrays, dates and error texts.
// The simulator's files go to the folder named by FAKE_FPTR10_DIR.

#include "Fptr10Simulator.h"

#include <QDateTime>

#include <cstring>
#include <cwchar>

// Marks each entry point with C linkage and default visibility, so the names stay unmangled and
// exported from the shared object, which is how the binding resolves them at run time.
#define FPTR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The handle every entry point receives is the pointer libfptr_create stored, so a static cast
// recovers the simulator behind it.
Fptr10Simulator* simulator(void* handle)
{
    return static_cast<Fptr10Simulator*>(handle);
}

// Follows the size-query convention of the library's string getters: the return is the length in
// wide characters including the terminating zero, and the text is copied only when the buffer
// holds all of it, so a caller may pass null or too small a buffer, read the size, and call again.
// For "abc" needed is 4; a size of 3 copies nothing and still returns 4.
int copyWide(const QString& text, wchar_t* buffer, int size)
{
    const std::wstring wide = text.toStdWString();
    const int needed = int(wide.size()) + 1;
    if (buffer && size >= needed)
        std::wmemcpy(buffer, wide.c_str(), size_t(needed));
    return needed;
}

} // namespace

FPTR_EXPORT int libfptr_create(void** handle)
{
    // The simulator keeps its state, faults and journal under the folder taken from
    // FAKE_FPTR10_DIR, so tests and this library meet in the same files. The handle is stored
    // before create() runs, so the caller holds something to destroy even when create reports a
    // failure.
    auto* library = new Fptr10Simulator(
        SimulatorFiles(QStringLiteral("fptr10"), QString::fromLocal8Bit(qgetenv("FAKE_FPTR10_DIR"))));
    *handle = library;
    return library->create();
}

FPTR_EXPORT void libfptr_destroy(void** handle)
{
    // destroy() must run before delete because it still needs the object; afterwards the caller's
    // handle is zeroed, so it no longer points at freed memory.
    simulator(*handle)->destroy();
    delete simulator(*handle);
    *handle = nullptr;
}

FPTR_EXPORT int libfptr_set_settings(void* handle, const wchar_t* settings)
{
    return simulator(handle)->setSettings(QString::fromWCharArray(settings));
}

FPTR_EXPORT int libfptr_show_properties(void* handle, int parentType, void* parent)
{
    // The parent's type is ignored, and its pointer reaches the simulator only as an integer
    // value; it is never dereferenced here.
    Q_UNUSED(parentType)
    return simulator(handle)->showProperties(reinterpret_cast<quintptr>(parent));
}

FPTR_EXPORT int libfptr_get_settings(void* handle, wchar_t* buffer, int size)
{
    return copyWide(simulator(handle)->settings(), buffer, size);
}

FPTR_EXPORT int libfptr_is_opened(void* handle)
{
    return simulator(handle)->isOpened() ? 1 : 0;
}

FPTR_EXPORT int libfptr_error_code(void* handle)
{
    return simulator(handle)->errorCode();
}

FPTR_EXPORT int libfptr_error_description(void* handle, wchar_t* buffer, int size)
{
    return copyWide(simulator(handle)->errorDescription(), buffer, size);
}

FPTR_EXPORT const char* libfptr_get_version_string()
{
    return "10.10.0.0 (stand-in)";
}

FPTR_EXPORT void libfptr_set_param_int(void* handle, int param, uint value)
{
    simulator(handle)->setParam(param, value);
}

FPTR_EXPORT void libfptr_set_param_str(void* handle, int param, const wchar_t* value)
{
    simulator(handle)->setParam(param, QString::fromWCharArray(value));
}

FPTR_EXPORT void libfptr_set_param_double(void* handle, int param, double value)
{
    simulator(handle)->setParam(param, value);
}

FPTR_EXPORT void libfptr_set_param_bool(void* handle, int param, int value)
{
    simulator(handle)->setParam(param, value != 0);
}

FPTR_EXPORT void libfptr_set_param_bytearray(void* handle, int param, const uchar* value, int size)
{
    // The bytes are copied by the caller's count and may contain zeros; a QByteArray built from
    // the pointer alone would stop at the first zero.
    simulator(handle)->setParam(param, QByteArray(reinterpret_cast<const char*>(value), size));
}

FPTR_EXPORT void libfptr_set_param_datetime(void* handle, int param, int year, int month, int day, int hour, int minute,
                                            int second)
{
    // The six parts are rebuilt into one local date and time; out-of-range parts give an invalid
    // QDate or QTime, which the simulator receives as it is.
    simulator(handle)->setParam(param, QDateTime(QDate(year, month, day), QTime(hour, minute, second)));
}

FPTR_EXPORT uint libfptr_get_param_int(void* handle, int param)
{
    return simulator(handle)->paramInt(param);
}

FPTR_EXPORT int libfptr_get_param_str(void* handle, int param, wchar_t* buffer, int size)
{
    return copyWide(simulator(handle)->paramString(param), buffer, size);
}

FPTR_EXPORT double libfptr_get_param_double(void* handle, int param)
{
    return simulator(handle)->paramDouble(param);
}

FPTR_EXPORT int libfptr_get_param_bool(void* handle, int param)
{
    return simulator(handle)->paramBool(param) ? 1 : 0;
}

FPTR_EXPORT int libfptr_get_param_bytearray(void* handle, int param, uchar* buffer, int size)
{
    // Same size-query convention as copyWide but without a terminator: the return is always the
    // byte count, and the bytes are copied only when size covers all of them.
    const QByteArray bytes = simulator(handle)->paramByteArray(param);
    if (buffer && size >= bytes.size())
        std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return bytes.size();
}

FPTR_EXPORT void libfptr_get_param_datetime(void* handle, int param, int* year, int* month, int* day, int* hour,
                                            int* minute, int* second)
{
    // The stored date and time are split back into the six out-parameters; every pointer is
    // written, so none of them may be null.
    const QDateTime at = simulator(handle)->paramDateTime(param);
    *year = at.date().year();
    *month = at.date().month();
    *day = at.date().day();
    *hour = at.time().hour();
    *minute = at.time().minute();
    *second = at.time().second();
}

// Each expansion defines one exported function that takes only the handle and forwards a fixed
// Fptr10::Call value, so every parameterless library action goes through the simulator's single
// call() dispatch and returns its result code.
#define HANDLE_CALL(name, which)                                                                                       \
    FPTR_EXPORT int name(void* handle)                                                                                 \
    {                                                                                                                  \
        return simulator(handle)->call(Fptr10::Call::which);                                                           \
    }

// Exported name and Call value are paired by hand in this list; a name left out of it is simply
// not exported.
HANDLE_CALL(libfptr_open, Open)
HANDLE_CALL(libfptr_query_data, QueryData)
HANDLE_CALL(libfptr_fn_query_data, FnQueryData)
HANDLE_CALL(libfptr_operator_login, OperatorLogin)
HANDLE_CALL(libfptr_open_shift, OpenShift)
HANDLE_CALL(libfptr_check_document_closed, CheckDocumentClosed)
HANDLE_CALL(libfptr_print_text, PrintText)
HANDLE_CALL(libfptr_print_barcode, PrintBarcode)
HANDLE_CALL(libfptr_cash_income, CashIncome)
HANDLE_CALL(libfptr_cash_outcome, CashOutcome)
HANDLE_CALL(libfptr_report, Report)
HANDLE_CALL(libfptr_open_receipt, OpenReceipt)
HANDLE_CALL(libfptr_registration, Registration)
HANDLE_CALL(libfptr_payment, Payment)
HANDLE_CALL(libfptr_receipt_tax, ReceiptTax)
HANDLE_CALL(libfptr_receipt_total, ReceiptTotal)
HANDLE_CALL(libfptr_close_receipt, CloseReceipt)
HANDLE_CALL(libfptr_cancel_receipt, CancelReceipt)
HANDLE_CALL(libfptr_begin_nonfiscal_document, BeginNonfiscalDocument)
HANDLE_CALL(libfptr_end_nonfiscal_document, EndNonfiscalDocument)
HANDLE_CALL(libfptr_write_device_setting, WriteDeviceSetting)
HANDLE_CALL(libfptr_read_device_setting, ReadDeviceSetting)
HANDLE_CALL(libfptr_util_form_tlv, UtilFormTlv)
HANDLE_CALL(libfptr_clear_marking_code_validation_result, ClearMarkingCodeValidationResult)
HANDLE_CALL(libfptr_cancel_marking_code_validation, CancelMarkingCodeValidation)
HANDLE_CALL(libfptr_begin_marking_code_validation, BeginMarkingCodeValidation)
HANDLE_CALL(libfptr_get_marking_code_validation_status, GetMarkingCodeValidationStatus)
HANDLE_CALL(libfptr_accept_marking_code, AcceptMarkingCode)
HANDLE_CALL(libfptr_decline_marking_code, DeclineMarkingCode)
HANDLE_CALL(libfptr_check_marking_code_validations_ready, CheckMarkingCodeValidationsReady)
HANDLE_CALL(libfptr_ping_marking_server, PingMarkingServer)
HANDLE_CALL(libfptr_get_marking_server_status, GetMarkingServerStatus)
