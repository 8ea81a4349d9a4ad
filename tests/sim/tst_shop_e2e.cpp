#include "DeskProcess.h"
#include "DisplaySimulator.h"
#include "MarkingSimulators.h"
#include "PtyPair.h"
#include "SimControl.h"
#include "SimProcess.h"
#include "TestEnvironment.h"
#include "UtmSimulator.h"
#include "WebEngineTest.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

constexpr int StepTimeoutMs = 30000;
// How long the desk waits for the terminal, and when the late terminal approves a payment.
constexpr int TerminalLimitMs = 8000;
constexpr int LateApprovalMs = 12000;
const QString AtolSettings = QStringLiteral(R"({"Model": 500, "Port": 2})");
// A packed water code as a scanner reads it, typed with the group separator spelled out.
const QString MarkCode = QStringLiteral("0104600439931256215Bg3Kn<GS>91EE06");
const QString RetiredCode = QStringLiteral("0104600439931256215Zz9Qw<GS>91EE06");
const QString ExciseStamp = QStringLiteral("22N00001ABCDEFGHIJ0K1L2M3N4O5P6Q7R8S9T0U1V2W3X4Y5Z6A7B8C9D0E1F2G3H4I5");

QString quoted(const QString& text)
{
    return QLatin1Char('\'') +
           QString(text)
               .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
               .replace(QLatin1Char('\''), QStringLiteral("\\'")) +
           QLatin1Char('\'');
}

} // namespace

// A day in the simulated shop, in a real browser engine: the till page that the
// backend simulator serves, opened through the desk, with the ATOL register,
// the Sberbank terminal and the Shtrih scale on their simulators, and the
// customer display on a serial line to its simulator. A cashier logs in, finds
// goods (the display shows them), sells by card (the receipt appears on the
// register's tape, the slip beside it), the backend goes down, the till is
// reloaded from the desk's copy and a cash sale is made offline, the backend
// comes back and both sales reach it in order; a card payment the terminal
// approves after the desk stopped waiting is cancelled through it; a marked
// good is checked through TS PIoT and a bottle of wine goes to EGAIS. Each step
// leaves a screenshot; the page must fit 1366x768 and 1024x768 without
// sideways scrolling.
class TestShopE2e final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void logsIn();
    void findsAndWeighsGoods();
    void sellsByCard();
    void sellsOfflineWhileTheBackendIsDown();
    void bothSalesArriveInOrder();
    void declinedCardAndMissingPaperAreShown();
    void cardApprovedAfterTheLimitIsCancelled();
    void checksAndSellsAMarkedGood();
    void sellsAlcoholThroughEgais();
    void closesTheShift();
    void opensTheNextShift();
    void fitsTheTillScreens_data();
    void fitsTheTillScreens();

