// A stand-in for the vendor's Pirit library with the C argument lists our binding
// uses (src/core/platform/VendorCalls.md), answering through our simulator. Tests
// load it as the "real" library, so the run-time binding is exercised end to end:
// symbols, integers, sums, quantities, CP866 texts and MData answers. The
// simulator's files go to the folder named by FAKE_PIRITLIB_DIR; each openPort
// starts from what those files hold, as a register keeps its state across connections.

#include "PiritSimulator.h"

#include <cstring>
#include <memory>

// C linkage and default visibility keep these names unmangled and exported, so the binding can
// resolve each one by its plain name.
#define PIRIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One simulator serves the whole library, since these calls carry no handle. It is built on first
// use with files under FAKE_PIRITLIB_DIR; returning the owning pointer by reference lets openPort
// reset it, after which the next use builds a fresh one from the files.
std::unique_ptr<PiritSimulator>& simulator()
{
    static std::unique_ptr<PiritSimulator> instance;
    if (!instance)
        instance = std::make_unique<PiritSimulator>(
            SimulatorFiles(QStringLiteral("piritlib"), QString::fromLocal8Bit(qgetenv("FAKE_PIRITLIB_DIR"))));
    return instance;
}

// Calls that return only a code hand their own exported name and their arguments to the
// simulator's generic call(), which decides the answer.
int forward(const char* function, const QVariantList& arguments)
{
    return simulator()->call(QString::fromLatin1(function), arguments);
}

// For calls answering with MData the simulator fills a byte array, and the result is copied into
// the caller's buffer up to the capacity given in *length, which is then set to the count actually
// copied; a negative capacity counts as zero. With 10 bytes to answer and *length 4, four bytes
// are copied and *length stays 4; the code is returned whatever the truncation.
int answer(const char* function, const QVariantList& arguments, unsigned char* buffer, int* length)
{
    QByteArray bytes;
    const int code = simulator()->call(QString::fromLatin1(function), arguments, &bytes);
    const int copied = qMin(bytes.size(), qMax(0, *length));
    std::memcpy(buffer, bytes.constData(), size_t(copied));
    *length = copied;
    return code;
}

// A null C string becomes an empty byte array, so the argument list always holds a value at that
// place; the bytes are kept undecoded, leaving CP866 texts as they came.
QByteArray text(const char* value)
{
    return QByteArray(value ? value : "");
}

} // namespace

PIRIT_EXPORT int openPort(const char* portName, int baudRate)
{
    // Dropping the instance is what makes a new connection reload the simulator: forward() then
    // calls simulator(), which builds it again from the files before openPort itself is handled.
    simulator().reset();
    return forward("openPort", {text(portName), baudRate});
}

PIRIT_EXPORT int closePort()
{
    return forward("closePort", {});
}

PIRIT_EXPORT int commandStart()
{
    return forward("commandStart", {});
}

PIRIT_EXPORT int getStatusFlags(int* fatal, int* current, int* document)
{
    // Status flags skip the generic call path and go straight to the simulator, which fills the
    // three out-parameters.
    return simulator()->statusFlags(fatal, current, document);
}

PIRIT_EXPORT int libGetKKTInfo(int number, unsigned char* buffer, int* length)
{
    return answer("libGetKKTInfo", {number}, buffer, length);
}

PIRIT_EXPORT int libGetInfoFromECT(int number, unsigned char* buffer, int* length)
{
    return answer("libGetInfoFromECT", {number}, buffer, length);
}

PIRIT_EXPORT int libGetReceiptData(int number, unsigned char* buffer, int* length)
{
    return answer("libGetReceiptData", {number}, buffer, length);
}

PIRIT_EXPORT int libGetExErrorInfo(unsigned char* buffer, int* length)
{
    return answer("libGetExErrorInfo", {}, buffer, length);
}

PIRIT_EXPORT int libReadSettingsTable(int table, int index, unsigned char* buffer, int* length)
{
    // Settings reads answer into the caller's buffer through answer(), while the write below only
    // returns a code and passes its value as text.
    return answer("libReadSettingsTable", {table, index}, buffer, length);
}

PIRIT_EXPORT int libWriteSettingsTable(int table, int index, const char* value)
{
    return forward("libWriteSettingsTable", {table, index, text(value)});
}

