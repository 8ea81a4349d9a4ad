/*
 * Downloads the sales list page by page and writes each page into the reference database. run()
 * takes the session. updateOutcomes() drives readPages() with loadPage() as the page reader.
 * loadPage() builds the request, asks again while the backend answers "waiting", then hands the
 * array to storePage(), which writes it in one transaction. Each stored page records the backend's
 * "server_time", and that time is saved as the new starting point only when every page was read
 * without failure or stop, so a broken run starts again from the old point.
 */
#include "OutcomelistUpdater.h"

#include "JsonReading.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>

#include <algorithm>

namespace {
// Built once and used both as the transaction name and as the query's name, so the inserts of
// storePage() run inside the transaction it opened.
const QString Operation = QString::fromLatin1(OutcomelistUpdater::InsertOperation);
} // namespace

// The base class logs the first text on each update() and the second when a run is already
// claimed.
OutcomelistUpdater::OutcomelistUpdater(ThreadDb* dbRef, QObject* parent)
    : ReferenceUpdater(QStringLiteral("Запускаю обновление продаж за последние 2 месяца"),
                       QStringLiteral("Обновление продаж уже выполняется"), parent),
      m_db(dbRef)
{
}

qint64 OutcomelistUpdater::changedFrom(const QString& last, qint64 nowSecs)
{
    if (last.isEmpty())
        return 0;
    const qint64 previous = static_cast<qint64>(last.toULongLong());
    // Example: last "1700000000", now 1700100000: now minus 5184000 is 1694916000, the larger
    // value is 1700000000, and taking off 1000 gives 1699999000. A last time older than 60 days is
    // raised to the window start first, and a text that is not a number reads as 0 and ends up
    // there too.
    return std::max(previous, nowSecs - WindowSecs) - OverlapSecs;
}

void OutcomelistUpdater::run()
{
    QString client;
    QString current;
    if (takeSession(QStringLiteral("продаж"), client, current))
        updateOutcomes(current, client);
    finishRun();
}

void OutcomelistUpdater::updateOutcomes(const QString& session, const QString& clientId)
{
    PosSettings* pos = Settings::instance().pos();
    int pageSize = Settings::instance().references()->outcomelistUpdatePageSize();
    // A setting of zero or less falls back to 500, so the page size in the query and in the
    // last-page test stays positive.
    if (pageSize < 1)
        pageSize = DefaultPageSize;
    int received = 0;
    const PagesRead read = readPages(
        [&](int page) {
            // Reset before each page, so a page that fails or comes back empty counts 0 rather
            // than the previous page's size.
            received = 0;
            // The setting is read again for each page, but it only changes after a complete run,
            // so every page asks from the same saved point.
            return loadPage(page, pageSize, pos->lastUpdateOutcomes(), session, clientId, &received);
        },
        // Not lastCountedPage(): "length" counts the whole list, yet a short page is its last one as well.
        [&](int, int length) { return length < pageSize || received < pageSize; });
    // This list does not count its pages: the count is logged as 0.
    tDebug() << "Закончил обновление списков продаж для клиента " << clientId
             << ", последняя страница:" << read.lastPage << ", всего страниц:" << 0
             << ", всего товаров: " << read.length;
    // Example with page size 500 and "length" 1200: pages 1 and 2 bring 500 each, page 3 brings
    // 200 and is the last, and the time is saved. A -1 from any page, or a stop between pages,
    // leaves the saved time as it was.
    if (read.complete)
        saveLastUpdate(QStringLiteral("Set LastUpdateOutcomes:"), &PosSettings::setLastUpdateOutcomes);
}