private:
    QVariant js(const QString& script) { return WebEngineTest::evaluate(m_view->page(), script, 10000); }
    QString text(const QString& id)
    {
        return js(QStringLiteral("document.getElementById('%1').innerText").arg(id)).toString();
    }
    bool waitForText(const QString& id, const QString& part, int timeoutMs = StepTimeoutMs);
    void click(const QString& selector);
    void screenshot(const QString& name);
    void submitLogin()
    {
        js(QStringLiteral("const f = document.getElementById('login-form');"
                          "f.elements.login.value = 'demo'; f.elements.password.value = 'demo';"
                          "f.querySelector('button').click()"));
    }
    // Searches for `search`; true once the page lists goods.
    bool find(const QString& search);
    // Adds the first good the search finds for `search` and pays for the cart; returns the message.
    QString sell(const QString& search, const QString& payButton);
    QJsonArray acceptedSales();
    // The text of a device simulator's journal.
    QString journalOf(const QString& component)
    {
        QFile file(m_simulators + QLatin1Char('/') + component + QStringLiteral(".jsonl"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Searches for `search` and presses the first good's button; true when the code form opened.
    bool askForCode(const QString& search);
    void clearCart()
    {
        js(QStringLiteral("document.querySelectorAll('#cart .remove').forEach(function (b) { b.click(); })"));
    }
    // Submits `code` in the code form; true once the form has answered.
    bool enterCode(const QString& code);
    // Pays the cart with `payButton` and returns the message once the sale has finished.
    QString pay(const QString& payButton);

    DeskProcess m_desk;
    PtyPair m_displayLine;
    DisplaySimulator* m_display = nullptr;
    SimProcess* m_backend = nullptr;
    TsPiotSimulator m_tspiot;
    UtmSimulator m_utm;
    QWebEngineView* m_view = nullptr;
    QString m_simulators;
    int m_port = 0;
    QStringList m_sold;
};

void TestShopE2e::initTestCase()
{
    m_simulators = m_desk.cacheDirectory() + QStringLiteral("/simulators");
    QVERIFY(QDir().mkpath(m_simulators));
    QFile scale(m_simulators + QStringLiteral("/scale45.json"));
    QVERIFY(scale.open(QIODevice::WriteOnly));
    scale.write(R"({"weight": 0.75, "non_stable": false, "devices": [{"name": "Весы", "number": 1}],
                    "current_device": 0})");
    scale.close();

    m_backend = new SimProcess({QStringLiteral("--quiet"), QStringLiteral("--client"), QStringLiteral("1"),
                                QStringLiteral("--simulators"), m_simulators});
    QVERIFY(m_backend->start());
    QString error;
    QVERIFY2(m_tspiot.start(0, &error), qPrintable(error));
    m_tspiot.setVerdict(QString(RetiredCode).replace(QStringLiteral("<GS>"), QStringLiteral("\x1d")),
                        {2, QStringLiteral("КМ выбыл из оборота")});
    QVERIFY(m_utm.listen());
    QVERIFY(m_displayLine.start());
    m_display = new DisplaySimulator(m_displayLine.peerEnd(), m_simulators);
    QVERIFY(m_display->start());
    m_port = DeskProcess::freePort();
    m_desk.setDefaultBinding(m_port, m_backend->port());
    m_desk.setSetting("cache/inet_check_time", 500);
    m_desk.setSetting("cache/inet_check_timeout", 1000);
    m_desk.setSetting("cash_register_machine/crm_enabled", true);
    m_desk.setSetting("cash_register_machine/driver", 7);
    // The till sends its cashier's login as the operator's e-mail; the register prints the name it maps to.
    m_desk.setSetting("cash_register_machine/operators/demo", QStringLiteral("Демо Кассир"));
    m_desk.setSetting("crm_atol_10/device_settings", AtolSettings);
    m_desk.setSetting("platform/fptr10", "simulator");
    m_desk.setSetting("paycard/paycard_enabled", true);
    m_desk.setSetting("paycard/acquiring", QStringLiteral("Сбербанк"));
    m_desk.setSetting("platform/sbrf", "simulator");
    m_desk.setSetting("paycard/operation_timeout", TerminalLimitMs);
    m_desk.setSetting("scale/scale_enabled", true);
    m_desk.setSetting("scale/scale_type", 2);
    m_desk.setSetting("platform/scale45", "simulator");
    m_desk.setSetting("lm_chz/tspiot_enabled", true);
    m_desk.setSetting("lm_chz/tspiot_host", QStringLiteral("127.0.0.1"));
    m_desk.setSetting("lm_chz/tspiot_port", m_tspiot.port());
    m_desk.setSetting("egais/enabled", true);
    m_desk.setSetting("egais/utm_address", m_utm.baseUrl().toString());
    m_desk.setSetting("egais/fsrar", QString::fromLatin1(UtmSimulator::FsrarId));
    m_desk.setSetting("customer_display/customer_display_enabled", true);
    m_desk.setSetting("customer_display/port_name", m_displayLine.deviceEnd());
    m_desk.setSetting("customer_display/baud_rate", 9600);
    QVERIFY(m_desk.start());
    QVERIFY(m_desk.waitForListening(m_port, StepTimeoutMs));

    m_view = new QWebEngineView;
    m_view->resize(1366, 768);
    QSignalSpy loaded(m_view, &QWebEngineView::loadFinished);
    m_view->load(QUrl(QStringLiteral("http://127.0.0.1:%1/id1/addons/retail_tablet/1/till.php").arg(m_port)));
    m_view->show();
    if (!loaded.wait(StepTimeoutMs))
        QSKIP("The embedded web engine did not load any page here; no browser can start.");
    QVERIFY2(loaded.first().first().toBool(), "the till page loads through the desk");
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    QVERIFY(waitForText(QStringLiteral("connection"), QStringLiteral("Онлайн")));
}

void TestShopE2e::cleanupTestCase()
{
    delete m_view;
    QCOMPARE(m_desk.stop(), 0);
    delete m_display;
    delete m_backend;
}

bool TestShopE2e::waitForText(const QString& id, const QString& part, int timeoutMs)
{
    const bool found = QTest::qWaitFor([&] { return text(id).contains(part); }, timeoutMs);
    if (!found)
        qWarning().noquote() << id << "shows:" << text(id);
    return found;
}

void TestShopE2e::click(const QString& selector)
{
    js(QStringLiteral("document.querySelector(%1).click()").arg(quoted(selector)));
}

void TestShopE2e::screenshot(const QString& name)
{
    const QString shots = QStringLiteral(TALLYRA_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    // Every step waited for what it shows; the picture is taken once the view has painted it:
    // a grab before the first frame is one flat colour.
    QImage picture;
    QVERIFY(QTest::qWaitFor(
        [&] {
            picture = m_view->grab().toImage();
            return !picture.isNull() && WebEngineTest::isPainted(picture);
        },
        10000));
    QVERIFY(picture.save(shots + QStringLiteral("/shop_") + name + QStringLiteral(".png")));
}

QJsonArray TestShopE2e::acceptedSales()
{
    return SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/shop/uploads"))
        .value(QStringLiteral("sales"))
        .toArray();
}

bool TestShopE2e::find(const QString& search)
{
    js(QStringLiteral("shop.goods = []; document.querySelector('#goods tbody').textContent = '';"
                      "document.getElementById('search').value = %1;"
                      "document.querySelector('#search-form button').click()")
           .arg(quoted(search)));
    return QTest::qWaitFor(
        [&] { return js(QStringLiteral("document.querySelectorAll('#goods .add').length")).toInt() > 0; },
        StepTimeoutMs);
}

QString TestShopE2e::sell(const QString& search, const QString& payButton)
{
    if (!find(search))
        return QStringLiteral("no goods found for ") + search + QStringLiteral(": ") +
               text(QStringLiteral("goods-note"));
    const QString name = js(QStringLiteral("shop.goods[0].name")).toString();
    click(QStringLiteral("#goods .add"));
    if (js(QStringLiteral("shop.cart.length")).toInt() != 1)
        return QStringLiteral("the good did not reach the cart");
    m_sold << name;
    return pay(payButton);
}

QString TestShopE2e::pay(const QString& payButton)
{
    js(QStringLiteral("document.getElementById('sale-result').dataset.state = 'idle'"));
    click(payButton);
    const bool finished = QTest::qWaitFor(
        [&] {
            const QString state = js(QStringLiteral("document.getElementById('sale-result').dataset.state")).toString();
            return state == QLatin1String("ok") || state == QLatin1String("error");
        },
        StepTimeoutMs);
    return (finished ? QString() : QStringLiteral("(still busy) ")) + text(QStringLiteral("sale-result"));
}

void TestShopE2e::logsIn()
{
    QVERIFY(QTest::qWaitFor(
        [&] { return js(QStringLiteral("document.getElementById('login-form').offsetParent !== null")).toBool(); },
        StepTimeoutMs));
    screenshot(QStringLiteral("1_login"));
    submitLogin();
    QVERIFY(waitForText(QStringLiteral("login-result"), QStringLiteral("Вход выполнен")));
    QVERIFY(!js(QStringLiteral("document.getElementById('sale-section').hidden")).toBool());
    QVERIFY(waitForText(QStringLiteral("cashier"), QStringLiteral("demo")));
}

void TestShopE2e::findsAndWeighsGoods()
{
    // The goods arrive with the references update the online login starts.
    js(QStringLiteral("document.getElementById('search').value = 'Молоко'"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            click(QStringLiteral("#search-form button"));
            QTest::qWait(300);
            return js(QStringLiteral("document.querySelectorAll('#goods .add').length")).toInt() > 0;
        },
        60000));
    QVERIFY2(text(QStringLiteral("goods")).contains(QStringLiteral("Молоко")),
             qPrintable(text(QStringLiteral("goods"))));
    // Weighed: the quantity is what the scale simulator holds.
    click(QStringLiteral("#goods .weigh"));
    QVERIFY(QTest::qWaitFor([&] { return js(QStringLiteral("shop.cart.length")).toInt() == 1; }, StepTimeoutMs));
    QCOMPARE(js(QStringLiteral("shop.cart[0].quantity")).toInt(), 750);
    // The panel shows the display simulator's screen: what the desk sent down the serial line.
    QVERIFY(waitForText(QStringLiteral("display"), QStringLiteral("Молоко")));
    QCOMPARE(text(QStringLiteral("display-component")), QStringLiteral("(экран CD7X)"));
    QCOMPARE(text(QStringLiteral("display-note")), QString());
    QVERIFY2(m_display->screen().lines().value(0).startsWith(QStringLiteral("Молоко")),
             qPrintable(m_display->screen().lines().join(QLatin1Char('|'))));
    screenshot(QStringLiteral("2_goods"));
    click(QStringLiteral("#cart .remove"));
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 0);
}

