/*
 * Checks text from the command line by handing it to the standard parsers and judging their
 * outcome.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace modeltool {

bool valid_pattern(std::string const& pattern, char const* option)
{
    try {
        std::regex check(pattern);
        return true;
    } catch (std::regex_error const&) {
        std::fprintf(stderr, "harkwell-modeltool: %s: bad pattern %s\n", option, pattern.c_str());
        return false;
    }
}

std::optional<double> number(std::string const& text)
{
    char* end = nullptr;
    double const parsed = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" is refused; empty text needs its
    // own test.
    if (text.empty() || *end != '\0' || std::isnan(parsed))
        return std::nullopt;
    return parsed;
}

} // namespace modeltool
