#pragma once

#include <QJsonValue>

#include <optional>

// The checks on what a card operation request asks of the terminal, so that a
// value the terminal would misread (a negative or endless amount, an id that
// does not fit) never reaches it.
namespace PaycardArguments {

// The largest amount, in rubles, that an operation may carry: far above any
// card payment at a till, far below what kopecks in 64 bits can hold.
constexpr double MaxAmount = 10000000.0;

// A refund's "amount": missing reads as 0, as the API has always read it;
// otherwise a number, above zero, at most MaxAmount. Nothing when the
// value is anything else.
std::optional<double> refundAmount(const QJsonValue& value);

// A cancel's "transaction_id": a string of decimal digits or a whole JSON
// number, from 1 to the largest int. Nothing when the value is anything else.
std::optional<int> transactionId(const QJsonValue& value);

} // namespace PaycardArguments
