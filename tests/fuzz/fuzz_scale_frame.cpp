// An answer frame of the CAS scale, read as the serial line delivers it.
#include "CASScale.h"
#include "FuzzSupport.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ScaleValue value = CASScale::parseFrame(QString::fromLatin1(FuzzSupport::bytes(data, size)));
    // A frame that reads gives finite numbers.
    if (value.error == ScaleValue::Ok &&
        (!std::isfinite(value.weight) || !std::isfinite(value.price) || !std::isfinite(value.cost)))
        __builtin_trap();
    return 0;
}
