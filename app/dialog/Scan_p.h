#pragma once

// Reads decimal numbers out of page values and command words the way C's "%d" does: leading
// white space, an optional sign, digits; whatever follows is left. Saturates instead of
// overflowing.

#include <QStringView>

#include <climits>
#include <optional>

namespace ambrel {

inline std::optional<int> scan_int(QStringView text, qsizetype& position)
{
    qsizetype at = position;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    qsizetype const first_digit = at;
    long long number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = number * 10 + (text[at].unicode() - '0');
        if (number > INT_MAX)
            number = INT_MAX;
        ++at;
    }
    if (at == first_digit)
        return std::nullopt;
    position = at;
    return static_cast<int>(negative ? -number : number);
}

inline std::optional<int> scan_int(QStringView text)
{
    qsizetype position = 0;
    return scan_int(text, position);
}

} // namespace ambrel