void TestShopE2e::sellsByCard()
{
    const QString result = sell(QStringLiteral("Хлеб"), QStringLiteral("#pay-card"));
    QVERIFY2(result.contains(QStringLiteral("сохранена")), qPrintable(result));
    // The till numbers the sale once and gives the number to the register: sale and receipt agree.
    const QRegularExpressionMatch numbers =
        QRegularExpression(QStringLiteral("Продажа №(\\d+) сохранена.*чек ККТ №(\\d+)")).match(result);
    QVERIFY2(numbers.hasMatch(), qPrintable(result));
    QCOMPARE(numbers.captured(1), numbers.captured(2));
    // The cashier's name and taxpayer number went to the register (tags 1021 and 1203).
    QTRY_VERIFY_WITH_TIMEOUT(journalOf(QStringLiteral("fptr10")).contains(QStringLiteral("Демо Кассир")),
                             StepTimeoutMs);
    QVERIFY(journalOf(QStringLiteral("fptr10")).contains(QStringLiteral("502400211973")));
    // The receipt on the register's paper and the terminal's slip, as the panel shows them.
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ИТОГ ОПЛАТЫ БЕЗНАЛИЧНЫМИ")));
    QVERIFY(waitForText(QStringLiteral("tape"), m_sold.last()));
    QVERIFY(waitForText(QStringLiteral("slip"), QStringLiteral("ОДОБРЕНО")));
    QVERIFY(waitForText(QStringLiteral("display"), QStringLiteral("Спасибо за покупку!")));
    QVERIFY(waitForText(QStringLiteral("uploads"), m_sold.last()));
    screenshot(QStringLiteral("3_card_sale"));
}

