// What the store knows of one folder's files: snapshots and the header cache.

#include "MaildirStore_p.h"
#include "MimeDocument.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ambrel::store {

namespace {

// Only the head of a huge file is read for the table; its attachments are seen when opened.
constexpr qint64 SUMMARY_READ_LIMIT = 16 * 1024 * 1024;
constexpr qsizetype FIRST_READ = 8192;
constexpr int64_t SETTLE_SECONDS = 2;

bool older(SnapshotItem const& a, SnapshotItem const& b)
{
    return a.delivery != b.delivery ? a.delivery < b.delivery : a.unique_view() < b.unique_view();
}

} // namespace

Snapshot::Snapshot(std::shared_ptr<SnapshotPart const> cur, std::shared_ptr<SnapshotPart const> fresh)
    : m_cur(std::move(cur))
    , m_new(std::move(fresh))
{
    static SnapshotPart const s_empty;
    SnapshotPart const& a = m_cur ? *m_cur : s_empty;
    SnapshotPart const& b = m_new ? *m_new : s_empty;
    m_order.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    std::string_view last;
    while (i < a.size() || j < b.size()) {
        bool const from_cur = j == b.size() || (i < a.size() && !older(b[j], a[i]));
        SnapshotItem const& item = from_cur ? a[i] : b[j];
        // The same message twice while another program moves it: listed once.
        if (m_order.empty() || item.unique_view() != last)
            m_order.push_back(from_cur ? uint32_t(i) : uint32_t(j) | NEW_BIT);
        last = item.unique_view();
        (from_cur ? i : j)++;
    }
}

FolderState::FolderState(QByteArray dir, QByteArray path, QByteArray id_prefix, QString const& cache_dir)
    : m_dir(std::move(dir))
    , m_path(std::move(path))
    , m_id_prefix(std::move(id_prefix))
    , m_cache(cache_dir, m_path)
{
}

std::shared_ptr<CachedHeader const> FolderState::read_header(QByteArray const& relative, uint64_t inode) const
{
    QByteArray const path = m_path + "/" + relative;
    // Not blocking: a link to a pipe would otherwise wait for a writer.
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? unreadable_header(path, inode) : nullptr;
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Most header blocks fit the first read; what more the summary needs is read on demand.
    auto more = [fd](QByteArray& into, qsizetype size) -> qsizetype {
        qsizetype const at = into.size();
        into.resize(at + size);
        ssize_t n;
        do
            n = ::read(fd, into.data() + at, size_t(size));
        while (n < 0 && errno == EINTR);
        into.resize(at + std::max<qsizetype>(n, 0));
        return std::max<qsizetype>(n, 0);
    };
    QByteArray head;
    more(head, FIRST_READ);
    mime::Summary summary = mime::scan_head(std::move(head), more, SUMMARY_READ_LIMIT);
    ::close(fd);
    auto header = std::make_shared<CachedHeader>();
    header->inode = inode;
    if (summary.from) {
        header->has_sender = true;
        header->sender_name
            = (summary.from->name.isEmpty() ? summary.from->address : summary.from->name).toUtf8();
        header->sender_email = summary.from->address.toUtf8();
    }
    header->subject = summary.subject.toUtf8();
    header->size = int64_t(info.st_size);
    header->mtime = int64_t(info.st_mtim.tv_sec);
    header->has_attachments = summary.has_attachments;
    return header;
}

std::shared_ptr<CachedHeader const> FolderState::unreadable_header(QByteArray const& path, uint64_t inode)
{
    struct stat info { };
    if (stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    auto header = std::make_shared<CachedHeader>();
    header->inode = inode;
    header->subject = UNREADABLE_SUBJECT;
    header->size = int64_t(info.st_size);
    header->mtime = int64_t(info.st_mtim.tv_sec);
    header->unreadable = true;
    return header;
}

std::vector<std::shared_ptr<CachedHeader const>> FolderState::read_headers(
    std::vector<Pending> const& pending) const
{
    std::vector<std::shared_ptr<CachedHeader const>> headers(pending.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < pending.size();)
            headers[i] = read_header(pending[i].relative, pending[i].inode);
    };
    // A few threads: reading is mostly waiting for the file system, parsing a little work.
    unsigned const threads
        = pending.size() < 64 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    return headers;
}

