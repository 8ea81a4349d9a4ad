/*
 * Turns one sale request (JSON) into the two ChequeV3 XML documents the UTM takes, with no I/O
 * besides logging. build gives both writers the same head through startDocument and writeHeader,
 * walks the items once, and writes each flagged item either as a beer "nopdf" element or as one
 * "ck:Bottle" per string marking code. It then closes both documents with writeEndDocument. The
 * small helpers turn JSON members into the text forms that the documents and the slip use: prices
 * in kopecks, the register's date and plain values.
 */
#include "EgaisCheque.h"

#include "Log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstdlib>

namespace {

// Member and element names are Latin-1 literals, so every lookup and every written name goes
// through this.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The flag is the number 1 or true.
bool isSet(const QJsonValue& value)
{
    // A string such as "1", or any number other than 1, counts as not set; a missing member is
    // undefined and fails both tests.
    return (value.isDouble() && value.toDouble() == 1) || (value.isBool() && value.toBool());
}

bool isFlag(const QJsonValue& value)
{
    // Only numbers and booleans count as flags; build skips an item whose two flags are both
    // something else, for example both missing.
    return value.isDouble() || value.isBool();
}

QString significant4(const QJsonValue& value)
{
    // Four significant digits, in the shorter of fixed or exponent form: 0.33333 gives "0.3333"; a
    // missing member reads as 0 and gives "0".
    return QString::number(value.toDouble(), 'g', 4);
}

QJsonObject member(const QJsonObject& object, const char* name)
{
    return object.value(key(name)).toObject();
}

void startDocument(QXmlStreamWriter& writer, const QJsonObject& sale, const QString& fsrarId, int number,
                   bool withContent)
{
    EgaisCheque::writeHeader(writer, sale, fsrarId, number);
    // With an empty item list "ck:Content" is left out, so the document holds only the head.
    if (withContent)
        writer.writeStartElement(key("ck:Content"));
}

// writeEndDocument closes whatever is still open rather than a counted number of elements, so it
// fits both shapes that startDocument leaves.
void endDocument(QXmlStreamWriter& writer)
{
    // "ck:Content", "ns:ChequeV3", "ns:Document" and "ns:Documents".
    writer.writeEndDocument();
}

} // namespace

