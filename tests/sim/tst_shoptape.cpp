/*
 * Runs two data-driven tests over three register drivers. Each row pairs a driver key with the
 * simulator component whose journal the test reads back. Each test first empties all three
 * simulators and opens the row's driver. It then drives the register through AbstractCRM and turns
 * the journal into paper lines with ShopRoutes::tape. The first test checks that a whole day
 * prints in order. The second sets the panel's no_paper switch through ShopRoutes installed on a
 * BackendSimulator, checks that printing is refused, then clears the switch and checks that a sale
 * succeeds again.
 */
#include "BackendSimulator.h"
#include "FiscalTestSupport.h"
#include "RegisterDrivers.h"
#include "ShopRoutes.h"
#include "SimulatorFiles.h"
#include "TestEnvironment.h"

#include <QtTest>

// The paper tape the shop's panel shows, read from what each register driver
// of the cash desk really sent to its simulator: a shift, a card sale of milk,
// a cash one, an X report and a cash-in, as a person reads them on the paper.
class TestShopTape final : public QObject
{
    Q_OBJECT

private slots:
    void tapeOfARegistersDay_data();
    void tapeOfARegistersDay();
    void noPaperStopsEachRegister_data() { registers(); }
    void noPaperStopsEachRegister();

private:
    // Both data functions share these rows, so the two tests always run over the same three driver
    // and component pairs.
    void registers();
    // The driver of the row, opened on a register of its own (no other register's files left).
    std::unique_ptr<RegisterDrivers::Register> openRegister(const QString& driver);
};

void TestShopTape::registers()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("component");
    QTest::newRow("ATOL 10") << "atol10"
                             << "fptr10";
    QTest::newRow("Shtrih-M") << "shtrihm"
                              << "classic_fr_drv";
    QTest::newRow("Pirit") << "pirit"
                           << "piritlib";
}

std::unique_ptr<RegisterDrivers::Register> TestShopTape::openRegister(const QString& driver)
{
    for (const char* component : {"fptr10", "classic_fr_drv", "piritlib"})
        RegisterDrivers::clearSimulator(QString::fromLatin1(component));
    const RegisterDrivers::Driver* entry = RegisterDrivers::driver(driver);
    // An unknown driver key gives null, which QVERIFY(opened) reports as a test failure instead of
    // a crash on crm().
    return entry ? entry->open(RegisterDrivers::Setup()) : nullptr;
}

void TestShopTape::tapeOfARegistersDay_data()
{
    registers();
}

