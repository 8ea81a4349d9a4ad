/*
 * Implements the register's settings groups. Operator name and auto-encashment, and the Pirit port
 * and baud rate, are read once by the constructors, changed in memory by the setters and stored
 * only by writeCached(). Operators are child keys under "operators", one per name.
 */
#include "CRMSettings.h"

namespace {
const QString OperatorsGroup = QStringLiteral("operators");
}

CRMSettings::CRMSettings(QObject* parent) : SettingsGroup(QStringLiteral("cash_register_machine"), parent)
{
    m_operatorName = readAs<QString>(QStringLiteral("operator_name"), QString());
    m_autoEncashment = readAs<bool>(QStringLiteral("auto_encashment"), true);
}

QMap<QString, QString> CRMSettings::operators() const
{
    QMap<QString, QString> result;
    const QStringList keys = childKeysOf(OperatorsGroup);
    for (const QString& key : keys)
        result.insert(key, read(OperatorsGroup + QLatin1Char('/') + key).toString());
    return result;
}

void CRMSettings::setOperators(const QMap<QString, QString>& operators)
{
    // Removing the whole group first drops operators missing from the new map; an empty map leaves
    // none.
    removeKey(OperatorsGroup);
    for (auto it = operators.cbegin(); it != operators.cend(); ++it)
        write(OperatorsGroup + QLatin1Char('/') + it.key(), it.value());
}

void CRMSettings::writeCached()
{
    write(QStringLiteral("operator_name"), m_operatorName);
    write(QStringLiteral("auto_encashment"), m_autoEncashment);
}

CrmPiritSettings::CrmPiritSettings(QObject* parent) : SettingsGroup(QStringLiteral("crm_pirit"), parent)
{
    m_portname = readAs<QString>(QStringLiteral("portname"), QString());
    m_baudrate = readAs<int>(QStringLiteral("baudrate"), 0);
}

void CrmPiritSettings::writeCached()
{
    write(QStringLiteral("portname"), m_portname);
    write(QStringLiteral("baudrate"), m_baudrate);
    // Unlike CRMSettings::writeCached(), this one also calls sync().
    sync();
}
