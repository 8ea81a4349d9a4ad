/*
 * Downloads the client list page by page and stores each page in one transaction. run() takes a
 * session; pageLoop() then reads the pages through readPages() with loadPage(), and only a
 * complete read saves a new last-update value. loadPage() returns the server's total count, or -1
 * on any failure, and savePage() repeats a failed transaction after a pause.
 */
#include "ClientListUpdater.h"

#include "Client.h"
#include "JsonReading.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QJsonArray>

namespace {
// The same lock name is used for transaction() and commit(), so the holder checks in ThreadDb
// match.
const QString Operation = QString::fromLatin1(ClientListUpdater::SaveOperation);
} // namespace

ClientListUpdater::ClientListUpdater(ThreadDb* dbRef, QObject* parent)
    : ReferenceUpdater(QStringLiteral("Запускаю обновление списка клиентов"),
                       QStringLiteral("Обновление списка клиентов уже выполняется"), parent),
      m_db(dbRef)
{
}

void ClientListUpdater::run()
{
    emit startUpdate();
    QString client;
    QString current;
    // Pages are read only when a session is obtained. finishRun() and finishUpdate are reached
    // either way.
    if (takeSession(QStringLiteral("клиентов"), client, current))
        pageLoop(client, current);
    tDebug() << "Закончил обновление списка клиентов";
    finishRun();
    emit finishUpdate();
}

void ClientListUpdater::pageLoop(const QString& clientNumber, const QString& session)
{
    PosSettings* pos = Settings::instance().pos();
    const PagesRead read =
        readPages([&](int page) { return loadPage(page, pos->lastUpdateClients(), clientNumber, session); },
                  [](int page, int length) { return lastCountedPage(page, length, PageSize); });
    tDebug() << "Закончил обновление списка клиентов: " << clientNumber << ", последняя страница:" << read.lastPage
             << ", всего страниц:" << QString::number(pageCount(read.length, PageSize))
             << ", всего клиентов: " << read.length;
    // An incomplete read leaves the last-update value as it was, so the next run asks again from
    // the same point.
    if (read.complete)
        saveLastUpdate(QStringLiteral("Set LastUpdateClients:"), &PosSettings::setLastUpdateClients);
}

int ClientListUpdater::loadPage(int page, const QString& from, const QString& clientNumber, const QString& session)
{
    // For page 2, the query carries page_num=2, an empty search and the stored value as ch_from.
    const QString query =
        QStringLiteral("page_size=%1&page_num=%2&search=&type=5&with_debts=1&show_archive=1&ch_from=%3")
            .arg(PageSize)
            .arg(page)
            .arg(from);
    const QUrl url = listUrl(clientNumber, Path, query);
    const QString shownUrl = url.toString();
    tDebug() << "Обновляю список клиентов для пользователя " << clientNumber << " со страницы " << page << shownUrl;

    static const PageTexts texts{
        QStringLiteral("partners"),
        QStringLiteral("Обновление списка клиентов прервано"),
        QStringLiteral("Ошибка получения справочника клиентов: timeout"),
        QStringLiteral("Ошибка загрузки списка клиентов. Error: "),
        QStringLiteral("Ошибка загрузки списка клиентов: похоже, что в ответе не JSON"),
        QStringLiteral("Ошибка загрузки списка клиентов: аттрибут partners должен быть массивом"),
        QStringLiteral("Ошибка загрузки списка клиентов: аттрибут length должен быть числом"),
    };
    // fetchPage() returns nothing on a timeout, a network error, a body that is not JSON, a
    // partners member that is not an array or a length that is not a number, each with its text
    // from texts.
    const std::optional<QJsonObject> body = fetchPage(
        url, session, m_requestTimeoutMs, texts, {QStringLiteral("Парсим список клиентов со страницы ") + shownUrl});
    if (!body)
        return -1;
    const int length = JsonReading::integer(*body, QStringLiteral("length"));
    // server_time is stored as the decimal text of a whole number.
    setLastServerTime(QString::number(JsonReading::wholeNumber(*body, QStringLiteral("server_time"))));
    const QJsonArray list = body->value(texts.list).toArray();
    tDebug() << "Парсинг завершён. Кол-во клиентов:" << list.size() << ", общее количество клиентов:" << length;
    // A page that cannot be saved, even after the retries of savePage(), fails like any other.
    return savePage(list) ? length : -1;
}

bool ClientListUpdater::savePage(const QJsonArray& partners)
{
    // Each attempt is a whole transaction over the full page.
    for (int attempt = 1; attempt <= SaveAttempts; ++attempt) {
        // If the transaction cannot start, nothing is written, and the loop goes on to the retry
        // check.
        if (m_db->transaction(Operation)) {
            for (const QJsonValue& partner : partners) {
                // A buyer that cannot be written is logged by the upsert and does not stop the others.
                if (partner.isObject())
                    Client::upsert(partner.toObject(), m_db);
            }
            // With a failed commit, ThreadDb rolls back and releases the lock, so the next attempt
            // starts from a clean state.
            if (m_db->commit(Operation, true)) {
                tDebug() << "Список клиентов сохранён в БД";
                return true;
            }
        }
        // The last attempt, or a stop request, ends the loop without a pause.
        if (attempt == SaveAttempts || isStopping())
            break;
        // Integer division shows the pause in whole seconds: 2500 ms prints as 2.
        tDebug() << "Ошибка при сохранении клиентов, повторим через " << m_saveRetryPauseMs / 1000 << " сек ...";
        pause(m_saveRetryPauseMs);
    }
    // Counting the page as read would move "last_update_clients" past buyers that were never stored.
    tCritical() << "Не удалось сохранить список клиентов в БД";
    return false;
}
