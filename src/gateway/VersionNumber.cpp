/*
 * Parses a version text into an epoch and a version proper and orders two versions by them. Each
 * is a list of "-"-separated parts, and each part is a list of runs of letters, digits or other
 * characters. Without a ":" the epoch is the single part "0", so "1.0" and "0:1.0" compare equal.
 * Digit runs compare by value through their significant digits, and all other runs by
 * case-sensitive string comparison. Text is read by code point, so a surrogate pair never splits
 * between two runs.
 */
#include "VersionNumber.h"

namespace {

enum class CharClass { Letter, Digit, Other };

CharClass classOf(uint codePoint)
{
    if (QChar::isLetter(codePoint))
        return CharClass::Letter;
    if (QChar::isDigit(codePoint))
        return CharClass::Digit;
    return CharClass::Other;
}

// The code point at `index` and the number of code units it takes (surrogate pairs count as one).
QPair<uint, int> codePointAt(const QString& text, int index)
{
    const QChar c = text.at(index);
    // A lone high surrogate, or one at the end of the text, is returned on its own with length 1.
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text.at(index + 1)), 2};
    return {c.unicode(), 1};
}

bool beginsWithDigit(const QString& element)
{
    return !element.isEmpty() && classOf(codePointAt(element, 0).first) == CharClass::Digit;
}

// The digits of a digit run as ASCII without leading zeros ("0042" -> "42", "000" -> "").
// Digits of every script count by their value.
QByteArray significantDigits(const QString& element)
{
    QByteArray digits;
    digits.reserve(element.size());
    for (int i = 0; i < element.size();) {
        const auto [codePoint, length] = codePointAt(element, i);
        const int value = QChar::digitValue(codePoint);
        // Zeros are dropped only until the first nonzero digit: "0402" gives "402".
        if (!digits.isEmpty() || value != 0)
            digits.append(char('0' + qMax(0, value)));
        i += length;
    }
    return digits;
}

int sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Digit runs by value. Runs that fit in 64 bits compare exactly as unsigned 64-bit
// numbers; longer runs keep their true order instead of overflowing.
int compareNumbers(const QString& a, const QString& b)
{
    const QByteArray digitsA = significantDigits(a);
    const QByteArray digitsB = significantDigits(b);
    // More significant digits means a larger value: "100" beats "99" on length alone, without
    // parsing, so long runs cannot overflow.
    if (digitsA.size() != digitsB.size())
        return sign(qint64(digitsA.size()) - digitsB.size());
    // At equal length, bytewise order of ASCII digits is numeric order.
    const int byValue = qstrcmp(digitsA, digitsB);
    if (byValue != 0)
        return sign(byValue);
    // Equal values: the longer text ("01" against "1") is the greater.
    return sign(qint64(a.size()) - b.size());
}

} // namespace

VersionNumber::VersionNumber(const QString& text) : m_text(text)
{
    // Only the first ":" splits; any later colon stays in the version text.
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        m_epoch = splitParts(text.left(colon));
        m_version = splitParts(text.mid(colon + 1));
    } else {
        m_epoch = splitParts(QStringLiteral("0"));
        m_version = splitParts(text);
    }
}

VersionNumber::Parts VersionNumber::splitParts(const QString& text)
{
    Parts parts;
    // Empty pieces are kept, so "" gives one part with no elements, and "1--2" has an empty middle
    // part.
    const QStringList pieces = text.split(QLatin1Char('-'));
    for (const QString& piece : pieces)
        parts.append(splitElements(piece));
    return parts;
}

VersionNumber::Part VersionNumber::splitElements(const QString& part)
{
    Part elements;
    int start = 0;
    CharClass current = CharClass::Other;
    for (int i = 0; i < part.size();) {
        const auto [codePoint, length] = codePointAt(part, i);
        const CharClass cls = classOf(codePoint);
        // A new element starts where the class changes: "rc12a" gives "rc", "12" and "a". The i >
        // start test keeps the first character from closing an empty element.
        if (i > start && cls != current) {
            elements.append(part.mid(start, i - start));
            start = i;
        }
        current = cls;
        i += length;
    }
    if (start < part.size())
        elements.append(part.mid(start));
    return elements;
}

int VersionNumber::compareElements(const QString& a, const QString& b)
{
    // Both must start with a digit; a digit run against a letter run compares as strings, so "1"
    // sorts before "a".
    if (beginsWithDigit(a) && beginsWithDigit(b))
        return compareNumbers(a, b);
    return sign(a.compare(b, Qt::CaseSensitive));
}

int VersionNumber::compareParts(const Parts& a, const Parts& b)
{
    const int commonParts = qMin(a.size(), b.size());
    for (int p = 0; p < commonParts; ++p) {
        const Part& partA = a.at(p);
        const Part& partB = b.at(p);
        const int commonElements = qMin(partA.size(), partB.size());
        for (int e = 0; e < commonElements; ++e) {
            const int result = compareElements(partA.at(e), partB.at(e));
            if (result != 0)
                return result;
        }
        // Inside a part, more elements wins: "1.0a" has the elements "1", ".", "0" and "a" against
        // three, so it is newer than "1.0".
        if (partA.size() != partB.size())
            return sign(qint64(partA.size()) - partB.size());
    }
    return sign(qint64(a.size()) - b.size());
}

int VersionNumber::compare(const VersionNumber& other) const
{
    // The epoch decides first: "1:0.1" is newer than "9.9", whose epoch is "0".
    const int byEpoch = compareParts(m_epoch, other.m_epoch);
    return byEpoch != 0 ? byEpoch : compareParts(m_version, other.m_version);
}
