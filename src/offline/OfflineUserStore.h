#pragma once

#include <QDate>
#include <QString>

#include <functional>

// The cashiers who may log in while the backend is out of reach: those who
// logged in online on this cash desk less than 21 days ago, each with the
// Keccak-512 hash of the password of that login (kept in PosSettings under
// "users/<login>/").
//
// Usage:
//     OfflineUserStore users;
//     if (users.verify(login, password)) users.setLastUser(login);
class OfflineUserStore final
{
public:
    using Today = std::function<QDate()>;

    static constexpr int ExpiryDays = 21;

    // `today` is the local date of the calendar (tests give one of their own).
    explicit OfflineUserStore(Today today = {});

    // Drops every cashier seen 21 or more days ago (or never, for an unreadable
    // date), then compares the stored hash with the hash of the password.
    bool verify(const QString& login, const QString& password) const;
    // After a successful online login: the hash and today's date.
    void remember(const QString& login, const QString& password) const;
    void setLastUser(const QString& login) const;

    // The pre-standard Keccak-512 of the UTF-8 bytes, 128 lower-case hex digits.
    static QString hash(const QString& password);
    // A login that can name a settings group of its own (no separators, not empty).
    static bool isStorableLogin(const QString& login);

private:
    void dropExpired() const;

    Today m_today;
};
