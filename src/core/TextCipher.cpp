/*
 * Encodes text reversibly under a 64-bit key. The payload is optionally compressed, then
 * optionally prefixed with a 16-bit checksum or a SHA-1 digest. A random byte is put in front, and
 * the whole block is chained with XOR against the key bytes and the previous output byte. The
 * result is [version][flags][chained block], with the first two bytes in clear. Decryption undoes
 * the layers in reverse order, checks each one and records the outcome in m_lastError.
 */
#include "TextCipher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDataStream>
#include "Log.h"

#include <cstdlib>

namespace {
// These are the byte sizes of the qChecksum value and of a SHA-1 digest.
constexpr int ChecksumSize = 2;
constexpr int HashSize = 20;
// Deflate's best case: about 1032 bytes out of every byte in.
constexpr qint64 MaxInflateRatio = 1032;

void reseedRandom()
{
    // Reseeds the process-wide std::rand on every construction from the low 16 bits of the
    // millisecond clock.
    std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch() & 0xFFFF));
}

quint16 readBigEndian16(const QByteArray& bytes)
{
    // Bytes are read as unsigned before shifting; callers check the length first.
    return static_cast<quint16>((static_cast<quint8>(bytes.at(0)) << 8) | static_cast<quint8>(bytes.at(1)));
}

quint32 readBigEndian32(const QByteArray& bytes)
{
    return (quint32(quint8(bytes.at(0))) << 24) | (quint32(quint8(bytes.at(1))) << 16) |
           (quint32(quint8(bytes.at(2))) << 8) | quint32(quint8(bytes.at(3)));
}
} // namespace

TextCipher::TextCipher()
{
    reseedRandom();
}

TextCipher::TextCipher(quint64 key)
{
    reseedRandom();
    setKey(key);
}

// Byte i holds bits 8i to 8i+7, so key 0x0102 gives bytes 02 01 00 00 00 00 00 00.
void TextCipher::setKey(quint64 key)
{
    m_key = key;
    m_hasKey = true;
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
}

QByteArray TextCipher::encryptToByteArray(const QString& plaintext)
{
    return encryptToByteArray(plaintext.toUtf8());
}

QByteArray TextCipher::encryptToByteArray(const QByteArray& plaintext)
{
    if (!m_hasKey) {
        tWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plaintext;
    char flags = 0;
    // In Auto mode, compression is kept only if it makes the payload strictly smaller. Short texts
    // usually stay plain, because qCompress adds a 4-byte length and zlib framing.
    if (m_compressionMode == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= FlagCompressed;
    } else if (m_compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, 9);
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= FlagCompressed;
        }
    }

    QByteArray integrity;
    if (m_protectionMode == ProtectionChecksum) {
        // The checksum covers the payload after compression and is stored big-endian.
        const quint16 crc = qChecksum(payload.constData(), static_cast<uint>(payload.size()));
        integrity.append(static_cast<char>(crc >> 8));
        integrity.append(static_cast<char>(crc & 0xFF));
        flags |= FlagChecksum;
    } else if (m_protectionMode == ProtectionHash) {
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
        flags |= FlagHash;
    }

    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    // Chaining carries this random byte into every later output byte, so equal texts encrypt to
    // different bytes.
    block.append(static_cast<char>(std::rand() & 0xFF));
    block.append(integrity);
    block.append(payload);
    chain(block);

    QByteArray result;
    result.reserve(2 + block.size());
    // Version and flags stay in clear so that decryption can choose its layers.
    result.append(Version);
    result.append(flags);
    result.append(block);
    m_lastError = ErrorNoError;
    return result;
}

QString TextCipher::decryptToString(const QByteArray& cyphertext)
{
    return QString::fromUtf8(decryptToByteArray(cyphertext));
}

QByteArray TextCipher::decryptToByteArray(const QByteArray& cyphertext)
{
    if (!m_hasKey) {
        tWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    // Needs at least the version, the flags and the random byte. Shorter input returns empty and
    // leaves m_lastError as it was.
    if (cyphertext.size() < 3)
        return QByteArray();
    if (cyphertext.at(0) != Version) {
        m_lastError = ErrorUnknownVersion;
        tWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const char flags = cyphertext.at(1);
    QByteArray block = cyphertext.mid(2);
    unchain(block);
    block.remove(0, 1); // the random byte

    // The checksum is tested before the hash, matching encryption, which sets only one of the two.
    if (flags & FlagChecksum) {
        if (block.size() < ChecksumSize) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = readBigEndian16(block);
        block.remove(0, ChecksumSize);
        if (qChecksum(block.constData(), static_cast<uint>(block.size())) != stored) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & FlagHash) {
        if (block.size() < HashSize) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = block.left(HashSize);
        block.remove(0, HashSize);
        if (QCryptographicHash::hash(block, QCryptographicHash::Sha1) != stored) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    }

    if (flags & FlagCompressed) {
        // Qt's form of empty data is a zero length and nothing else; any other
        // input that inflates to nothing is damaged.
        const bool emptyForm = block.size() == 4 && block.count('\0') == 4;
        // qUncompress allocates the length the payload declares before it
        // inflates anything: a damaged length would ask for up to 2 GiB. No
        // deflate stream grows more than MaxInflateRatio times, and what it
        // inflates to must be the declared length.
        const qint64 declared = block.size() < 4 ? -1 : readBigEndian32(block);
        // For example, a 14-byte block has 10 stream bytes, allowing at most 10320; a declared
        // length of 5000000 is rejected. Blocks shorter than 4 bytes pass here with −1, and
        // qUncompress then returns empty, which fails the check below.
        if (declared > (block.size() - 4) * MaxInflateRatio) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        block = qUncompress(block);
        if ((block.isEmpty() && !emptyForm) || (declared >= 0 && block.size() != declared)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    }

    m_lastError = ErrorNoError;
    return block;
}

// Each output byte is the input byte XOR the key byte (cycling every 8 bytes) XOR the previous
// output byte. For example, input 0x41 with key byte 0x0F and previous 0 gives 0x4E.
void TextCipher::chain(QByteArray& block) const
{
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(block.at(i) ^ m_keyBytes.at(i % 8) ^ previous);
        previous = block.at(i);
    }
}

void TextCipher::unchain(QByteArray& block) const
{
    char previous = 0;
    for (int i = 0; i < block.size(); ++i) {
        const char c = block.at(i);
        block[i] = static_cast<char>(c ^ previous ^ m_keyBytes.at(i % 8));
        // The previous byte must be the ciphertext byte, not the decoded one, because chain() XORs
        // with its output.
        previous = c;
    }
}
