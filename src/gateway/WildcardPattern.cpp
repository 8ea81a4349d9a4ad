/*
 * Translates a wildcard pattern into an anchored QRegularExpression, one pattern character at a
 * time. "*" and "?" become ".*" and ".", and the dot-matches-everything option lets them cover
 * newlines as well. matches() builds the expression anew on each call.
 */
#include "WildcardPattern.h"

namespace WildcardPattern {

QRegularExpression toRegularExpression(const QString& pattern)
{
    QString rx;
    rx.reserve(pattern.size() * 2);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            rx += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // A set reaches to the next "]" (a "]" right after the opening one belongs to the set).
            int j = i + 1;
            // Either "!" or "^" right after "[" negates the set.
            const bool negated =
                j < pattern.size() && (pattern.at(j) == QLatin1Char('!') || pattern.at(j) == QLatin1Char('^'));
            if (negated)
                ++j;
            const int first = j;
            if (j < pattern.size() && pattern.at(j) == QLatin1Char(']'))
                ++j;
            while (j < pattern.size() && pattern.at(j) != QLatin1Char(']'))
                ++j;
            // No closing "]": the "[" becomes a literal, and scanning resumes with the character
            // after it.
            if (j >= pattern.size()) {
                rx += QRegularExpression::escape(c);
                continue;
            }
            rx += QLatin1Char('[');
            if (negated)
                rx += QLatin1Char('^');
            for (int k = first; k < j; ++k) {
                const QChar member = pattern.at(k);
                // These are escaped so that each stays a literal member of the class; "-" is left
                // alone, so "[a-z]" remains a range.
                if (member == QLatin1Char('\\') || member == QLatin1Char('[') || member == QLatin1Char(']') ||
                    member == QLatin1Char('^'))
                    rx += QLatin1Char('\\');
                rx += member;
            }
            rx += QLatin1Char(']');
            // Jumps to the closing "]"; the loop's ++i then steps past it.
            i = j;
        } else {
            rx += QRegularExpression::escape(c);
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx), QRegularExpression::DotMatchesEverythingOption);
}

bool matches(const QString& pattern, const QString& text)
{
    return toRegularExpression(pattern).match(text).hasMatch();
}

} // namespace WildcardPattern
