/*
 * Tests the EGAIS step of the fiscal HTTP API through EgaisCrmHandler. A UtmSimulator stands in
 * for the UTM, a FakeCRM for the register and a TestStore for the databases. The pure parts of
 * EgaisCheque (document building, date and price text) are checked directly against flattened
 * element lists. The handler tests post sale requests, then inspect what the simulator received,
 * which register calls were recorded, and the reply's status, error and egais_responses. init
 * builds a fresh store, simulator, register and handler for every test and points the handler at
 * the simulator's URL; cleanup destroys them in reverse order, so the handler never outlives the
 * register it was given.
 */
#include "EgaisCheque.h"
#include "EgaisCrmHandler.h"
#include "FakeCRM.h"
#include "FiscalTestSupport.h"
#include "LogCapture.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "UtmSimulator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <memory>

using FiscalTest::Reply;

namespace {

// The two routes under test: the printer sale, which is expected to print the slip and then the
// receipt, and the EGAIS sale, which is expected only to register with the UTM and print nothing.
const QString PrinterSale = QStringLiteral("/api/printer/sale");
const QString EgaisSale = QStringLiteral("/api/egais/sale");

// An alcohol item registered bottle by bottle: each entry of codes becomes one ck:Bottle, priced
// from unit_price in hundredths (12345 gives 123.45). flag goes into is_alcohol as given, so rows
// can pass true, 1 or 2 and see which values count.
QJsonObject bottle(const QJsonArray& codes, int price = 12345, const QJsonValue& flag = true)
{
    return {{"description", "Водка"}, {"is_alcohol", flag}, {"ean", "4600000000017"}, {"qrcodes", codes},
            {"unit_price", price},    {"quantity", 1000},   {"good_id", 1},           {"vat", 20}};
}

// A beer item that is expected to end up in the nopdf document; quantity is in thousandths (1500
// is 1.5), alc 4.66666 is expected back as 4.667, and the EAN is a JSON number that the
// expectations want written as 4600000000024.
QJsonObject beer(int quantity, int price = 9900, const QJsonValue& alcohol = false)
{
    return {{"description", "Пиво светлое"},
            {"is_beer", 1},
            {"is_alcohol", alcohol},
            {"ean", 4600000000024.0},
            {"volume", 0.5},
            {"alc", 4.66666},
            {"quantity", quantity},
            {"egais_vcode", "0150320000001"},
            {"unit_price", price},
            {"good_id", 2},
            {"vat", 20}};
}

// A good with neither alcohol nor beer members; documents leave it out, and a sale of only such
// goods goes to the ordinary printing path.
QJsonObject plain()
{
    return {{"description", "Хлеб"}, {"unit_price", 5000}, {"quantity", 1000}, {"good_id", 3}, {"vat", 20}};
}

// A sale the front-end sends for alcohol: the fiscal sale with the EGAIS members.
QJsonObject sale(const QJsonArray& items)
{
    QJsonObject request = FiscalTest::saleRequest();
    request.insert("items", items);
    // Paid in full, as the front-end pays.
    qint64 total = 0;
    for (const QJsonValue& item : items) {
        const QJsonObject object = item.toObject();
        // Each item adds unit_price times quantity over 1000, rounded: bottle() at 12345 with
        // quantity 1000 adds 12345, and beer(1500) at 9900 adds 14850, so payment always equals
        // the sum and no row fails on payment by accident.
        total += qRound64(object.value("unit_price").toDouble() * object.value("quantity").toDouble() / 1000.0);
    }
    request.insert("payment", total);
    request.insert("ccm_num", "0000000001");
    request.insert("shift", 12);
    // cr_date is the ten-digit ddMMyyhhmm form that chequeDate parses; ccm_num and shift become
    // ck:Kassa and ck:Shift, and the legal, doc_num and doc_date members make up the three slip
    // lines.
    request.insert("check", QJsonObject{{"egais", QJsonObject{{"cr_date", "0512191430"}}},
                                        {"legal", QJsonObject{{"inn", "7700000000"}, {"kpp", 770001001}}},
                                        {"doc_num", 15},
                                        {"doc_date", "05.12.2019"}});
    return request;
}

// The elements of a document in order, each as "name" or "name=text" or "name[attr=value,...]".
QStringList elements(const QByteArray& xml)
{
    QStringList result;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QString name = reader.qualifiedName().toString();
        const QXmlStreamAttributes attributes = reader.attributes();
        // nopdf carries its data in attributes rather than children, so they are flattened in
        // document order into the bracketed form the beer expectations are written in.
        if (name == QLatin1String("nopdf")) {
            QStringList pairs;
            for (const QXmlStreamAttribute& attribute : attributes)
                pairs << attribute.qualifiedName().toString() + '=' + attribute.value().toString();
            result << name + '[' + pairs.join(',') + ']';
            continue;
        }
        // Only leaf ck: elements get their text appended; the three container elements stay bare
        // because readElementText, in its default mode, reports an error on a child element.
        if (name.startsWith("ck:") && name != "ck:Content" && name != "ck:Header" && name != "ck:Bottle")
            name += '=' + reader.readElementText();
        result << name;
    }
    return result;
}

} // namespace

