// The reading of the marking services' answers (the local module's outCheck
// and TS PIoT's codes check): the first byte of the input chooses the service.
#include "FuzzSupport.h"
#include "MarkingReply.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body = FuzzSupport::bytes(data + 1, size - 1);
    const QString message = QStringLiteral("m");
    const MarkingReply::Parsed parsed =
        (data[0] & 1) ? MarkingReply::fromTsPiot(body, message) : MarkingReply::fromLocalModule(body, message);
    // An answer without a verdict must never read as "may be sold" by accident of its fields.
    if (!parsed.valid && parsed.result.error != 0)
        __builtin_trap();
    bool isNumber = false;
    parsed.result.docNumCcm.toLongLong(&isNumber);
    if (parsed.valid && !isNumber)
        __builtin_trap();
    return 0;
}
