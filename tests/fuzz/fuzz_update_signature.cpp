// A detached installer signature as the file host delivers it, with the
// installer it claims to sign: the first byte gives the signature's length.
#include "FuzzSupport.h"
#include "UpdateSignature.h"

namespace {
// A public Ed25519 key whose private half is not kept anywhere: nothing may verify.
const QString PublicKey = QStringLiteral("MCowBQYDK2VwAyEAlt/ZyIBNXHt1JyT/6rjNf2U7oRScocB7KNgZgRUCzb0=");
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    if (input.isEmpty())
        return 0;
    const int signatureSize = qMin(int(quint8(input.at(0))), input.size() - 1);
    const QByteArray signature = input.mid(1, signatureSize);
    const QByteArray installer = input.mid(1 + signatureSize);
    QString why;
    if (UpdateSignature::verify(installer, signature, PublicKey, &why))
        __builtin_trap();
    // A key from the settings is outside text as well.
    UpdateSignature::verify(installer, signature, QString::fromLatin1(installer), &why);
    return 0;
}
