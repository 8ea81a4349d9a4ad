#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// Headers, cookies and body shared by requests and responses. Names are looked
// up case-insensitively; several headers may share one name.
class AbstractHttp : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbstractHttp)

public:
    explicit AbstractHttp(QObject* parent = nullptr) : QObject(parent) {}

    QByteArray body() const { return m_body; }
    void setBody(const QByteArray& body) { m_body = body; }

    // Inserts a further entry, keeping earlier ones of the same name.
    void addHeader(const QString& name, const QString& value);
    // Replaces every entry of that name (case-insensitive) by one with this name and value.
    void setHeader(const QString& name, const QString& value);
    void removeHeader(const QString& name);
    // Rewrites each entry stored under exactly this name on its own ("Set-Cookie" may come several times).
    void rewriteHeaderNamed(const QString& exactName, const std::function<QString(const QString&)>& rewrite);
    // The values of the entries stored under exactly this name, oldest first.
    QStringList headerValuesNamed(const QString& exactName) const;
    bool hasHeader(const QString& name) const;
    // The most recently added value, or an empty string.
    QString header(const QString& name) const;
    // Name as received to value, one entry per name, sorted by name.
    QMap<QString, QString> headers() const;

    bool hasCookie(const QString& name) const;
    QString cookie(const QString& name) const;
    QMap<QString, QString> cookies() const;

protected:
    void clearHeadersAndCookies();
    void setCookie(const QString& name, const QString& value);

    using Entries = QMultiMap<QString, QPair<QString, QString>>;

private:
    static QString keyOf(const QString& name) { return name.trimmed().toLower(); }
    static QMap<QString, QString> flatten(const Entries& entries);

    QByteArray m_body;
    Entries m_headers;
    Entries m_cookies;
};