void TestShopE2e::sellsOfflineWhileTheBackendIsDown()
{
    click(QStringLiteral("[data-switch=backend_down]"));
    QVERIFY(waitForText(QStringLiteral("connection"), QStringLiteral("Офлайн")));
    QVERIFY(js(QStringLiteral("document.querySelector('[data-switch=backend_down]').checked")).toBool());
    screenshot(QStringLiteral("4_backend_down"));

    // The till reloaded now opens from the desk's copy of it, and the cashier logs in offline.
    QSignalSpy loaded(m_view, &QWebEngineView::loadFinished);
    m_view->reload();
    QVERIFY(loaded.wait(StepTimeoutMs));
    QVERIFY2(loaded.first().first().toBool(), "the till page opens from the desk's copy");
    QVERIFY(waitForText(QStringLiteral("connection"), QStringLiteral("Офлайн")));
    submitLogin();
    QVERIFY(waitForText(QStringLiteral("login-result"), QStringLiteral("Вход без связи с сервером")));
    screenshot(QStringLiteral("4b_reloaded_offline"));

    const QString result = sell(QStringLiteral("Сыр"), QStringLiteral("#pay-cash"));
    QVERIFY2(result.contains(QStringLiteral("сохранена на кассе")), qPrintable(result));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ИТОГ ОПЛАТЫ НАЛИЧНЫМИ")));
    // Waiting in the desk's queue, not at the backend.
    QVERIFY(waitForText(QStringLiteral("queue-count"), QStringLiteral("Не выгружено событий: 1")));
    QCOMPARE(acceptedSales().size(), 1);
    screenshot(QStringLiteral("5_offline_sale"));
}

