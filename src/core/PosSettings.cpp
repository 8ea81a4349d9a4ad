/*
 * Keeps point-of-sale state in a group whose name depends on "tallyra/pos_id", which is read from
 * the root before the group is entered. Per-login data sits under "users/<login>/<key>". A session
 * counts as active by comparing its stored update time with the current time.
 */
#include "PosSettings.h"

#include "Masking.h"

#include <QDateTime>
#include "Log.h"

namespace {
const QString UsersGroup = QStringLiteral("users");

// For example, login "cashier1" with "last_seen" gives "users/cashier1/last_seen".
QString userKey(const QString& login, const char* key)
{
    return UsersGroup + QLatin1Char('/') + login + QLatin1Char('/') + QLatin1String(key);
}
} // namespace

PosSettings::PosSettings(QObject* parent) : SettingsGroup(DeferredGroup(), parent)
{
    // The handle is still at the root here. A missing pos_id gives an empty string and the group
    // "tallyra/pos_".
    const QString posId = rootValue(QStringLiteral("tallyra/pos_id")).toString();
    enterGroup(QStringLiteral("tallyra/pos_%1").arg(posId));
}

void PosSettings::setLastSession(const QString& session)
{
    tDebug() << "Set last session: " << Masking::secret(session);
    write(QStringLiteral("last_session"), session);
    // Clearing the session stores 0, which later reads as expired: with now = 100000, 100000 − 0 ≥
    // 86400.
    const uint now = session.isEmpty() ? 0u : static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    setLastSessionUpdate(now);
}

QString PosSettings::lastActiveSession() const
{
    return lastActiveSessionAt(QDateTime::currentSecsSinceEpoch());
}

// If updated = 1000, then now = 87399 differs by 86399 and returns the session, while 87400
// returns empty. A clock set earlier than updated gives a negative difference, which still counts
// as active.
QString PosSettings::lastActiveSessionAt(qint64 nowSecs) const
{
    tDebug() << "Ищем последнюю активную сессию";
    const qint64 updated = lastSessionUpdate();
    if (nowSecs - updated < SessionLifetimeSecs) {
        const QString session = lastSession();
        tDebug() << "Найдена активная сессия (" << Masking::secret(session) << ")";
        return session;
    }
    tDebug() << "Активной сессии не найдено";
    return QString();
}

QStringList PosSettings::users() const
{
    return childGroupsOf(UsersGroup);
}

void PosSettings::removeUser(const QString& login)
{
    // An empty login would name the whole "users" subgroup.
    if (login.isEmpty())
        return;
    // Removes the login's whole subtree, both password hash and last-seen date.
    removeKey(UsersGroup + QLatin1Char('/') + login);
}

QString PosSettings::userPasswordHash(const QString& login) const
{
    return read(userKey(login, "passwd_hash")).toString();
}

void PosSettings::setUserPasswordHash(const QString& login, const QString& hash)
{
    if (login.isEmpty())
        return;
    write(userKey(login, "passwd_hash"), hash);
}

QDate PosSettings::userLastSeen(const QString& login) const
{
    // A missing or malformed value yields an invalid QDate.
    return QDate::fromString(read(userKey(login, "last_seen")).toString(), lastSeenFormat());
}

void PosSettings::setUserLastSeen(const QString& login, const QDate& date)
{
    if (login.isEmpty())
        return;
    write(userKey(login, "last_seen"), date.toString(lastSeenFormat()));
}