// The EGAIS step of the fiscal API: the ChequeV3 documents, the upload to the
// UTM simulator with its failures, the slip and the hand-over to the sale.
class TestEgaisCrmHandler final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void documents_data();
    void documents();
    void wholeDocument();
    void chequeDate_data();
    void chequeDate();
    void priceText_data();
    void priceText();

    void printerSaleUploadsPrintsSlipThenSale();
    void egaisSaleRegistersAlcoholBeforeBeer();
    void failures_data();
    void failures();
    void silentUtmWithinLimit();
    void ignoredSlipError_data();
    void ignoredSlipError();
    void handedToInheritedHandling_data();
    void handedToInheritedHandling();
    void registerBusyDuringUpload();
    void foreignOriginSendsNothing();
    void refusedSaleSendsNothing_data();
    void refusedSaleSendsNothing();

private:
    // Shorthand for a JSON POST to the handler; tests that need another method, a raw body or
    // extra headers call FiscalTest::call directly.
    Reply post(const QString& path, const QJsonObject& body);

    // cleanup resets these explicitly after each test, in reverse order of creation.
    std::unique_ptr<FiscalTest::TestStore> m_store;
    std::unique_ptr<UtmSimulator> m_utm;
    std::unique_ptr<FakeCRM> m_crm;
    std::unique_ptr<EgaisCrmHandler> m_handler;
};

void TestEgaisCrmHandler::init()
{
    // Settings are reset before the FSRAR id is set, so every test's documents carry 030000000001
    // as the owner, and it appears in the slip URL as cn.
    TestSupport::resetSettings();
    Settings::instance().egais()->setFsrarId(QStringLiteral("030000000001"));
    m_store = std::make_unique<FiscalTest::TestStore>();
    QVERIFY(m_store->isOpen());
    m_utm = std::make_unique<UtmSimulator>();
    // The simulator must be listening before its baseUrl is read two lines below.
    QVERIFY(m_utm->listen());
    m_crm = std::make_unique<FakeCRM>();
    // The handler gets a raw pointer to the register, which is why cleanup resets the handler
    // before the register.
    m_handler = std::make_unique<EgaisCrmHandler>(m_crm.get(), m_store->databases());
    m_handler->setUtmUrl(EgaisCrmHandler::utmUrlFrom(m_utm->baseUrl().toString()));
}

void TestEgaisCrmHandler::cleanup()
{
    m_handler.reset();
    m_crm.reset();
    m_utm.reset();
    m_store.reset();
}

Reply TestEgaisCrmHandler::post(const QString& path, const QJsonObject& body)
{
    return FiscalTest::call(*m_handler, "POST", path, FiscalTest::toBody(body));
}