void TestShopE2e::bothSalesArriveInOrder()
{
    click(QStringLiteral("[data-switch=backend_down]"));
    QVERIFY(waitForText(QStringLiteral("connection"), QStringLiteral("Онлайн")));
    // The queue's pass after the link returns.
    QVERIFY(waitForText(QStringLiteral("queue-count"), QStringLiteral("Всё выгружено"), 90000));
    QTRY_COMPARE_WITH_TIMEOUT(acceptedSales().size(), 2, StepTimeoutMs);
    const QJsonArray sales = acceptedSales();
    for (int i = 0; i < 2; ++i) {
        const QJsonArray goods = sales.at(i).toObject().value(QStringLiteral("goods")).toArray();
        QCOMPARE(goods.size(), 1);
        QCOMPARE(goods.at(0).toString(), m_sold.at(i));
    }
    QVERIFY(waitForText(QStringLiteral("uploads"), m_sold.at(1)));
    screenshot(QStringLiteral("6_back_online"));
}

void TestShopE2e::declinedCardAndMissingPaperAreShown()
{
    // The page's own record of what it saved (since it was last loaded).
    const int saved = js(QStringLiteral("shop.sales.length")).toInt();
    click(QStringLiteral("[data-switch=terminal_declines]"));
    QTRY_VERIFY_WITH_TIMEOUT(SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/shop/state"))
                                 .value(QStringLiteral("terminal_declines"))
                                 .toBool(),
                             StepTimeoutMs);
    QString result = sell(QStringLiteral("Чай"), QStringLiteral("#pay-card"));
    QVERIFY2(result.contains(QStringLiteral("Оплата картой не прошла")), qPrintable(result));
    // The terminal's own words, not a bare code.
    QVERIFY2(
        QRegularExpression(QStringLiteral("Оплата картой не прошла: \\S.* \\(ошибка \\d+\\)")).match(result).hasMatch(),
        qPrintable(result));
    QVERIFY(waitForText(QStringLiteral("slip"), QStringLiteral("ОТКАЗАНО")));
    screenshot(QStringLiteral("7_card_declined"));
    click(QStringLiteral("[data-switch=terminal_declines]"));

    click(QStringLiteral("[data-switch=no_paper]"));
    QTRY_VERIFY_WITH_TIMEOUT(SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/shop/state"))
                                 .value(QStringLiteral("no_paper"))
                                 .toBool(),
                             StepTimeoutMs);
    click(QStringLiteral("#pay-cash"));
    QVERIFY(waitForText(QStringLiteral("sale-result"), QStringLiteral("Чек не напечатан")));
    QVERIFY2(text(QStringLiteral("sale-result")).contains(QStringLiteral("бумаг")),
             qPrintable(text(QStringLiteral("sale-result"))));
    screenshot(QStringLiteral("8_no_paper"));
    click(QStringLiteral("[data-switch=no_paper]"));
    // Neither failed sale was saved: the page stopped before the save, nothing waits in the desk's queue.
    QCOMPARE(js(QStringLiteral("shop.sales.length")).toInt(), saved);
    QVERIFY(waitForText(QStringLiteral("queue-count"), QStringLiteral("Всё выгружено")));
    QCOMPARE(acceptedSales().size(), 2);
}

