#pragma once

#include "SettingsGroup.h"

// Marking code validation: the local marking module and TS PIoT.
class ChZSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit ChZSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("lm_chz"), parent) {}

    static constexpr quint64 DefaultLmPasswordCipherKey = Q_UINT64_C(0xB82F4C17E960D5A3);

    TALLYRA_SETTING(bool, lmEnabled, setLmEnabled, "lm_enabled", false)
    TALLYRA_SETTING(QString, lmHost, setLmHost, "lm_host", "localhost")
    TALLYRA_SETTING(int, lmPort, setLmPort, "lm_port", 5995)
    TALLYRA_SETTING(QString, lmUserName, setLmUserName, "lm_user_name", "")
    TALLYRA_SETTING(bool, tspiotEnabled, setTspiotEnabled, "tspiot_enabled", false)
    TALLYRA_SETTING(QString, tspiotHost, setTspiotHost, "tspiot_host", "")
    TALLYRA_SETTING(int, tspiotPort, setTspiotPort, "tspiot_port", 0)
    // The identity issued to the product by the TS PIoT service ("client_info" of every check).
    TALLYRA_SETTING(QString, tspiotClientId, setTspiotClientId, "tspiot_client_id",
                    "5d2c9a70-7e1b-4f63-a8d5-0c4b9e3f17a6")
    TALLYRA_SETTING(QString, tspiotClientToken, setTspiotClientToken, "tspiot_client_token",
                    "3b8e6f27-c0d4-4a19-9e52-d7a1f08c6b34")
    TALLYRA_SETTING(quint64, lmPasswordCipherKey, setLmPasswordCipherKey, "lm_password_cipher_key",
                    DefaultLmPasswordCipherKey)

    // Stored enciphered; a Base64 value written by an older version is still read.
    QString lmPassword() const;
    void setLmPassword(const QString& password);

    QString xApiKey() const { return readAs<QString>(QStringLiteral("x_api_key"), QString()); }
    // Stores the key and emits xAPIKeyChanged() only when it differs from the stored one.
    void setXApiKey(const QString& key);

signals:
    void xAPIKeyChanged();
};