void TestEgaisCrmHandler::documents_data()
{
    QTest::addColumn<QJsonArray>("items");
    QTest::addColumn<QStringList>("alcohol");
    QTest::addColumn<QStringList>("beer");

    // Every document opens with this head; ck:Number=1 matches the number documents() passes to
    // build, and the date is sale()'s cr_date converted.
    const QStringList head{"ns:Documents",
                           "ns:Owner",
                           "ns:FSRAR_ID",
                           "ns:Document",
                           "ns:ChequeV3",
                           "ck:Header",
                           "ck:Date=2019-12-05T14:30:00",
                           "ck:Kassa=0000000001",
                           "ck:Shift=12",
                           "ck:Number=1",
                           "ck:Type=Продажа"};
    // Any row with at least one item expects ck:Content in both documents, even when it ends up
    // empty; only the empty items row expects the head alone.
    const QStringList content = head + QStringList{"ck:Content"};
    const auto bottleOf = [](const QString& code, const QString& price) {
        return QStringList{"ck:Bottle", "ck:Barcode=" + code, "ck:EAN=4600000000017", "ck:Price=" + price};
    };
    // alc is expected rounded to three places and count in whole units; the other attributes come
    // straight from beer().
    const auto nopdf = [](const QString& price, const QString& count) {
        return QStringList{"nopdf[price=" + price +
                           ",ean=4600000000024,volume=0.5,bname=Пиво светлое,alc=4.667,count=" + count +
                           ",code=0150320000001]"};
    };

    QTest::newRow("two bottles of one item")
        << QJsonArray{bottle({"QR1", "QR2"})} << content + bottleOf("QR1", "123.45") + bottleOf("QR2", "123.45")
        << content;
    // count is quantity over 1000, truncated: 1500 gives 1 and 999 gives 0, yet a nopdf element is
    // still written for the 0 case.
    QTest::newRow("beer 1500 counts 1") << QJsonArray{beer(1500)} << content << content + nopdf("99.00", "1");
    QTest::newRow("beer 999 counts 0") << QJsonArray{beer(999)} << content << content + nopdf("99.00", "0");
    QTest::newRow("price 5 is 0.05") << QJsonArray{bottle({"QR"}, 5)} << content + bottleOf("QR", "0.05") << content;
    // An item marked both alcohol and beer goes only into the beer document; unit_price 100 gives
    // 1.00 and quantity 2000 gives count 2.
    QTest::newRow("alcohol and beer: only beer")
        << QJsonArray{beer(2000, 100, true)} << content << content + nopdf("1.00", "2");
    // Only true or the number 1 select the alcohol document; is_alcohol 2 is treated as not
    // alcohol.
    QTest::newRow("is_alcohol 2 is no EGAIS item") << QJsonArray{bottle({"QR"}, 100, 2)} << content << content;
    QTest::newRow("is_alcohol 1 as a number")
        << QJsonArray{bottle({"QR"}, 100, 1)} << content + bottleOf("QR", "1.00") << content;
    // An alcohol item with an empty qrcodes array yields no bottle, since bottles are made per
    // code.
    QTest::newRow("alcohol without codes adds nothing") << QJsonArray{bottle({})} << content << content;
    QTest::newRow("plain goods left out")
        << QJsonArray{plain(), bottle({"QR"}), plain()} << content + bottleOf("QR", "123.45") << content;
    QTest::newRow("no items: no content") << QJsonArray() << head << head;
}

void TestEgaisCrmHandler::documents()
{
    QFETCH(QJsonArray, items);
    QFETCH(QStringList, alcohol);
    QFETCH(QStringList, beer);
    // The 1 passed here is what the head expects as ck:Number.
    const EgaisCheque::Documents documents = EgaisCheque::build(sale(items), QStringLiteral("030000000001"), 1);
    QVERIFY(!documents.malformedItem);
    QCOMPARE(elements(documents.alcohol), alcohol);
    QCOMPARE(elements(documents.beer), beer);
    // The counts must agree with the XML itself: bottles in the alcohol document and nopdf
    // elements in the beer one.
    QCOMPARE(documents.alcoholCount, alcohol.count("ck:Bottle"));
    int nopdfs = 0;
    for (const QString& element : beer)
        nopdfs += element.startsWith("nopdf[") ? 1 : 0;
    QCOMPARE(documents.beerCount, nopdfs);
}

