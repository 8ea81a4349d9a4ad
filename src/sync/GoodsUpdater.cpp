/*
 * Loads this client's goods list page by page and stores each page. run() takes the client and
 * session through ReferenceUpdater, runs pageLoop when it gets them, and calls finishRun in every
 * case. pageLoop hands readPages a loader and a rule for the last counted page, and stores
 * "last_update_goods" only when every page was read. loadPage builds the query, fetches and checks
 * the page, records the server time and its difference from local time, and writes the goods
 * through GoodsRow::storePage.
 */
#include "GoodsUpdater.h"

#include "GoodsRow.h"
#include "JsonReading.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QDateTime>
#include <QJsonArray>

namespace {
// The operation name is converted once and shared by every storePage call.
const QString Operation = QString::fromLatin1(GoodsUpdater::InsertOperation);
} // namespace

GoodsUpdater::GoodsUpdater(ThreadDb* dbGoods, QObject* parent)
    : ReferenceUpdater(QStringLiteral("Запускаю обновление справочников товаров"),
                       QStringLiteral("Обновление справочников товаров уже выполняется"), parent),
      m_db(dbGoods)
{
}

void GoodsUpdater::run()
{
    // startUpdate and finishUpdate are emitted around every run, whether or not a session was
    // found.
    emit startUpdate();
    QString client;
    QString current;
    if (takeSession(QStringLiteral("товаров"), client, current))
        pageLoop(client, current);
    tDebug() << "Закончил обновление справочников товаров";
    finishRun();
    emit finishUpdate();
}

void GoodsUpdater::pageLoop(const QString& clientNumber, const QString& session)
{
    int pageSize = Settings::instance().references()->goodsUpdatePageSize();
    // A page size of zero or less from the settings falls back to DefaultPageSize.
    if (pageSize < 1)
        pageSize = DefaultPageSize;
    // An empty value means a full load; otherwise only changes since that time are asked for.
    const QString from = Settings::instance().pos()->lastUpdateGoods();
    if (from.isEmpty())
        tDebug() << "Справочники не загружались";
    else
        tDebug() << "Дата последнего обновления справочников клиента " << clientNumber << ": " << from;

    // readPages gets how to load a page and how to tell, from the reported length and the page
    // size, which page is the last to be counted.
    const PagesRead read =
        readPages([&](int page) { return loadPage(page, pageSize, from, clientNumber, session); },
                  [pageSize](int page, int length) { return lastCountedPage(page, length, pageSize); });
    tDebug() << "Закончил обновление справочников товаров для клиента " << clientNumber
             << ", последняя страница:" << read.lastPage
             << ", всего страниц:" << QString::number(pageCount(read.length, pageSize))
             << ", всего товаров: " << read.length;
    // An incomplete run keeps the old value, so the next run asks again from the same point.
    if (read.complete)
        saveLastUpdate(QStringLiteral("Set LastUpdateGoods:"), &PosSettings::setLastUpdateGoods);
}

int GoodsUpdater::loadPage(int page, int pageSize, const QString& from, const QString& clientNumber,
                           const QString& session)
{
    const QString posId = Settings::instance().tallyra()->posId();
    QString query;
    // For example page size 500, page 2, pos_id "7" and from "123" give
    // "page_size=500&ch_from=123&page_num=2&pos_id=7&return_suggestions=true".
    if (from.isEmpty())
        query = QStringLiteral("page_size=%1&page_num=%2&pos_id=%3&return_suggestions=true")
                    .arg(pageSize)
                    .arg(page)
                    .arg(posId);
    else
        query = QStringLiteral("page_size=%1&ch_from=%2&page_num=%3&pos_id=%4&return_suggestions=true")
                    .arg(pageSize)
                    .arg(from)
                    .arg(page)
                    .arg(posId);
    const QUrl url = listUrl(clientNumber, Path, query);
    const QString shownUrl = url.toString();
    if (from.isEmpty())
        tDebug() << "Загружаю список всех товаров для клиента " << clientNumber << " со страницы " << page << shownUrl;
    else
        tDebug() << "Обновляю список товаров для клиента " << clientNumber << " со страницы " << page << " с даты "
                 << from << shownUrl;

    // Static, so the texts are built on the first call and shared by every later one.
    static const PageTexts texts{
        QStringLiteral("goods"),
        QStringLiteral("Обновление справочника товаров прервано"),
        QStringLiteral("Ошибка получения справочника товаров: timeout"),
        QStringLiteral("Ошибка загрузки справочника товаров. Error: "),
        QStringLiteral("Ошибка загрузки справочника товаров: похоже, что в ответе не JSON"),
        QStringLiteral("Ошибка загрузки справочника товаров: аттрибут goods должен быть массивом"),
        QStringLiteral("Ошибка загрузки справочника товаров: аттрибут length должен быть числом"),
    };
    const std::optional<QJsonObject> body =
        fetchPage(url, session, m_requestTimeoutMs, texts,
                  {QStringLiteral("Справочник товаров получен со страницы") + shownUrl,
                   QStringLiteral("Парсим српавочник товаров")});
    // A failed fetch ends the loop through -1.
    if (!body)
        return -1;

    const qint64 serverTime = JsonReading::wholeNumber(*body, QStringLiteral("server_time"));
    // A missing "server_time" reads as 0, and the delta is then the whole local epoch time; local
    // 1000 against server 990 gives 10.
    const qint64 delta = QDateTime::currentSecsSinceEpoch() - serverTime;
    // This server time is the value the header says becomes "last_update_goods" after a complete
    // run.
    setLastServerTime(QString::number(serverTime));
    tDebug() << "Обновляю расхождение времени с сервером:" << delta << "сек";
    PosSettings* pos = Settings::instance().pos();
    pos->setServerTimeDelta(static_cast<int>(delta));
    pos->sync();

    const int length = JsonReading::integer(*body, QStringLiteral("length"));
    const QJsonArray list = body->value(texts.list).toArray();
    tDebug() << "Парсинг завершён. Кол-во товаров:" << list.size() << ", общее количество товаров:" << length;
    // A page whose goods could not be stored returns -1, like a failed fetch, so it is never
    // counted as read.
    return GoodsRow::storePage(m_db, list, clientNumber, Operation) ? length : -1;
}
