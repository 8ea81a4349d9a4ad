// The fiscal API's reading of sale and refund requests: the shape check, and
// for what it lets through the readers of the document, its items and the
// marking tag, which trust the check.
#include "CrmRecords.h"
#include "FuzzSupport.h"
#include "ReceiptRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject body = document.object();
    if (!ReceiptRequest::isWellFormed(body))
        return 0;
    for (const ReceiptRequest::Kind kind : {ReceiptRequest::Kind::Sale, ReceiptRequest::Kind::Refund}) {
        ReceiptDocument receipt;
        ReceiptRequest::readDocument(body, kind, QStringLiteral("17"), receipt);
    }
    (void)ReceiptRequest::cashierFor(body, {{QStringLiteral("a@b.c"), QStringLiteral("Иванов")}});
    for (const QJsonValue& value : body.value(QStringLiteral("items")).toArray()) {
        ReceiptRequest::ItemStock stock;
        const ReceiptItem item = ReceiptRequest::readItem(value.toObject(), QStringLiteral("17"), &stock);
        (void)ReceiptRequest::buildTag1162(item);
    }
    return 0;
}
