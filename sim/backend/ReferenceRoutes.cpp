/*
 * Serves three generated reference lists (goods, buyers, sales) and two fixed documents page by
 * page, the way a cash desk downloads them, and lets tests shape what is served. Each list is a
 * Generated record: a count of synthetic rows plus maps of changed, deleted and own rows and of
 * revisions. This lets row() answer any id from formulas without storing the list. page() filters
 * and slices those ids for listReply(), which also checks the session cookie, applies waiting and
 * failure rules and counts what was served. Control routes under ControlPath drive setCount,
 * change, remove, the failure rules and the counters.
 */
#include "ReferenceRoutes.h"

#include "BackendSimulator.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace {

// Any client number matches; unlike the relay routes, these routes do not compare it with the
// backend's number.
const QString Client = QStringLiteral("/id[0-9]+");
constexpr int DefaultPageSize = 500;
constexpr qint64 DaySecs = 86400;
// Generated sales fill the 50 days before the newest one.
constexpr qint64 SalesSpanSecs = 50 * DaySecs;

const char* const Products[] = {"Молоко", "Хлеб",  "Сыр",    "Кефир",   "Чай",     "Кофе", "Сок",
                                "Вода",   "Масло", "Йогурт", "Печенье", "Шоколад", "Пиво", "Вино"};
const char* const Brands[] = {"Весёлый молочник", "Lipton",  "Nescafé",    "Добрый",      "Простоквашино",
                              "Hochland",         "Bonaqua", "Alpen Gold", "Жигулёвское", "Барон"};
// Used as moduli in generatedRow(): 14 products and 10 brands, so generated names repeat in
// cycles.
constexpr int ProductCount = sizeof(Products) / sizeof(Products[0]);
constexpr int BrandCount = sizeof(Brands) / sizeof(Brands[0]);

QString padded(qint64 number, int width)
{
    // Pads with zeros on the left, so padded(42, 6) is "000042"; a number longer than the width is
    // not cut.
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

QString revised(const QString& name, int revision)
{
    // With revision 2 a name gets " (ред. 2)" appended; revision 0 leaves it unchanged.
    return revision > 0 ? name + QStringLiteral(" (ред. %1)").arg(revision) : name;
}

Sim::Reply ok()
{
    return Sim::Reply::json({{QStringLiteral("result"), QStringLiteral("ok")}});
}

// {"ids": [..]} or {"first": a, "last": b}.
QList<int> idsOf(const QJsonObject& body)
{
    // {"ids": [3, 5], "first": 10, "last": 12} gives 3, 5, 10, 11, 12. A missing or non-positive
    // "first" adds no range, and duplicate ids are kept.
    QList<int> ids;
    const QJsonArray list = body.value(QStringLiteral("ids")).toArray();
    for (const QJsonValue& id : list)
        ids.append(id.toInt());
    const int first = body.value(QStringLiteral("first")).toInt();
    const int last = body.value(QStringLiteral("last")).toInt();
    for (int id = first; first > 0 && id <= last; ++id)
        ids.append(id);
    return ids;
}

// Beer is marked (kegs apart from bottles), and so is packed water, whose codes are checked in
// permissive mode through TS PIoT or the local marking module rather than by the register.
QString markGroup(const QString& product, int id)
{
    // For generated goods the product is Products[id % 14], so water falls on ids 7, 21, 35 and so
    // on.
    if (product == QStringLiteral("Пиво"))
        return id % 2 ? QStringLiteral("keg_beer") : QStringLiteral("beer");
    if (product == QStringLiteral("Вода"))
        return QStringLiteral("water_packed");
    return QString();
}

} // namespace

ReferenceRoutes::ReferenceRoutes(BackendSimulator* backend) : QObject(backend)
{
    // The defaults of the settings document; it is served as it stands, and no control route here
    // changes it.
    m_posSettings = QJsonObject{{QStringLiteral("cur_name"), QStringLiteral("руб.")},
                                {QStringLiteral("no_store_sales"), 0},
                                {QStringLiteral("disable_negative_sales"), 0},
                                {QStringLiteral("autoupdate_on"), false},
                                {QStringLiteral("autoupdate_prerelease"), false}};
    m_finopTypes = QJsonArray{
        QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Аренда")}},
        QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("name"), QStringLiteral("Закупка товара")}},
        QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("name"), QStringLiteral("Хозяйственные расходы")}},
        QJsonObject{{QStringLiteral("id"), 4}, {QStringLiteral("name"), QStringLiteral("Инкассация")}}};
    // setCount() also stamps each list's base time from serverTime() at construction.
    setCount(Goods, DefaultGoodsCount);
    setCount(Buyers, DefaultBuyersCount);
    setCount(Sales, DefaultSalesCount);
}

