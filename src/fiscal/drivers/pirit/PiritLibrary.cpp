/*
 * Binds the vendor library by name. The constructor resolves each symbol in the signature table
 * and pairs it with an invoker built from that entry's argument types; call() looks up the pair
 * and runs it. An invoker converts the QVariant arguments to C types (int, long long, double or
 * NUL-terminated bytes) and casts the raw symbol to the matching function pointer. Plain invokers
 * return only the result code. Request invokers also pass a fixed answer buffer and its in/out
 * length, then copy back the bytes written.
 */
#include "PiritLibrary.h"

#include <QStringList>

#include <list>
#include <utility>

namespace {

// PiritLib.dll on Windows, libPiritLib.so elsewhere: QLibrary adds the platform's affixes.
const QString DefaultName = QStringLiteral("PiritLib");

// One argument of a call, converted to the type the function takes. Texts are
// NUL-terminated bytes (already CP866 when the driver sent a text) kept alive in
// `kept` until the call returns.
template <typename T> struct Argument;

template <> struct Argument<int>
{
    // A missing or non-numeric argument converts to 0.
    static int from(const QVariant& value, std::list<QByteArray>&) { return value.toInt(); }
};

template <> struct Argument<long long>
{
    static long long from(const QVariant& value, std::list<QByteArray>&) { return value.toLongLong(); }
};

template <> struct Argument<double>
{
    static double from(const QVariant& value, std::list<QByteArray>&) { return value.toDouble(); }
};

template <> struct Argument<const char*>
{
    // A QByteArray is passed unchanged, so text that PiritPrinter already encoded stays CP866; any
    // other value goes through QString and Latin-1. std::list never moves earlier elements on
    // push_back, so pointers handed out for previous arguments of the same call stay valid.
    static const char* from(const QVariant& value, std::list<QByteArray>& kept)
    {
        kept.push_back(int(value.type()) == QMetaType::QByteArray ? value.toByteArray() : value.toString().toLatin1());
        return kept.back().constData();
    }
};

// Casts the symbol to int(Args...) and converts argument i with the Argument of the i-th type.
// Indexes past the end of `arguments` read an invalid QVariant, which gives 0 or an empty text;
// surplus arguments are ignored. `kept` is destroyed only when this function returns, after the C
// call.
template <typename... Args, size_t... Index>
int invokeWith(QFunctionPointer function, const QVariantList& arguments, std::index_sequence<Index...>)
{
    std::list<QByteArray> kept;
    return reinterpret_cast<int (*)(Args...)>(function)(Argument<Args>::from(arguments.value(int(Index)), kept)...);
}

// A function that answers only its result code.
template <typename... Args> PiritLibrary::Invoker plain()
{
    // The answer pointer is ignored, so a caller that asks a plain function for bytes gets its
    // QByteArray left untouched.
    return [](QFunctionPointer function, const QVariantList& arguments, QByteArray*) {
        return invokeWith<Args...>(function, arguments, std::index_sequence_for<Args...>{});
    };
}

template <typename... Args, size_t... Index>
int requestWith(QFunctionPointer function, const QVariantList& arguments, QByteArray* answer,
                std::index_sequence<Index...>)
{
    std::list<QByteArray> kept;
    // The buffer is zero-filled, and its capacity goes in through `length`, which the library
    // overwrites with the count of bytes it wrote.
    QByteArray buffer(PiritLibrary::AnswerCapacity, '\0');
    int length = buffer.size();
    const int code = reinterpret_cast<int (*)(Args..., unsigned char*, int*)>(function)(
        Argument<Args>::from(arguments.value(int(Index)), kept)..., reinterpret_cast<unsigned char*>(buffer.data()),
        &length);
    // The copy is clamped to 0..AnswerCapacity: a reported length of 37 yields 37 bytes, a
    // negative one yields nothing, and 5000 yields the whole 4096-byte buffer. The code is
    // returned even when `answer` is null.
    if (answer)
        *answer = buffer.left(qBound(0, length, buffer.size()));
    return code;
}

// An information request: its arguments, then the answer's buffer and, in and out, its length (MData bytes).
template <typename... Args> PiritLibrary::Invoker request()
{
    return [](QFunctionPointer function, const QVariantList& arguments, QByteArray* answer) {
        return requestWith<Args...>(function, arguments, answer, std::index_sequence_for<Args...>{});
    };
}

using Text = const char*;
using Money = long long;

// The argument list of every function the driver calls, as inferred by this project:
// TO BE CHECKED against the vendor's header (src/core/platform/VendorCalls.md lists
// them with their meaning). Sums are kopecks, quantities units, texts CP866.
const QList<QPair<QString, PiritLibrary::Invoker>>& signatures()
{
    // Built once, on first use. Its order is the order of resolution and of functionNames().
    static const QList<QPair<QString, PiritLibrary::Invoker>> table = {
        {QStringLiteral("openPort"), plain<Text, int>()},
        {QStringLiteral("closePort"), plain<>()},
        {QStringLiteral("commandStart"), plain<>()},
        {QStringLiteral("libGetKKTInfo"), request<int>()},
        {QStringLiteral("libGetInfoFromECT"), request<int>()},
        {QStringLiteral("libGetReceiptData"), request<int>()},
        {QStringLiteral("libGetExErrorInfo"), request<>()},
        {QStringLiteral("libReadSettingsTable"), request<int, int>()},
        {QStringLiteral("libWriteSettingsTable"), plain<int, int, Text>()},
        {QStringLiteral("libMarkCodeValidation"), request<Text, double, int, int>()},
        {QStringLiteral("libCleanBuyerAddress"), plain<>()},
        {QStringLiteral("libOpenShift"), plain<Text>()},
        {QStringLiteral("libPrintXReport"), plain<Text>()},
        {QStringLiteral("libPrintZReport"), plain<Text>()},
        {QStringLiteral("libOpenDocument"), plain<int, int, Text, int>()},
        {QStringLiteral("libOpenDocumentEx"), plain<int, int, Text, int, int>()},
        {QStringLiteral("libDoCheckCorrectionEx"),
         plain<int, int, Money, Money, Money, Money, Money, Money, Money, Money, Text, Text, Text>()},
        {QStringLiteral("libCancelDocument"), plain<>()},
        {QStringLiteral("libPrintString"), plain<Text, int>()},
        {QStringLiteral("libPrintBarCode"), plain<int, int, int, int, Text>()},
        {QStringLiteral("libAddPositionLarge"), plain<Text, double, Money, int, int, int, int, Text>()},
        {QStringLiteral("libAddPayment"), plain<int, Money, Text>()},
        {QStringLiteral("libCashInOut"), plain<Money>()},
        {QStringLiteral("libCloseDocument"), plain<int>()},
        {QStringLiteral("libAddDiscount"), plain<int, Text, Money>()},
        {QStringLiteral("libAddMarkCode"), plain<Text, int, int, int>()},
        {QStringLiteral("libConfirmMarkCode"), plain<>()},
        {QStringLiteral("libSetExtraRequisite"), plain<int, Text>()},
        {QStringLiteral("libSetBuyerAddress"), plain<Text>()},
        {QStringLiteral("libPrintRequsitOFD"), plain<int, Text>()},
        {QStringLiteral("libSubTotal"), plain<>()},
    };
    return table;
}

} // namespace