void TestEgaisCrmHandler::wholeDocument()
{
    // A full text comparison of the alcohol document, covering the declaration, namespaces,
    // four-space indentation and the trailing newline; number 16 lands in ck:Number, and 50000
    // becomes Price 500.00.
    const EgaisCheque::Documents documents =
        EgaisCheque::build(sale({bottle({"22N0000"}, 50000)}), QStringLiteral("030000000001"), 16);
    const QByteArray expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<ns:Documents Version="1.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:ns="http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01" xmlns:ck="http://fsrar.ru/WEGAIS/ChequeV3" xmlns:oref="http://fsrar.ru/WEGAIS/ClientRef_v2" xmlns:pref="http://fsrar.ru/WEGAIS/ProductRef_v2">
    <ns:Owner>
        <ns:FSRAR_ID>030000000001</ns:FSRAR_ID>
    </ns:Owner>
    <ns:Document>
        <ns:ChequeV3>
            <ck:Header>
                <ck:Date>2019-12-05T14:30:00</ck:Date>
                <ck:Kassa>0000000001</ck:Kassa>
                <ck:Shift>12</ck:Shift>
                <ck:Number>16</ck:Number>
                <ck:Type>Продажа</ck:Type>
            </ck:Header>
            <ck:Content>
                <ck:Bottle>
                    <ck:Barcode>22N0000</ck:Barcode>
                    <ck:EAN>4600000000017</ck:EAN>
                    <ck:Price>500.00</ck:Price>
                </ck:Bottle>
            </ck:Content>
        </ns:ChequeV3>
    </ns:Document>
</ns:Documents>
)";
    QCOMPARE(QString::fromUtf8(documents.alcohol), QString::fromUtf8(expected));
    QCOMPARE(documents.alcoholCount, 1);
    QCOMPARE(documents.beerCount, 0);
}

