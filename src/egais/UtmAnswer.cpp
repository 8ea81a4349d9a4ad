/*
 * Parses the UTM's answer body with a streaming XML reader, filling the fields from start elements
 * with a known name at any depth. It records the reader's error together with where it broke.
 */
#include "UtmAnswer.h"

#include <QXmlStreamReader>

UtmAnswer UtmAnswer::read(const QByteArray& body)
{
    UtmAnswer answer;
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("url"))
            answer.url = reader.readElementText();
        else if (name == QLatin1String("sign"))
            answer.sign = reader.readElementText();
        else if (name == QLatin1String("ver"))
            answer.version = reader.readElementText();
        else if (name == QLatin1String("error"))
            answer.errors.append(reader.readElementText());
    }
    // Fields read before the break stay filled: a body cut off just after its url element keeps
    // url and gets xmlError as well.
    if (reader.hasError()) {
        answer.xmlError = reader.errorString() + QStringLiteral(" line ") + QString::number(reader.lineNumber()) +
                          QStringLiteral(" column ") + QString::number(reader.columnNumber());
    }
    return answer;
}
