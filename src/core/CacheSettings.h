#pragma once

#include "SettingsGroup.h"

// Page cache and connectivity checks.
class CacheSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CacheSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("cache"), parent) {}

    static constexpr quint64 DefaultCipherKey = Q_UINT64_C(0x9C04D2E87A1B3F65);

    TALLYRA_SETTING(bool, cacheEnabled, setCacheEnabled, "cache_enabled", true)
    TALLYRA_SETTING(QStringList, preloadFiles, setPreloadFiles, "preload_files", QStringList())
    TALLYRA_SETTING(QStringList, staticFiles, setStaticFiles, "static_files", QStringList())
    TALLYRA_SETTING(QString, staticVersion, setStaticVersion, "static_version", "no version")
    TALLYRA_SETTING(int, inetCheckTime, setInetCheckTime, "inet_check_time", 30000)
    TALLYRA_SETTING(int, inetCheckTimeout, setInetCheckTimeout, "inet_check_timeout", 5000)
    TALLYRA_SETTING(int, inetCheckRetryCount, setInetCheckRetryCount, "inet_check_retry_count", 1)
    TALLYRA_SETTING(QString, path, setPath, "path", "")
    // Key of the cipher shared by the page cache and the static-content updater.
    TALLYRA_SETTING(quint64, cipherKey, setCipherKey, "cipher_key", DefaultCipherKey)

    // <user cache location>/<pos_id>/<current_app_version>, built afresh on every call.
    QString cacheDirectory() const;
};