void TestEgaisCrmHandler::chequeDate_data()
{
    QTest::addColumn<QString>("crDate");
    QTest::addColumn<QString>("expected");
    // Input is ddMMyyhhmm with yy read as 20yy; anything that is not ten digits, not a real date
    // and time, or empty gives an empty string.
    QTest::newRow("5 December 19, 14:30") << "0512191430"
                                          << "2019-12-05T14:30:00";
    // 2000 is a leap year and 2023 is not, so the first of these rows converts and the second
    // gives an empty result.
    QTest::newRow("29 February of 00") << "2902000001"
                                       << "2000-02-29T00:01:00";
    QTest::newRow("29 February of 23 does not exist") << "2902231200"
                                                      << "";
    QTest::newRow("hour 24") << "0101242400"
                             << "";
    QTest::newRow("too short") << "05121914"
                               << "";
    QTest::newRow("letters") << "05ab191430"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestEgaisCrmHandler::chequeDate()
{
    QFETCH(QString, crDate);
    QFETCH(QString, expected);
    QCOMPARE(EgaisCheque::chequeDate(crDate), expected);
}

void TestEgaisCrmHandler::priceText_data()
{
    QTest::addColumn<qint64>("kopecks");
    QTest::addColumn<QString>("expected");
    // Hundredths become text with exactly two decimals; 500000000001 checks that no 32-bit step
    // cuts the value, and -5 that the sign stays before the leading zero.
    QTest::newRow("5") << qint64(5) << "0.05";
    QTest::newRow("12345") << qint64(12345) << "123.45";
    QTest::newRow("0") << qint64(0) << "0.00";
    QTest::newRow("100") << qint64(100) << "1.00";
    QTest::newRow("beyond 32 bits") << qint64(500000000001) << "5000000000.01";
    QTest::newRow("negative") << qint64(-5) << "-0.05";
}

void TestEgaisCrmHandler::priceText()
{
    QFETCH(qint64, kopecks);
    QFETCH(QString, expected);
    QCOMPARE(EgaisCheque::priceText(kopecks), expected);
}

void TestEgaisCrmHandler::printerSaleUploadsPrintsSlipThenSale()
{
    // utmConnectionSuccess is expected exactly once for this single successful upload.
    QSignalSpy success(m_handler.get(), &EgaisCrmHandler::utmConnectionSuccess);
    // Two codes on one alcohol item plus a plain good: only the two bottles reach the UTM.
    const Reply reply = post(PrinterSale, sale({bottle({"QR1", "QR2"}), plain()}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json.value("error").toInt(), 0);

    const QList<UtmSimulator::Upload> uploads = m_utm->uploads();
    QCOMPARE(uploads.size(), 1);
    // The upload must go to /xml with type=ChequeV3 in the query, under the part name xml_file and
    // the file name egais.xml.
    QCOMPARE(uploads.at(0).path, QStringLiteral("/xml"));
    QCOMPARE(QUrlQuery(uploads.at(0).query).queryItemValue("type"), QStringLiteral("ChequeV3"));
    QCOMPARE(uploads.at(0).name, QByteArray("xml_file"));
    QCOMPARE(uploads.at(0).fileName, QByteArray("egais.xml"));
    QCOMPARE(elements(uploads.at(0).xml).count("ck:Bottle"), 2);
    QVERIFY(m_utm->utmRequests().at(0).header("Cookie").isEmpty());

    // The slip comes first, then the receipt; the answer is in the reply.
    QCOMPARE(m_crm->printingCalls(), (QStringList{"egaisSlip", "sale"}));
    QCOMPARE(m_crm->slipLines,
             (QStringList{"ИНН:7700000000 КПП: 770001001", "КАССА: 0000000001 СМЕНА: 12", "ЧЕК: 15 ДАТА: 05.12.2019"}));
    // dt is the request's raw cr_date and cn the FSRAR id set in init; the slip sign is handed on
    // from the UTM answer unchanged.
    QCOMPARE(m_crm->slipUrl, QStringLiteral("https://check.egais.ru?id=sim-1&dt=0512191430&cn=030000000001"));
    QCOMPARE(m_crm->slipSign, QString("5A1F").repeated(32));
    QCOMPARE(m_crm->sales.size(), 1);
    // egais_responses holds the UTM's answer text as received, one entry per upload.
    QCOMPARE(reply.json.value("egais_responses").toArray(),
             QJsonArray{QString::fromUtf8(UtmSimulator::chequeAnswer(1, true))});
    QCOMPARE(success.count(), 1);
}

void TestEgaisCrmHandler::egaisSaleRegistersAlcoholBeforeBeer()
{
    // Beer comes first in the request, yet the alcohol document is expected to be uploaded first
    // and its answer listed first.
    const Reply reply = post(EgaisSale, sale({beer(3000), bottle({"QR1"})}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headers.value("Content-Type"), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(reply.headers.value("Access-Control-Allow-Origin"), QStringLiteral("*"));
    QCOMPARE(reply.json.value("error").toInt(), 0);
    QCOMPARE(reply.json.value("is_offline"), QJsonValue(true));
    QCOMPARE(reply.json.value("egais_responses").toArray(),
             (QJsonArray{QString::fromUtf8(UtmSimulator::chequeAnswer(1, true)),
                         QString::fromUtf8(UtmSimulator::chequeAnswer(2, true))}));

    const QList<UtmSimulator::Upload> uploads = m_utm->uploads();
    QCOMPARE(uploads.size(), 2);
    QVERIFY(elements(uploads.at(0).xml).contains("ck:Bottle"));
    QVERIFY(!uploads.at(0).xml.contains("nopdf"));
    QVERIFY(uploads.at(1).xml.contains("<nopdf "));
    // This route registers only: no slip and no receipt reach the register.
    QVERIFY(m_crm->printingCalls().isEmpty());
    // Both documents announce the same coming number.
    QCOMPARE(elements(uploads.at(0).xml).filter("ck:Number="), elements(uploads.at(1).xml).filter("ck:Number="));
}

void TestEgaisCrmHandler::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<QJsonArray>("responses");
    QTest::addColumn<int>("connectionErrors");

    const QJsonArray noSign{QString::fromUtf8(UtmSimulator::chequeAnswer(1, false))};
    // An answer the handler cannot use still counts as one UTM request and is returned as
    // received, with 148 and nothing printed.
    QTest::newRow("answer without sign: 148, nothing printed") << "nosign" << PrinterSale << 148 << 1 << noSign << 0;
    QTest::newRow("unreadable answer: 148")
        << "garbage" << PrinterSale << 148 << 1 << QJsonArray{"<A><url>https://check.egais.ru</url><sign>"} << 0;
    // A refused upload gives 147 and an empty answer text rather than the simulator's error body.
    QTest::newRow("UTM 500: 147 with an empty answer") << "refuse" << EgaisSale << 147 << 1 << QJsonArray{""} << 0;
    // With the UTM down no request arrives, yet one empty answer is still reported and
    // utmConnectionError fires once.
    QTest::newRow("UTM down: 146") << "down" << PrinterSale << 146 << 0 << QJsonArray{""} << 1;
    QTest::newRow("answer without url: 148")
        << "nourl" << PrinterSale << 148 << 1 << QJsonArray{"<A><sign>s</sign></A>"} << 0;
    // The upload succeeds but the slip fails: 145 is reported, the answer is kept, and the receipt
    // is not printed.
    QTest::newRow("slip fails: 145") << "slipFails" << PrinterSale << 145 << 1
                                     << QJsonArray{QString::fromUtf8(UtmSimulator::chequeAnswer(1, true))} << 0;
    // The alcohol answer is kept although the beer upload after it is refused; the beer entry is
    // empty and the error is 147.
    QTest::newRow("beer refused after alcohol: both answers")
        << "beerRefused" << EgaisSale << 147 << 2
        << QJsonArray{QString::fromUtf8(UtmSimulator::chequeAnswer(1, true)), ""} << 0;
}

void TestEgaisCrmHandler::failures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(int, uploads);
    QFETCH(QJsonArray, responses);
    QFETCH(int, connectionErrors);

    // Every row sells one bottle; only beerRefused adds beer, so that there are two documents.
    QJsonArray items{bottle({"QR1"})};
    if (scenario == "nosign")
        m_utm->setChequeMode(UtmSimulator::ChequeMode::NoSign);
    else if (scenario == "garbage")
        m_utm->setChequeMode(UtmSimulator::ChequeMode::Garbage);
    else if (scenario == "refuse")
        m_utm->setChequeMode(UtmSimulator::ChequeMode::Refuse);
    else if (scenario == "down")
        m_utm->setDown(true);
    else if (scenario == "nourl")
        m_utm->addRoute("POST", "/xml", [](const Sim::Request&) { return Sim::Reply::text("<A><sign>s</sign></A>"); });
    else if (scenario == "slipFails")
        m_crm->slipResult =
            CrmResult(CrmResult::GeneralFailure, QStringLiteral("Ошибка"), QStringLiteral("нет бумаги"));
    else if (scenario == "beerRefused") {
        items.append(beer(1000));
        // This route tells the two documents apart by the nopdf element, so only the beer upload
        // gets 500.
        m_utm->addRoute("POST", "/xml", [](const Sim::Request& request) {
            if (request.body.contains("nopdf"))
                return Sim::Reply::text(UtmSimulator::errorDocument("refused"), 500);
            return Sim::Reply::text(UtmSimulator::chequeAnswer(1, true));
        });
    }
    QSignalSpy connectionError(m_handler.get(), &EgaisCrmHandler::utmConnectionError);

    const Reply reply = post(path, sale(items));
    // Every failure answers HTTP 500; only the error field tells them apart.
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), error);
    QCOMPARE(reply.json.value("egais_responses").toArray(), responses);
    QCOMPARE(m_utm->utmRequests().size(), uploads);
    QCOMPARE(connectionError.count(), connectionErrors);
    // The sale is never printed after a failed EGAIS step.
    QCOMPARE(m_crm->sales.size(), 0);
    // Only the slipFails row gets as far as the slip call.
    if (scenario != "slipFails")
        QVERIFY(!m_crm->printingCalls().contains("egaisSlip"));
}

