// The backend's answer to a Shtrih-M file upload: the first byte picks the
// status (500 for most inputs, where the stop message is read), the rest is the body.
#include "FuzzSupport.h"
#include "Shtrihm.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int status = data[0] < 0xf0 ? 500 : 200 + data[0];
    const QString message = Shtrihm::stopMessage(status, FuzzSupport::bytes(data + 1, size - 1));
    if (status != 500 && !message.isNull())
        __builtin_trap();
    return 0;
}
