#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"

#include <QRegularExpression>

// The form of a new cash expense (GET "/id<client>/fin/editnull.php"), online
// and offline: the cash operation types that the cash-expense updater keeps in
// `finoptypes`, with an empty expense. A POST to the same path is a new expense
// (EditnullCreateHandler).
class EditnullHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditnullHandler)

public:
    static constexpr const char* Operation = "EditnullHandler::handle";

    explicit EditnullHandler(const DatabaseSet& databases, QObject* parent = nullptr);

    // "/id([0-9]+)/fin/editnull.php", shared with EditnullCreateHandler.
    static const QRegularExpression& pathPattern();

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

private:
    ThreadDb* m_dbRef = nullptr;
};
