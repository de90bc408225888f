#pragma once

// The recogniser's diagnostic log: one file, truncated when the library starts, written only
// while detailed logging is on, flushed line by line. Safe to call from any thread.

#include <string>

namespace harkwell {

void log_open(std::string const& path);
void log_close();
void log_enable(bool enabled);
bool log_enabled();

// Writes the formatted text (printf style) when logging is on.
void log_text(char const* format, ...) __attribute__((format(printf, 1, 2)));
// "\n<label> - <h>H:<m>M:<s>S:<ms>ms\n" with the current UTC time.
void log_timestamped(char const* label);

} // namespace harkwell
