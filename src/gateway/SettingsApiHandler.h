#pragma once

#include "AbstractHttpHandler.h"

#include <QJsonObject>

// "/api/settings": the web front-end reads (GET) and changes (POST with
// {"action": "set_value", "values": {...}}) a fixed set of settings: backend
// host, EGAIS connection, scale, register type and connection text. Changes are
// written at once and take effect at the next start; a request is not rolled
// back when a later key fails.
class SettingsApiHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsApiHandler)

public:
    static constexpr const char* Path = "/api/settings";
    // The longest text value the API stores (characters); a longer one is refused
    // with 400 and nothing of the request is stored. The longest real value, the
    // register's connection text, is a few hundred characters.
    static constexpr int MaxValueLength = 65536;

    explicit SettingsApiHandler(QObject* parent = nullptr) : AbstractHttpHandler(parent) {}

    // Every key of the API with its current value.
    static QJsonObject currentValues();

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    void setValues(const QJsonObject& document, HttpResponse* response);
};
