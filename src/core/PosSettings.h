#pragma once

#include "SettingsGroup.h"

#include <QDate>

// State kept per point of sale, under "tallyra/pos_<pos_id>". The group is
// bound to the POS identifier found at construction for the life of the process.
class PosSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit PosSettings(QObject* parent = nullptr);

    static constexpr qint64 SessionLifetimeSecs = 86400;

    QString lastSession() const { return readAs<QString>(QStringLiteral("last_session"), QString()); }
    void setLastSession(const QString& session);
    TALLYRA_SETTING(uint, lastSessionUpdate, setLastSessionUpdate, "last_session_update", 0)
    TALLYRA_SETTING(QString, lastUser, setLastUser, "last_user", "")
    TALLYRA_SETTING(QString, lastUpdateGoods, setLastUpdateGoods, "last_update_goods", "")
    TALLYRA_SETTING(QString, lastUpdateClients, setLastUpdateClients, "last_update_clients", "")
    TALLYRA_SETTING(QString, lastUpdateOutcomes, setLastUpdateOutcomes, "last_update_outcomes", "")
    TALLYRA_SETTING(QString, curName, setCurName, "cur_name", "")
    TALLYRA_SETTING(bool, disableNegativeSales, setDisableNegativeSales, "disable_negative_sales", false)
    TALLYRA_SETTING(int, noStoreSales, setNoStoreSales, "no_store_sales", 0)
    TALLYRA_SETTING(int, serverTimeDelta, setServerTimeDelta, "server_time_delta", 0)

    // "last_session" while it is younger than a day, else empty.
    QString lastActiveSession() const;
    QString lastActiveSessionAt(qint64 nowSecs) const;

    QStringList users() const;
    void removeUser(const QString& login);
    QString userPasswordHash(const QString& login) const;
    void setUserPasswordHash(const QString& login, const QString& hash);
    QDate userLastSeen(const QString& login) const;
    void setUserLastSeen(const QString& login, const QDate& date);

    static QString lastSeenFormat() { return QStringLiteral("dd_MM_yyyy"); }
};
