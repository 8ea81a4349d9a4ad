/*
 * Validates request values before they reach a terminal. Each function returns the checked value,
 * or nullopt when the value is rejected; a missing refund amount reads as zero.
 */
#include "PaycardArguments.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace PaycardArguments {

std::optional<double> refundAmount(const QJsonValue& value)
{
    if (value.isUndefined())
        return 0.0;
    if (!value.isDouble())
        return std::nullopt;
    const double amount = value.toDouble();
    // NaN and infinities are rejected first. Then 0 and negatives fail, MaxAmount itself passes,
    // and anything above it fails.
    if (!std::isfinite(amount) || amount <= 0.0 || amount > MaxAmount)
        return std::nullopt;
    return amount;
}

std::optional<int> transactionId(const QJsonValue& value)
{
    qint64 id = 0;
    if (value.isString()) {
        // Allows 1 to 10 digits, including leading zeros ("007" gives 7). A value that fits the
        // pattern but not the range, such as "0" or "9999999999", fails the range check below.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
        const QString text = value.toString();
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        id = text.toLongLong();
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        // Rejects fractions such as 3.5, numbers below 1 such as 0, and numbers above the largest
        // int.
        if (!std::isfinite(number) || std::floor(number) != number || number < 1.0 ||
            number > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        id = qint64(number);
    } else {
        return std::nullopt;
    }
    // Both branches meet this one range check before the narrowing cast.
    if (id < 1 || id > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(id);
}

} // namespace PaycardArguments
