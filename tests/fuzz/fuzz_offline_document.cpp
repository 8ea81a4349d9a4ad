// The offline back office's reading of the documents a cash desk makes while
// the backend is away: the request body of a sale, a return or a cash expense
// (chosen by FUZZ_DOCUMENT at build time) through its handler and the local
// store, as the server would run it.
#include "EditnullCreateHandler.h"
#include "FuzzSupport.h"
#include "OfflineTestSupport.h"
#include "OutcomeHandler.h"
#include "ReturnineditnullHandler.h"

namespace {

// Never destroyed: libFuzzer ends the process with exit(), after which the
// application's singletons the store refers to may already be gone.
OfflineTest::HandlerFixture* g_fixture = nullptr;
AbstractHttpHandler* g_handler = nullptr;
QString g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    g_fixture = new OfflineTest::HandlerFixture;
    g_fixture->open();
#if FUZZ_DOCUMENT == 1
    g_handler = g_fixture->make<OutcomeHandler>(g_fixture->queue(), g_fixture->databases());
    g_path = QStringLiteral("/id77/store/outcomeeditnull.php");
#elif FUZZ_DOCUMENT == 2
    g_handler = g_fixture->make<ReturnineditnullHandler>(g_fixture->queue(), g_fixture->databases());
    g_path = QStringLiteral("/id77/store/returnineditnull.php");
#else
    g_handler = g_fixture->make<EditnullCreateHandler>(g_fixture->queue(), g_fixture->databases().dbQueue);
    g_path = QStringLiteral("/id77/fin/editnull.php");
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const OfflineTest::Exchange reply = OfflineTest::post(g_handler, g_path, FuzzSupport::bytes(data, size));
    if (!reply.accepted || reply.status == 0)
        __builtin_trap();
    return 0;
}
