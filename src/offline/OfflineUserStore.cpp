/*
 * Stores offline logins in the POS settings. remember() records the password hash and the date of
 * an online login. verify() first drops every cashier whose date is 21 or more days old or
 * unreadable, then compares hashes. The date comes from the injected function, and a login that is
 * empty or has a separator is neither stored nor accepted.
 */
#include "OfflineUserStore.h"

#include "Settings.h"

#include <QCryptographicHash>

// An empty function is replaced by the system calendar, so m_today can always be called.
OfflineUserStore::OfflineUserStore(Today today)
    : m_today(today ? std::move(today) : Today([] { return QDate::currentDate(); }))
{
}

QString OfflineUserStore::hash(const QString& password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Keccak_512).toHex());
}

bool OfflineUserStore::isStorableLogin(const QString& login)
{
    // "/" and "\" would make nested settings groups that no later lookup finds.
    return !login.isEmpty() && !login.contains(QLatin1Char('/')) && !login.contains(QLatin1Char('\\'));
}

void OfflineUserStore::dropExpired() const
{
    PosSettings* pos = Settings::instance().pos();
    const QDate today = m_today();
    // The loop walks a local copy of the list, so removeUser() does not change what is being
    // iterated.
    const QStringList users = pos->users();
    for (const QString& user : users) {
        const QDate seen = pos->userLastSeen(user);
        // Example: seen on 1 March and checked on 22 March gives 21 days, so the cashier is
        // removed; on 21 March it gives 20 and the cashier stays. A date later than today gives a
        // negative count and is kept.
        if (!seen.isValid() || seen.daysTo(today) >= ExpiryDays)
            pos->removeUser(user);
    }
}

bool OfflineUserStore::verify(const QString& login, const QString& password) const
{
    // Pruning comes before the lookup, so an expired cashier fails even with the right password.
    dropExpired();
    // An unknown login fails here, before any stored hash is read.
    if (!isStorableLogin(login) || !Settings::instance().pos()->users().contains(login))
        return false;
    return Settings::instance().pos()->userPasswordHash(login) == hash(password);
}

void OfflineUserStore::remember(const QString& login, const QString& password) const
{
    if (!isStorableLogin(login))
        return;
    PosSettings* pos = Settings::instance().pos();
    pos->setUserPasswordHash(login, hash(password));
    // Each online login rewrites the date, which starts the 21-day window again.
    pos->setUserLastSeen(login, m_today());
}

void OfflineUserStore::setLastUser(const QString& login) const
{
    Settings::instance().pos()->setLastUser(login);
}
