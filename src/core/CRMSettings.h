#pragma once

#include "SettingsGroup.h"

#include <QMap>

// The fiscal register. "operator_name" and "auto_encashment" are read once and
// kept in memory; sync() writes them back.
class CRMSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CRMSettings(QObject* parent = nullptr);

    TALLYRA_SETTING(bool, crmEnabled, setCrmEnabled, "crm_enabled", false)
    TALLYRA_SETTING(uint, driver, setDriver, "driver", 0)
    TALLYRA_SETTING(bool, emulatorEnabled, setEmulatorEnabled, "emulator_enabled", false)
    TALLYRA_SETTING(int, codeCard, setCodeCard, "code_card", 2)
    TALLYRA_SETTING(int, codeCash, setCodeCash, "code_cash", 1)
    TALLYRA_SETTING(QString, connectionSettings, setConnectionSettings, "connection_settings", "")
    // The Shtrih-M register's address (on its USB network adapter) and the access
    // password of its system administrator; they must match the register.
    TALLYRA_SETTING(QString, shtrihmAddress, setShtrihmAddress, "shtrihm_address",
                    "tcp://192.168.137.111:7778?timeout=3000&bytetimeout=1500&protocol=v1")
    TALLYRA_SETTING(int, shtrihmPassword, setShtrihmPassword, "shtrihm_password", 30)

    QString operatorName() const { return m_operatorName; }
    void setOperatorName(const QString& name) { m_operatorName = name; }
    bool autoEncashment() const { return m_autoEncashment; }
    void setAutoEncashment(bool on) { m_autoEncashment = on; }

    QMap<QString, QString> operators() const;
    void setOperators(const QMap<QString, QString>& operators);

    void writeCached();

private:
    QString m_operatorName;
    bool m_autoEncashment = true;
};

class CrmPiritSettings final : public SettingsGroup
{
    Q_OBJECT
public:
    explicit CrmPiritSettings(QObject* parent = nullptr);

    QString portname() const { return m_portname; }
    void setPortname(const QString& name) { m_portname = name; }
    int baudrate() const { return m_baudrate; }
    void setBaudrate(int rate) { m_baudrate = rate; }

    void writeCached();

private:
    QString m_portname;
    int m_baudrate = 0;
};
