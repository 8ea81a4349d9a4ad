/*
 * Builds reproducible goods as backend-style JSON objects, with every draw taken from the one
 * QRandomGenerator seeded in the constructor. The same seed and the same calls give the same
 * goods, and any added or removed draw shifts every value after it. goods() calls good() for each
 * id. good() names the good either from shopName() or from vocabulary words, depending on the
 * profile, and then addCodes() adds article, barcodes, tags and flags. The static lists are built
 * once, on first use, and shared by all instances.
 */
#include "GoodsSample.h"

const QStringList& GoodsSample::words()
{
    // Splitting on single spaces breaks two-word entries such as "Масло сливочное" into separate
    // words, so the list holds single words only.
    static const QStringList list =
        QStringLiteral("Молоко Кефир Сыр Хлеб Батон Масло сливочное Пиво Вода минеральная Сок "
                       "яблочный Чай чёрный зелёный Кофе молотый Сахар Соль Мука Рис Гречка "
                       "Макароны Колбаса варёная Сосиски Курица Ёжик Йогурт Сметана Творог "
                       "Шоколад Milk Bread Water Juice Cola Snickers Orbit Nestle Danone Lipton "
                       "Простоквашино Домик Valio Агуша Heinz Махеевъ Jacobs")
            .split(QLatin1Char(' '));
    return list;
}

const QStringList& GoodsSample::tags()
{
    static const QStringList list{QStringLiteral("1"),     QStringLiteral("7"),      QStringLiteral("12"),
                                  QStringLiteral("акция"), QStringLiteral("new"),    QStringLiteral("50%_off"),
                                  QStringLiteral("it's"),  QStringLiteral("Скидка"), QStringLiteral("x")};
    return list;
}

QString GoodsSample::digits(int count)
{
    QString text;
    // bounded(10) gives 0 to 9, added to '0'; a count of zero or less returns an empty string.
    for (int i = 0; i < count; ++i)
        text += QChar(QLatin1Char('0' + static_cast<char>(m_random.bounded(10))));
    return text;
}

const QList<QPair<QString, int>>& GoodsSample::shopShares()
{
    // Shares are per mille and sum to 761, leaving 239 draws out of 1000 to the other products. A
    // share of 0 can never be chosen.
    static const QList<QPair<QString, int>> shares{
        {QStringLiteral("молоко"), 500}, {QStringLiteral("кефир"), 200}, {QStringLiteral("сыр"), 50},
        {QStringLiteral("творог"), 10},  {QStringLiteral("фундук"), 1},  {QStringLiteral("ананас"), 0},
    };
    return shares;
}

QString GoodsSample::shopName()
{
    // The rest of the goods (23.9 %) share these products evenly.
    static const QStringList otherProducts =
        QStringLiteral("хлеб батон масло пиво вода сок чай кофе сахар соль мука рис гречка макароны колбаса "
                       "сосиски курица йогурт сметана шоколад")
            .split(QLatin1Char(' '));
    static const QStringList brands =
        QStringLiteral("домик простоквашино valio агуша heinz махеевъ jacobs nestle danone lipton "
                       "вкуснотеево савушкин брест-литовск президент hochland ряба мираторг черкизово "
                       "останкино добрый j7 любимый коровка фруктовый шебекинские увелка мистраль "
                       "каждый обыкновенный красная")
            .split(QLatin1Char(' '));
    static const QStringList sizes{
        QStringLiteral("200 г"), QStringLiteral("450 г"), QStringLiteral("1 кг"),  QStringLiteral("0,5 л"),
        QStringLiteral("0,9 л"), QStringLiteral("1 л"),   QStringLiteral("3,2%"),  QStringLiteral("2,5%"),
        QStringLiteral("180 г"), QStringLiteral("90 г"),  QStringLiteral("1,5 л"), QStringLiteral("800 г"),
    };
    // Walks the shares by subtraction. For draw 730: 730 − 500 = 230, 230 − 200 = 30, and 30 < 50
    // picks "сыр". Draws 761 to 999 stay at or above every share, so the loop ends with no
    // product.
    int draw = m_random.bounded(1000);
    QString product;
    for (const auto& share : shopShares()) {
        if (draw < share.second) {
            product = share.first;
            break;
        }
        draw -= share.second;
    }
    if (product.isEmpty())
        product = pick(otherProducts);
    // The name is still lower case here. The number added next comes from bounded(99) + 1, so it
    // runs from 1 to 99.
    QString name = product + QLatin1Char(' ') + pick(brands) + QLatin1Char(' ') + pick(sizes);
    // A number in about half of the names: a variety or a pack number.
    if (m_random.bounded(2) == 0)
        name += QStringLiteral(" №") + QString::number(1 + m_random.bounded(99));
    // Names come as the backend keeps them, the first letter capital.
    return name.left(1).toUpper() + name.mid(1);
}