ReferenceRoutes* ReferenceRoutes::install(BackendSimulator* backend)
{
    auto* routes = new ReferenceRoutes(backend);
    routes->addRoutes(backend);
    routes->addControlRoutes(backend);
    return routes;
}

ReferenceRoutes* ReferenceRoutes::of(const BackendSimulator* backend)
{
    return backend->findChild<ReferenceRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

QString ReferenceRoutes::listName(List list)
{
    // Buyers are named "clients" here, the name used by failure rules, by pageServed and by the
    // control paths, while the reply array is called "partners".
    switch (list) {
    case Goods:
        return QStringLiteral("goods");
    case Buyers:
        return QStringLiteral("clients");
    case Sales:
        return QStringLiteral("outcomes");
    }
    return QString();
}

qint64 ReferenceRoutes::serverTime() const
{
    // A fixed time above 0 overrides the clock, which makes rowTime() and "server_time"
    // repeatable.
    return m_fixedServerTime > 0 ? m_fixedServerTime : QDateTime::currentSecsSinceEpoch();
}

void ReferenceRoutes::setCount(List list, int count)
{
    // The served-page and row counters survive a new count; changes, deletions, own rows and
    // revisions are all dropped.
    Generated& data = m_lists[list];
    const int pages = data.pages;
    const int rows = data.rows;
    data = Generated();
    data.pages = pages;
    data.rows = rows;
    data.count = std::max(0, count);
    // The newest generated row is one day old, so a ch_from close to the current time returns no
    // generated rows.
    data.baseTime = serverTime() - DaySecs;
    // Only sales are spread out in time. A count of 1000 gives 4320000 / 1000 = 4320 s between
    // rows, while goods and buyers keep step 0 and all sit at baseTime. A count of 0 or less gives
    // step 0 and an empty list.
    data.step = list == Sales && count > 0 ? std::max<qint64>(1, SalesSpanSecs / count) : 0;
}

int ReferenceRoutes::count(List list) const
{
    return m_lists[list].count;
}

void ReferenceRoutes::change(List list, const QList<int>& ids)
{
    Generated& data = m_lists[list];
    const qint64 now = serverTime();
    for (int id : ids) {
        // Changing a deleted id restores it. Each change raises the revision by one, which marks
        // the name and, for sales, sets pay_summ to 0.
        data.deleted.remove(id);
        data.changed.insert(id, now);
        data.revisions[id] += 1;
    }
}

void ReferenceRoutes::remove(List list, const QList<int>& ids)
{
    Generated& data = m_lists[list];
    const qint64 now = serverTime();
    for (int id : ids) {
        // The own row is dropped, but the revision and change time stay, so a later change()
        // brings the generated row back at its revision.
        data.deleted.insert(id, now);
        data.own.remove(id);
    }
}

void ReferenceRoutes::putRow(List list, const QJsonObject& row)
{
    Generated& data = m_lists[list];
    // The id comes from the row itself; a row without a numeric id is stored under 0.
    const int id = row.value(QStringLiteral("id")).toInt();
    data.deleted.remove(id);
    data.own.insert(id, row);
    // The change time puts the id among the extra ids that page() walks, which is how own rows
    // beyond count get listed.
    data.changed.insert(id, serverTime());
}

QJsonObject ReferenceRoutes::row(List list, int id) const
{
    const Generated& data = m_lists[list];
    // The order matters: a deletion hides an own row, and an own row overrides the generated row
    // with the same id.
    if (data.deleted.contains(id))
        return deletedRow(list, id);
    if (data.own.contains(id))
        return data.own.value(id);
    // Ids outside 1..count that have no own row return an empty object.
    if (id < 1 || id > data.count)
        return QJsonObject();
    return generatedRow(list, id, data.revisions.value(id));
}

qint64 ReferenceRoutes::rowTime(const Generated& data, int id) const
{
    if (data.deleted.contains(id))
        return data.deleted.value(id);
    if (data.changed.contains(id))
        return data.changed.value(id);
    // For sales with count 1000 and step 4320, id 1000 sits at baseTime and id 1 at baseTime - 999
    // * 4320.
    return data.baseTime - (data.count - id) * data.step;
}

ReferenceRoutes::Page ReferenceRoutes::page(List list, qint64 from, int pageNum, int pageSize) const
{
    const Generated& data = m_lists[list];
    Page result;
    // Page 3 with size 500 skips 1000 matches, so it returns the 1001st to the 1500th.
    const qint64 skip = static_cast<qint64>(pageNum - 1) * pageSize;
    const auto consider = [&](int id) {
        const bool deleted = data.deleted.contains(id);
        // A full download (from < 0) leaves deleted rows out, while an incremental one reports
        // them so the client can drop them.
        if (deleted && from < 0)
            return;
        // Ids past count exist only as own rows.
        if (!deleted && id > data.count && !data.own.contains(id))
            return;
        if (from >= 0 && rowTime(data, id) < from)
            return;
        // The total counts every match, including those beyond the page, and is sent as "length".
        ++result.total;
        if (result.total > skip && result.total <= skip + pageSize)
            result.rows.append(row(list, id));
    };

    QList<int> extra;
    for (auto it = data.deleted.cbegin(); it != data.deleted.cend(); ++it)
        extra.append(it.key());
    for (auto it = data.changed.cbegin(); it != data.changed.cend(); ++it)
        extra.append(it.key());
    // Sorted and made unique so that an id that is both changed and deleted is considered once,
    // and extra rows come in id order.
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());

    if (from > data.baseTime) {
        // Every generated row is older: only the rows changed or deleted since can match.
        for (int id : qAsConst(extra))
            consider(id);
        return result;
    }
    for (int id = 1; id <= data.count; ++id)
        consider(id);
    // Ids up to count were already considered by the loop above; only higher ones are added here.
    for (int id : qAsConst(extra)) {
        if (id > data.count)
            consider(id);
    }
    return result;
}

