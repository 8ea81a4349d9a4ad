/*
 * Declares one SettingsGroup subclass per stored section; each is built with its section name and
 * lists its keys as TALLYRA_SETTING lines giving a getter, a setter, the stored key and the
 * default. No group reads another. HttpServerSettings is the only one that parses a value (its
 * address), ProxyServerSettings the only one that returns a fixed list, and LoggerSettings alone
 * declares its constructor and path() without a body.
 */
#pragma once

// Settings groups that are plain keys with defaults and nothing derived.

#include "SettingsGroup.h"

#include <QHostAddress>

class LoggerSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit LoggerSettings(QObject* parent = nullptr);

    // The log handler looks this codec name up when it is installed; a name the lookup does not
    // know falls back to UTF-8 there.
    TALLYRA_SETTING(QString, encoding, setEncoding, "encoding", "UTF-8")
    TALLYRA_SETTING(int, maxLogfileSize, setMaxLogfileSize, "max_logfile_size", 10240)
    QString path() const;
    // Writes the given text under the key "path" as is, with no check that the folder exists.
    void setPath(const QString& path) { write(QStringLiteral("path"), path); }
};

class HttpServerSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit HttpServerSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("http_server"), parent) {}

    TALLYRA_SETTING(QString, address, setAddress, "address", "127.0.0.1")
    TALLYRA_SETTING(int, port, setPort, "port", 8051)
    TALLYRA_SETTING(int, maxTcpConnections, setMaxTcpConnections, "max_tcp_connections", 100)
    TALLYRA_SETTING(int, tcpReadWriteTime, setTcpReadWriteTime, "tcp_read_write_time", 500)
    TALLYRA_SETTING(int, maxExecutionTime, setMaxExecutionTime, "max_execution_time", 80000)
    // Browser origins, besides the server's own and the backend's, whose pages may call "/api/".
    TALLYRA_SETTING(QStringList, allowedOrigins, setAllowedOrigins, "allowed_origins", QStringList())

    QHostAddress hostAddress() const { return QHostAddress(address()); }
};

class ProxyServerSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit ProxyServerSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("proxy_server"), parent) {}

    TALLYRA_SETTING(int, proxyTimeout, setProxyTimeout, "proxy_timeout", 30000)
    TALLYRA_SETTING(int, internetProfile, setInternetProfile, "internet_profile", 0)

    // Backend response headers never passed back to the front-end (fixed, lower case).
    QStringList excludedHeaders() const
    {
        // Built anew on each call and never read from storage, so no settings file changes which
        // headers are dropped.
        return {QStringLiteral("transfer-encoding"), QStringLiteral("location"), QStringLiteral("connection")};
    }
};

// Has no keys; it only binds the section name "crm_opos" to a group object, as CrmAtolSettings
// does for "crm_atol".
class CrmOposSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CrmOposSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("crm_opos"), parent) {}
};

class CrmAtolSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CrmAtolSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("crm_atol"), parent) {}
};

class CrmAtol10Settings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CrmAtol10Settings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("crm_atol_10"), parent) {}

    // Kept as one text value; whatever structure is expected inside it is not checked here.
    TALLYRA_SETTING(QString, deviceSettings, setDeviceSettings, "device_settings", "")
};

class EgaisSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit EgaisSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("egais"), parent) {}

    // The switch defaults to off, and the address and id to empty text.
    TALLYRA_SETTING(bool, enabled, setEnabled, "enabled", false)
    TALLYRA_SETTING(QString, utmAddress, setUtmAddress, "utm_address", "")
    TALLYRA_SETTING(QString, fsrarId, setFsrarId, "fsrar_id", "")
    TALLYRA_SETTING(bool, ignoreSlipError, setIgnoreSlipError, "ignore_slip_error", false)
};

class ReferencesSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit ReferencesSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("references"), parent) {}

    // The delays and sizes are plain integers with no unit or range enforced here; 900000 and 500
    // are only the values returned when the key is missing.
    TALLYRA_SETTING(int, goodsUpdateDelay, setGoodsUpdateDelay, "goods_update_delay", 900000)
    TALLYRA_SETTING(int, goodsUpdatePageSize, setGoodsUpdatePageSize, "goods_update_page_size", 500)
    TALLYRA_SETTING(int, goodsUpdateInsertSleep, setGoodsUpdateInsertSleep, "goods_update_insert_sleep", 10)
    TALLYRA_SETTING(int, editnullUpdateDelay, setEditnullUpdateDelay, "editnull_update_delay", 900000)
    TALLYRA_SETTING(int, outcomelistUpdatePageSize, setOutcomelistUpdatePageSize, "outcomelist_update_page_size", 500)
    TALLYRA_SETTING(int, outcomelistUpdateInsertSleep, setOutcomelistUpdateInsertSleep,
                    "outcomelist_update_insert_sleep", 10)
    TALLYRA_SETTING(bool, goodsUpdaterEnabled, setGoodsUpdaterEnabled, "goods_updater_enabled", true)
    TALLYRA_SETTING(bool, editnullUpdaterEnabled, setEditnullUpdaterEnabled, "editnull_updater_enabled", true)
    TALLYRA_SETTING(bool, outcomelistUpdaterEnabled, setOutcomelistUpdaterEnabled, "outcomelist_updater_enabled", true)
    TALLYRA_SETTING(bool, editnullHandlerEnabled, setEditnullHandlerEnabled, "editnull_handler_enabled", true)
    TALLYRA_SETTING(bool, goodsHandlerEnabled, setGoodsHandlerEnabled, "goods_handler_enabled", true)
    TALLYRA_SETTING(bool, outcomelistHandlerEnabled, setOutcomelistHandlerEnabled, "outcomelist_handler_enabled", true)
    TALLYRA_SETTING(bool, returnineditHandlerEnabled, setReturnineditHandlerEnabled, "returninedit_handler_enabled",
                    true)
    TALLYRA_SETTING(bool, returnineditnullHandlerEnabled, setReturnineditnullHandlerEnabled,
                    "returnineditnull_handler_enabled", true)
    TALLYRA_SETTING(bool, shiftStatusHandlerEnabled, setShiftStatusHandlerEnabled, "shift_status_handler_enabled", true)

    // Written by the settings dialog; nothing reads them.
    TALLYRA_SETTING(int, outcomelistUpdateDelay, setOutcomelistUpdateDelay, "outcomelist_update_delay", 0)
    TALLYRA_SETTING(int, editnullPushDelay, setEditnullPushDelay, "editnull_push_delay", 0)
    TALLYRA_SETTING(int, outcomesPushDelay, setOutcomesPushDelay, "outcomes_push_delay", 0)
    TALLYRA_SETTING(int, returningPushDelay, setReturningPushDelay, "returning_push_delay", 0)
};

class ScaleSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit ScaleSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("scale"), parent) {}

    TALLYRA_SETTING(bool, scaleEnabled, setScaleEnabled, "scale_enabled", false)
    TALLYRA_SETTING(uint, scaleType, setScaleType, "scale_type", 0)
    TALLYRA_SETTING(QString, port, setPort, "port", "COM1")
    TALLYRA_SETTING(int, baudRate, setBaudRate, "baud_rate", 9600)
};

class CustomerDisplaySettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CustomerDisplaySettings(QObject* parent = nullptr)
        : SettingsGroup(QStringLiteral("customer_display"), parent)
    {
    }

    // Uses the key "port_name" where ScaleSettings uses "port", with the same COM1 and 9600
    // defaults, each under its own section.
    TALLYRA_SETTING(bool, customerDisplayEnabled, setCustomerDisplayEnabled, "customer_display_enabled", false)
    TALLYRA_SETTING(QString, portName, setPortName, "port_name", "COM1")
    TALLYRA_SETTING(int, baudRate, setBaudRate, "baud_rate", 9600)
};

class ShtrihmSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit ShtrihmSettings(QObject* parent = nullptr) : SettingsGroup(QStringLiteral("shtrihm"), parent) {}

    TALLYRA_SETTING(bool, shtrihmEnabled, setShtrihmEnabled, "shtrihm_enabled", false)
    TALLYRA_SETTING(QString, path, setPath, "path", "")
    TALLYRA_SETTING(QString, dataUrl, setDataUrl, "data_url", "/{client}/dktapp/shtrihm/{pos}/data")
    TALLYRA_SETTING(int, pushDelay, setPushDelay, "push_delay", 600000)
    TALLYRA_SETTING(int, pullDelay, setPullDelay, "pull_delay", 3600000)
    TALLYRA_SETTING(bool, pullAuto, setPullAuto, "pull_auto", false)
    TALLYRA_SETTING(QString, pullFilename, setPullFilename, "pull_filename", "settings.spr")
    TALLYRA_SETTING(QString, pullFlagFilename, setPullFlagFilename, "pull_flag_filename", "settingsflag.flz")
    TALLYRA_SETTING(QString, pushFlagFilename, setPushFlagFilename, "push_flag_filename", "transactionsflag.flz")
};
