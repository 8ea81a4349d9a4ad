#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

struct DatabaseSet;

// Process-wide state read by the status handler: the result of the last
// reference update and the database set.
class AppStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppStatus)

public:
    // As the launcher reports them and the status route gives them out; 0 until the first update.
    enum RefUpdateStatus { RefUpdateNone = 0, RefUpdateInProgress = 1, RefUpdateOk = 2, RefUpdateError = 3 };
    Q_ENUM(RefUpdateStatus)

    static AppStatus& instance();

    RefUpdateStatus referencesUpdateResultCode() const { return m_code; }
    QString referencesUpdateResultDescription() const { return m_description; }

    // The static-content version the connectivity monitor last announced; read by
    // the static-content updater in its own thread.
    QString staticVersion() const;
    void setStaticVersion(const QString& version);

    const DatabaseSet* databaseSet() const { return m_databaseSet; }
    void setDatabaseSet(const DatabaseSet* set) { m_databaseSet = set; }

public slots:
    void setReferencesUpdateResultCode(AppStatus::RefUpdateStatus referencesUpdateResultCode);
    void setReferencesUpdateResultDescription(const QString& referencesUpdateResultDescription);

private:
    AppStatus() = default;

    RefUpdateStatus m_code = RefUpdateNone;
    QString m_description;
    const DatabaseSet* m_databaseSet = nullptr;
    mutable QMutex m_staticVersionMutex;
    QString m_staticVersion;
};