// The headers the folder knew before this refresh, by unique name: the cache file's on the
// first refresh, afterwards the previous snapshot's (indexed only when a file is not found by
// its name, as after a flag change or a move between new/ and cur/).
class FolderState::Known {
public:
    explicit Known(FolderCache::Loaded loaded)
        : m_loaded(std::move(loaded))
        , m_used(m_loaded.name_ends.size(), 0)
    {
        // The keys point into the loaded names, which live as long as this lookup.
        m_index.reserve(qsizetype(m_loaded.name_ends.size()));
        for (size_t i = 0; i < m_loaded.name_ends.size(); ++i)
            m_index.insert(m_loaded.unique(i), i);
        m_built = true;
    }
    Known(SnapshotPart const* cur, SnapshotPart const* fresh)
        : m_parts { cur, fresh }
    {
    }

    struct Found {
        std::shared_ptr<CachedHeader const> header;
        QByteArray file; // where it was last seen
        bool in_new = false;
    };
    Found find(std::string_view unique)
    {
        if (!m_built)
            build();
        auto it = m_index.constFind(QByteArray::fromRawData(unique.data(), qsizetype(unique.size())));
        if (it == m_index.constEnd())
            return {};
        if (!m_loaded.headers)
            return { m_items[*it]->header, m_items[*it]->file, m_items[*it]->in_new };
        m_used[*it] = 1;
        // Shares the block's ownership: no allocation of its own.
        return { std::shared_ptr<CachedHeader const>(m_loaded.headers, &(*m_loaded.headers)[*it]),
            m_loaded.files[*it], m_loaded.in_new[*it] != 0 };
    }

    // Cached uniques no file asked for: their files are gone.
    void unused(std::vector<QByteArray>& out) const
    {
        for (size_t i = 0; i < m_used.size(); ++i)
            if (!m_used[i])
                out.push_back(QByteArray(m_loaded.unique(i).constData(), m_loaded.unique(i).size()));
    }

private:
    void build()
    {
        for (SnapshotPart const* part : m_parts) {
            if (!part)
                continue;
            for (SnapshotItem const& item : *part) {
                // The key points into the item, which outlives this lookup.
                m_index.insert(
                    QByteArray::fromRawData(item.file.constData(), item.unique_size), m_items.size());
                m_items.push_back(&item);
            }
        }
        m_built = true;
    }

    FolderCache::Loaded m_loaded;
    std::vector<char> m_used;
    SnapshotPart const* m_parts[2] = { nullptr, nullptr };
    std::vector<SnapshotItem const*> m_items;
    QHash<QByteArray, size_t> m_index;
    bool m_built = false;
};

namespace {

// Items of `previous` by file name, so a rescan keeps what did not change.
QHash<QByteArray, int> by_file(SnapshotPart const& previous)
{
    QHash<QByteArray, int> result;
    result.reserve(qsizetype(previous.size()));
    for (size_t i = 0; i < previous.size(); ++i)
        result.insert(previous[i].file, int(i));
    return result;
}

// The item of a message in a part: found by binary search where its name gives its delivery
// time (as Maildir writers name files), else by a walk.
SnapshotItem const* find_item(SnapshotPart const* part, QByteArray const& unique)
{
    if (!part)
        return nullptr;
    std::string_view const wanted(unique.constData(), size_t(unique.size()));
    if (auto time = maildir::name_time(unique)) {
        auto it = std::lower_bound(
            part->begin(), part->end(), wanted, [&](SnapshotItem const& item, std::string_view key) {
                return item.delivery != *time ? item.delivery < *time : item.unique_view() < key;
            });
        return it != part->end() && it->unique_view() == wanted ? &*it : nullptr;
    }
    auto it = std::find_if(
        part->begin(), part->end(), [&](SnapshotItem const& item) { return item.unique_view() == wanted; });
    return it != part->end() ? &*it : nullptr;
}

} // namespace

