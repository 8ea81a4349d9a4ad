// The backend client's reading of a reply, fed in pieces as a socket would
// deliver them: the first byte of the input chooses the piece size and whether
// the reply answers a HEAD request.
#include "FuzzSupport.h"
#include "HttpReplyParser.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool head = data[0] & 0x80;
    const int piece = (data[0] & 0x7f) + 1;
    const QByteArray reply = FuzzSupport::bytes(data + 1, size - 1);

    HttpReplyParser parser(head);
    HttpReplyParser::Result result = HttpReplyParser::Incomplete;
    for (int at = 0; at < reply.size() && result == HttpReplyParser::Incomplete; at += piece)
        result = parser.feed(reply.mid(at, piece));
    if (result == HttpReplyParser::Incomplete)
        result = parser.finishAtClose();
    if (parser.isComplete()) {
        (void)parser.header("content-type");
        (void)parser.header("set-cookie");
        (void)parser.keepsConnection();
        if (parser.body().size() > reply.size())
            __builtin_trap();
    }
    return 0;
}
