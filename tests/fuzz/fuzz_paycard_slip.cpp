// What a card terminal leaves behind, read back: the Ingenico cheque file (any
// bytes a library or a damaged disk may leave) into slip lines and the RRN
// scanned from them, and the transaction block the library filled in, read
// field by field. Neither may crash or read outside its input, the slip is
// always both copies with their separators, and an RRN found is digits only.
#include "FuzzSupport.h"
#include "IngenicoBlock.h"
#include "IngenicoCheque.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QStringList fileLines = IngenicoCheque::linesOf(input);
    const QStringList slip = IngenicoCheque::slipLines(fileLines);
    if (slip.size() != 2 * fileLines.size() + 5)
        __builtin_trap();
    const QString rrn = IngenicoCheque::transactionRrn(slip);
    for (const QChar c : rrn) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            __builtin_trap();
    }

    QByteArray block = input.left(ArcusApi::BlockSize);
    block.append(QByteArray(ArcusApi::BlockSize - block.size(), '\0'));
    for (const IngenicoBlock::Field field :
         {IngenicoBlock::Pan, IngenicoBlock::Amount, IngenicoBlock::Currency, IngenicoBlock::Terminal,
          IngenicoBlock::Rrn, IngenicoBlock::AuthCode, IngenicoBlock::ResponseCode, IngenicoBlock::TextMessage}) {
        const QString text = IngenicoBlock::text(block, field);
        // Written back, a field never spills into the next one.
        QByteArray copy = block;
        IngenicoBlock::setText(copy, field, text);
        if (copy.size() != ArcusApi::BlockSize || copy.left(field.offset) != block.left(field.offset) ||
            copy.mid(field.offset + field.width) != block.mid(field.offset + field.width))
            __builtin_trap();
    }
    (void)IngenicoBlock::operation(block);
    return 0;
}
