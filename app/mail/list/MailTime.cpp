#include "MailTime.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace ambrel {

namespace {

constexpr int64_t UNITS_PER_MS = 10000;

// Raised whenever the zone changes; the per-thread offset caches compare against it.
std::atomic<uint32_t> s_zone_generation { 0 };

struct ZoneStamp {
    std::string tz;
    bool has_tz = false;
    struct timespec link_mtime {
    }, file_mtime {};
    ino_t link_inode = 0, file_inode = 0;

    bool operator==(ZoneStamp const& other) const
    {
        auto same = [](timespec const& a, timespec const& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return tz == other.tz && has_tz == other.has_tz && same(link_mtime, other.link_mtime)
            && same(file_mtime, other.file_mtime) && link_inode == other.link_inode
            && file_inode == other.file_inode;
    }
};

ZoneStamp zone_stamp()
{
    ZoneStamp stamp;
    if (char const* tz = std::getenv("TZ")) {
        stamp.tz = tz;
        stamp.has_tz = true;
    }
    // The link says which zone is chosen; the file it names changes with a tzdata update.
    struct stat info { };
    if (lstat("/etc/localtime", &info) == 0) {
        stamp.link_mtime = info.st_mtim;
        stamp.link_inode = info.st_ino;
    }
    if (stat("/etc/localtime", &info) == 0) {
        stamp.file_mtime = info.st_mtim;
        stamp.file_inode = info.st_ino;
    }
    return stamp;
}

} // namespace

bool notice_time_zone_change()
{
    static std::mutex s_lock;
    static ZoneStamp s_last = zone_stamp();
    ZoneStamp now = zone_stamp();
    std::lock_guard<std::mutex> guard(s_lock);
    if (now == s_last)
        return false;
    s_last = std::move(now);
    // localtime_r() reads the zone only once per process; tzset() makes it read it again.
    tzset();
    s_zone_generation.fetch_add(1);
    return true;
}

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
    thread_local uint32_t cached_generation = 0;
    uint32_t const generation = s_zone_generation.load(std::memory_order_relaxed);
    if (quarter != cached_quarter || generation != cached_generation) {
        time_t at = time_t(quarter * QUARTER);
        tm fields {};
        if (!localtime_r(&at, &fields))
            return utc;
        cached_quarter = quarter;
        cached_offset = fields.tm_gmtoff;
        cached_generation = generation;
    }
    int64_t local = int64_t(utc) + cached_offset * UNITS_PER_SECOND;
    return local < 0 ? 0 : uint64_t(local);
}

QDateTime local_fields(uint64_t local)
{
    QDateTime fields = wall_clock_fields(local);
    if (!fields.isValid())
        return {};
    return QDateTime(fields.date(), fields.time(), Qt::LocalTime);
}

QDateTime wall_clock_fields(uint64_t local)
{
    return datetime_from_filetime(local, Qt::UTC);
}

} // namespace ambrel
