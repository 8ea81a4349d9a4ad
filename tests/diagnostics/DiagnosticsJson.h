#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace DiagnosticsJson {

// The entry of `list` ("components" or "devices") with that name; empty when there is none.
inline QJsonObject named(const QJsonObject& document, const QString& list, const QString& name)
{
    const QJsonArray items = document.value(list).toArray();
    for (const QJsonValue& item : items) {
        if (item.toObject().value(QStringLiteral("name")).toString() == name)
            return item.toObject();
    }
    return {};
}

} // namespace DiagnosticsJson
