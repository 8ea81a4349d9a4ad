/*
 * Builds parameterised WHERE clauses and LIMIT/OFFSET pages. Condition texts and their values are
 * appended together in add(), so bind() adds the values in the same order as the placeholders
 * appear in joined(). The LIKE helpers put a backslash before each wildcard, and the ESCAPE clause
 * then makes each of them match literally.
 */
#include "SqlConditions.h"

#include <QSqlQuery>

const QString SqlConditions::LikeEscape = QStringLiteral(" ESCAPE '\\'");

QString SqlConditions::literal(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    // Each backslash, % and _ gets a backslash in front of it: 50%_a\b becomes 50\%\_a\\b.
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
    // The list's elements are appended one by one. A condition with two placeholders passes two
    // values, and a condition with none passes the empty default.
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

SqlPage SqlPage::of(const QMap<QString, QString>& parameters, int defaultSize)
{
    // toInt() gives 0 for a missing or non-numeric page_num. Page 3 with size 20 gives an offset
    // of (3 - 1) * 20 = 40, and page 0 gives -20.
    const qint64 page = parameters.value(QStringLiteral("page_num")).toInt();
    SqlPage result;
    result.size = parameters.contains(QStringLiteral("page_size"))
                      ? parameters.value(QStringLiteral("page_size")).toInt()
                      : defaultSize;
    result.offset = (page - 1) * result.size;
    return result;
}

void SqlPage::bind(QSqlQuery& query) const
{
    // The order matches clause(): LIMIT first, then OFFSET.
    query.addBindValue(size);
    query.addBindValue(offset);
}
