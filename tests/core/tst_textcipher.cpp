/*
 * Checks TextCipher against a byte layout rebuilt by hand. The layout is a version byte and a
 * flags byte, then an enciphered block of one random byte, an optional CRC-16 or SHA-1 field and
 * the payload, which may be qCompress'd. The block is enciphered by XOR with the eight key bytes
 * and with the previous enciphered byte. The helpers in the anonymous namespace reproduce that
 * chaining and the CRC field on their own, so tests can build ciphertexts the cipher must read and
 * also take apart the ones it writes. The remaining tests flip bits, swap keys, cut fields short
 * and damage compressed data, and expect an empty result with a specific lastError each time.
 */
#include "TextCipher.h"

#include "TestEnvironment.h"

#include <QCryptographicHash>

#include <cstdlib>

// Both enums serve as QTest data columns and QFETCH types, which requires them to be registered
// metatypes; the error enum is not registered here, so its columns are declared as int instead.
Q_DECLARE_METATYPE(TextCipher::CompressionMode)
Q_DECLARE_METATYPE(TextCipher::IntegrityProtectionMode)

namespace {
// Every writer and reader below uses this key; KeyBytes spells out its bytes in the order the
// chaining consumes them.
constexpr quint64 Key = Q_UINT64_C(0x0123456789ABCDEF);
// Only this format version is accepted; the unknownVersion rows probe values on both sides of it.
constexpr char Version = 3;
// Bits of the second ciphertext byte: compressed payload, two-byte CRC field, twenty-byte SHA-1
// field; no test here sets the checksum and hash bits together.
constexpr char FlagCompressed = 0x01;
constexpr char FlagChecksum = 0x02;
constexpr char FlagHash = 0x04;

// The key bytes, least significant first, written out so that a byte order
// mistake in the cipher cannot hide behind the same mistake here.
const QByteArray KeyBytes = QByteArray::fromHex("efcdab8967452301");

// Enciphers a block the way TextCipher is expected to: byte i is XORed with key byte i % 8 and
// with the previous enciphered byte, starting from zero. For a first byte of 0x5A the result is
// 0x5A ^ 0xEF = 0xB5, and that 0xB5 then also enters the second byte. The block is taken by value,
// so the caller's copy stays untouched.
QByteArray chainByHand(QByteArray block)
{
    quint8 previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const quint8 enciphered = quint8(block.at(i)) ^ quint8(KeyBytes.at(i % 8)) ^ previous;
        block[i] = char(enciphered);
        // Chaining feeds the enciphered byte forward, so a change anywhere carries into every
        // later byte.
        previous = enciphered;
    }
    return block;
}

// Inverse of chainByHand: XORing each byte with its key byte and the previous enciphered byte
// restores it.
QByteArray unchainByHand(const QByteArray& enciphered)
{
    QByteArray block = enciphered;
    quint8 previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const quint8 c = quint8(enciphered.at(i));
        block[i] = char(c ^ quint8(KeyBytes.at(i % 8)) ^ previous);
        // The next byte was chained with this enciphered byte, not the restored one, which is why
        // the input is read separately from the copy being overwritten.
        previous = c;
    }
    return block;
}

// Builds the two-byte integrity field as the tests expect it: qChecksum of the payload, high byte
// first.
QByteArray crcBigEndian(const QByteArray& data)
{
    const quint16 crc = qChecksum(data.constData(), uint(data.size()));
    QByteArray bytes;
    bytes.append(char(crc >> 8));
    bytes.append(char(crc & 0xFF));
    return bytes;
}

// Each of the 256 byte values once; varied enough that automatic compression leaves it alone, and
// it exercises every value the XOR chain can meet.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// A 35-byte UTF-8 line repeated 200 times gives 7000 highly repetitive bytes, which automatic
// compression does shrink, so it serves as the compressed case.
QByteArray longRepetitive()
{
    return QByteArray("Продажа 1;Товар;100.00\n").repeated(200);
}
} // namespace

