#pragma once

#include "ReferenceUpdater.h"

class QJsonArray;
class ThreadDb;

// Copies the sales of the last two months from the backend into the `outcomes`
// table of dbRef, page by page, asking for what changed since the last complete
// run ("last_update_outcomes", never older than 60 days, re-reading the last
// 1000 seconds). While the backend is still preparing the list ("full_view":
// "waiting") the same page is asked again after a pause. Rows are written in one
// transaction per page with a short pause after each. Lives in a thread of its own.
//
// Usage:
//     auto* sales = new OutcomelistUpdater(databases.dbRef);
//     sales->moveToThread(salesThread);
//     connect(timer, &QTimer::timeout, sales, &OutcomelistUpdater::update);
class OutcomelistUpdater final : public ReferenceUpdater
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutcomelistUpdater)

public:
    static constexpr int DefaultPageSize = 500;
    static constexpr int WaitingPauseMs = 10000;
    // 60 days, and the overlap that re-reads the last changes.
    static constexpr qint64 WindowSecs = 5184000;
    static constexpr qint64 OverlapSecs = 1000;
    static constexpr const char* Path = "/dktapp/off/cache/outcomes";
    static constexpr const char* InsertOperation = "OutcomelistUpdater::updateOutcome.insert";
    static constexpr const char* InsertStatement =
        "INSERT OR REPLACE INTO 'outcomes' (session, client_id, outcome_id, pay_summ, payments, summ, outcome, "
        "doc_num, uid, date, doc_time, client_type, legal_id, pay_status, pos_id) VALUES (:session, :client_id, "
        ":outcome_id, :pay_summ, :payments, :summ, :outcome, :doc_num, :uid, :date,:doc_time, :client_type, "
        ":legal_id, :pay_status, :pos_id);";

    explicit OutcomelistUpdater(ThreadDb* dbRef, QObject* parent = nullptr);

    // The "ch_from" of a request: max(last, now - 60 days) - 1000, or 0 without a last update.
    static qint64 changedFrom(const QString& last, qint64 nowSecs);

    void setWaitingPause(int ms) { m_waitingPauseMs = ms; }

public slots:
    void updateOutcomes(const QString& session, const QString& clientId);

protected:
    void run() override;

private:
    // The "length" of the page, 0 after the last page, or -1 when the page failed.
    int loadPage(int page, int pageSize, const QString& last, const QString& session, const QString& clientId,
                 int* received);
    bool storePage(const QJsonArray& outcomes, const QString& session, const QString& clientId);

    ThreadDb* m_db = nullptr;
    int m_waitingPauseMs = WaitingPauseMs;
};
