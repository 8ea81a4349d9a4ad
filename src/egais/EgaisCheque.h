#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class QXmlStreamWriter;

// The ChequeV3 documents of one sale as the UTM takes them: one with the
// alcohol bottles (one "ck:Bottle" per marking code) and one with the beer
// ("nopdf" elements), both under the same head. Pure functions of the sale
// request, so every rule can be checked without a UTM.
//
// Usage:
//     const EgaisCheque::Documents documents = EgaisCheque::build(sale, fsrarId, number);
//     if (documents.malformedItem) ... // answer 500 with error 100
namespace EgaisCheque {

// The namespaces of the published EGAIS schemas (and of XML Schema instances).
inline const QString XsiNamespace = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
inline const QString DocumentsNamespace = QStringLiteral("http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01");
inline const QString ChequeNamespace = QStringLiteral("http://fsrar.ru/WEGAIS/ChequeV3");
inline const QString ClientRefNamespace = QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef_v2");
inline const QString ProductRefNamespace = QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef_v2");

struct Documents
{
    QByteArray alcohol;
    QByteArray beer;
    int alcoholCount = 0;
    int beerCount = 0;
    // An item that is not an object or has no "unit_price": nothing may be sent.
    bool malformedItem = false;
};

Documents build(const QJsonObject& sale, const QString& fsrarId, int number);

// The head: the declaration, "ns:Documents" with the namespaces, "ns:Owner",
// then "ns:Document", "ns:ChequeV3" and the closed "ck:Header"; the three
// outer elements stay open for the content.
void writeHeader(QXmlStreamWriter& writer, const QJsonObject& sale, const QString& fsrarId, int number);

// Kopecks as rubles with two decimals and a point (5 gives "0.05").
QString priceText(qint64 kopecks);
// "ddMMyyhhmm" as "20yy-MM-ddThh:mm:00"; empty when it cannot be read.
QString chequeDate(const QString& crDate);
// A member as text: a string unchanged, a number in its shortest form, anything else empty.
QString text(const QJsonValue& value);
// The three lines of the EGAIS slip (taxpayer numbers, register and shift, receipt and date).
QStringList slipLines(const QJsonObject& sale);

} // namespace EgaisCheque
