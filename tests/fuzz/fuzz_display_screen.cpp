// The customer display simulator's screen fed with any bytes a serial line may
// bring: it never crashes, always shows two lines of at most twenty characters,
// and shows the same whether the bytes come at once or in two pieces.
#include "Cd7xScreen.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    Cd7xScreen whole;
    whole.feed(bytes);
    const QStringList lines = whole.lines();
    if (lines.size() != Cd7xScreen::Rows)
        __builtin_trap();
    for (const QString& line : lines) {
        if (line.size() > Cd7xScreen::Columns)
            __builtin_trap();
    }
    Cd7xScreen pieces;
    const int cut = bytes.isEmpty() ? 0 : int(quint8(bytes.at(0))) % (bytes.size() + 1);
    pieces.feed(bytes.left(cut));
    pieces.feed(bytes.mid(cut));
    if (pieces.lines() != lines || pieces.russianCharacterSet() != whole.russianCharacterSet())
        __builtin_trap();
    return 0;
}
