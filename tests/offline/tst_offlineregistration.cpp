#include "AbstractHttpHandler.h"
#include "FavouriteGoodsHandler.h"
#include "GoodsHandler.h"
#include "HttpServer.h"
#include "InetChecker.h"
#include "LogCapture.h"
#include "OfflineHandlers.h"
#include "OfflineTestSupport.h"
#include "ProxyHandler.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QHostAddress>

#include <memory>

namespace {

QStringList classesOf(const HttpServer& server)
{
    QStringList names;
    for (const AbstractHttpHandler* handler : server.handlers())
        names.append(QString::fromLatin1(handler->metaObject()->className()));
    return names;
}

} // namespace

// The offline back-office handlers in their places of the server's order, with their enable switches.
class TestOfflineRegistration final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void order_data();
    void order();
    void servedThroughTheServer();

private:
    // As the start-up registers them, the settings API and the page cache left out.
    void registerAll();

    std::unique_ptr<OfflineTest::Store> m_store;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<InetChecker> m_monitor;
    std::unique_ptr<ProxyHandler> m_proxy;
    std::unique_ptr<LogCapture> m_log;
};

void TestOfflineRegistration::init()
{
    OfflineTest::bind();
    m_store.reset(new OfflineTest::Store);
    m_server.reset(new HttpServer);
    m_monitor.reset(new InetChecker);
    m_proxy.reset(new ProxyHandler(nullptr));
    m_log.reset(new LogCapture);
}

void TestOfflineRegistration::cleanup()
{
    m_log.reset();
    m_server.reset();
    m_proxy.reset();
    m_monitor.reset();
    m_store.reset();
}

void TestOfflineRegistration::registerAll()
{
    const OfflineContext context{m_server.get(), m_store->databases(), m_store->queue(), m_proxy.get(),
                                 m_monitor.get()};
    OfflineHandlers::registerStatusAndSales(context);
    OfflineHandlers::registerExpenseAndShiftClose(context);
    OfflineHandlers::registerOrdersAndSession(context);
    OfflineHandlers::registerReturnCreation(context);
    OfflineHandlers::registerExpenseFormAndGoods(context);
    OfflineHandlers::registerOutcomelist(context);
    OfflineHandlers::registerReturnEditShiftStatusAndClients(context);
    OfflineHandlers::registerFavourites(context);
}

void TestOfflineRegistration::order_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("classes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("every switch on")
        << true
        << QStringList{"StatusHandler",    "OutcomeHandler",      "EditnullCreateHandler",   "ShiftCloseHandler",
                       "OrdersGetHandler", "OutcomePayHandler",   "CommentHandler",          "LoginHandler",
                       "EnterHandler",     "LogoutHandler",       "ReturnineditnullHandler", "EditnullHandler",
                       "GoodsHandler",     "OutcomelistHandler",  "ReturnineditHandler",     "ShiftStatusHandler",
                       "ClientHandler",    "ClientCreateHandler", "FavouriteGoodsHandler"}
        << QStringList{"Создан HTTP обработчик создания денежного расхода",
                       "Создан HTTP обработчик закрытия смены",
                       "Создан HTTP обработчик создания возврата",
                       "Создан HTTP обработчик формы создания денежного расхода",
                       "Создан HTTP обработчик остатков товаров на складе",
                       "Создан HTTP обработчик returnineditoff",
                       "Создан HTTP обработчик запроса состояния смены",
                       "Создан HTTP обработчик списка клиентов",
                       "Создан HTTP обработчик создания клиента"};
    QTest::newRow("every switch off") << false << QStringList{"StatusHandler",         "OutcomeHandler",
                                                              "EditnullCreateHandler", "ShiftCloseHandler",
                                                              "OrdersGetHandler",      "OutcomePayHandler",
                                                              "CommentHandler",        "LoginHandler",
                                                              "EnterHandler",          "LogoutHandler",
                                                              "ClientHandler",         "ClientCreateHandler",
                                                              "FavouriteGoodsHandler"}
                                      << QStringList{"Создан HTTP обработчик создания денежного расхода",
                                                     "Создан HTTP обработчик закрытия смены",
                                                     "HTTP обработчик создания возврата отключён",
                                                     "HTTP обработчик формы создания денежного расхода отключён",
                                                     "HTTP обработчик остатков товаров на складе отключён",
                                                     "HTTP обработчик returnineditoff отключён",
                                                     "HTTP обработчик запроса состояния смены отключён",
                                                     "Создан HTTP обработчик списка клиентов",
                                                     "Создан HTTP обработчик создания клиента"};
}

void TestOfflineRegistration::order()
{
    QFETCH(bool, enabled);
    QFETCH(QStringList, classes);
    QFETCH(QStringList, lines);
    ReferencesSettings* references = Settings::instance().references();
    references->setReturnineditnullHandlerEnabled(enabled);
    references->setEditnullHandlerEnabled(enabled);
    references->setGoodsHandlerEnabled(enabled);
    references->setOutcomelistHandlerEnabled(enabled);
    references->setReturnineditHandlerEnabled(enabled);
    references->setShiftStatusHandlerEnabled(enabled);
    registerAll();
    QCOMPARE(classesOf(*m_server), classes);
    for (const QString& line : lines)
        QVERIFY2(m_log->contains(line), qPrintable(line));
    for (AbstractHttpHandler* handler : m_server->handlers())
        QCOMPARE(handler->parent(), m_server.get());
}

void TestOfflineRegistration::servedThroughTheServer()
{
    registerAll();
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());

    // Followed handlers go offline with the monitor; the favourite flag follows nothing.
    emit m_monitor->inetDisconnected();
    OfflineTest::HttpReply status =
        OfflineTest::call("GET", base + QStringLiteral("/id77/retail/shift_status.php?id=3"));
    QVERIFY(status.finished);
    QCOMPARE(status.status, 200);
    QCOMPARE(status.json().value(QStringLiteral("cash")).toString(), QStringLiteral("---"));

    const OfflineTest::HttpReply goods =
        OfflineTest::call("GET", base + QStringLiteral("/id77/data/store_goods.php?search=%D0%BC%D0%BE%D0%BB"));
    QVERIFY(goods.finished);
    QCOMPARE(goods.status, 200);
    QCOMPARE(goods.header("X-Type"), QByteArray("Application"));
    QCOMPARE(goods.json().value(QStringLiteral("is_offline")), QJsonValue(true));

    QVERIFY(!m_server->findChild<GoodsHandler*>()->isOnline());
    QVERIFY(m_server->findChild<FavouriteGoodsHandler*>()->isOnline());
}

TALLYRA_TEST_MAIN(TestOfflineRegistration)
#include "tst_offlineregistration.moc"
