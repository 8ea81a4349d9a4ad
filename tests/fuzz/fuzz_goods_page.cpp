// A page of the backend's goods list as the goods updater reads it: the page's
// shape, then every good turned into a row of the goods table and written
// (inside a transaction that is rolled back, so the table stays small).
#include "FuzzSupport.h"
#include "GoodsRow.h"
#include "JsonReading.h"
#include "OfflineTestSupport.h"
#include "ThreadDb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

namespace {

// Never destroyed: libFuzzer ends the process with exit(), after which the
// application's singletons the store refers to may already be gone.
OfflineTest::Store* g_store = nullptr;
const QString Operation = QStringLiteral("fuzz_goods_page");

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    g_store = new OfflineTest::Store;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(FuzzSupport::bytes(data, size));
    const QJsonObject page = document.object();
    if (!document.isObject() || !page.value(QStringLiteral("goods")).isArray() ||
        !page.value(QStringLiteral("length")).isDouble())
        return 0;
    (void)JsonReading::wholeNumber(page, QStringLiteral("server_time"));
    (void)JsonReading::integer(page, QStringLiteral("length"));

    ThreadDb* db = g_store->databases().dbGoods;
    if (!db->transaction(Operation))
        __builtin_trap();
    QSqlQuery insert = db->query(Operation);
    insert.prepare(QString::fromLatin1(GoodsRow::InsertStatement));
    for (const QJsonValue& element : page.value(QStringLiteral("goods")).toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject good = element.toObject();
        (void)GoodsRow::searchKey(JsonReading::text(good, QStringLiteral("name")));
        GoodsRow::bind(insert, good, QStringLiteral("77"));
        db->execNoLock(insert);
    }
    insert.finish();
    db->rollback(Operation);
    return 0;
}