class TestTextCipher final : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void roundTripText_data();
    void roundTripText();
    void sameTextTwiceDiffers();
    void tamperedByteFails_data();
    void tamperedByteFails();
    void otherKeyFails();
    void shortInputKeepsLastError_data();
    void shortInputKeepsLastError();
    void unknownVersion_data();
    void unknownVersion();
    void noKey();
    void compressionFlag_data();
    void compressionFlag();
    void hashMode();
    void truncatedIntegrityFieldFails_data();
    void truncatedIntegrityFieldFails();
    void knownVector_data();
    void knownVector();
    void encipheredLayout();
    void damagedCompressedPayloadFails();
    void damagedDeclaredLengthFails_data();
    void damagedDeclaredLengthFails();
};

// Crosses 7 payloads with 3 compression and 3 integrity modes, giving 63 rows named like "short,
// auto, hash".
void TestTextCipher::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<TextCipher::CompressionMode>("compression");
    QTest::addColumn<TextCipher::IntegrityProtectionMode>("integrity");

    const QList<QPair<const char*, QByteArray>> payloads = {
        {"empty", QByteArray()},
        {"one byte", QByteArray("x")},
        {"short", QByteArray("secret")},
        {"cyrillic", QStringLiteral("Пароль кассира №7").toUtf8()},
        {"all byte values", allByteValues()},
        {"long repetitive", longRepetitive()},
        {"zero bytes", QByteArray(64, '\0')},
    };
    const QList<QPair<const char*, TextCipher::CompressionMode>> compressions = {
        {"auto", TextCipher::CompressionAuto},
        {"always", TextCipher::CompressionAlways},
        {"never", TextCipher::CompressionNever},
    };
    const QList<QPair<const char*, TextCipher::IntegrityProtectionMode>> integrities = {
        {"checksum", TextCipher::ProtectionChecksum},
        {"hash", TextCipher::ProtectionHash},
        {"none", TextCipher::ProtectionNone},
    };
    for (const auto& payload : payloads)
        for (const auto& compression : compressions)
            for (const auto& integrity : integrities)
                QTest::addRow("%s, %s, %s", payload.first, compression.first, integrity.first)
                    << payload.second << compression.second << integrity.second;
}

void TestTextCipher::roundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(TextCipher::CompressionMode, compression);
    QFETCH(TextCipher::IntegrityProtectionMode, integrity);

    TextCipher cipher(Key);
    cipher.setCompressionMode(compression);
    cipher.setIntegrityProtectionMode(integrity);
    const QByteArray enciphered = cipher.encryptToByteArray(plain);
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
    // Whatever the modes, the first byte must be the format version.
    QCOMPARE(enciphered.at(0), Version);

    // A fresh reader keeps its default modes, so it can only succeed by following the flags stored
    // in the ciphertext.
    TextCipher reader(Key);
    QCOMPARE(reader.decryptToByteArray(enciphered), plain);
    QCOMPARE(reader.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::roundTripText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("latin") << QStringLiteral("p@ssw0rd");
    QTest::newRow("cyrillic") << QStringLiteral("Съешь же ещё этих мягких французских булок");
    QTest::newRow("long") << QStringLiteral("Касса ").repeated(500);
}

void TestTextCipher::roundTripText()
{
    QFETCH(QString, text);
    TextCipher cipher(Key);
    // QString input takes the same format, and decryptToString must return the identical text, the
    // empty string included.
    const QByteArray enciphered = cipher.encryptToByteArray(text);
    QCOMPARE(cipher.decryptToString(enciphered), text);
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::sameTextTwiceDiffers()
{
    TextCipher cipher(Key);
    // The random byte comes from the process-wide generator; this seed gives
    // two draws with different low bytes, so the test does not depend on luck.
    std::srand(1);
    const QByteArray first = cipher.encryptToByteArray(QStringLiteral("одинаковый текст"));
    const QByteArray second = cipher.encryptToByteArray(QStringLiteral("одинаковый текст"));

    // Each enciphered byte carries the previous one, so a difference d between the two random
    // bytes reappears unchanged in every later byte, and all of them differ exactly when d is
    // nonzero; the version and flags bytes lie outside the chain and stay equal.
    QCOMPARE(first.size(), second.size());
    QCOMPARE(first.left(2), second.left(2));
    // A different random byte changes every byte of the chained block.
    for (int i = 2; i < first.size(); ++i)
        QVERIFY2(first.at(i) != second.at(i), qPrintable(QStringLiteral("byte %1 equal").arg(i)));
    // Both ciphertexts still yield the same text, as the random byte is dropped on reading.
    QCOMPARE(cipher.decryptToString(first), QStringLiteral("одинаковый текст"));
    QCOMPARE(cipher.decryptToString(second), QStringLiteral("одинаковый текст"));
}

void TestTextCipher::tamperedByteFails_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<TextCipher::IntegrityProtectionMode>("integrity");
    // The empty row still has a random byte and a CRC field to damage; the compressed row damages
    // a qCompress stream lying under the CRC.
    QTest::newRow("short, checksum") << QByteArray("secret") << TextCipher::ProtectionChecksum;
    QTest::newRow("cyrillic, checksum") << QStringLiteral("Пароль").toUtf8() << TextCipher::ProtectionChecksum;
    QTest::newRow("compressed, checksum") << longRepetitive() << TextCipher::ProtectionChecksum;
    QTest::newRow("short, hash") << QByteArray("secret") << TextCipher::ProtectionHash;
    QTest::newRow("empty, checksum") << QByteArray() << TextCipher::ProtectionChecksum;
}

