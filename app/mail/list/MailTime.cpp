#include "MailTime.h"

#include <QTimeZone>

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

QDateTime datetime_from_filetime(uint64_t filetime, Qt::TimeSpec spec)
{
    int64_t ms = (int64_t(filetime / UNITS_PER_MS)) - int64_t(FILETIME_UNIX_EPOCH / UNITS_PER_MS);
    return QDateTime::fromMSecsSinceEpoch(ms, spec);
}

uint64_t utc_to_local_filetime(uint64_t utc)
{
    if (utc == 0)
        return 0;
    QDateTime local = datetime_from_filetime(utc).toLocalTime();
    // Keep the local wall-clock fields but count them as if they were universal time.
    QDateTime fields(local.date(), local.time(), Qt::UTC);
    return filetime_from_datetime(fields) + utc % UNITS_PER_MS;
}

QDateTime local_fields(uint64_t local)
{
    QDateTime fields = datetime_from_filetime(local, Qt::UTC);
    if (!fields.isValid())
        return {};
    return QDateTime(fields.date(), fields.time(), Qt::LocalTime);
}

} // namespace ambrel
