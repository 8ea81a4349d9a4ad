#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>

// One group of the settings store behind its own QSettings handle. Getters read
// through to the store on every call, so a value written anywhere in the
// process is seen everywhere at once. Calls may come from several threads.
class SettingsGroup : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsGroup)

public:
    explicit SettingsGroup(const QString& group, QObject* parent = nullptr);

    QString group() const { return m_group; }
    void sync();

protected:
    // For groups whose name is known only after reading the store (PosSettings).
    struct DeferredGroup
    {
    };
    SettingsGroup(DeferredGroup, QObject* parent);
    void enterGroup(const QString& group);
    QVariant rootValue(const QString& key) const;

    QVariant read(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void write(const QString& key, const QVariant& value);
    void removeKey(const QString& key);
    QStringList childKeysOf(const QString& subgroup) const;
    QStringList childGroupsOf(const QString& subgroup) const;

    // Secrets are stored as TextCipher bytes under a key that is itself a setting.
    QString readSecret(const QString& key, quint64 cipherKey) const;
    void writeSecret(const QString& key, const QString& secret, quint64 cipherKey);

    template <typename T> T readAs(const QString& key, const T& defaultValue) const
    {
        return read(key, QVariant::fromValue(defaultValue)).template value<T>();
    }

private:
    QString m_group;
    mutable QMutex m_mutex;
    mutable QSettings m_settings;
};

// Declares a getter and a setter for one key with its default.
#define TALLYRA_SETTING(Type, getter, setter, key, defaultValue)                                                       \
    Type getter() const                                                                                                \
    {                                                                                                                  \
        return readAs<Type>(QStringLiteral(key), Type(defaultValue));                                                  \
    }                                                                                                                  \
    void setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        write(QStringLiteral(key), QVariant::fromValue(value));                                                        \
    }
