// The UTM's XML answer to a cheque, as it comes over the network.
#include "FuzzSupport.h"
#include "UtmAnswer.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const UtmAnswer answer = UtmAnswer::read(FuzzSupport::bytes(data, size));
    // Whatever it found was in the input.
    if (answer.url.size() > static_cast<int>(size) || answer.sign.size() > static_cast<int>(size))
        __builtin_trap();
    return 0;
}