void TestTextCipher::tamperedByteFails()
{
    QFETCH(QByteArray, plain);
    QFETCH(TextCipher::IntegrityProtectionMode, integrity);

    TextCipher cipher(Key);
    cipher.setIntegrityProtectionMode(integrity);
    const QByteArray enciphered = cipher.encryptToByteArray(plain);
    // Flip the lowest bit, the highest bit, every bit, and a mixed pattern.
    const QList<quint8> masks = {0x01, 0x80, 0xFF, 0x5A};
    // Starts after version and flags, which other tests cover. Damaging enciphered byte i changes
    // restored bytes i and i + 1, since it is also the chaining input of the next byte; at the
    // last position only the final payload byte changes, and each case must still be caught.
    for (int position = 2; position < enciphered.size(); ++position) {
        for (quint8 mask : masks) {
            QByteArray damaged = enciphered;
            damaged[position] = char(quint8(damaged.at(position)) ^ mask);
            const QByteArray result = cipher.decryptToByteArray(damaged);
            const QString where = QStringLiteral("byte %1, mask %2").arg(position).arg(mask);
            QVERIFY2(result.isEmpty(), qPrintable(where));
            QVERIFY2(cipher.lastError() == TextCipher::ErrorIntegrityFailed, qPrintable(where));
        }
    }
}

void TestTextCipher::otherKeyFails()
{
    TextCipher writer(Key);
    const QByteArray enciphered = writer.encryptToByteArray(QStringLiteral("пароль"));
    // Flipping key bit 0 changes only key byte 0, which touches block bytes 0, 8, 16 and so on;
    // the 12-byte UTF-8 text makes a 15-byte block, so block byte 8 is restored wrongly and the
    // CRC fails. Flipping bit 63 changes only key byte 7 and so block byte 7.
    for (quint64 otherKey : {Key ^ 1, Key ^ (Q_UINT64_C(1) << 63), Q_UINT64_C(0)}) {
        TextCipher reader(otherKey);
        QVERIFY(reader.decryptToByteArray(enciphered).isEmpty());
        QCOMPARE(reader.lastError(), TextCipher::ErrorIntegrityFailed);
    }
}

void TestTextCipher::shortInputKeepsLastError_data()
{
    // Each row first sets lastError with a complete decryption, then feeds an input too short to
    // hold version, flags and random byte.
    QTest::addColumn<QByteArray>("previousInput");
    QTest::addColumn<int>("previousError");
    QTest::addColumn<QByteArray>("shortInput");

    TextCipher cipher(Key);
    const QByteArray good = cipher.encryptToByteArray(QByteArray("x"));
    // Damaging the last enciphered byte alters only the final restored byte, the payload "x", so
    // the CRC no longer matches.
    QByteArray damaged = good;
    damaged[good.size() - 1] = char(good.at(good.size() - 1) ^ 1);
    QByteArray wrongVersion = good;
    wrongVersion[0] = 9;

    // Even a correct version and checksum flag do not count as a ciphertext here: with no block at
    // all, the earlier error must remain.
    QTest::newRow("after success, 2 bytes") << good << int(TextCipher::ErrorNoError) << QByteArray("\x03\x02", 2);
    QTest::newRow("after integrity failure, 2 bytes")
        << damaged << int(TextCipher::ErrorIntegrityFailed) << QByteArray("\x03\x02", 2);
    QTest::newRow("after version failure, 2 bytes")
        << wrongVersion << int(TextCipher::ErrorUnknownVersion) << QByteArray("\x07\x00", 2);
    QTest::newRow("after integrity failure, empty") << damaged << int(TextCipher::ErrorIntegrityFailed) << QByteArray();
}

