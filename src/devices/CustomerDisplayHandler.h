#pragma once

#include "AbstractHttpHandler.h"
#include "ActivityRecord.h"

#include <QJsonObject>

class AbstractCustomerDisplay;
class HttpRequest;

// The customer display's HTTP API: "/api/display/customer" tells which display
// is attached, GET ".../clear" blanks it and GET ".../print?msg=..." shows a text
// ("\n" and "\r" written as backslash escapes become line breaks). Every driver
// result is the "error" of an HTTP 200 reply; only an unknown command is HTTP 400.
class CustomerDisplayHandler final : public AbstractHttpHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomerDisplayHandler)

public:
    // `display` may be null (no display configured: clear and print answer error 100).
    explicit CustomerDisplayHandler(AbstractCustomerDisplay* display, QObject* parent = nullptr);

    AbstractCustomerDisplay* display() const { return m_display; }

    // The text of "msg" with its backslash escapes turned into line breaks.
    static QString unescape(QString message);

    // The device's last answer and last error as this handler sent them.
    const ActivityRecord& activity() const { return m_activity; }

public slots:
    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    QJsonObject information() const;
    QJsonObject clear() const;
    QJsonObject print(const HttpRequest* request) const;

    AbstractCustomerDisplay* m_display = nullptr;
    ActivityRecord m_activity;
};
