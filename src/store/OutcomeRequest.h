#pragma once

#include <QString>

// What a request to the sale endpoints is: viewing a stored sale (GET of
// "/id<client>/store/outcomeedit<n>.php"), creating one (POST of
// ".../outcomeeditnull.php"), updating one (POST of ".../outcomeedit<n>.php"),
// or none of these. The failure folder keeps the same three values in its
// file names. SaleRoute::classify() makes one from a request.
struct OutcomeRequest
{
    enum Type { View = 0, Create = 1, Update = 2, NotSale = 3 };

    int type = NotSale;
    QString clientId;
    // The sale number of the path; for a new sale, the document number once saved.
    QString outcomeId;

    bool isSale() const { return type == View || type == Create || type == Update; }
    bool writes() const { return type == Create || type == Update; }
};