void TestTextCipher::shortInputKeepsLastError()
{
    QFETCH(QByteArray, previousInput);
    QFETCH(int, previousError);
    QFETCH(QByteArray, shortInput);

    TextCipher cipher(Key);
    // Only the version failure logs a warning, and QTest has to be told to expect it.
    if (previousError == TextCipher::ErrorUnknownVersion)
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    cipher.decryptToByteArray(previousInput);
    QCOMPARE(int(cipher.lastError()), previousError);

    // A short input returns empty without touching lastError, so the error from the previous call
    // must still be reported.
    QVERIFY(cipher.decryptToByteArray(shortInput).isEmpty());
    QCOMPARE(int(cipher.lastError()), previousError);
}

// Values just below and above version 3, plus one with the top bit set.
void TestTextCipher::unknownVersion_data()
{
    QTest::addColumn<char>("version");
    QTest::newRow("0") << char(0);
    QTest::newRow("2") << char(2);
    QTest::newRow("4") << char(4);
    QTest::newRow("0x83") << char(0x83);
}

void TestTextCipher::unknownVersion()
{
    QFETCH(char, version);
    TextCipher cipher(Key);
    QByteArray enciphered = cipher.encryptToByteArray(QByteArray("secret"));
    // Only the version byte changes and the rest stays a valid ciphertext, so the version check
    // alone must reject it.
    enciphered[0] = version;
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QVERIFY(cipher.decryptToByteArray(enciphered).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorUnknownVersion);
}