QJsonObject ReferenceRoutes::generatedRow(List list, int id, int revision) const
{
    switch (list) {
    case Goods: {
        // For id 30 the product index is 30 % 14 = 2 and the brand index is (30 / 14) % 10 = 2.
        const QString product = QString::fromUtf8(Products[id % ProductCount]);
        const QString brand = QString::fromUtf8(Brands[(id / ProductCount) % BrandCount]);
        const bool beer = product == QStringLiteral("Пиво");
        const bool alcohol = beer || product == QStringLiteral("Вино");
        // "46" followed by 11 padded digits gives 13 characters; id 30 gives "4600000000030".
        const QString barcode = QStringLiteral("46") + padded(id, 11);
        QJsonArray barcodes{barcode};
        // Even ids get a second barcode with a "29" prefix.
        if (id % 2 == 0)
            barcodes.append(QStringLiteral("29") + padded(id, 11));
        QJsonObject good{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"),
             revised(product + QLatin1Char(' ') + brand + QStringLiteral(" №") + QString::number(id), revision)},
            {QStringLiteral("article"), QStringLiteral("A") + padded(id, 6)},
            {QStringLiteral("barcode"), barcode},
            {QStringLiteral("barcodes"), barcodes},
            {QStringLiteral("is_favourite"), id % 25 == 0},
            {QStringLiteral("avial"), (id % 13) * 1.5},
            {QStringLiteral("price"), 10 + id % 500},
            {QStringLiteral("is_alcohol"), alcohol ? 1 : 0},
            {QStringLiteral("is_beer"), beer ? 1 : 0},
            {QStringLiteral("marked_group_id"), markGroup(product, id)},
            {QStringLiteral("ignore_good_count"), id % 7 == 0 ? 1 : 0}};
        // Id 30 carries both tags; id 3 has none and gets no "tags" key at all, while id 1 sends
        // an empty array.
        QJsonArray tags;
        if (id % 10 == 0)
            tags.append(QStringLiteral("акция"));
        if (id % 15 == 0)
            tags.append(QStringLiteral("new"));
        // Some goods come without "tags" at all, as the backend sends them.
        if (!tags.isEmpty() || id % 3 != 0)
            good.insert(QStringLiteral("tags"), tags);
        return good;
    }
    case Buyers:
        return QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("uid"), QStringLiteral("p-") + QString::number(id)},
            {QStringLiteral("code"), QStringLiteral("B") + padded(id, 5)},
            {QStringLiteral("name"), revised(QStringLiteral("Покупатель ") + QString::number(id), revision)},
            {QStringLiteral("email"), QStringLiteral("buyer%1@example.ru").arg(id)},
            {QStringLiteral("phone"), QStringLiteral("+7900") + padded(id, 7)},
            {QStringLiteral("description"), QString()},
            {QStringLiteral("legal_type_id"), id % 3 == 0 ? 3 : 1},
            {QStringLiteral("debt"), 0}};
    case Sales: {
        // Uses the same time formula that page() filters on, so "cr_date" agrees with the ch_from
        // filtering.
        const qint64 time = rowTime(m_lists[Sales], id);
        // summ lies in 100..999 and is also the price of the single line; good_id lies in 1..1000.
        const int summ = 100 + id % 900;
        return QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("uid"), QStringLiteral("1.") + QString::number(Q_INT64_C(1600000000000) + id)},
            {QStringLiteral("doc_num"), QString::number(id)},
            {QStringLiteral("summ"), summ},
            {QStringLiteral("pay_summ"), revision > 0 ? 0 : summ},
            {QStringLiteral("cr_date"), time},
            {QStringLiteral("doc_time"), time},
            {QStringLiteral("pay_status_id"), 1 + id % 3},
            {QStringLiteral("legal_id"), id % 5 == 0 ? id % 20 + 1 : 0},
            {QStringLiteral("pos_id"), 1},
            {QStringLiteral("partner_data"), QJsonObject{{QStringLiteral("legal_type_id"), id % 5 == 0 ? 3 : 1}}},
            {QStringLiteral("goods"), QJsonArray{QJsonObject{{QStringLiteral("good_id"), id % 1000 + 1},
                                                             {QStringLiteral("cnt"), 1},
                                                             {QStringLiteral("price"), summ}}}}};
    }
    }
    return QJsonObject();
}