void TestShopE2e::cardApprovedAfterTheLimitIsCancelled()
{
    // The terminal approves only after the desk has told the till that the payment failed.
    QFile state(m_simulators + QStringLiteral("/sbrf.json"));
    QVERIFY(state.open(QIODevice::ReadOnly));
    QJsonObject terminal = QJsonDocument::fromJson(state.readAll()).object();
    state.close();
    terminal.insert(QStringLiteral("late_ms"), LateApprovalMs);
    QVERIFY(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
    state.write(QJsonDocument(terminal).toJson());
    state.close();
    click(QStringLiteral("[data-switch=terminal_late]"));
    QTRY_VERIFY_WITH_TIMEOUT(SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/shop/state"))
                                 .value(QStringLiteral("terminal_late"))
                                 .toBool(),
                             StepTimeoutMs);
    const int saved = js(QStringLiteral("shop.sales.length")).toInt();

    // The declined good is still in the cart.
    const QString result = pay(QStringLiteral("#pay-card"));
    // The till shows the terminal's own text between the two.
    QVERIFY2(result.contains(QStringLiteral("Оплата картой не прошла")) &&
                 result.contains(QStringLiteral("(ошибка 101)")),
             qPrintable(result));
    // The approval that came after is undone at once: the panel shows the cancel slip, the
    // register printed both, and the customer is charged once (by whatever the cashier takes next).
    QVERIFY(waitForText(QStringLiteral("slip"), QStringLiteral("ОТМЕНА")));
    QVERIFY(text(QStringLiteral("slip")).contains(QStringLiteral("ОДОБРЕНО")));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ОТМЕНА")));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_desk.logLines()
            .filter(QStringLiteral("Платеж, одобренный после истечения времени ожидания, отменен."))
            .size(),
        1, StepTimeoutMs);
    QCOMPARE(js(QStringLiteral("shop.sales.length")).toInt(), saved);
    screenshot(QStringLiteral("7b_card_late_cancelled"));
    click(QStringLiteral("[data-switch=terminal_late]"));
    QTRY_VERIFY_WITH_TIMEOUT(!SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/shop/state"))
                                  .value(QStringLiteral("terminal_late"))
                                  .toBool(),
                             StepTimeoutMs);
}

bool TestShopE2e::askForCode(const QString& search)
{
    if (!find(search))
        return false;
    click(QStringLiteral("#goods .add"));
    const bool asked = !js(QStringLiteral("document.getElementById('code-form').hidden")).toBool();
    if (!asked)
        qWarning().noquote() << "no code asked for" << js(QStringLiteral("JSON.stringify(shop.goods[0])")).toString();
    return asked;
}

bool TestShopE2e::enterCode(const QString& code)
{
    js(QStringLiteral("document.getElementById('code-result').dataset.state = 'idle';"
                      "document.getElementById('code').value = %1;"
                      "document.querySelector('#code-form button[type=submit]').click()")
           .arg(quoted(code)));
    return QTest::qWaitFor(
        [&] {
            const QString state = js(QStringLiteral("document.getElementById('code-result').dataset.state")).toString();
            return state == QLatin1String("ok") || state == QLatin1String("error");
        },
        StepTimeoutMs);
}