void TestTextCipher::noKey()
{
    // A default-constructed cipher has no key; both directions must refuse with a warning and
    // ErrorNoKeySet rather than produce output.
    TextCipher cipher;
    QVERIFY(!cipher.hasKey());
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QVERIFY(cipher.encryptToByteArray(QByteArray("secret")).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoKeySet);

    TextCipher keyed(Key);
    const QByteArray enciphered = keyed.encryptToByteArray(QByteArray("secret"));
    TextCipher reader;
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QVERIFY(reader.decryptToByteArray(enciphered).isEmpty());
    QCOMPARE(reader.lastError(), TextCipher::ErrorNoKeySet);

    // Setting the key afterwards makes the same object work, so an earlier refusal does not block
    // later calls.
    reader.setKey(Key);
    QCOMPARE(reader.decryptToByteArray(enciphered), QByteArray("secret"));
    QCOMPARE(reader.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::compressionFlag_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<TextCipher::CompressionMode>("compression");
    QTest::addColumn<bool>("compressed");

    QTest::newRow("auto, short text") << QByteArray("secret") << TextCipher::CompressionAuto << false;
    QTest::newRow("auto, cyrillic short") << QStringLiteral("Пароль").toUtf8() << TextCipher::CompressionAuto << false;
    QTest::newRow("auto, empty") << QByteArray() << TextCipher::CompressionAuto << false;
    QTest::newRow("auto, long repetitive") << longRepetitive() << TextCipher::CompressionAuto << true;
    QTest::newRow("auto, incompressible") << allByteValues() << TextCipher::CompressionAuto << false;
    QTest::newRow("always, short text") << QByteArray("secret") << TextCipher::CompressionAlways << true;
    QTest::newRow("never, long repetitive") << longRepetitive() << TextCipher::CompressionNever << false;
}

void TestTextCipher::compressionFlag()
{
    QFETCH(QByteArray, plain);
    QFETCH(TextCipher::CompressionMode, compression);
    QFETCH(bool, compressed);

    TextCipher cipher(Key);
    cipher.setCompressionMode(compression);
    const QByteArray enciphered = cipher.encryptToByteArray(plain);
    // Bit 0 tells whether the payload was compressed; with the default integrity mode the rest of
    // the flags byte must be the checksum bit alone.
    QCOMPARE(bool(enciphered.at(1) & FlagCompressed), compressed);
    QCOMPARE(char(enciphered.at(1) & ~FlagCompressed), FlagChecksum);

    // The payload is compared with qCompress(plain, 9), so the cipher must compress at level 9;
    // "always" compresses even the six-byte "secret", although that makes it larger.
    const QByteArray payload = compressed ? qCompress(plain, 9) : plain;
    // Version and flags, random byte, two CRC bytes, then the payload; an uncompressed "secret"
    // gives 2 + 1 + 2 + 6 = 11 bytes.
    QCOMPARE(enciphered.size(), 2 + 1 + 2 + payload.size());
    // After unchaining, the first three bytes are the random byte and the CRC, and the payload
    // follows.
    QCOMPARE(unchainByHand(enciphered.mid(2)).mid(3), payload);
}

void TestTextCipher::hashMode()
{
    TextCipher cipher(Key);
    cipher.setIntegrityProtectionMode(TextCipher::ProtectionHash);
    const QByteArray plain("hash protected");
    const QByteArray enciphered = cipher.encryptToByteArray(plain);

    // Only the hash bit is set: no checksum bit, and no compression bit because automatic
    // compression leaves a 14-byte text alone.
    QCOMPARE(enciphered.at(1), FlagHash);
    // 20 is the SHA-1 length, so "hash protected" gives 2 + 1 + 20 + 14 = 37 bytes.
    QCOMPARE(enciphered.size(), 2 + 1 + 20 + plain.size());
    const QByteArray block = unchainByHand(enciphered.mid(2));
    QCOMPARE(block.mid(1, 20), QCryptographicHash::hash(plain, QCryptographicHash::Sha1));
    QCOMPARE(block.mid(21), plain);

    // The reader follows the flags, not its own mode.
    TextCipher reader(Key);
    // The reader was never put into hash mode, yet it must check the SHA-1 field because the flags
    // ask for it.
    QCOMPARE(reader.decryptToByteArray(enciphered), plain);
}

void TestTextCipher::truncatedIntegrityFieldFails_data()
{
    QTest::addColumn<char>("flags");
    QTest::addColumn<int>("fieldBytes");
    QTest::newRow("checksum, 1 byte") << FlagChecksum << 1;
    QTest::newRow("checksum, none") << FlagChecksum << 0;
    QTest::newRow("hash, 19 bytes") << FlagHash << 19;
    QTest::newRow("hash, 2 bytes") << FlagHash << 2;
}

void TestTextCipher::truncatedIntegrityFieldFails()
{
    QFETCH(char, flags);
    QFETCH(int, fieldBytes);
    // A random byte followed by an integrity field shorter than the flags demand, and no payload
    // at all.
    const QByteArray block = QByteArray(1, char(0x42)) + QByteArray(fieldBytes, char(0x11));
    // With no field bytes this is three bytes, one more than the short inputs that leave lastError
    // alone, so it must already count as an integrity failure.
    const QByteArray enciphered = QByteArray(1, Version) + QByteArray(1, flags) + chainByHand(block);

    TextCipher cipher(Key);
    QVERIFY(cipher.decryptToByteArray(enciphered).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorIntegrityFailed);
}

void TestTextCipher::knownVector_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<quint8>("randomByte");

    // The random byte is chosen freely because the ciphertext is built by hand; the reader must
    // accept any value, zero included.
    QTest::newRow("cyrillic, plain payload") << QStringLiteral("Привет, касса!").toUtf8() << false << quint8(0x5A);
    QTest::newRow("long, compressed payload") << longRepetitive() << true << quint8(0xC3);
    QTest::newRow("empty") << QByteArray() << false << quint8(0x00);
}