QJsonObject ReferenceRoutes::deletedRow(List list, int id) const
{
    // A deleted row carries only the id and the deletion flag, plus the uid for buyers.
    QJsonObject row{{QStringLiteral("id"), id}, {QStringLiteral("fdel"), true}};
    // insert() overwrites the flag, so odd buyer ids send fdel as 1 and even ones as true.
    if (list == Buyers) {
        row.insert(QStringLiteral("uid"), QStringLiteral("p-") + QString::number(id));
        // The backend sends both forms.
        if (id % 2 != 0)
            row.insert(QStringLiteral("fdel"), 1);
    }
    return row;
}

bool ReferenceRoutes::takeFailure(const QString& list, int page, Failure* failure)
{
    for (int i = 0; i < m_failures.size(); ++i) {
        Failure& candidate = m_failures[i];
        // Rules match by list name and by page, where page 0 matches any page; the first match in
        // insertion order wins.
        if (candidate.list != list || (candidate.page > 0 && candidate.page != page))
            continue;
        *failure = candidate;
        // The caller gets the rule as it was before this decrement. A rule with times 0 or below
        // never runs out, and a rule with times 2 fires twice and is then removed.
        if (candidate.times > 0 && --candidate.times == 0)
            m_failures.removeAt(i);
        return true;
    }
    return false;
}

Sim::Reply ReferenceRoutes::failed(const Failure& failure, const QJsonObject& normal, const QString& arrayName)
{
    switch (failure.kind) {
    case Failure::Status:
        return Sim::Reply::error(failure.status, QStringLiteral("Отказ по правилу симулятора"));
    case Failure::NotJson:
        // A body that is not JSON, sent with status 200, so only the body itself shows the
        // failure.
        return Sim::Reply::text("<html><body>502 Bad Gateway</body></html>", 200, "text/html; charset=UTF-8");
    case Failure::Malformed: {
        // Removes the array, "length" and "cur_name" (the settings' currency), and keeps the other
        // keys such as server_time.
        QJsonObject broken = normal;
        broken.remove(arrayName);
        broken.remove(QStringLiteral("length"));
        broken.remove(QStringLiteral("cur_name"));
        return Sim::Reply::json(broken);
    }
    case Failure::Drop:
        return Sim::Reply::drop();
    case Failure::Delay:
        // Delay falls through, so the normal body is sent, only late.
        break;
    }
    Sim::Reply reply = Sim::Reply::json(normal);
    reply.delayMs = failure.delayMs;
    return reply;
}