void TestShopTape::tapeOfARegistersDay()
{
    QFETCH(QString, driver);
    QFETCH(QString, component);
    const std::unique_ptr<RegisterDrivers::Register> opened = openRegister(driver);
    QVERIFY(opened);
    AbstractCRM* crm = opened->crm();

    // The first list's text is expected before each receipt and the second's after "ЧЕК ЗАКРЫТ",
    // which is how the expected list checks header and trailer placement.
    QCOMPARE(crm->setOptions({{0, QStringLiteral("ООО Ромашка"), QString()}},
                             {{0, QStringLiteral("Спасибо за покупку!"), QString()}})
                 .error,
             0);
    QCOMPARE(crm->openShift(QStringLiteral("Кассир")), 0);
    const CrmResult card = crm->sale(FiscalTest::milkSale(ReceiptPayment::Card));
    QVERIFY2(card.error == 0, qPrintable(card.description));
    const CrmResult cash = crm->sale(FiscalTest::milkSale(ReceiptPayment::Cash));
    QVERIFY2(cash.error == 0, qPrintable(cash.description));
    QCOMPARE(crm->xReport(QStringLiteral("Кассир")).error, 0);
    // The amount is in hundredths: 10000 prints as "ВНЕСЕНИЕ 100.00".
    QCOMPARE(crm->cashIn(10000, QStringLiteral("Кассир")).error, 0);

    const QStringList tape = ShopRoutes::tape(component, SimulatorFiles(component).readJournal());
    // Each of these in this order, whatever else the register prints between them.
    // Each receipt between the register's own header and trailer.
    const QStringList expected{QStringLiteral("ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ"),
                               QStringLiteral("ООО Ромашка"),
                               QStringLiteral("КАССОВЫЙ ЧЕК. ПРИХОД"),
                               QStringLiteral("Молоко"),
                               QStringLiteral("  2 x 89.90 = 179.80"),
                               QStringLiteral("ИТОГ ОПЛАТЫ БЕЗНАЛИЧНЫМИ: 179.80"),
                               QStringLiteral("ЧЕК ЗАКРЫТ"),
                               QStringLiteral("Спасибо за покупку!"),
                               QStringLiteral("ООО Ромашка"),
                               QStringLiteral("КАССОВЫЙ ЧЕК. ПРИХОД"),
                               QStringLiteral("  2 x 89.90 = 179.80"),
                               QStringLiteral("ИТОГ ОПЛАТЫ НАЛИЧНЫМИ: 179.80"),
                               QStringLiteral("ЧЕК ЗАКРЫТ"),
                               QStringLiteral("Спасибо за покупку!"),
                               QStringLiteral("X-ОТЧЁТ"),
                               QStringLiteral("ВНЕСЕНИЕ 100.00")};
    // at is the tape index just past the previous match, so every expected line must come later
    // than the one before it, while unlisted lines may sit between. For example, if the first "ООО
    // Ромашка" is found at 3, the search for "КАССОВЫЙ ЧЕК. ПРИХОД" starts at 4.
    int at = 0;
    for (const QString& line : expected) {
        const int found = tape.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" missing after line %2 of the tape:\n%3")
                                            .arg(line)
                                            .arg(at)
                                            .arg(tape.join(QLatin1Char('\n')))));
        // Moving past the match makes repeated texts, such as the two headers and two "ЧЕК ЗАКРЫТ"
        // lines, each need a distinct line of the tape.
        at = found + 1;
    }
    // Nothing shows as a raw call: every line is paper.
    for (const QString& line : tape)
        QVERIFY2(!line.contains(QStringLiteral(" → ")), qPrintable(line));
}

void TestShopTape::noPaperStopsEachRegister()
{
    QFETCH(QString, driver);
    QFETCH(QString, component);
    const std::unique_ptr<RegisterDrivers::Register> opened = openRegister(driver);
    QVERIFY(opened);
    AbstractCRM* crm = opened->crm();
    // The shift is opened before the switch is set, so this step does not run under the no-paper
    // condition.
    QCOMPARE(crm->openShift(QStringLiteral("Кассир")), 0);

    // The panel's switch, on the register whose files are in the simulators folder.
    BackendSimulator backend;
    ShopRoutes* shop = ShopRoutes::install(&backend, SimulatorFiles::defaultDirectory());
    // This holds only because openRegister left the row's component alone in the default
    // simulators folder.
    QCOMPARE(shop->registerComponent(), component);
    QVERIFY(shop->setSwitch(QStringLiteral("no_paper"), true));
    QVERIFY(shop->switchState(QStringLiteral("no_paper")));

    const CrmResult refused = crm->sale(FiscalTest::milkSale(ReceiptPayment::Cash));
    QVERIFY(refused.error != 0);
    // A substring is checked, so the driver's wording around it may vary.
    QVERIFY2(refused.description.contains(QStringLiteral("бумаг")), qPrintable(refused.description));
    QVERIFY(crm->xReport(QStringLiteral("Кассир")).error != 0);
    const QStringList tape = ShopRoutes::tape(component, SimulatorFiles(component).readJournal());
    // filter matches substrings, so the marker may carry more text on its line. The contains on
    // the next line needs an exact whole line.
    QVERIFY2(!tape.filter(QStringLiteral("!! не напечатано")).isEmpty(), qPrintable(tape.join(QLatin1Char('\n'))));
    QVERIFY(!tape.contains(QStringLiteral("X-ОТЧЁТ")));

    // Clearing the switch and selling again on the same open shift and driver shows that the
    // register recovers without being reopened.
    QVERIFY(shop->setSwitch(QStringLiteral("no_paper"), false));
    QVERIFY(!shop->switchState(QStringLiteral("no_paper")));
    const CrmResult sold = crm->sale(FiscalTest::milkSale(ReceiptPayment::Cash));
    QVERIFY2(sold.error == 0, qPrintable(sold.description));
}

TALLYRA_TEST_MAIN(TestShopTape)
#include "tst_shoptape.moc"
