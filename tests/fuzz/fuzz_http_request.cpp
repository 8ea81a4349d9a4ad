// The local server's reading of a request: the header scan over the bytes as
// they arrive (whole, and split where the first byte says), then the request
// built from them.
#include "FuzzSupport.h"
#include "HttpHeaderScanner.h"
#include "HttpRequest.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);

    HttpHeaderScanner whole;
    whole.scan(input);
    HttpHeaderScanner split;
    const int cut = input.isEmpty() ? 0 : static_cast<unsigned char>(input.at(0)) % (input.size() + 1);
    split.scan(input.left(cut));
    split.scan(input);
    if (whole.isComplete() != split.isComplete() || whole.headerSize() != split.headerSize() ||
        whole.contentLength() != split.contentLength() || whole.isMethodToken() != split.isMethodToken())
        __builtin_trap();

    HttpRequest request(input, nullptr, 8051);
    (void)request.url().toString();
    (void)request.path();
    (void)request.query();
    (void)request.headers();
    (void)request.cookies();
    (void)request.header(QStringLiteral("host"));
    if (whole.isComplete() && request.body().size() > input.size())
        __builtin_trap();
    return 0;
}
