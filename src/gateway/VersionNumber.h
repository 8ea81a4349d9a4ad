#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A version text as published by the backend ("4.28.1", "4.28.1-rc1", "1:2.0"),
// ordered the way package managers order versions: the epoch before the first
// ":" decides first, then the "-"-separated parts, each made of runs of
// letters, of digits and of other characters. Digit runs compare by value, so
// 4.28.1 is newer than 4.9.3; an extra part makes a version newer, so
// 4.28.1-rc1 is newer than 4.28.1.
//
// Usage:
//     if (VersionNumber(published).isNewerThan(VersionNumber(QStringLiteral(TALLYRA_VERSION)))) ...
class VersionNumber final
{
public:
    // A part is a list of elements; a list of parts is the epoch or the version proper.
    using Part = QStringList;
    using Parts = QList<Part>;

    VersionNumber() : VersionNumber(QString()) {}
    explicit VersionNumber(const QString& text);

    QString text() const { return m_text; }
    const Parts& epoch() const { return m_epoch; }
    const Parts& version() const { return m_version; }

    // Negative, zero or positive as this version is older than, equal to or newer than `other`.
    int compare(const VersionNumber& other) const;
    bool isNewerThan(const VersionNumber& other) const { return compare(other) > 0; }
    bool isOlderThan(const VersionNumber& other) const { return compare(other) < 0; }
    bool differsFrom(const VersionNumber& other) const { return compare(other) != 0; }

    // The pieces of the comparison, exposed for tests and for callers that order single elements.
    static Parts splitParts(const QString& text);
    static Part splitElements(const QString& part);
    static int compareElements(const QString& a, const QString& b);
    static int compareParts(const Parts& a, const Parts& b);

private:
    QString m_text;
    Parts m_epoch;
    Parts m_version;
};

inline bool operator<(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) < 0;
}
inline bool operator>(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) > 0;
}
inline bool operator<=(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) <= 0;
}
inline bool operator>=(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) >= 0;
}
inline bool operator==(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) == 0;
}
inline bool operator!=(const VersionNumber& a, const VersionNumber& b)
{
    return a.compare(b) != 0;
}
