#pragma once

#include "DatabaseSet.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

class BackendClient;

// The references of cash expenses, in a thread of its own (its requests wait for
// the backend there, never on the serving thread): the POS settings the
// back office keeps for this cash desk ("cur_name", "no_store_sales",
// "disable_negative_sales", the self-update switches) and the cash operation
// types (table `finoptypes` of dbRef). A request that fails changes nothing
// and is not logged; the next run asks again.
//
// Usage:
//     auto* editnull = new EditnullUpdater(databases);
//     editnull->moveToThread(thread);
//     connect(timer, &QTimer::timeout, editnull, &EditnullUpdater::update);  // queued into its thread
class EditnullUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditnullUpdater)

public:
    static constexpr const char* SettingsPath = "/dktapp/off/cache/settings";
    static constexpr const char* FinoptypesPath = "/dktapp/off/cache/finoptypes";

    explicit EditnullUpdater(const DatabaseSet& databases, QObject* parent = nullptr);

    // When the expense categories were last stored from the backend (UTC); invalid before. Any thread.
    QDateTime lastUpdated() const;

public slots:
    void update();
    void updateSettings(const QString& session, const QString& clientId);
    void updateFinoptypes(const QString& session, const QString& clientId);

private:
    // The reply's JSON object; false for a failed request or a body that is not an object.
    bool request(const QString& path, const QString& session, const QString& clientId, QJsonObject* body);

    DatabaseSet m_databases;
    BackendClient* m_backend = nullptr;
    mutable QMutex m_lastUpdatedMutex;
    QDateTime m_lastUpdated;
};
