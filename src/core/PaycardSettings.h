/*
 * Holds the stored keys of the "paycard" section: the switch, the acquiring choice, terminal
 * library and account fields, and the dialogue limit. The password is the one value not stored as
 * a plain key: it goes through readSecret/writeSecret with a cipher key that is itself a setting.
 */
#pragma once

#include "SettingsGroup.h"

class PaycardSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit PaycardSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("paycard"), parent) {}

    // The key returned when payme_password_cipher_key is not stored.
    static constexpr quint64 DefaultPaymePasswordCipherKey = Q_UINT64_C(0x51E6A09BD3C2748F);

    TALLYRA_SETTING(bool, paycardEnabled, setPaycardEnabled, "paycard_enabled", false)
    TALLYRA_SETTING(QString, acquiring, setAcquiring, "acquiring", "")
    TALLYRA_SETTING(QString, ingenicoArcuslibPath, setIngenicoArcuslibPath, "ingenico_arcuslib_path", "C:\\Arcus2\\")
    TALLYRA_SETTING(QString, ingenicoCurrencyCode, setIngenicoCurrencyCode, "ingenico_currency_code", "643")
    TALLYRA_SETTING(QString, paymeLogin, setPaymeLogin, "payme_login", "")
    TALLYRA_SETTING(QString, paymeDeviceId, setPaymeDeviceId, "payme_device_id", "")
    TALLYRA_SETTING(QString, paymeDeviceName, setPaymeDeviceName, "payme_device_name", "")
    TALLYRA_SETTING(bool, paymeTestEnv, setPaymeTestEnv, "payme_test_env", false)
    // How long the local server waits for one terminal dialogue (payment, refund, ...), in ms.
    TALLYRA_SETTING(int, operationTimeout, setOperationTimeout, "operation_timeout", 180000)
    TALLYRA_SETTING(quint64, paymePasswordCipherKey, setPaymePasswordCipherKey, "payme_password_cipher_key",
                    DefaultPaymePasswordCipherKey)

    QString paymePassword() const { return readSecret(QStringLiteral("payme_password"), paymePasswordCipherKey()); }
    // Both directions pass the current paymePasswordCipherKey(), so a password is read back with
    // whatever key is stored at the time of reading.
    void setPaymePassword(const QString& password)
    {
        writeSecret(QStringLiteral("payme_password"), password, paymePasswordCipherKey());
    }
};