void TestShopE2e::checksAndSellsAMarkedGood()
{
    // The failed sales before left their good in the cart.
    clearCart();
    // A marked good does not go into the cart before its code has passed the check.
    QVERIFY(askForCode(QStringLiteral("Вода")));
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 0);
    QVERIFY(enterCode(RetiredCode));
    QVERIFY(waitForText(QStringLiteral("code-result"), QStringLiteral("КМ не прошёл проверку (ошибка 2)")));
    QVERIFY(text(QStringLiteral("code-result")).contains(QStringLiteral("КМ выбыл из оборота")));
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 0);

    QVERIFY(enterCode(MarkCode));
    QVERIFY(waitForText(QStringLiteral("code-result"), QStringLiteral("КМ проверен")));
    QVERIFY(js(QStringLiteral("document.getElementById('code-form').offsetParent === null")).toBool());
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 1);
    // A new sale began: the failed one's message is gone.
    QCOMPARE(text(QStringLiteral("sale-result")), QString());
    const QList<Sim::Request> checks = m_tspiot.serviceRequests();
    QCOMPARE(checks.size(), 2);
    // The scanned bytes, group separator included, reached the service.
    const QByteArray sent = QByteArray::fromBase64(QJsonDocument::fromJson(checks.last().body)
                                                       .object()
                                                       .value(QStringLiteral("codes"))
                                                       .toArray()
                                                       .at(0)
                                                       .toObject()
                                                       .value(QStringLiteral("cis"))
                                                       .toString()
                                                       .toLatin1());
    QCOMPARE(sent, QString(MarkCode).replace(QStringLiteral("<GS>"), QStringLiteral("\x1d")).toLatin1());
    const QString reqId = js(QStringLiteral("shop.cart[0].mark.reqId")).toString();
    const QString reqTimestamp = js(QStringLiteral("shop.cart[0].mark.reqTimestamp")).toString();
    QVERIFY2(reqId.startsWith(QStringLiteral("sim-")), qPrintable(reqId));
    QVERIFY2(reqTimestamp.toLongLong() > 0, qPrintable(reqTimestamp));
    QVERIFY(text(QStringLiteral("code-result")).contains(reqId));
    m_sold << js(QStringLiteral("shop.cart[0].name")).toString();

    const QString result = pay(QStringLiteral("#pay-cash"));
    QVERIFY2(result.contains(QStringLiteral("сохранена")), qPrintable(result));
    // The check's identifiers travelled with the sale into the register's permissive-mode tag.
    QVERIFY(m_desk.waitForLogLine(
        QStringLiteral("Будет передан тэг 1265: UUID=%1&Time=%2 в составе тэга 1260.").arg(reqId, reqTimestamp)));
    QVERIFY(waitForText(QStringLiteral("tape"), m_sold.last()));
    js(QStringLiteral("document.getElementById('code-result').scrollIntoView()"));
    screenshot(QStringLiteral("10_marked"));

    // Text that is no marking code does not pass.
    QVERIFY(askForCode(QStringLiteral("Вода")));
    QVERIFY(enterCode(QStringLiteral("abc")));
    QVERIFY(waitForText(QStringLiteral("code-result"), QStringLiteral("КМ не прошёл проверку (ошибка 1)")));
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 0);
    click(QStringLiteral("#code-cancel"));
}