void TestEgaisCrmHandler::silentUtmWithinLimit()
{
    // The simulator stalls for 20 s while the handler waits 500 ms, so the call must return well
    // within the 5 s bound, with 146, the same code as a UTM that is down.
    m_utm->setDelay(20000);
    m_handler->setUtmTimeout(500);
    QSignalSpy connectionError(m_handler.get(), &EgaisCrmHandler::utmConnectionError);
    QElapsedTimer elapsed;
    elapsed.start();
    const Reply reply = post(PrinterSale, sale({bottle({"QR1"})}));
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json.value("error").toInt(), 146);
    QCOMPARE(connectionError.count(), 1);
    QVERIFY(m_crm->printingCalls().isEmpty());
}

void TestEgaisCrmHandler::ignoredSlipError_data()
{
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<int>("slipCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("sales");
    // With ignoring on, codes 150 and 111 let the sale go ahead with status 200; 149 still fails,
    // and so does 150 with ignoring off.
    QTest::newRow("150 ignored") << true << 150 << 200 << 0 << 1;
    QTest::newRow("111 ignored") << true << 111 << 200 << 0 << 1;
    QTest::newRow("150 not ignored") << false << 150 << 500 << 150 << 0;
    QTest::newRow("other code never ignored") << true << 149 << 500 << 149 << 0;
}

void TestEgaisCrmHandler::ignoredSlipError()
{
    QFETCH(bool, ignore);
    QFETCH(int, slipCode);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(int, sales);
    m_handler->setIgnoreSlipError(ignore);
    // The code is set both as the result's code and through the out parameter, so both ways the
    // slip can report it are covered.
    m_crm->slipResult = CrmResult(slipCode, QStringLiteral("Печать слип-чека ЕГАИС."), QStringLiteral("QR"));
    m_crm->slipErrorCode = slipCode;
    const Reply reply = post(PrinterSale, sale({bottle({"QR1"})}));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json.value("error").toInt(), error);
    QCOMPARE(m_crm->sales.size(), sales);
    QCOMPARE(reply.json.value("egais_responses").toArray().size(), 1);

    // Registration only reports the tolerated code.
    if (ignore && status == 200) {
        // Clearing the recorded calls lets the check below see only the second request.
        m_crm->calls.clear();
        const Reply registered = post(EgaisSale, sale({bottle({"QR1"})}));
        QCOMPARE(registered.status, 200);
        QCOMPARE(registered.json.value("error").toInt(), 0);
        QVERIFY(m_crm->printingCalls().isEmpty());
    }
}

