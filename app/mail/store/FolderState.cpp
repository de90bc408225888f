// What the store knows of one folder's files: snapshots and the header cache.

#include "MaildirStore_p.h"
#include "MimeDocument.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ambrel::store {

namespace {

// Only the head of a huge file is read for the table; its attachments are seen when opened.
constexpr qint64 SUMMARY_READ_LIMIT = 16 * 1024 * 1024;
constexpr qsizetype FIRST_READ = 8192;

bool older(SnapshotItem const& a, SnapshotItem const& b)
{
    return a.delivery != b.delivery ? a.delivery < b.delivery : a.unique < b.unique;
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
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && !older(b[j], a[i])))
            m_order.push_back(uint32_t(i++));
        else
            m_order.push_back(uint32_t(j++) | NEW_BIT);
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
    int fd = ::open((m_path + "/" + relative).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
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
    mime::Summary summary = mime::summarise_head(std::move(head), more, SUMMARY_READ_LIMIT);
    ::close(fd);
    auto header = std::make_shared<CachedHeader>();
    header->inode = inode;
    if (summary.from) {
        header->has_sender = true;
        header->sender_name = summary.from->name.isEmpty() ? summary.from->address : summary.from->name;
        header->sender_email = summary.from->address;
    }
    header->subject = summary.subject;
    header->size = int64_t(info.st_size);
    header->mtime = int64_t(info.st_mtim.tv_sec);
    header->has_attachments = summary.has_attachments;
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

QHash<QByteArray, int> FolderState::by_file(SnapshotPart const& previous)
{
    QHash<QByteArray, int> result;
    result.reserve(qsizetype(previous.size()));
    for (size_t i = 0; i < previous.size(); ++i)
        result.insert(previous[i].file, int(i));
    return result;
}

StoreCode FolderState::scan_part(bool in_new, int64_t stamp, Part& part, Added& added)
{
    std::vector<maildir::Entry> entries;
    if (StoreCode code = maildir::scan_directory(m_path, in_new, entries))
        return code;
    static SnapshotPart const s_none;
    SnapshotPart const& previous = part.items ? *part.items : s_none;
    QHash<QByteArray, int> const previous_files = by_file(previous);
    std::vector<char> kept(previous.size(), 0);
    std::vector<SnapshotItem> fresh;
    fresh.reserve(previous.empty() ? entries.size() : 16);
    bool complete = true;
    // The files to read, read side by side before the walk below takes their headers.
    std::vector<Pending> pending;
    std::vector<int> pending_of(entries.size(), -1);
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        auto found = previous_files.constFind(entry.name);
        if (found != previous_files.constEnd() && previous[size_t(*found)].header->inode == entry.inode)
            continue;
        QByteArray const unique = maildir::parse_name(entry.name).unique;
        auto slot = m_headers.constFind(unique);
        if (unique.isEmpty()
            || (slot != m_headers.constEnd() && slot->header && slot->header->inode == entry.inode))
            continue;
        pending_of[i] = int(pending.size());
        pending.push_back({ (in_new ? "new/" : "cur/") + entry.name, entry.inode });
    }
    std::vector<std::shared_ptr<CachedHeader const>> const read = read_headers(pending);
    for (size_t entry_index = 0; entry_index < entries.size(); ++entry_index) {
        auto& entry = entries[entry_index];
        // Unchanged files keep their item as it was: no parsing, no header lookup.
        auto found = previous_files.constFind(entry.name);
        if (found != previous_files.constEnd() && previous[size_t(*found)].header->inode == entry.inode
            && !kept[size_t(*found)]) {
            kept[size_t(*found)] = 1;
            continue;
        }
        maildir::Name name = maildir::parse_name(entry.name);
        if (name.unique.isEmpty())
            continue;
        HeaderSlot& slot = m_headers[name.unique];
        if (slot.generation == m_generation && slot.header)
            continue; // the same message twice while another program moves it
        if (!slot.header || slot.header->inode != entry.inode) {
            QByteArray const relative = (in_new ? "new/" : "cur/") + entry.name;
            int const at = pending_of[entry_index];
            auto header = at >= 0 ? read[size_t(at)] : read_header(relative, entry.inode);
            if (!header) {
                complete = false; // renamed or removed while we looked: look again next time
                if (!slot.header)
                    m_headers.remove(name.unique);
                continue;
            }
            slot.header = header;
            added.emplace_back(name.unique, std::move(header));
        }
        slot.generation = m_generation;
        CachedHeader const& header = *slot.header;
        SnapshotItem item;
        item.delivery = maildir::name_time(name.unique).value_or(header.mtime);
        item.message_flags = (header.has_attachments ? MSGFLAG_HASATTACH : 0)
            | (name.flags.contains('S') ? MSGFLAG_READ : 0) | (name.flags.contains('D') ? MSGFLAG_UNSENT : 0);
        item.size = int32_t(std::min<int64_t>(header.size, INT32_MAX));
        item.in_new = in_new;
        item.header = slot.header;
        item.unique = std::move(name.unique);
        item.file = std::move(entry.name);
        item.flags = std::move(name.flags);
        fresh.push_back(std::move(item));
    }
    // Kept items stay in their order; files that went away have their headers forgotten
    // unless the file is still here under another name (a flag change) or in the other part.
    std::vector<SnapshotItem> items;
    items.reserve(entries.size());
    for (size_t i = 0; i < previous.size(); ++i) {
        if (kept[i]) {
            items.push_back(previous[i]);
            continue;
        }
        auto slot = m_headers.find(previous[i].unique);
        if (slot != m_headers.end() && slot->generation != m_generation)
            slot->generation = 0;
    }
    std::sort(fresh.begin(), fresh.end(), older);
    // The texts every listing copies, shared with the header rather than copied.
    for (SnapshotItem& item : fresh) {
        CachedHeader const& header = *item.header;
        item.entry_id = m_id_prefix + item.unique;
        if (header.has_sender) // a null name would read as no sender
            item.sender_name = header.sender_name.isNull() ? QStringLiteral("") : header.sender_name;
        item.subject = header.subject;
    }
    auto merged = std::make_shared<SnapshotPart>();
    merged->reserve(items.size() + fresh.size());
    std::merge(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()),
        std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
        std::back_inserter(*merged), older);
    part.items = std::move(merged);
    part.stamp = complete ? stamp : 0;
    return STORE_OK;
}