int OutcomelistUpdater::loadPage(int page, int pageSize, const QString& last, const QString& session,
                                 const QString& clientId, int* received)
{
    QString query =
        QStringLiteral("return=1&totals=3&view_mode=full_view&page_size=%1&page_num=%2").arg(pageSize).arg(page);
    if (last.isEmpty()) {
        query += QStringLiteral("&ch_from=0");
    } else {
        const qint64 from = changedFrom(last, QDateTime::currentSecsSinceEpoch());
        tDebug() << "Время предыдущего обновления: " << from;
        query += QStringLiteral("&ch_from=") + QString::number(from);
    }
    const QUrl url = listUrl(clientId, Path, query);
    tDebug() << "Загружаю список продаж для клиента " << clientId << " со страницы " << page << url.toString();

    // Not fetchPage(): this list has checks of its own. It waits the backend's default time and logs a
    // time-out as a failed request, logs every reply, asks again while the backend still prepares the
    // list, and does not require "length".
    QJsonObject body;
    // The loop ends only on a ready list, a failure or a stop. pause() returns early on a stop,
    // and the next fetch() then reports Stopped.
    forever
    {
        const Fetched fetched = fetch(url, session, BackendClient::defaultTimeout(),
                                      [] { tDebug() << "OutcomelistUpdater: запрос отправлен"; });
        if (fetched.outcome == Fetched::Stopped) {
            tWarning() << "Обновление продаж прервано";
            return -1;
        }
        tDebug() << "OutcomelistUpdater: ответ получен " << BackendClient::errorName(fetched.reply.error)
                 << fetched.reply.status;
        if (!fetched.reply.ok()) {
            tCritical() << "Ошибка загрузки списка продаж (2). Error: " << failureText(fetched.reply);
            return -1;
        }
        const QJsonDocument document = QJsonDocument::fromJson(fetched.reply.body);
        if (!document.isObject()) {
            tWarning() << "Не могу распарсить json списка продаж";
            return -1;
        }
        body = document.object();
        if (JsonReading::text(body, QStringLiteral("full_view")) != QLatin1String("waiting"))
            break;
        tWarning() << "Список продаж еще формируется, ждем дополнительные 10 секунд.";
        pause(m_waitingPauseMs);
    }

    // A missing or non-array "outcomes" becomes an empty list here, so only the array test below
    // tells "nothing new" from a malformed reply.
    const QJsonValue outcomes = body.value(QStringLiteral("outcomes"));
    const QJsonArray list = outcomes.toArray();
    if (outcomes.isArray() && list.isEmpty()) {
        // Nothing changed since the last refresh (the usual answer between two sales), or the
        // previous page was full and ended the list: nothing more to read, and the refresh is done.
        if (page == 1)
            tDebug() << "Новых продаж нет";
        // The server time is still recorded, so a complete run moves the saved point forward even
        // when nothing changed. The 0 returned makes the last-page test true.
        setLastServerTime(QString::number(JsonReading::wholeNumber(body, QStringLiteral("server_time"))));
        return 0;
    }
    if (!outcomes.isArray()) {
        tCritical() << "Ошибка загрузки списка продаж: Неизвестный формат ответа или пустой список продаж.";
        tCritical() << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        return -1;
    }
    tWarning() << "Получен готовый список продаж";
    // "length" counts the whole list, not this page. When it is missing it reads as 0, which the
    // last-page test takes as the end.
    const int length = JsonReading::integer(body, QStringLiteral("length"));
    *received = list.size();
    tDebug() << "Количество загруженных продаж:" << list.size() << ", общее количество продаж:" << length;
    // A failed write returns before the server time is recorded, so the run is incomplete and the
    // saved point stays.
    if (!storePage(list, session, clientId))
        return -1;
    setLastServerTime(QString::number(JsonReading::wholeNumber(body, QStringLiteral("server_time"))));
    return length;
}

bool OutcomelistUpdater::storePage(const QJsonArray& outcomes, const QString& session, const QString& clientId)
{
    if (!m_db->transaction(Operation))
        return false;
    const int insertSleep = Settings::instance().references()->outcomelistUpdateInsertSleep();
    QSqlQuery insert = m_db->query(Operation);
    // With OR REPLACE, a sale read again through the overlap or a repeated run replaces the row
    // that clashes with it on a uniqueness constraint, instead of failing.
    insert.prepare(QString::fromLatin1(InsertStatement));
    // The indented empty array is made once and bound to every row.
    const QString payments = JsonReading::indented(QJsonArray());
    for (const QJsonValue& element : outcomes) {
        if (!element.isObject())
            continue;
        const QJsonObject outcome = element.toObject();
        insert.bindValue(QStringLiteral(":session"), session);
        insert.bindValue(QStringLiteral(":client_id"), clientId);
        insert.bindValue(QStringLiteral(":outcome_id"), JsonReading::integer(outcome, QStringLiteral("id")));
        insert.bindValue(QStringLiteral(":uid"), JsonReading::numberText(outcome.value(QStringLiteral("uid"))));
        insert.bindValue(QStringLiteral(":doc_num"), JsonReading::text(outcome, QStringLiteral("doc_num")));
        insert.bindValue(QStringLiteral(":pay_summ"),
                         JsonReading::numberText(outcome.value(QStringLiteral("pay_summ"))));
        insert.bindValue(QStringLiteral(":summ"), JsonReading::numberText(outcome.value(QStringLiteral("summ"))));
        insert.bindValue(QStringLiteral(":date"), JsonReading::numberText(outcome.value(QStringLiteral("cr_date"))));
        insert.bindValue(QStringLiteral(":doc_time"), JsonReading::integer(outcome, QStringLiteral("doc_time")));
        insert.bindValue(QStringLiteral(":pay_status"), JsonReading::integer(outcome, QStringLiteral("pay_status_id")));
        // A missing "partner_data" becomes an empty object, so the client type is 0.
        insert.bindValue(QStringLiteral(":client_type"),
                         JsonReading::integer(outcome.value(QStringLiteral("partner_data")).toObject(),
                                              QStringLiteral("legal_type_id")));
        insert.bindValue(QStringLiteral(":legal_id"), JsonReading::integer(outcome, QStringLiteral("legal_id")));
        insert.bindValue(QStringLiteral(":pos_id"), JsonReading::integer(outcome, QStringLiteral("pos_id")));
        insert.bindValue(QStringLiteral(":outcome"), JsonReading::indented(outcome));
        insert.bindValue(QStringLiteral(":payments"), payments);
        // The page's transaction already holds the database. When any row fails, the whole page is
        // rolled back, so a page is never half written.
        if (!m_db->execNoLock(insert)) {
            tCritical() << "Outcome" << JsonReading::text(outcome, QStringLiteral("uid")) << "DB update error";
            tDebug() << insert.lastError().text();
            insert.finish();
            m_db->rollback(Operation);
            return false;
        }
        // The lock stays held during the pause, as during the whole page.
        pause(insertSleep);
    }
    insert.finish();
    return m_db->commit(Operation);
}