PIRIT_EXPORT int libMarkCodeValidation(const char* code, double quantity, int unit, int status, unsigned char* buffer,
                                       int* length)
{
    // The one call that both sends arguments and expects MData back, so it goes through answer()
    // with the code, quantity, unit and status ahead of the buffer.
    return answer("libMarkCodeValidation", {text(code), quantity, unit, status}, buffer, length);
}

PIRIT_EXPORT int libCleanBuyerAddress()
{
    return forward("libCleanBuyerAddress", {});
}

PIRIT_EXPORT int libOpenShift(const char* cashier)
{
    return forward("libOpenShift", {text(cashier)});
}

PIRIT_EXPORT int libPrintXReport(const char* cashier)
{
    return forward("libPrintXReport", {text(cashier)});
}

PIRIT_EXPORT int libPrintZReport(const char* cashier)
{
    return forward("libPrintZReport", {text(cashier)});
}

PIRIT_EXPORT int libOpenDocument(int type, int department, const char* cashier, int number)
{
    return forward("libOpenDocument", {type, department, text(cashier), number});
}

PIRIT_EXPORT int libOpenDocumentEx(int type, int department, const char* cashier, int number, int taxSystem)
{
    return forward("libOpenDocumentEx", {type, department, text(cashier), number, taxSystem});
}

PIRIT_EXPORT int libDoCheckCorrectionEx(int type, int initiatedBy, long long cash, long long cashless, long long tax18,
                                        long long tax10, long long tax118, long long tax110, long long tax0,
                                        long long taxNone, const char* description, const char* reasonDoc,
                                        const char* reasonDocDate)
{
    // Sums arrive as long long and are handed on as qint64 values in the QVariant list; the ten
    // numbers and three texts keep the order of the C argument list.
    return forward("libDoCheckCorrectionEx",
                   {type, initiatedBy, qint64(cash), qint64(cashless), qint64(tax18), qint64(tax10), qint64(tax118),
                    qint64(tax110), qint64(tax0), qint64(taxNone), text(description), text(reasonDoc),
                    text(reasonDocDate)});
}

PIRIT_EXPORT int libCancelDocument()
{
    return forward("libCancelDocument", {});
}

PIRIT_EXPORT int libPrintString(const char* line, int attributes)
{
    return forward("libPrintString", {text(line), attributes});
}

PIRIT_EXPORT int libPrintBarCode(int position, int width, int height, int type, const char* data)
{
    return forward("libPrintBarCode", {position, width, height, type, text(data)});
}

PIRIT_EXPORT int libAddPositionLarge(const char* name, double quantity, long long price, int tax, int paymentTypeSign,
                                     int paymentItemSign, int unit, const char* tag1162)
{
    // Quantity stays a double while the price is an integer sum; tag1162 passes through text()
    // like every other string, so a null pointer becomes empty.
    return forward("libAddPositionLarge",
                   {text(name), quantity, qint64(price), tax, paymentTypeSign, paymentItemSign, unit, text(tag1162)});
}

PIRIT_EXPORT int libAddPayment(int type, long long sum, const char* info)
{
    return forward("libAddPayment", {type, qint64(sum), text(info)});
}

PIRIT_EXPORT int libCashInOut(long long sum)
{
    return forward("libCashInOut", {qint64(sum)});
}

PIRIT_EXPORT int libCloseDocument(int cut)
{
    return forward("libCloseDocument", {cut});
}

PIRIT_EXPORT int libAddDiscount(int type, const char* name, long long sum)
{
    return forward("libAddDiscount", {type, text(name), qint64(sum)});
}

PIRIT_EXPORT int libAddMarkCode(const char* code, int status, int unit, int mode)
{
    return forward("libAddMarkCode", {text(code), status, unit, mode});
}

PIRIT_EXPORT int libConfirmMarkCode()
{
    return forward("libConfirmMarkCode", {});
}

PIRIT_EXPORT int libSetExtraRequisite(int tag, const char* value)
{
    return forward("libSetExtraRequisite", {tag, text(value)});
}

PIRIT_EXPORT int libSetBuyerAddress(const char* address)
{
    return forward("libSetBuyerAddress", {text(address)});
}

PIRIT_EXPORT int libPrintRequsitOFD(int tag, const char* value)
{
    return forward("libPrintRequsitOFD", {tag, text(value)});
}

PIRIT_EXPORT int libSubTotal()
{
    return forward("libSubTotal", {});
}
