#pragma once

// Message times: 100-nanosecond units since 1 January 1601, as the store's time columns hold
// them (universal time) and as the message list keeps them (converted to local time).

#include <QDateTime>

#include <cstdint>

namespace ambrel {

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;

uint64_t filetime_from_datetime(QDateTime const& time);
QDateTime datetime_from_filetime(uint64_t filetime, Qt::TimeSpec zone = Qt::UTC);

// A universal time as the same wall-clock fields in the local time zone, still counted in
// 100-ns units since 1601 (the list's unit). Zone offsets are looked up once per quarter hour
// and kept until notice_time_zone_change() finds another zone.
uint64_t utc_to_local_filetime(uint64_t utc);

// Looks whether the local time zone changed (TZ, or /etc/localtime replaced) since the last
// look, and if so makes the conversions above use the new one. Cheap: one stat; a list build
// calls it once, not once per message. Returns true when the zone changed.
bool notice_time_zone_change();

// The local calendar fields of a list time; invalid when it does not fit a calendar date.
QDateTime local_fields(uint64_t local);
// The same fields in a QDateTime kept in universal time, which needs no zone lookup: for
// reading the date and the time of day.
QDateTime wall_clock_fields(uint64_t local);

} // namespace ambrel
