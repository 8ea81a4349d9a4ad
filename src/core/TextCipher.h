#pragma once

#include <QByteArray>
#include <QString>

// Light keyed XOR-chain cipher for secrets in the settings store and for the
// page cache files. It hides content from casual reading and detects damage;
// it is not a strong cipher.
//
// Ciphertext: version byte 3, flags byte, then the chained block
// (random byte, optional CRC-16 or SHA-1, payload possibly qCompress'ed).
class TextCipher
{
public:
    enum CompressionMode { CompressionAlways, CompressionAuto, CompressionNever };
    enum IntegrityProtectionMode { ProtectionNone, ProtectionChecksum, ProtectionHash };
    enum Error { ErrorNoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };

    TextCipher();
    explicit TextCipher(quint64 key);

    void setKey(quint64 key);
    bool hasKey() const { return m_hasKey; }

    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }

    QByteArray encryptToByteArray(const QString& plaintext);
    QByteArray encryptToByteArray(const QByteArray& plaintext);
    QString decryptToString(const QByteArray& cyphertext);
    QByteArray decryptToByteArray(const QByteArray& cyphertext);

    Error lastError() const { return m_lastError; }

private:
    enum Flags { FlagCompressed = 0x01, FlagChecksum = 0x02, FlagHash = 0x04 };
    static constexpr char Version = 3;

    void chain(QByteArray& block) const;
    void unchain(QByteArray& block) const;

    quint64 m_key = 0;
    QByteArray m_keyBytes;
    bool m_hasKey = false;
    CompressionMode m_compressionMode = CompressionAuto;
    IntegrityProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = ErrorNoError;
};