// Rescans one of new/ and cur/: unchanged files keep their items, files seen before under
// another name keep their headers, new files are read side by side. `dropped` gets the unique
// names of items whose file went (or was renamed).
StoreCode FolderState::scan_part(
    bool in_new, int64_t stamp, Part& part, Known& known, Added& added, std::vector<QByteArray>& dropped)
{
    // Changes within the same tick of the directory's clock leave its time as it was: a scan
    // is trusted by its stamp only once the directory is older than that.
    bool settled = false;
    {
        struct stat info { };
        struct timespec now { };
        settled = stat((m_path + (in_new ? "/new" : "/cur")).constData(), &info) == 0
            && clock_gettime(CLOCK_REALTIME, &now) == 0 && info.st_mtim.tv_sec + SETTLE_SECONDS < now.tv_sec;
    }
    std::vector<maildir::Entry> entries;
    if (StoreCode code = maildir::scan_directory(m_path, in_new, entries))
        return code;
    static SnapshotPart const s_none;
    SnapshotPart const& previous = part.items ? *part.items : s_none;
    QHash<QByteArray, int> const previous_files = by_file(previous);
    std::vector<char> kept(previous.size(), 0);
    constexpr int KEEP = -2, SKIP = -3;
    std::vector<int> action(entries.size(), SKIP); // KEEP, SKIP, or a pending read (-1: reuse)
    std::vector<std::shared_ptr<CachedHeader const>> headers(entries.size());
    std::vector<Pending> pending;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        auto found = previous_files.constFind(entry.name);
        if (found != previous_files.constEnd() && previous[size_t(*found)].header->inode == entry.inode
            && !previous[size_t(*found)].header->unreadable && !kept[size_t(*found)]) {
            kept[size_t(*found)] = 1;
            action[i] = KEEP;
            continue;
        }
        qsizetype info = entry.name.indexOf(":2,");
        qsizetype const unique_size = info < 0 ? entry.name.size() : info;
        if (unique_size == 0 || unique_size > 0xFFFF)
            continue;
        auto seen = known.find(std::string_view(entry.name.constData(), size_t(unique_size)));
        if (seen.header && seen.header->inode == entry.inode && !seen.header->unreadable) {
            // Renamed (a flag change, or new/ to cur/): the cache learns the new name.
            if (seen.file != entry.name || seen.in_new != in_new)
                added.push_back({ entry.name.left(unique_size), entry.name, in_new, seen.header });
            headers[i] = std::move(seen.header);
            action[i] = -1;
        } else {
            action[i] = int(pending.size());
            pending.push_back({ (in_new ? "new/" : "cur/") + entry.name, entry.inode });
        }
    }
    std::vector<std::shared_ptr<CachedHeader const>> read = read_headers(pending);
    std::vector<SnapshotItem> fresh;
    fresh.reserve(entries.size() - size_t(std::count(action.begin(), action.end(), KEEP)));
    bool complete = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (action[i] == KEEP || action[i] == SKIP)
            continue;
        if (action[i] >= 0) {
            headers[i] = std::move(read[size_t(action[i])]);
            if (!headers[i]) {
                complete = false; // renamed or removed while we looked: look again next time
                continue;
            }
            if (headers[i]->unreadable) {
                complete = false; // listed, and read once it may be
                fresh.push_back(make_item(std::move(entries[i].name), in_new, std::move(headers[i])));
                continue;
            }
            added.push_back(
                { maildir::parse_name(entries[i].name).unique, entries[i].name, in_new, headers[i] });
        }
        SnapshotItem item = make_item(std::move(entries[i].name), in_new, std::move(headers[i]));
        fresh.push_back(std::move(item));
    }
    std::sort(fresh.begin(), fresh.end(), older);
    std::vector<SnapshotItem> items;
    items.reserve(previous.size());
    for (size_t i = 0; i < previous.size(); ++i) {
        if (kept[i])
            items.push_back(previous[i]);
        else
            dropped.push_back(previous[i].unique());
    }
    std::shared_ptr<SnapshotPart> merged;
    if (items.empty()) {
        merged = std::make_shared<SnapshotPart>(std::move(fresh));
    } else {
        merged = std::make_shared<SnapshotPart>();
        merged->reserve(items.size() + fresh.size());
        std::merge(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
            std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
            std::back_inserter(*merged), older);
    }
    part.items = std::move(merged);
    part.stamp = complete ? stamp : 0;
    part.settled = settled;
    return STORE_OK;
}