Sim::Reply ReferenceRoutes::listReply(List list, const Sim::Request& request)
{
    // Only the presence of a session cookie is checked, not whether the backend knows the session.
    if (request.cookie(QStringLiteral("session")).isEmpty())
        return Sim::Reply::error(401, QStringLiteral("Требуется авторизация"));
    const QUrlQuery query(request.query);
    // A missing or non-numeric page_num counts as 1, and page_size as 500.
    const int pageNum = std::max(1, query.queryItemValue(QStringLiteral("page_num")).toInt());
    int pageSize = query.queryItemValue(QStringLiteral("page_size")).toInt();
    if (pageSize < 1)
        pageSize = DefaultPageSize;
    const QString changedFrom = query.queryItemValue(QStringLiteral("ch_from"));
    // Without ch_from the full list is served; ch_from=0 still reports deletions, because from is
    // then 0, not -1.
    const qint64 from = changedFrom.isEmpty() ? -1 : changedFrom.toLongLong();
    const QString name = listName(list);

    // A waiting reply uses up no page, no failure rule and no counter.
    if (list == Sales && m_salesWaiting > 0) {
        --m_salesWaiting;
        return Sim::Reply::json({{QStringLiteral("full_view"), QStringLiteral("waiting")}});
    }

    const Page served = page(list, from, pageNum, pageSize);
    const QString arrayName = list == Goods    ? QStringLiteral("goods")
                              : list == Buyers ? QStringLiteral("partners")
                                               : QStringLiteral("outcomes");
    QJsonObject body{{arrayName, served.rows},
                     {QStringLiteral("length"), served.total},
                     {QStringLiteral("server_time"), serverTime()}};
    if (list == Sales)
        body.insert(QStringLiteral("full_view"), QStringLiteral("ready"));

    Failure failure;
    // A failing reply neither counts the page nor emits pageServed, so a successful retry of the
    // same page is counted once.
    if (takeFailure(name, pageNum, &failure) && failure.kind != Failure::Delay)
        return failed(failure, body, arrayName);
    Generated& data = m_lists[list];
    data.pages += 1;
    data.rows += served.rows.size();
    emit pageServed(name, pageNum);
    Sim::Reply reply = Sim::Reply::json(body);
    // A Delay rule is used up above, but the page is still counted and sent, only late.
    if (failure.kind == Failure::Delay)
        reply.delayMs = failure.delayMs;
    return reply;
}

Sim::Reply ReferenceRoutes::documentReply(const QString& name, const QJsonObject& document, const Sim::Request& request)
{
    if (request.cookie(QStringLiteral("session")).isEmpty())
        return Sim::Reply::error(401, QStringLiteral("Требуется авторизация"));
    Failure failure;
    // Documents have no pages, so rules with page 0 or 1 hit them; "types" is the array that a
    // malformed finoptypes reply loses.
    if (takeFailure(name, 1, &failure))
        return failed(failure, document, QStringLiteral("types"));
    return Sim::Reply::json(document);
}

int ReferenceRoutes::pagesServed(List list) const
{
    return m_lists[list].pages;
}

int ReferenceRoutes::rowsServed(List list) const
{
    return m_lists[list].rows;
}

void ReferenceRoutes::resetCounters()
{
    // Resets only the served counters; counts and edits stay.
    for (Generated& data : m_lists) {
        data.pages = 0;
        data.rows = 0;
    }
}

void ReferenceRoutes::addRoutes(BackendSimulator* backend)
{
    backend->addRoute("GET", Client + QStringLiteral("/dktapp/off/cache/goods"),
                      [this](const Sim::Request& request) { return listReply(Goods, request); });
    // The dot is escaped so that it matches only a literal dot.
    backend->addRoute("GET", Client + QStringLiteral("/data/clients\\.php"),
                      [this](const Sim::Request& request) { return listReply(Buyers, request); });
    backend->addRoute("GET", Client + QStringLiteral("/dktapp/off/cache/outcomes"),
                      [this](const Sim::Request& request) { return listReply(Sales, request); });
    backend->addRoute("GET", Client + QStringLiteral("/dktapp/off/cache/settings"),
                      [this](const Sim::Request& request) {
                          return documentReply(QStringLiteral("settings"), m_posSettings, request);
                      });
    backend->addRoute(
        "GET", Client + QStringLiteral("/dktapp/off/cache/finoptypes"), [this](const Sim::Request& request) {
            return documentReply(QStringLiteral("finoptypes"), {{QStringLiteral("types"), m_finopTypes}}, request);
        });
}

