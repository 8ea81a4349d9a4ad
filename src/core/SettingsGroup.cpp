/*
 * Each group owns a QSettings handle that has its group already entered, so every key is relative
 * to it. A mutex serialises each call because one QSettings instance must not be used from several
 * threads at once. Subclasses build typed getters and setters from read(), write() and readAs().
 */
#include "SettingsGroup.h"

#include "TextCipher.h"

#include <QMutexLocker>

SettingsGroup::SettingsGroup(const QString& group, QObject* parent) : QObject(parent)
{
    enterGroup(group);
}

// Leaves the handle at the root so that rootValue() can read before enterGroup() runs.
SettingsGroup::SettingsGroup(DeferredGroup, QObject* parent) : QObject(parent) {}

void SettingsGroup::enterGroup(const QString& group)
{
    QMutexLocker lock(&m_mutex);
    m_group = group;
    // A second call would nest the new group under the first.
    m_settings.beginGroup(group);
}

QVariant SettingsGroup::rootValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    // Reads relative to the handle's current group, which is the root only until enterGroup()
    // runs.
    return m_settings.value(key);
}

void SettingsGroup::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings.sync();
}

QVariant SettingsGroup::read(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings.value(key, defaultValue);
}

void SettingsGroup::write(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_settings.setValue(key, value);
}

void SettingsGroup::removeKey(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_settings.remove(key);
}

QStringList SettingsGroup::childKeysOf(const QString& subgroup) const
{
    QMutexLocker lock(&m_mutex);
    // The temporary prefix is set and removed under the same lock, so no other call ever sees it.
    m_settings.beginGroup(subgroup);
    const QStringList keys = m_settings.childKeys();
    m_settings.endGroup();
    return keys;
}

QStringList SettingsGroup::childGroupsOf(const QString& subgroup) const
{
    QMutexLocker lock(&m_mutex);
    m_settings.beginGroup(subgroup);
    const QStringList groups = m_settings.childGroups();
    m_settings.endGroup();
    return groups;
}

QString SettingsGroup::readSecret(const QString& key, quint64 cipherKey) const
{
    TextCipher cipher(cipherKey);
    // A missing key gives empty bytes, which decrypt to an empty string.
    return cipher.decryptToString(read(key).toByteArray());
}

void SettingsGroup::writeSecret(const QString& key, const QString& secret, quint64 cipherKey)
{
    TextCipher cipher(cipherKey);
    write(key, cipher.encryptToByteArray(secret));
}
