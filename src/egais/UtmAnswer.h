#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The UTM's XML answer to a cheque: on acceptance the slip's URL and signature,
// on refusal its error texts; the version in both. Elements are found wherever
// they stand; when one repeats, the last one counts.
struct UtmAnswer
{
    QString url;
    QString sign;
    QString version;
    QStringList errors;
    // Set when the document is not well-formed XML, with where it broke.
    QString xmlError;

    static UtmAnswer read(const QByteArray& body);
};
