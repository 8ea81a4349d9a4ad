#pragma once

#include "DiagnosticSource.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class ClientListUpdater;
class Connectivity;
class EditnullUpdater;
class EventQueue;
class GoodsUpdater;
class InetChecker;
class OutcomelistUpdater;
class QTimer;
class ThreadDb;

// The backend link as the connectivity monitor last found it.
class BackendLinkSource final : public DiagnosticSource
{
public:
    BackendLinkSource(InetChecker* monitor, Connectivity* connectivity);

    QString name() const override { return QStringLiteral("backend"); }
    QString title() const override { return QStringLiteral("Связь с сервером"); }
    bool enabled() const override { return true; }
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

private:
    QPointer<InetChecker> m_monitor;
    QPointer<Connectivity> m_connectivity;
};

// The upload queue: what waits (read from the queue's table, cheaply: a count
// and the oldest row), the last failed upload, the failure folder, and the
// number waiting sampled once a minute over the last hour.
class UploadQueueSource final : public QObject, public DiagnosticSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadQueueSource)

public:
    static constexpr int DefaultSampleIntervalMs = 60000;
    static constexpr int HistorySamples = 60;
    // A waiting event older than this marks the queue as failing.
    static constexpr qint64 StaleEventSecs = 24 * 3600;

    UploadQueueSource(EventQueue* queue, ThreadDb* queueDb, QObject* parent = nullptr);

    // Shorter in tests; takes one sample at once.
    void setSampleInterval(int ms);

    QString name() const override { return QStringLiteral("queue"); }
    QString title() const override { return QStringLiteral("Очередь выгрузки"); }
    bool enabled() const override { return true; }
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

    struct Waiting
    {
        int count = 0;
        QString oldestUid;
        int oldestType = 0;
        QString oldestError;
    };
    Waiting waiting() const;
    // The waiting events as stored: uid, type, object uid, client id, the stored body and error.
    QByteArray waitingEventsJson() const;

public slots:
    void sample();

private slots:
    void noteFailure(const QString& eventUid);

private:
    // The age of an event from the milliseconds in its uid ("<pos>.<ms>"); -1 when it has none.
    static qint64 ageSecs(const QString& eventUid);

    ThreadDb* m_db = nullptr;
    QTimer* m_timer = nullptr;
    struct Sample
    {
        QDateTime at;
        int waiting = 0;
    };
    QList<Sample> m_history;
    QString m_lastUploadError;
    QString m_lastUploadErrorUid;
    QDateTime m_lastUploadErrorAt;
};

// The local copies of goods, buyers, sales and expense categories.
class ReferencesSource final : public QObject, public DiagnosticSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReferencesSource)

public:
    ReferencesSource(ThreadDb* goodsDb, ThreadDb* referenceDb, QObject* parent = nullptr);

    // The updaters that run (any may be null); their progress is shown while they run.
    void setUpdaters(GoodsUpdater* goods, ClientListUpdater* clients, OutcomelistUpdater* outcomes,
                     EditnullUpdater* expenses);

    QString name() const override { return QStringLiteral("references"); }
    QString title() const override { return QStringLiteral("Справочники"); }
    bool enabled() const override { return true; }
    State state() const override;
    QString lastError() const override;
    QJsonObject details() const override;

public slots:
    // Counts the goods again (at start and after each goods update: counting 100 000 rows is not free).
    void countGoods();

private:
    ThreadDb* m_goodsDb = nullptr;
    ThreadDb* m_referenceDb = nullptr;
    QPointer<GoodsUpdater> m_goods;
    QPointer<ClientListUpdater> m_clients;
    QPointer<OutcomelistUpdater> m_outcomes;
    QPointer<EditnullUpdater> m_expenses;
    int m_goodsCount = -1;
};