void TestShopE2e::sellsAlcoholThroughEgais()
{
    QVERIFY(askForCode(QStringLiteral("Вино")));
    QVERIFY(enterCode(ExciseStamp));
    QVERIFY(waitForText(QStringLiteral("code-result"), QStringLiteral("Акцизная марка добавлена")));
    QCOMPARE(js(QStringLiteral("shop.cart.length")).toInt(), 1);
    m_sold << js(QStringLiteral("shop.cart[0].name")).toString();

    const QString result = pay(QStringLiteral("#pay-cash"));
    QVERIFY2(result.contains(QStringLiteral("сохранена")), qPrintable(result));
    // The UTM registered the bottle before the receipt, and the till shows its answer.
    QVERIFY(waitForText(QStringLiteral("egais-result"), QStringLiteral("https://check.egais.ru?id=sim-")));
    QVERIFY(text(QStringLiteral("egais-result")).contains(QStringLiteral("подпись 5A1F")));
    // The register printed the EGAIS slip with the link before the receipt.
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("https://check.egais.ru?id=sim-")));
    // Its fields filled as the front-end sends them: the shop's taxpayer numbers, register, shift, receipt and date.
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ИНН:7701123451 КПП: 770101001")));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("КАССА: 0000000001012345 СМЕНА: ")));
    QVERIFY2(QRegularExpression(QStringLiteral("ЧЕК: \\d+ ДАТА: \\d\\d\\.\\d\\d\\.\\d{4}"))
                 .match(text(QStringLiteral("tape")))
                 .hasMatch(),
             qPrintable(text(QStringLiteral("tape"))));
    const QList<UtmSimulator::Upload> uploads = m_utm.uploads();
    QCOMPARE(uploads.size(), 1);
    QVERIFY2(uploads.first().xml.contains(ExciseStamp.toLatin1()), uploads.first().xml.constData());
    QVERIFY(waitForText(QStringLiteral("tape"), m_sold.last()));
    js(QStringLiteral("document.getElementById('egais-result').scrollIntoView()"));
    screenshot(QStringLiteral("11_egais"));

    // A refusal of the UTM stops the sale before anything is printed, and the till says so.
    m_utm.setChequeMode(UtmSimulator::ChequeMode::Refuse);
    QVERIFY(askForCode(QStringLiteral("Вино")));
    QVERIFY(enterCode(ExciseStamp));
    const QString refused = pay(QStringLiteral("#pay-cash"));
    m_utm.setChequeMode(UtmSimulator::ChequeMode::Ok);
    QVERIFY2(refused.contains(QStringLiteral("Чек не напечатан")), qPrintable(refused));
    QVERIFY(waitForText(QStringLiteral("egais-result"), QStringLiteral("ЕГАИС: ошибка")));
    clearCart();
}

void TestShopE2e::closesTheShift()
{
    click(QStringLiteral("#x-report"));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("X-ОТЧЁТ")));
    QVERIFY(waitForText(QStringLiteral("shift-state"), QStringLiteral("Смена открыта")));
    click(QStringLiteral("#z-report"));
    QVERIFY(waitForText(QStringLiteral("sale-result"), QStringLiteral("Смена закрыта")));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("Z-ОТЧЁТ")));
    // The reports print the shift's totals.
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ЧЕКОВ ПРИХОДА: ")));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ВЫРУЧКА: ")));
    QVERIFY(waitForText(QStringLiteral("shift-state"), QStringLiteral("Смена закрыта")));
    // The close reaches the back office through the desk's queue.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray uploads =
                SimControl::getJson(m_backend->baseUrl() + QStringLiteral("/sim/uploads")).value("uploads").toArray();
            for (const QJsonValue& upload : uploads) {
                if (upload.toObject().value("kind") == QLatin1String("shift_close") &&
                    upload.toObject().value("status").toInt() == 200)
                    return true;
            }
            return false;
        }(),
        StepTimeoutMs);
    screenshot(QStringLiteral("9_shift_closed"));
}

void TestShopE2e::opensTheNextShift()
{
    click(QStringLiteral("#shift-open"));
    QVERIFY(waitForText(QStringLiteral("tape"), QStringLiteral("ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ")));
    QVERIFY(waitForText(QStringLiteral("shift-state"), QStringLiteral("Смена открыта")));
}

void TestShopE2e::fitsTheTillScreens_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("1366x768") << 1366;
    QTest::newRow("1024x768") << 1024;
}

void TestShopE2e::fitsTheTillScreens()
{
    QFETCH(int, width);
    m_view->resize(width, 768);
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.innerWidth")).toInt(), width, 10000);
    const int scrollWidth = js(QStringLiteral("document.documentElement.scrollWidth")).toInt();
    QVERIFY2(scrollWidth <= width, qPrintable(QStringLiteral("scrollWidth %1 at %2").arg(scrollWidth).arg(width)));
    screenshot(QStringLiteral("screen_%1x768").arg(width));
}

TALLYRA_WEBENGINE_TEST_MAIN(TestShopE2e)

#include "tst_shop_e2e.moc"
