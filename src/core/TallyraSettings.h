#pragma once

#include "SettingsGroup.h"

#include <QUrl>

// The binding of this cash desk to the backend and the system's own state.
class TallyraSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit TallyraSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("tallyra"), parent) {}

    static constexpr quint64 DefaultPasswordCipherKey = Q_UINT64_C(0x3A7F19C4E2B05D68);

    TALLYRA_SETTING(QString, clientId, setClientId, "client_id", "")
    TALLYRA_SETTING(QString, posId, setPosId, "pos_id", "")
    TALLYRA_SETTING(QString, posName, setPosName, "pos_name", "")
    TALLYRA_SETTING(QString, orgName, setOrgName, "org_name", "")
    TALLYRA_SETTING(int, cashboxNumber, setCashboxNumber, "cashbox_number", 0)
    TALLYRA_SETTING(QString, login, setLogin, "login", "")
    TALLYRA_SETTING(QString, ccmPosSetUrlPattern, setCcmPosSetUrlPattern, "ccm_pos_set_url_pattern", "")
    TALLYRA_SETTING(QString, currentAppVersion, setCurrentAppVersion, "current_app_version", TALLYRA_VERSION)
    TALLYRA_SETTING(QString, lastAppVersion, setLastAppVersion, "last_app_version", TALLYRA_VERSION)
    TALLYRA_SETTING(QString, lastAppInstallerUrl, setLastAppInstallerUrl, "last_app_installer_url", "")
    // The SHA-256 (hex) the configuration document gives for that installer; empty when it gives none.
    TALLYRA_SETTING(QString, lastAppInstallerSha256, setLastAppInstallerSha256, "last_app_installer_sha256", "")
    TALLYRA_SETTING(bool, firstStart, setFirstStart, "first_start", true)
    TALLYRA_SETTING(bool, unstable, setUnstable, "unstable", false)
    TALLYRA_SETTING(bool, autoupdateOn, setAutoupdateOn, "autoupdate_on", false)
    TALLYRA_SETTING(bool, autoupdatePrerelease, setAutoupdatePrerelease, "autoupdate_prerelease", false)
    // The pause between two uploads of the event queue, ms; benchmarks set 0.
    TALLYRA_SETTING(int, eventUploadPause, setEventUploadPause, "event_upload_pause", 1000)
    TALLYRA_SETTING(quint64, passwordCipherKey, setPasswordCipherKey, "password_cipher_key", DefaultPasswordCipherKey)

    // The backend password, kept enciphered; one that does not decipher reads as empty.
    QString password() const { return readSecret(QStringLiteral("password"), passwordCipherKey()); }
    void setPassword(const QString& password)
    {
        writeSecret(QStringLiteral("password"), password, passwordCipherKey());
    }

    // "client_id" without its "id" prefix.
    QString clientNumber() const { return clientId().mid(2); }
    QUrl ccmPosSetUrl() const;
};
