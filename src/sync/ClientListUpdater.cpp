#include "ClientListUpdater.h"

#include "Client.h"
#include "JsonReading.h"
#include "Log.h"
#include "Settings.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {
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
    if (takeSession(QStringLiteral("клиентов"), client, current))
        pageLoop(client, current);
    tDebug() << "Закончил обновление списка клиентов";
    finishRun();
    emit finishUpdate();
}

void ClientListUpdater::pageLoop(const QString& clientNumber, const QString& session)
{
    PosSettings* pos = Settings::instance().pos();
    int page = 0;
    int result = 0;
    double pages = 0;
    bool stopped = false;
    forever
    {
        ++page;
        result = loadPage(page, pos->lastUpdateClients(), clientNumber, session);
        pages = std::ceil(result / static_cast<double>(PageSize));
        if (result < 1 || page >= pages)
            break;
        if (isStopping()) {
            stopped = true;
            break;
        }
    }
    tDebug() << "Закончил обновление списка клиентов: " << clientNumber << ", последняя страница:" << page
             << ", всего страниц:" << QString::number(pages) << ", всего клиентов: " << result;
    if (result == -1 || stopped)
        return;
    const QString serverTime = lastServerTime();
    tDebug() << "Set LastUpdateClients:" << serverTime;
    pos->setLastUpdateClients(serverTime);
    // Only this group: the others hold values of the main thread.
    pos->sync();
}

int ClientListUpdater::loadPage(int page, const QString& from, const QString& clientNumber, const QString& session)
{
    const QString query =
        QStringLiteral("page_size=%1&page_num=%2&search=&type=5&with_debts=1&show_archive=1&ch_from=%3")
            .arg(PageSize)
            .arg(page)
            .arg(from);
    const QUrl url =
        backend()->url(QStringLiteral("/id") + clientNumber + QString::fromLatin1(Path) + QLatin1Char('?') + query);
    const QString shownUrl = url.toString();
    tDebug() << "Обновляю список клиентов для пользователя " << clientNumber << " со страницы " << page << shownUrl;

    const Fetched fetched = fetch(url, session, m_requestTimeoutMs);
    if (fetched.outcome == Fetched::Stopped) {
        tWarning() << "Обновление списка клиентов прервано";
        return -1;
    }
    if (fetched.outcome == Fetched::TimedOut) {
        tWarning() << "Ошибка получения справочника клиентов: timeout" << shownUrl;
        return -1;
    }
    if (!fetched.reply.ok()) {
        tCritical() << "Ошибка загрузки списка клиентов. Error: " << failureText(fetched.reply);
        return -1;
    }
    tInfo() << "Парсим список клиентов со страницы " << shownUrl;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fetched.reply.body, &parseError);
    if (!document.isObject()) {
        tWarning() << "Ошибка загрузки списка клиентов: похоже, что в ответе не JSON";
        tWarning() << "Error: " << parseError.errorString() << "; offset: " << parseError.offset;
        return -1;
    }
    const QJsonObject body = document.object();
    const QJsonValue partners = body.value(QStringLiteral("partners"));
    if (!partners.isArray()) {
        tWarning() << "Ошибка загрузки списка клиентов: аттрибут partners должен быть массивом";
        return -1;
    }
    if (!body.value(QStringLiteral("length")).isDouble()) {
        tWarning() << "Ошибка загрузки списка клиентов: аттрибут length должен быть числом";
        return -1;
    }
    const int length = JsonReading::integer(body, QStringLiteral("length"));
    setLastServerTime(QString::number(JsonReading::integer(body, QStringLiteral("server_time"))));
    const QJsonArray list = partners.toArray();
    tDebug() << "Парсинг завершён. Кол-во клиентов:" << list.size() << ", общее количество клиентов:" << length;
    return savePage(list) ? length : -1;
}

bool ClientListUpdater::savePage(const QJsonArray& partners)
{
    for (int attempt = 1; attempt <= SaveAttempts; ++attempt) {
        if (m_db->transaction(Operation)) {
            for (const QJsonValue& partner : partners) {
                // A buyer that cannot be written is logged by the upsert and does not stop the others.
                if (partner.isObject())
                    Client::upsert(partner.toObject(), m_db);
            }
            if (m_db->commit(Operation, true)) {
                tDebug() << "Список клиентов сохранён в БД";
                return true;
            }
        }
        if (attempt == SaveAttempts || isStopping())
            break;
        tDebug() << "Ошибка при сохранении клиентов, повторим через " << m_saveRetryPauseMs / 1000 << " сек ...";
        pause(m_saveRetryPauseMs);
    }
    // Counting the page as read would move "last_update_clients" past buyers that were never stored.
    tCritical() << "Не удалось сохранить список клиентов в БД";
    return false;
}