SnapshotItem FolderState::make_item(
    QByteArray file, bool in_new, std::shared_ptr<CachedHeader const> header) const
{
    SnapshotItem item;
    item.file = std::move(file);
    qsizetype info = item.file.indexOf(":2,");
    item.unique_size = uint16_t(info < 0 ? item.file.size() : info);
    // Views of the name: no copies for each of a large folder's items.
    QByteArray const unique = QByteArray::fromRawData(item.file.constData(), item.unique_size);
    item.delivery = maildir::name_time(unique).value_or(header->mtime);
    qsizetype const flags_at = std::min<qsizetype>(item.unique_size + 3, item.file.size());
    QByteArray const flags
        = QByteArray::fromRawData(item.file.constData() + flags_at, item.file.size() - flags_at);
    item.message_flags = (header->has_attachments ? MSGFLAG_HASATTACH : 0)
        | (flags.contains('S') ? MSGFLAG_READ : 0) | (flags.contains('D') ? MSGFLAG_UNSENT : 0);
    item.size = int32_t(std::min<int64_t>(header->size, INT32_MAX));
    item.in_new = in_new;
    item.header = std::move(header);
    return item;
}

bool FolderState::adopt_cache(FolderCache::Loaded& loaded, int64_t cur_stamp, int64_t new_stamp)
{
    for (size_t i = 0; i < loaded.name_ends.size(); ++i) {
        if (!loaded.files[i].startsWith(loaded.unique(i)) || loaded.files[i].isEmpty())
            return false;
    }
    std::vector<SnapshotItem> parts[2];
    size_t const fresh = size_t(std::count(loaded.in_new.begin(), loaded.in_new.end(), char(1)));
    parts[0].reserve(loaded.in_new.size() - fresh);
    parts[1].reserve(fresh);
    for (size_t i = 0; i < loaded.name_ends.size(); ++i) {
        bool const in_new = loaded.in_new[i] != 0;
        parts[in_new].push_back(make_item(std::move(loaded.files[i]), in_new,
            std::shared_ptr<CachedHeader const>(loaded.headers, &(*loaded.headers)[i])));
    }
    for (bool const in_new : { false, true }) {
        // Saved in name order, which is mostly the table's already.
        if (!std::is_sorted(parts[in_new].begin(), parts[in_new].end(), older))
            std::sort(parts[in_new].begin(), parts[in_new].end(), older);
        Part& part = in_new ? m_new : m_cur;
        part.stamp = in_new ? new_stamp : cur_stamp;
        part.settled = true;
        part.items = std::make_shared<SnapshotPart const>(std::move(parts[in_new]));
    }
    return true;
}

// Entries made, removed and renamed in cur/ and new/, as inotify reports them; entry events
// only, which cost nothing per file of a large directory.
class FolderState::Watch {
public:
    explicit Watch(QByteArray const& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        constexpr uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
            | IN_MOVE_SELF | IN_ONLYDIR;
        for (bool in_new : { false, true }) {
            QByteArray const directory = path + (in_new ? "/new" : "/cur");
            m_wd[in_new] = m_fd < 0 ? -1 : inotify_add_watch(m_fd, directory.constData(), EVENTS);
            m_ok = m_ok && m_wd[in_new] >= 0;
        }
    }
    ~Watch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Watch(Watch const&) = delete;
    Watch& operator=(Watch const&) = delete;

    // Takes the events that arrived; each must be one of `expected` ("cur/<name>" that went
    // or came, removed from the list as they are matched). False when another change came, or
    // when changes may have been missed.
    bool only(std::vector<std::pair<QByteArray, bool>>& expected)
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            ssize_t const n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (char const* at = buffer; at < buffer + n;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                at += sizeof(inotify_event) + event->len;
                bool const in_new = event->wd == m_wd[1];
                bool const arrived = event->mask & (IN_CREATE | IN_MOVED_TO);
                bool const went = event->mask & (IN_DELETE | IN_MOVED_FROM);
                if ((!arrived && !went) || (event->wd != m_wd[0] && !in_new) || event->len == 0) {
                    m_ok = false;
                    continue;
                }
                QByteArray const relative = (in_new ? "new/" : "cur/") + QByteArray(event->name);
                auto match = std::find(expected.begin(), expected.end(), std::pair { relative, arrived });
                if (match == expected.end())
                    m_ok = false;
                else
                    expected.erase(match);
            }
        }
        return m_ok;
    }

private:
    int m_fd = -1;
    int m_wd[2] = { -1, -1 };
    bool m_ok = true;
};

