/*
 * Keeps one process-wide log file behind a mutex, with an atomic switch beside it. Text is written
 * only when the switch is on and a file is open, so opening and enabling can happen in either
 * order.
 */
#include "DiagnosticLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace harkwell {

namespace {

std::mutex s_mutex;
std::FILE* s_file = nullptr;
std::atomic<bool> s_enabled {false};

} // namespace

void log_open(std::string const& path)
{
    std::lock_guard lock(s_mutex);
    if (s_file)
        std::fclose(s_file);
    // A failed open leaves null here, and log_text() then drops its text.
    s_file = std::fopen(path.c_str(), "w");
}

void log_close()
{
    std::lock_guard lock(s_mutex);
    if (s_file)
        std::fclose(s_file);
    s_file = nullptr;
}

void log_enable(bool enabled) { s_enabled = enabled; }
bool log_enabled() { return s_enabled; }

void log_text(char const* format, ...)
{
    // Tested before locking, so callers pay almost nothing while logging is off.
    if (!s_enabled)
        return;
    std::lock_guard lock(s_mutex);
    if (!s_file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(s_file, format, args);
    va_end(args);
    std::fflush(s_file);
}

void log_timestamped(char const* label)
{
    auto const now = std::chrono::system_clock::now();
    std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
    // Keeps only the part below one second: 12345 ms since the epoch gives 345.
    int const ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    log_text("\n%s - %dH:%dM:%dS:%dms\n", label, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
}

} // namespace harkwell
