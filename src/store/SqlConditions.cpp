#include "SqlConditions.h"

#include <QSqlQuery>

const QString SqlConditions::LikeEscape = QStringLiteral(" ESCAPE '\\'");

QString SqlConditions::literal(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString SqlConditions::containing(const QString& text)
{
    return QLatin1Char('%') + literal(text) + QLatin1Char('%');
}

void SqlConditions::add(const QString& condition, const QVariantList& values)
{
    m_conditions.append(condition);
    m_values.append(values);
}

QString SqlConditions::joined() const
{
    return m_conditions.join(QStringLiteral(" AND "));
}

QString SqlConditions::clause() const
{
    return isEmpty() ? QString() : QStringLiteral(" WHERE ") + joined();
}

void SqlConditions::bind(QSqlQuery& query) const
{
    for (const QVariant& value : m_values)
        query.addBindValue(value);
}
