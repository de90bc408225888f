#include "MailTime.h"

#include <ctime>

namespace ambrel {

namespace {

constexpr int64_t UNITS_PER_MS = 10000;

} // namespace

uint64_t filetime_from_datetime(QDateTime const& time)
{
    if (!time.isValid())
        return 0;
    int64_t ms = time.toMSecsSinceEpoch();
    int64_t units = ms * UNITS_PER_MS + int64_t(FILETIME_UNIX_EPOCH);
    return units < 0 ? 0 : uint64_t(units);
}

QDateTime datetime_from_filetime(uint64_t filetime, Qt::TimeSpec zone)
{
    int64_t ms = (int64_t(filetime / UNITS_PER_MS)) - int64_t(FILETIME_UNIX_EPOCH / UNITS_PER_MS);
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

uint64_t utc_to_local_filetime(uint64_t utc)
{
    if (utc == 0)
        return 0;
    // Zone offsets change only at quarter hours, so one lookup serves a whole quarter; a list
    // rebuild converts every message's time and most fall into quarters seen before.
    constexpr int64_t UNITS_PER_SECOND = 10000000;
    constexpr int64_t QUARTER = 900;
    int64_t seconds = int64_t(utc / UNITS_PER_SECOND) - int64_t(FILETIME_UNIX_EPOCH / UNITS_PER_SECOND);
    int64_t quarter = seconds >= 0 ? seconds / QUARTER : (seconds - QUARTER + 1) / QUARTER;
    thread_local int64_t cached_quarter = INT64_MIN;
    thread_local int64_t cached_offset = 0;
    if (quarter != cached_quarter) {
        time_t at = time_t(quarter * QUARTER);
        tm fields {};
        if (!localtime_r(&at, &fields))
            return utc;
        cached_quarter = quarter;
        cached_offset = fields.tm_gmtoff;
    }
    int64_t local = int64_t(utc) + cached_offset * UNITS_PER_SECOND;
    return local < 0 ? 0 : uint64_t(local);
}

QDateTime local_fields(uint64_t local)
{
    QDateTime fields = datetime_from_filetime(local, Qt::UTC);
    if (!fields.isValid())
        return {};
    return QDateTime(fields.date(), fields.time(), Qt::LocalTime);
}

} // namespace ambrel
