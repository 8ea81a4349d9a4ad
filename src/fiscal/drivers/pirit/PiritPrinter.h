#pragma once

#include "PiritLib.h"
#include "PiritMData.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class QTextCodec;

// The Pirit library behind one object: every text sent to the register is
// encoded in CP866 and every text read decoded from it; after each call it keeps
// the call's error code, and it reads the status words and the extended error
// the error texts are made of.
//
// Usage:
//     PiritPrinter printer(std::move(library));
//     if (!printer.call("libCashInOut", {qint64(12345)}))
//         description = QStringLiteral("Ошибка внесения (%1): %2").arg(printer.lastError()).arg(printer.errorText());
class PiritPrinter final
{
public:
    explicit PiritPrinter(std::unique_ptr<PiritLibApi> library);

    // QString arguments are encoded in CP866; true when the call succeeded.
    bool call(const QString& function, const QVariantList& arguments = {});
    // An information request; an invalid answer when the call failed.
    PiritMData::Answer request(const QString& function, const QVariantList& arguments = {});
    // getStatusFlags: the fatal and current status words and the document status.
    bool readStatus();
    // The extended error code (the first field of libGetExErrorInfo).
    int readExtendedError();

    int lastError() const { return m_lastError; }
    int fatalStatus() const { return m_fatal; }
    int statusFlagsWord() const { return m_flags; }
    int documentStatus() const { return m_document; }
    int extendedError() const { return m_extendedError; }

    QByteArray encode(const QString& text) const;
    QString decode(const QByteArray& bytes) const;

    // The error text of the last call's code; with `extended`, the extended error
    // text of code 1 appended in parentheses.
    QString errorText(bool extended = false);

    // "<text> (<code>)"; an empty text for a code not in the table.
    static QString errorText(int code);
    static QString extendedErrorText(int code);
    // For each bit set, its text followed by ";", in bit order.
    static QString fatalText(int word);
    static QString statusFlagsText(int word);
    static QString markingCheckErrorText(int code);
    // Every byte below 32 becomes "$" and its two lower-case hexadecimal digits.
    static QByteArray transformMarkingCode(const QByteArray& code);
    // `bytes` in pieces of at most `size` bytes.
    static QList<QByteArray> pieces(const QByteArray& bytes, int size);

private:
    std::unique_ptr<PiritLibApi> m_library;
    QTextCodec* m_codec = nullptr;
    int m_lastError = 0;
    int m_fatal = 0;
    int m_flags = 0;
    int m_document = 0;
    int m_extendedError = 0;
};