void TestEgaisCrmHandler::handedToInheritedHandling_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("printed");

    const QByteArray plainSale = FiscalTest::toBody(sale({plain()}));
    // No row here reaches the UTM. Plain sales and other routes go to the inherited handling and
    // print as before; the EGAIS route with nothing to register answers 400.
    QTest::newRow("sale without alcohol prints as usual")
        << QByteArray("POST") << PrinterSale << plainSale << 200 << true;
    QTest::newRow("GET on the EGAIS sale") << QByteArray("GET") << EgaisSale << QByteArray() << 400 << false;
    QTest::newRow("EGAIS sale without EGAIS items") << QByteArray("POST") << EgaisSale << plainSale << 400 << false;
    // A JSON array instead of an object, and an item without a price, both stop with 500 and error
    // 100 before any upload.
    QTest::newRow("malformed body: 500 with 100")
        << QByteArray("POST") << PrinterSale << QByteArray("[1]") << 500 << false;
    QTest::newRow("item without price: 500 with 100")
        << QByteArray("POST") << EgaisSale << FiscalTest::toBody(QJsonObject{{"items", QJsonArray{QJsonObject{}}}})
        << 500 << false;
    QTest::newRow("other routes stay") << QByteArray("GET") << "/api/printer/x-report" << QByteArray() << 200 << true;
}

void TestEgaisCrmHandler::handedToInheritedHandling()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, printed);
    const Reply reply = FiscalTest::call(*m_handler, method, path, body);
    QCOMPARE(reply.status, status);
    // egais_responses is expected only when an EGAIS step actually ran.
    QVERIFY(!reply.json.contains("egais_responses"));
    QCOMPARE(!m_crm->printingCalls().isEmpty(), printed);
    QCOMPARE(m_utm->utmRequests().size(), 0);
    if (status == 500)
        QCOMPARE(reply.json.value("error").toInt(), 100);
}

