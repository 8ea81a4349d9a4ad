// The stored-data cipher's decoder over damaged or hostile ciphertext (a page
// cache file or a settings value someone edited): it must refuse, never crash
// or allocate without bound. The input is read three ways: as ciphertext; as
// the modes (first byte), a damage (next two bytes) and a plaintext, which is
// enciphered, must decipher to itself, and is then deciphered once more with
// one byte damaged, so that the decoder also meets nearly valid ciphertext
// (compressed payloads without a check above all).
#include "FuzzSupport.h"
#include "TextCipher.h"

namespace {

constexpr quint64 Key = Q_UINT64_C(0x0c2ad4a4acb9f023);

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    TextCipher cipher(Key);
    (void)cipher.decryptToByteArray(input);
    (void)cipher.decryptToString(input);
    if (size < 3)
        return 0;

    TextCipher roundTrip(Key);
    roundTrip.setCompressionMode(static_cast<TextCipher::CompressionMode>(data[0] % 3));
    roundTrip.setIntegrityProtectionMode(static_cast<TextCipher::IntegrityProtectionMode>((data[0] / 3) % 3));
    const QByteArray plain = input.mid(3);
    QByteArray cyphertext = roundTrip.encryptToByteArray(plain);
    if (roundTrip.decryptToByteArray(cyphertext) != plain || roundTrip.lastError() != TextCipher::ErrorNoError)
        __builtin_trap();

    if (!cyphertext.isEmpty()) {
        cyphertext[data[1] % cyphertext.size()] =
            static_cast<char>(cyphertext.at(data[1] % cyphertext.size()) ^ data[2]);
        (void)roundTrip.decryptToByteArray(cyphertext);
    }
    return 0;
}
