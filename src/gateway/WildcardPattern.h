#pragma once

#include <QRegularExpression>
#include <QString>

// Wildcard patterns as the page lists use them: "*" matches any run of
// characters including "/", "?" one character, "[...]" one of a set ("[!...]"
// or "[^...]" none of it); everything else matches itself, case-sensitive.
// (Qt's own wildcard conversion stops "*" at "/", which the lists must not.)
namespace WildcardPattern {

// The anchored regular expression of a pattern.
QRegularExpression toRegularExpression(const QString& pattern);
// Whether the pattern matches the whole text.
bool matches(const QString& pattern, const QString& text);

} // namespace WildcardPattern