// A ciphertext built here byte by byte from the documented layout; the cipher
// must read it. This pins the format that stored passwords and cache files use.
void TestTextCipher::knownVector()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, compress);
    QFETCH(quint8, randomByte);

    // CRC-16 of ISO 3309 (the X.25 CRC): check value of "123456789".
    QCOMPARE(qChecksum("123456789", 9), quint16(0x906E));

    const QByteArray payload = compress ? qCompress(plain, 9) : plain;
    // Random byte, big-endian CRC of the payload as stored (the compressed form when compressed),
    // then the payload.
    const QByteArray block = QByteArray(1, char(randomByte)) + crcBigEndian(payload) + payload;
    const char flags = char(FlagChecksum | (compress ? FlagCompressed : 0));
    // Only the block is chained; version and flags stay in the clear.
    const QByteArray enciphered = QByteArray(1, Version) + QByteArray(1, flags) + chainByHand(block);

    TextCipher cipher(Key);
    QCOMPARE(cipher.decryptToByteArray(enciphered), plain);
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::encipheredLayout()
{
    // The other direction: what the cipher writes, taken apart by hand.
    TextCipher cipher(Key);
    const QByteArray plain = QStringLiteral("Кассир Иванова").toUtf8();
    const QByteArray enciphered = cipher.encryptToByteArray(plain);

    QCOMPARE(enciphered.at(0), Version);
    // Default modes on a short text: checksum on, compression off.
    QCOMPARE(enciphered.at(1), FlagChecksum);
    const QByteArray block = unchainByHand(enciphered.mid(2));
    // The CRC covers the payload as stored, which here is the plain UTF-8 bytes.
    QCOMPARE(block.mid(1, 2), crcBigEndian(plain));
    QCOMPARE(block.mid(3), plain);
}

void TestTextCipher::damagedCompressedPayloadFails()
{
    // Without an integrity field only the inflater can notice damage; that must
    // count as a failure, not as an empty value deciphered successfully.
    const QByteArray payload = QByteArray::fromHex("000000ff") + QByteArray("not a zlib stream");
    // The flags carry only the compression bit, so the random byte is followed directly by the
    // payload, with no integrity field.
    const QByteArray block = QByteArray(1, char(0x33)) + payload;
    const QByteArray enciphered = QByteArray(1, Version) + QByteArray(1, FlagCompressed) + chainByHand(block);

    TextCipher cipher(Key);
    // qUncompress reports the broken stream as a warning, which the test has to expect.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qUncompress")));
    QVERIFY(cipher.decryptToByteArray(enciphered).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorIntegrityFailed);

    // Qt's own form of empty data is still fine.
    const QByteArray emptyBlock = QByteArray(1, char(0x33)) + qCompress(QByteArray(), 9);
    const QByteArray emptyEnciphered = QByteArray(1, Version) + QByteArray(1, FlagCompressed) + chainByHand(emptyBlock);
    QVERIFY(cipher.decryptToByteArray(emptyEnciphered).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::damagedDeclaredLengthFails_data()
{
    QTest::addColumn<quint32>("declared");

    // The genuine length: 4000 bytes of 'a'.
    const quint32 actual = 4000;
    // The first would make Qt allocate about 2 GiB before it inflates a byte.
    QTest::newRow("far beyond what the stream holds") << quint32(0x7ffff000);
    // Off by one in either direction; 4001 is written as 00 00 0F A1.
    QTest::newRow("one byte more") << actual + 1;
    QTest::newRow("one byte less") << actual - 1;
    QTest::newRow("zero") << quint32(0);
}

void TestTextCipher::damagedDeclaredLengthFails()
{
    // A compressed payload without an integrity field whose stream is sound but
    // whose declared length was damaged (the case a fuzzer found).
    QFETCH(quint32, declared);

    // Compresses to a sound stream, then overwrites its four-byte length prefix.
    QByteArray payload = qCompress(QByteArray(4000, 'a'), 9);
    // Shifts of 24, 16, 8 and 0 put the most significant byte first, the order qCompress uses for
    // its length.
    for (int i = 0; i < 4; ++i)
        payload[i] = char((declared >> (24 - 8 * i)) & 0xff);
    const QByteArray block = QByteArray(1, char(0x33)) + payload;
    const QByteArray enciphered = QByteArray(1, Version) + QByteArray(1, FlagCompressed) + chainByHand(block);

    TextCipher cipher(Key);
    // Each wrong length must fail even though the stream itself inflates, since no integrity field
    // guards this payload.
    QVERIFY(cipher.decryptToByteArray(enciphered).isEmpty());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorIntegrityFailed);
}

TALLYRA_TEST_MAIN(TestTextCipher)

#include "tst_textcipher.moc"