void ReferenceRoutes::addControlRoutes(BackendSimulator* backend)
{
    const QString control = QRegularExpression::escape(QString::fromLatin1(ControlPath));
    const QString lists = QStringLiteral("/(goods|clients|outcomes)");
    const auto listOf = [](const Sim::Request& request) {
        // Takes field 3 of the slash-split path, counting the empty field before the leading
        // slash; in "/a/b/goods/change" that field is "goods".
        const QString name = request.path.section(QLatin1Char('/'), 3, 3);
        // Any name other than goods or clients counts as sales.
        return name == QLatin1String("goods") ? Goods : name == QLatin1String("clients") ? Buyers : Sales;
    };

    backend->addRoute("GET", control, [this](const Sim::Request&) {
        QJsonObject state;
        for (List list : {Goods, Buyers, Sales}) {
            state.insert(listName(list), QJsonObject{{QStringLiteral("count"), count(list)},
                                                     {QStringLiteral("pages"), pagesServed(list)},
                                                     {QStringLiteral("rows"), rowsServed(list)}});
        }
        return Sim::Reply::json(state);
    });
    backend->addRoute("POST", control + lists, [this, listOf](const Sim::Request& request) {
        bool isObject = false;
        const QJsonObject body = request.jsonObject(&isObject);
        // "count" must be a JSON number; a negative value is clamped to 0 by setCount().
        if (!isObject || !body.value(QStringLiteral("count")).isDouble())
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"count\": n}"));
        // This also resets the list's edits, because setCount() starts a fresh Generated record.
        setCount(listOf(request), body.value(QStringLiteral("count")).toInt());
        return ok();
    });
    backend->addRoute("POST", control + lists + QStringLiteral("/change"), [this, listOf](const Sim::Request& request) {
        change(listOf(request), idsOf(request.jsonObject()));
        return ok();
    });
    backend->addRoute("POST", control + lists + QStringLiteral("/delete"), [this, listOf](const Sim::Request& request) {
        remove(listOf(request), idsOf(request.jsonObject()));
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/outcomes/waiting"), [this](const Sim::Request& request) {
        // listReply() answers sales with "waiting" while m_salesWaiting is above 0, one less per
        // request.
        setSalesWaiting(request.jsonObject().value(QStringLiteral("times")).toInt());
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/failures"), [this](const Sim::Request& request) {
        const QJsonObject body = request.jsonObject();
        static const QStringList Kinds{QStringLiteral("status"), QStringLiteral("not_json"),
                                       QStringLiteral("malformed"), QStringLiteral("drop"), QStringLiteral("delay")};
        // The index is cast to Failure::Kind, so this list must stay in the enum's order; "kind"
        // defaults to "status".
        const int kind = Kinds.indexOf(body.value(QStringLiteral("kind")).toString(QStringLiteral("status")));
        if (body.value(QStringLiteral("list")).toString().isEmpty() || kind < 0)
            return Sim::Reply::error(400, QStringLiteral("Ожидается {\"list\": ..., \"kind\": ...}"));
        Failure failure;
        failure.list = body.value(QStringLiteral("list")).toString();
        failure.page = body.value(QStringLiteral("page")).toInt();
        failure.kind = static_cast<Failure::Kind>(kind);
        // The defaults are status 500, no delay, unlimited times (-1) and page 0, which matches
        // every page.
        failure.status = body.value(QStringLiteral("status")).toInt(500);
        failure.delayMs = body.value(QStringLiteral("delay_ms")).toInt();
        failure.times = body.value(QStringLiteral("times")).toInt(-1);
        addFailure(failure);
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/failures/clear"), [this](const Sim::Request&) {
        clearFailures();
        return ok();
    });
    backend->addRoute("POST", control + QStringLiteral("/counters/clear"), [this](const Sim::Request&) {
        resetCounters();
        return ok();
    });
}
