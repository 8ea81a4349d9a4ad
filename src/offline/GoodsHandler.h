#pragma once

#include "DatabaseSet.h"
#include "OfflineHandler.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

// The goods search of the cash desk ("/id<client>/data/store_goods.php"),
// answered from the local goods table whether or not the backend is reachable:
// a weight barcode first ("21", five digits of article, five of quantity in
// grams, a check digit), then the words of the name, a barcode or an article,
// the tags, favourites, the alcohol filter and stock, a page at a time. A
// request with "is_alcohol=true" is left to the backend.
class GoodsHandler final : public OfflineHandler
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoodsHandler)

public:
    static constexpr const char* Operation = "GoodsHandler::handle";
    static constexpr int DefaultPageSize = 10;

    explicit GoodsHandler(const DatabaseSet& databases, QObject* parent = nullptr);

    bool canHandle(HttpRequest* request) override;
    void handle(HttpRequest* request, HttpResponse* response) override;

    // The search text as the goods table keeps names: lower case, trimmed, "+"
    // as a space, every character but a space, a letter (of any script), a
    // digit or "_" removed.
    static QString searchText(const QString& value);

    struct WeightBarcode
    {
        QString article; // five characters, leading zeros kept
        int grams = 0;   // the quantity in thousandths of the unit
    };
    // A 13-character text starting with "21" whose article and quantity both read as non-zero numbers.
    static bool readWeightBarcode(const QString& text, WeightBarcode* code);

private:
    enum class Lookup { Found, NotFound, Failed };

    Lookup findWeightGood(const QVariant& client, const WeightBarcode& code, QJsonObject* good, QString* error) const;
    // The tags of the request, each logged.
    static QStringList tagList(const QString& tags);

    ThreadDb* m_dbGoods = nullptr;
};