Result<std::shared_ptr<Snapshot const>> FolderState::refresh()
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
        m_index_ready = false;
        return m_snapshot;
    }
    if (!m_headers_loaded) {
        // Loaded entries count as gone until a scan finds their file.
        FolderCache::Loaded loaded = m_cache.load_headers();
        m_headers.reserve(qsizetype(loaded.uniques.size()));
        for (size_t i = 0; i < loaded.uniques.size(); ++i) {
            // Each header shares the block's ownership: no allocation of its own.
            std::shared_ptr<CachedHeader const> header(loaded.headers, &(*loaded.headers)[i]);
            m_headers.insert(loaded.uniques[i], HeaderSlot { std::move(header), 0 });
        }
        m_headers_loaded = true;
    }
    ++m_generation;
    Added added;
    Part cur = m_cur, fresh = m_new;
    if (scan_cur) {
        if (StoreCode code = scan_part(false, cur_stamp, cur, added))
            return R::failure(code);
    }
    if (scan_new) {
        if (StoreCode code = scan_part(true, new_stamp, fresh, added))
            return R::failure(code);
    }
    std::vector<QByteArray> removed;
    if (scan_cur) {
        // Headers whose file no scan found any more.
        for (auto it = m_headers.begin(); it != m_headers.end();) {
            if (it->generation == 0) {
                removed.push_back(it.key());
                it = m_headers.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_cache.save_headers(added, removed);
    m_cur = std::move(cur);
    m_new = std::move(fresh);
    m_snapshot = std::make_shared<Snapshot const>(m_cur.items, m_new.items);
    m_index_ready = false;
    return m_snapshot;
}

std::optional<QByteArray> FolderState::locate(QByteArray const& unique)
{
    if (m_snapshot) {
        if (!m_index_ready) {
            m_index.clear();
            m_index.reserve(qsizetype(m_snapshot->size()));
            for (size_t i = 0; i < m_snapshot->size(); ++i)
                m_index.insert((*m_snapshot)[i].unique, int(i));
            m_index_ready = true;
        }
        auto it = m_index.constFind(unique);
        if (it != m_index.constEnd()) {
            SnapshotItem const& item = (*m_snapshot)[size_t(*it)];
            QByteArray relative = (item.in_new ? "new/" : "cur/") + item.file;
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