PiritLibrary::PiritLibrary(const QString& path) : m_library(path, DefaultName)
{
    // Every listed name is inserted even when it does not resolve; the null pointer is kept so
    // that call() can refuse it.
    for (const auto& signature : signatures()) {
        const QByteArray symbol = signature.first.toLatin1();
        m_functions.insert(signature.first,
                           {m_library.resolve<QFunctionPointer>(symbol.constData()), signature.second});
    }
    m_statusFlags = m_library.resolve<decltype(m_statusFlags)>("getStatusFlags");
}

PiritLibrary::~PiritLibrary() = default;

QStringList PiritLibrary::functionNames()
{
    QStringList names;
    for (const auto& signature : signatures())
        names << signature.first;
    // getStatusFlags comes last, after the table's names, matching the constructor's order.
    names << QStringLiteral("getStatusFlags");
    return names;
}

int PiritLibrary::call(const QString& function, const QVariantList& arguments, QByteArray* answer)
{
    const auto found = m_functions.constFind(function);
    // Not ready, not in the table, or not resolved: all three answer UnknownFunction without
    // calling into the library.
    if (!isReady() || found == m_functions.constEnd() || !found->first)
        return UnknownFunction;
    return found->second(found->first, arguments, answer);
}

int PiritLibrary::statusFlags(int* fatal, int* current, int* document)
{
    // Without a loaded library, the status words are left untouched.
    if (!isReady())
        return UnknownFunction;
    return m_statusFlags(fatal, current, document);
}
