#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class QSqlQuery;

// The WHERE part of a statement built from request values: each condition
// carries positional placeholders ("?") and the values bound to them, so no
// value of a request ever becomes SQL text. Text searches use LIKE with an
// escape character, so "%", "_" and "\" in a value are matched as themselves.
//
// Usage:
//     SqlConditions where;
//     where.add(QStringLiteral("client_id = ?"), {clientId});
//     where.add(QStringLiteral("tags LIKE ?") + SqlConditions::LikeEscape, {SqlConditions::containing("|" + tag +
//     "|")}); query.prepare("SELECT * FROM goods" + where.clause() + " LIMIT ?;"); where.bind(query);
//     query.addBindValue(limit);
class SqlConditions final
{
public:
    // Follows every "LIKE ?" whose value comes from containing() or literal().
    static const QString LikeEscape;

    // A LIKE pattern that matches `text` anywhere, every character taken literally.
    static QString containing(const QString& text);
    // `text` with the LIKE wildcards and the escape character escaped.
    static QString literal(const QString& text);

    void add(const QString& condition, const QVariantList& values = {});
    bool isEmpty() const { return m_conditions.isEmpty(); }
    // The conditions joined with " AND ".
    QString joined() const;
    // " WHERE " and the joined conditions; empty without conditions.
    QString clause() const;
    // Binds the values in order (positional); the caller binds what follows.
    void bind(QSqlQuery& query) const;
    QVariantList values() const { return m_values; }

private:
    QStringList m_conditions;
    QVariantList m_values;
};

// The page of a list that a request asks for with "page_num" (from 1) and
// "page_size", as LIMIT and OFFSET values.
struct SqlPage
{
    qint64 size = 0;
    qint64 offset = 0;

    // Without "page_num" the offset is negative, which SQLite reads as "from the first row".
    static SqlPage of(const QMap<QString, QString>& parameters, int defaultSize);
    // " LIMIT ? OFFSET ?"
    static QString clause() { return QStringLiteral(" LIMIT ? OFFSET ?"); }
    // Binds size and offset after whatever was bound before.
    void bind(QSqlQuery& query) const;
};
