#include "GoodsUpdater.h"

#include "GoodsRow.h"
#include "JsonReading.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>

#include <cmath>

namespace {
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
    ReferencesSettings* references = Settings::instance().references();
    PosSettings* pos = Settings::instance().pos();
    int pageSize = references->goodsUpdatePageSize();
    if (pageSize < 1)
        pageSize = DefaultPageSize;
    const QString from = pos->lastUpdateGoods();
    if (from.isEmpty())
        tDebug() << "Справочники не загружались";
    else
        tDebug() << "Дата последнего обновления справочников клиента " << clientNumber << ": " << from;

    int page = 0;
    int result = 0;
    double pages = 0;
    bool stopped = false;
    forever
    {
        ++page;
        result = loadPage(page, pageSize, from, clientNumber, session);
        pages = std::ceil(result / static_cast<double>(pageSize));
        if (result < 1 || page >= pages)
            break;
        // Stopping between pages: the remaining pages were not read, the setting must not move on.
        if (isStopping()) {
            stopped = true;
            break;
        }
    }
    tDebug() << "Закончил обновление справочников товаров для клиента " << clientNumber
             << ", последняя страница:" << page << ", всего страниц:" << QString::number(pages)
             << ", всего товаров: " << result;
    if (result == -1 || stopped)
        return;
    const QString serverTime = lastServerTime();
    tDebug() << "Set LastUpdateGoods:" << serverTime;
    pos->setLastUpdateGoods(serverTime);
    // Only this group: the others hold values of the main thread.
    pos->sync();
}

int GoodsUpdater::loadPage(int page, int pageSize, const QString& from, const QString& clientNumber,
                           const QString& session)
{
    const QString posId = Settings::instance().tallyra()->posId();
    QString query;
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
    const QUrl url =
        backend()->url(QStringLiteral("/id") + clientNumber + QString::fromLatin1(Path) + QLatin1Char('?') + query);
    const QString shownUrl = url.toString();
    if (from.isEmpty())
        tDebug() << "Загружаю список всех товаров для клиента " << clientNumber << " со страницы " << page << shownUrl;
    else
        tDebug() << "Обновляю список товаров для клиента " << clientNumber << " со страницы " << page << " с даты "
                 << from << shownUrl;

    const Fetched fetched = fetch(url, session, m_requestTimeoutMs);
    if (fetched.outcome == Fetched::Stopped) {
        tWarning() << "Обновление справочника товаров прервано";
        return -1;
    }
    if (fetched.outcome == Fetched::TimedOut) {
        tWarning() << "Ошибка получения справочника товаров: timeout" << shownUrl;
        return -1;
    }
    if (!fetched.reply.ok()) {
        tCritical() << "Ошибка загрузки справочника товаров. Error: " << failureText(fetched.reply);
        return -1;
    }
    tInfo() << "Справочник товаров получен со страницы" << shownUrl;
    tInfo() << "Парсим српавочник товаров";
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fetched.reply.body, &parseError);
    if (!document.isObject()) {
        tWarning() << "Ошибка загрузки справочника товаров: похоже, что в ответе не JSON";
        tWarning() << "Error: " << parseError.errorString() << "; offset: " << parseError.offset;
        return -1;
    }
    const QJsonObject body = document.object();
    const QJsonValue goods = body.value(QStringLiteral("goods"));
    if (!goods.isArray()) {
        tWarning() << "Ошибка загрузки справочника товаров: аттрибут goods должен быть массивом";
        return -1;
    }
    if (!body.value(QStringLiteral("length")).isDouble()) {
        tWarning() << "Ошибка загрузки справочника товаров: аттрибут length должен быть числом";
        return -1;
    }

    const int serverTime = JsonReading::integer(body, QStringLiteral("server_time"));
    const qint64 delta = QDateTime::currentSecsSinceEpoch() - serverTime;
    setLastServerTime(QString::number(serverTime));
    tDebug() << "Обновляю расхождение времени с сервером:" << delta << "сек";
    PosSettings* pos = Settings::instance().pos();
    pos->setServerTimeDelta(static_cast<int>(delta));
    pos->sync();

    const int length = JsonReading::integer(body, QStringLiteral("length"));
    const QJsonArray list = goods.toArray();
    tDebug() << "Парсинг завершён. Кол-во товаров:" << list.size() << ", общее количество товаров:" << length;
    return storePage(list, clientNumber) ? length : -1;
}

bool GoodsUpdater::storePage(const QJsonArray& goods, const QString& clientNumber)
{
    if (!m_db->transaction(Operation))
        return false;
    QSqlQuery insert = m_db->query(Operation);
    insert.prepare(QString::fromLatin1(GoodsRow::InsertStatement));
    QSqlQuery remove = m_db->query(Operation);
    remove.prepare(QString::fromLatin1(GoodsRow::DeleteStatement));
    for (const QJsonValue& element : goods) {
        if (!element.isObject())
            continue;
        const QJsonObject good = element.toObject();
        QSqlQuery* statement = &insert;
        if (JsonReading::truth(good.value(QStringLiteral("fdel")))) {
            statement = &remove;
            remove.bindValue(QStringLiteral(":client_id"), clientNumber);
            remove.bindValue(QStringLiteral(":good_id"), JsonReading::integer(good, QStringLiteral("id")));
        } else {
            GoodsRow::bind(insert, good, clientNumber);
        }
        if (!m_db->execNoLock(*statement)) {
            tWarning() << "Good" << JsonReading::integer(good, QStringLiteral("id")) << "DB insert error";
            tWarning() << statement->lastError().text();
            insert.finish();
            remove.finish();
            m_db->rollback(Operation);
            return false;
        }
    }
    insert.finish();
    remove.finish();
    // A page whose commit failed is not stored: it must not count as read.
    return m_db->commit(Operation);
}
