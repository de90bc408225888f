#pragma once

// Checks of command-line values shared by the tool's commands.

#include <optional>
#include <string>

namespace modeltool {

// Whether `pattern` is a regular expression; says which option's is not.
bool valid_pattern(std::string const& pattern, char const* option);

// The whole of `text` as a number, or nothing.
std::optional<double> number(std::string const& text);

} // namespace modeltool