namespace EgaisCheque {

QString priceText(qint64 kopecks)
{
    // Sign and magnitude are written separately so the remainder is never negative: -5 gives
    // "-0.05" and 12345 gives "123.45".
    const QString sign = kopecks < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = std::llabs(kopecks);
    return sign + QString::number(magnitude / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString chequeDate(const QString& crDate)
{
    // Read with the century in front, so 29 February of a year like 00 or 24 is a date.
    if (crDate.size() != 10)
        return QString();
    // For "2902241530" this builds "2902" + "20" + "241530", which reads as 29.02.2024 15:30 and
    // prints "2024-02-29T15:30:00"; the seconds are always 00.
    const QString withCentury = crDate.left(4) + QStringLiteral("20") + crDate.mid(4);
    const QDateTime date = QDateTime::fromString(withCentury, QStringLiteral("ddMMyyyyhhmm"));
    if (!date.isValid())
        return QString();
    return date.toString(QStringLiteral("'20'yy-MM-dd'T'hh:mm:'00'"));
}

QString text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Whole numbers as integers (an EAN of 13 digits must not turn into an exponent).
        const double number = value.toDouble();
        // 2^53 bounds the doubles that hold every integer exactly, so the cast keeps all digits:
        // 4601234567890 gives "4601234567890", while 0.5 falls through to "0.5".
        if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, undefined, arrays and objects give an empty string, so a missing member leaves an
    // empty attribute or element.
    return QString();
}

QStringList slipLines(const QJsonObject& sale)
{
    // A missing "check" or "legal" reads as an empty object and its members as empty text, so
    // there are always three lines.
    const QJsonObject check = member(sale, "check");
    const QJsonObject legal = member(check, "legal");
    return {QStringLiteral("ИНН:") + text(legal.value(key("inn"))) + QStringLiteral(" КПП: ") +
                text(legal.value(key("kpp"))),
            QStringLiteral("КАССА: ") + text(sale.value(key("ccm_num"))) + QStringLiteral(" СМЕНА: ") +
                text(sale.value(key("shift"))),
            QStringLiteral("ЧЕК: ") + text(check.value(key("doc_num"))) + QStringLiteral(" ДАТА: ") +
                text(check.value(key("doc_date")))};
}

void writeHeader(QXmlStreamWriter& writer, const QJsonObject& sale, const QString& fsrarId, int number)
{
    // The writer starts the document itself here, so it must be fresh; the caller owns it and its
    // target.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(key("ns:Documents"));
    writer.writeAttribute(key("Version"), key("1.0"));
    writer.writeAttribute(key("xmlns:xsi"), XsiNamespace);
    writer.writeAttribute(key("xmlns:ns"), DocumentsNamespace);
    writer.writeAttribute(key("xmlns:ck"), ChequeNamespace);
    writer.writeAttribute(key("xmlns:oref"), ClientRefNamespace);
    writer.writeAttribute(key("xmlns:pref"), ProductRefNamespace);
    writer.writeStartElement(key("ns:Owner"));
    writer.writeTextElement(key("ns:FSRAR_ID"), fsrarId);
    writer.writeEndElement();
    writer.writeStartElement(key("ns:Document"));
    writer.writeStartElement(key("ns:ChequeV3"));
    writer.writeStartElement(key("ck:Header"));
    // The date comes from "check"."egais"."cr_date"; a non-string or unreadable value leaves
    // "ck:Date" empty.
    const QJsonObject egais = member(member(sale, "check"), "egais");
    writer.writeTextElement(key("ck:Date"), chequeDate(egais.value(key("cr_date")).toString()));
    writer.writeTextElement(key("ck:Kassa"), text(sale.value(key("ccm_num"))));
    writer.writeTextElement(key("ck:Shift"), text(sale.value(key("shift"))));
    writer.writeTextElement(key("ck:Number"), QString::number(number));
    writer.writeTextElement(key("ck:Type"), QStringLiteral("Продажа"));
    writer.writeEndElement();
}

Documents build(const QJsonObject& sale, const QString& fsrarId, int number)
{
    Documents documents;
    // A missing or non-array "items" reads as an empty array, which gives two head-only documents
    // with zero counts.
    const QJsonArray items = sale.value(key("items")).toArray();
    QXmlStreamWriter alcohol(&documents.alcohol);
    QXmlStreamWriter beer(&documents.beer);
    startDocument(alcohol, sale, fsrarId, number, !items.isEmpty());
    startDocument(beer, sale, fsrarId, number, !items.isEmpty());

    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        // A non-object reads as an empty object, so both cases end up here. The return leaves both
        // documents unfinished, and malformedItem tells the caller to send neither.
        if (!value.isObject() || !item.contains(key("unit_price"))) {
            tCritical() << "Некорректный формат позиции продажи";
            documents.malformedItem = true;
            return documents;
        }
        const QJsonValue isAlcohol = item.value(key("is_alcohol"));
        const QJsonValue isBeer = item.value(key("is_beer"));
        // Items without number or boolean flags are skipped without a log line, as are items with
        // neither flag set.
        if (!isFlag(isAlcohol) && !isFlag(isBeer))
            continue;
        if (!isSet(isAlcohol) && !isSet(isBeer))
            continue;
        tInfo() << "Позиция \"" << text(item.value(key("description"))) << "\" передаётся в ЕГАИС";
        // "unit_price" is taken as kopecks and rounded to the nearest whole kopeck before it is
        // formatted.
        const QString price = priceText(qRound64(item.value(key("unit_price")).toDouble()));
        const QString ean = text(item.value(key("ean")));

        // Beer wins when both flags are set: the item is counted once, as beer, and its "qrcodes"
        // are not read.
        if (isSet(isBeer)) {
            ++documents.beerCount;
            beer.writeEmptyElement(key("nopdf"));
            beer.writeAttribute(key("price"), price);
            beer.writeAttribute(key("ean"), ean);
            beer.writeAttribute(key("volume"), significant4(item.value(key("volume"))));
            beer.writeAttribute(key("bname"), text(item.value(key("description"))));
            beer.writeAttribute(key("alc"), significant4(item.value(key("alc"))));
            // The quantity is truncated to an integer and then divided by 1000 with integer
            // division, so 2500 gives a count of 2 and 999 gives 0.
            const qint64 quantity = static_cast<qint64>(item.value(key("quantity")).toDouble());
            beer.writeAttribute(key("count"), QString::number(quantity / 1000));
            beer.writeAttribute(key("code"), text(item.value(key("egais_vcode"))));
            continue;
        }
        // Each string code is one bottle and one count; an alcohol item with no codes adds nothing
        // and is not counted.
        const QJsonArray codes = item.value(key("qrcodes")).toArray();
        for (const QJsonValue& code : codes) {
            if (!code.isString())
                continue;
            ++documents.alcoholCount;
            alcohol.writeStartElement(key("ck:Bottle"));
            alcohol.writeTextElement(key("ck:Barcode"), code.toString());
            alcohol.writeTextElement(key("ck:EAN"), ean);
            alcohol.writeTextElement(key("ck:Price"), price);
            alcohol.writeEndElement();
        }
    }
    // Both documents are closed even when one holds no goods; the counts tell the caller which to
    // send.
    endDocument(alcohol);
    endDocument(beer);
    return documents;
}

} // namespace EgaisCheque