QJsonObject GoodsSample::good(int id)
{
    // The empty unit adds only a trailing space, which trimmed() removes below.
    static const QStringList units{
        QStringLiteral("0,5 л"), QStringLiteral("1 кг"),  QStringLiteral("200г"), QStringLiteral("3,2%"),
        QStringLiteral("№5"),    QStringLiteral("(шт.)"), QStringLiteral("XL"),   QString()};
    QString name;
    if (m_profile == Profile::Shop) {
        name = shopName();
    } else {
        QStringList words;
        // One to three words.
        const int wordCount = 1 + m_random.bounded(3);
        for (int i = 0; i < wordCount; ++i)
            words.append(pick(GoodsSample::words()));
        // Every tenth name repeats one that many goods share, so that the order of equal names matters.
        if (id % 10 == 0)
            words = QStringList{QStringLiteral("Пакет")};
        else
            words.append(pick(units));
        // For ids that are multiples of ten, the drawn words are thrown away and the name is
        // "Пакет" alone. A name ending in the empty unit, such as "Сыр ", trims to "Сыр".
        name = words.join(QLatin1Char(' ')).trimmed();
    }

    // Price runs from 10 to 5009; is_alcohol and is_beer are always 0.
    QJsonObject good{{QStringLiteral("id"), id},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("price"), 10 + m_random.bounded(5000)},
                     {QStringLiteral("is_alcohol"), 0},
                     {QStringLiteral("is_beer"), 0}};
    addCodes(&good);
    return good;
}

void GoodsSample::addCodes(QJsonObject* target)
{
    QJsonObject& good = *target;
    // An article of "A-" and three digits, five digits, or an empty string; in the fourth case the
    // key is left out. An empty article and an absent one both occur.
    switch (m_random.bounded(4)) {
    case 0:
        good.insert(QStringLiteral("article"), QStringLiteral("A-") + digits(3));
        break;
    case 1:
        good.insert(QStringLiteral("article"), digits(5));
        break;
    case 2:
        good.insert(QStringLiteral("article"), QString());
        break;
    default:
        break;
    }
    // Kind 0 gives a null barcode and no "barcodes" key, kind 1 a "21" barcode, and kinds 2 to 5 a
    // "46" one, each 13 characters long. Kind 2 also lists a second "29" barcode.
    const int barcodeKind = m_random.bounded(6);
    if (barcodeKind == 0) {
        good.insert(QStringLiteral("barcode"), QJsonValue::Null);
    } else {
        // Weight goods carry "21" and their five-digit article.
        const QString barcode =
            barcodeKind == 1 ? QStringLiteral("21") + digits(11) : QStringLiteral("46") + digits(11);
        good.insert(QStringLiteral("barcode"), barcode);
        QJsonArray barcodes{barcode};
        if (barcodeKind == 2)
            barcodes.append(QStringLiteral("29") + digits(11));
        good.insert(QStringLiteral("barcodes"), barcodes);
    }
    // Two goods in three get a "tags" key, holding 0 to 3 tags, so an empty array also occurs; the
    // rest have no key.
    if (m_random.bounded(3) != 0) {
        QJsonArray tags;
        const int tagCount = m_random.bounded(4);
        for (int i = 0; i < tagCount; ++i)
            tags.append(pick(GoodsSample::tags()));
        good.insert(QStringLiteral("tags"), tags);
    }
    good.insert(QStringLiteral("is_favourite"), m_random.bounded(20) == 0);
    // A quarter of goods get 0.0; the others get 0 to 24.75 in steps of 0.25, which can also be 0.
    good.insert(QStringLiteral("avial"), m_random.bounded(4) == 0 ? 0.0 : m_random.bounded(100) / 4.0);
    good.insert(QStringLiteral("ignore_good_count"), m_random.bounded(7) == 0 ? 1 : 0);
    // Group 0 is "keg_beer" and group 1 is "beer". The other eight in ten get an empty string
    // rather than no key.
    const int group = m_random.bounded(10);
    good.insert(QStringLiteral("marked_group_id"), group == 0   ? QStringLiteral("keg_beer")
                                                   : group == 1 ? QStringLiteral("beer")
                                                                : QString());
}

QJsonArray GoodsSample::goods(int firstId, int count)
{
    QJsonArray list;
    // Ids run from firstId to firstId + count − 1; a count of zero or less gives an empty array.
    for (int id = firstId; id < firstId + count; ++id)
        list.append(good(id));
    return list;
}
