#pragma once

#include "ReferenceUpdater.h"

class QJsonArray;
class ThreadDb;

// Copies the buyers (partners) of this client from the backend into the
// `clients` table of dbRef, 500 a page, and after a complete run only those
// changed since its "server_time" ("last_update_clients"). A page is saved in
// one transaction, tried up to three times with a pause between attempts; a page
// that could not be saved ends the run like any failed page, so the setting does
// not move past buyers that were never stored. Lives in a thread of its own.
//
// Usage:
//     auto* clients = new ClientListUpdater(databases.dbRef);
//     clients->moveToThread(clientsThread);
//     connect(timer, &QTimer::timeout, clients, &ClientListUpdater::update);
class ClientListUpdater final : public ReferenceUpdater
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientListUpdater)

public:
    static constexpr int RequestTimeoutMs = 60000;
    // The interval of the application's repeating refresh.
    static constexpr int RefreshIntervalMs = 300000;
    static constexpr int PageSize = 500;
    static constexpr int SaveAttempts = 3;
    static constexpr int SaveRetryPauseMs = 15000;
    static constexpr const char* Path = "/data/clients.php";
    static constexpr const char* SaveOperation = "Client::upsert";

    explicit ClientListUpdater(ThreadDb* dbRef, QObject* parent = nullptr);

    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    void setSaveRetryPause(int ms) { m_saveRetryPauseMs = ms; }

signals:
    void startUpdate();
    void finishUpdate();

protected:
    void run() override;

private:
    void pageLoop(const QString& clientNumber, const QString& session);
    // Returns the "length" of the page, or -1 when the page failed.
    int loadPage(int page, const QString& from, const QString& clientNumber, const QString& session);
    bool savePage(const QJsonArray& partners);

    ThreadDb* m_db = nullptr;
    int m_requestTimeoutMs = RequestTimeoutMs;
    int m_saveRetryPauseMs = SaveRetryPauseMs;
};