void TestEgaisCrmHandler::registerBusyDuringUpload()
{
    // The UTM answers after 500 ms and the timer fires 100 ms into that wait; this works only
    // because the handler keeps the event loop running while it waits.
    m_utm->setDelay(500);
    Reply during;
    QTimer::singleShot(100, this, [&] { during = FiscalTest::call(*m_handler, "GET", "/api/printer/x-report"); });
    const Reply reply = post(PrinterSale, sale({bottle({"QR1"})}));
    QCOMPARE(reply.status, 200);
    // The x-report sent mid-upload is turned away with the busy message instead of waiting its
    // turn.
    QCOMPARE(during.status, 500);
    QCOMPARE(during.json.value("description").toString(), QStringLiteral("ККТ занята: выполняется другая операция."));
    QCOMPARE(m_crm->printingCalls(), (QStringList{"egaisSlip", "sale"}));

    // And the other way round: an EGAIS sale while a receipt prints.
    m_crm->calls.clear();
    // This time the receipt pauses for 500 ms, and the EGAIS sale arrives 100 ms into that pause.
    m_crm->receiptPauseMs = 500;
    Reply egais;
    QTimer::singleShot(100, this, [&] { egais = post(EgaisSale, sale({bottle({"QR1"})})); });
    QCOMPARE(FiscalTest::call(*m_handler, "POST", PrinterSale, FiscalTest::toBody(sale({plain()}))).status, 200);
    QCOMPARE(egais.status, 500);
    QCOMPARE(egais.json.value("description").toString(), QStringLiteral("ККТ занята: выполняется другая операция."));
    // Only the first part's upload exists, so the busy check comes before the EGAIS sale reaches
    // the UTM.
    QCOMPARE(m_utm->uploads().size(), 1);
}

// What the register step would refuse is refused before the UTM registers anything or a slip is printed.
void TestEgaisCrmHandler::refusedSaleSendsNothing_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");

    QJsonObject bogusTax = sale({bottle({"QR1"})});
    bogusTax.insert("tax_system", "bogus");
    // Each row breaks one thing the register step checks: an unknown tax_system, payment 12345
    // against a 17345 total, a payments list of only 100, and a non-array messages member; each is
    // expected to give 400 with error 400.
    QTest::newRow("unknown tax system") << bogusTax << true << 400 << 400;
    QJsonObject shortPaid = sale({bottle({"QR1"}), plain()});
    shortPaid.insert("payment", 12345);
    QTest::newRow("short payment") << shortPaid << true << 400 << 400;
    QJsonObject shortPayments = sale({bottle({"QR1"})});
    shortPayments.insert("payments", QJsonArray{QJsonObject{{"type", 1}, {"summ", 100}}});
    QTest::newRow("short payments") << shortPayments << true << 400 << 400;
    QJsonObject badItem = sale({bottle({"QR1"})});
    badItem.insert("messages", "not an array");
    QTest::newRow("malformed request") << badItem << true << 400 << 400;
    // A disconnected register is expected to give 500 with error 500; this row skips the retry
    // below.
    QTest::newRow("register not connected") << sale({bottle({"QR1"})}) << false << 500 << 500;
}

void TestEgaisCrmHandler::refusedSaleSendsNothing()
{
    QFETCH(QJsonObject, request);
    QFETCH(bool, connected);
    m_crm->connected = connected;
    const Reply reply = post(PrinterSale, request);
    QTEST(reply.status, "status");
    QTEST(reply.json.value("error").toInt(), "error");
    QCOMPARE(m_utm->uploads().size(), 0);
    QCOMPARE(m_crm->printingCalls(), QStringList());
    // A correct retry registers the bottle once.
    if (connected) {
        const Reply retry = post(PrinterSale, sale({bottle({"QR1"})}));
        QCOMPARE(retry.status, 200);
        QCOMPARE(m_utm->uploads().size(), 1);
        QCOMPARE(m_crm->printingCalls(), (QStringList{"egaisSlip", "sale"}));
    }
}

void TestEgaisCrmHandler::foreignOriginSendsNothing()
{
    // A sale carrying this Origin header is refused with 403, and nothing reaches the UTM.
    const Reply reply = FiscalTest::call(*m_handler, "POST", EgaisSale, FiscalTest::toBody(sale({bottle({"QR1"})})),
                                         {{"Origin", "https://evil.example"}});
    QCOMPARE(reply.status, 403);
    QCOMPARE(m_utm->utmRequests().size(), 0);
}

TALLYRA_TEST_MAIN(TestEgaisCrmHandler)
#include "tst_egaiscrmhandler.moc"