std::optional<FolderCache::Peek> FolderState::peek_cache()
{
    if (m_cache_loaded)
        return std::nullopt;
    // Watching before looking: what changes after the look is reported.
    if (!m_watch)
        m_watch = std::make_shared<Watch>(m_path);
    int64_t const cur_stamp = maildir::directory_stamp(m_path + "/cur");
    int64_t const new_stamp = maildir::directory_stamp(m_path + "/new");
    if (cur_stamp == 0 || new_stamp == 0)
        return std::nullopt;
    std::vector<std::pair<QByteArray, bool>> expected;
    for (OwnChange const& change : m_own) {
        expected.push_back({ change.from, false });
        if (!change.to.isEmpty())
            expected.push_back({ change.to, true });
    }
    bool const quiet = m_watch->only(expected) && expected.empty();
    FolderCache::Peek peek = m_cache.peek();
    if (!m_own.empty() && m_trusted && quiet && peek.generation == m_trusted->generation) {
        // Only this process changed the directories since the cache described them: the cache
        // follows. For other processes a changed directory is not settled yet.
        std::vector<std::tuple<QByteArray, QByteArray, bool>> renamed;
        std::vector<QByteArray> removed;
        bool changed[2] = { false, false };
        for (OwnChange const& change : m_own) {
            changed[change.from.startsWith("new/")] = true;
            if (change.to.isEmpty()) {
                removed.push_back(change.unique);
            } else {
                changed[change.to.startsWith("new/")] = true;
                renamed.push_back({ change.unique, change.to.mid(4), change.to.startsWith("new/") });
            }
        }
        m_own.clear();
        auto saved = m_cache.save_changes(peek.generation, renamed, removed, changed[0] ? 0 : cur_stamp,
            changed[1] ? 0 : new_stamp);
        if (!saved)
            return std::nullopt;
        m_trusted = Trusted { *saved, cur_stamp, new_stamp };
        peek = m_cache.peek();
    }
    m_own.clear();
    bool const trusted_here = m_trusted && quiet && peek.generation == m_trusted->generation
        && m_trusted->cur_stamp == cur_stamp && m_trusted->new_stamp == new_stamp;
    bool const trusted_saved = quiet && peek.cur_stamp == cur_stamp && peek.new_stamp == new_stamp;
    if (!trusted_here && !trusted_saved) {
        m_trusted.reset();
        return std::nullopt;
    }
    m_trusted = Trusted { peek.generation, cur_stamp, new_stamp };
    return peek;
}

void FolderState::own_change(QByteArray const& unique, QByteArray const& from, QByteArray const& to)
{
    if (m_trusted && !m_cache_loaded)
        m_own.push_back({ unique, from, to });
}

std::vector<SnapshotItem> FolderState::cached_items(size_t first, size_t count, size_t rows)
{
    FolderCache::Loaded loaded = m_cache.load_range(first, count, rows);
    std::vector<SnapshotItem> items;
    items.reserve(loaded.name_ends.size());
    for (size_t i = 0; i < loaded.name_ends.size(); ++i) {
        if (!loaded.files[i].startsWith(loaded.unique(i)) || loaded.files[i].isEmpty())
            return {};
        items.push_back(make_item(std::move(loaded.files[i]), loaded.in_new[i] != 0,
            std::shared_ptr<CachedHeader const>(loaded.headers, &(*loaded.headers)[i])));
    }
    return items;
}

Result<std::shared_ptr<Snapshot const>> FolderState::refresh()
{
    return refresh(std::nullopt);
}

Result<std::shared_ptr<Snapshot const>> FolderState::refresh_from(int64_t generation)
{
    return refresh(generation);
}

