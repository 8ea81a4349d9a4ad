#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Request and response dumps of the gateway with their secrets masked
// (Masking::secret): cookie and credential header values, and the values of
// password, token, secret and session members in bodies.
namespace LogScrub {

// Bodies longer than this are logged as their first AbbreviatedLength bytes.
constexpr int LongBody = 300;
constexpr int AbbreviatedLength = 100;

// The header value as it may be logged.
QString headerValue(const QString& name, const QString& value);
// What a secret value becomes.
using Mask = std::function<QString(const QString&)>;

// Text with the values of secret JSON members (string or number, also with
// escaped quotes, as JSON kept inside a string) and of secret form fields and
// URL query parameters (pwd=, password=, token=, ...) masked (Masking::secret).
QString text(const QString& text);
// The same, each value replaced by what `mask` makes of it.
QString text(const QString& text, const Mask& mask);
// The body as it may be logged: masked, and a long body cut to its beginning
// followed by " and more N characters...".
QString body(const QByteArray& body);

} // namespace LogScrub