Result<std::shared_ptr<Snapshot const>> FolderState::refresh(std::optional<int64_t> generation)
{
    using R = Result<std::shared_ptr<Snapshot const>>;
    int64_t const cur_stamp = maildir::directory_stamp(m_path + "/cur");
    int64_t const new_stamp = maildir::directory_stamp(m_path + "/new");
    bool const scan_cur = !m_cur.items || cur_stamp == 0 || cur_stamp != m_cur.stamp;
    // Files move from new/ to cur/; whenever cur/ is read again, new/ is too.
    bool const scan_new = scan_cur || !m_new.items || new_stamp == 0 || new_stamp != m_new.stamp;
    if (m_snapshot && !scan_cur && !scan_new)
        return m_snapshot;
    struct stat info { };
    if (cur_stamp == 0 && stat(m_path.constData(), &info) != 0 && errno == ENOENT) {
        // A parent folder implied by its subfolders has no files of its own.
        m_cur = m_new = Part {};
        m_snapshot = std::make_shared<Snapshot const>();
        return m_snapshot;
    }
    bool const from_cache = !m_cache_loaded;
    m_cache_loaded = true;
    // From now on snapshots are compared with the directories: the watch has done its part.
    m_watch.reset();
    m_trusted.reset();
    m_own.clear();
    FolderCache::Loaded loaded;
    if (from_cache) {
        loaded = m_cache.load_headers();
        // Trusted while the directories keep the stamps saved with the rows; or, for a table
        // that already read rows from the cache, the rows of that same save.
        bool const trusted = generation
            ? loaded.generation == *generation
            : loaded.cur_stamp != 0 && loaded.new_stamp != 0 && loaded.cur_stamp == cur_stamp
                && loaded.new_stamp == new_stamp;
        if (trusted
            && adopt_cache(loaded, generation ? loaded.cur_stamp : cur_stamp,
                generation ? loaded.new_stamp : new_stamp)) {
            m_snapshot = std::make_shared<Snapshot const>(m_cur.items, m_new.items);
            return m_snapshot;
        }
    }
    Known known = from_cache ? Known(std::move(loaded)) : Known(m_cur.items.get(), m_new.items.get());
    Added added;
    std::vector<QByteArray> dropped;
    Part cur = m_cur, fresh = m_new;
    if (scan_cur) {
        if (StoreCode code = scan_part(false, cur_stamp, cur, known, added, dropped))
            return R::failure(code);
    }
    if (scan_new) {
        if (StoreCode code = scan_part(true, new_stamp, fresh, known, added, dropped))
            return R::failure(code);
    }
    // Entries whose message no scan found any more leave the cache.
    std::vector<QByteArray> removed;
    if (from_cache) {
        known.unused(removed);
    } else {
        for (QByteArray& unique : dropped) {
            if (!find_item(cur.items.get(), unique) && !find_item(fresh.items.get(), unique))
                removed.push_back(std::move(unique));
        }
    }
    // In name order, which for Maildir names is nearly arrival order: the next start loads the
    // headers in the order the table walks them.
    std::sort(added.begin(), added.end(), [](auto const& a, auto const& b) { return a.unique < b.unique; });
    if (!added.empty() || !removed.empty() || cur.stamp != m_cur.stamp || fresh.stamp != m_new.stamp)
        m_cache.save_headers(added, removed, cur.settled ? cur.stamp : 0, fresh.settled ? fresh.stamp : 0);
    m_cur = std::move(cur);
    m_new = std::move(fresh);
    m_snapshot = std::make_shared<Snapshot const>(m_cur.items, m_new.items);
    return m_snapshot;
}

std::optional<QByteArray> FolderState::locate(QByteArray const& unique)
{
    auto exists = [&](QByteArray const& relative) {
        return access((m_path + "/" + relative).constData(), F_OK) == 0;
    };
    if (auto moved = m_moved.constFind(unique); moved != m_moved.constEnd() && exists(*moved))
        return *moved;
    if (!m_cur.items && !m_new.items) {
        // No snapshot yet: where the cache last saw it.
        if (auto seen = m_cache.file_of(unique)) {
            QByteArray relative = (seen->second ? "new/" : "cur/") + seen->first;
            if (seen->first.startsWith(unique) && exists(relative))
                return relative;
        }
    }
    for (Part const* part : { &m_cur, &m_new }) {
        if (SnapshotItem const* item = find_item(part->items.get(), unique)) {
            QByteArray relative = (item->in_new ? "new/" : "cur/") + item->file;
            if (access((m_path + "/" + relative).constData(), F_OK) == 0)
                return relative;
        }
    }
    auto entries = maildir::scan(m_path);
    if (!entries)
        return std::nullopt;
    for (auto const& entry : *entries) {
        if (maildir::parse_name(entry.name).unique == unique)
            return (entry.in_new ? "new/" : "cur/") + entry.name;
    }
    return std::nullopt;
}

} // namespace ambrel::store
