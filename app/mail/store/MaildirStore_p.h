#pragma once

// The Maildir implementation of the store interface: shared state and the concrete classes.

#include "AccountsConfig.h"
#include "FolderCache.h"
#include "Maildir.h"
#include "MessageStore.h"

#include <QHash>
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace ambrel::store {

inline constexpr char const* STORE_COMPONENT = "Ambrel Maildir store";

// Last failures by code, shared by a session and everything opened through it.
class ErrorLog {
public:
    // Remembers `text` for `code` and returns `code`, so failures read `return log.fail(...)`.
    StoreCode fail(StoreCode code, QString const& text);
    std::optional<ErrorInfo> find(StoreCode code) const;

private:
    std::map<StoreCode, ErrorInfo> m_last;
};

// Entry identifiers: readable byte strings naming the account, the folder and the message.
namespace entry_id {
QByteArray store(QString const& account);
QByteArray subtree(QString const& account);
QByteArray folder(QString const& account, QByteArray const& dir);
QByteArray message(QString const& account, QByteArray const& dir, QByteArray const& unique);

struct Parsed {
    char kind = 0; // 'S', 'T', 'F', 'M'
    QString account;
    QByteArray dir;
    QByteArray unique;
};
std::optional<Parsed> parse(QByteArray const& id);
} // namespace entry_id

// One message of a snapshot: what the contents table shows of it, kept small because a folder
// may hold 100,000 of them. Its texts live in the header.
struct SnapshotItem {
    QByteArray file; // name within new/ or cur/: the unique name, then ":2," and the flags
    std::shared_ptr<CachedHeader const> header;
    int64_t delivery = 0; // seconds
    uint32_t message_flags = 0; // read, draft and attachment bits of the file itself
    int32_t size = 0;
    uint16_t unique_size = 0; // file.left(unique_size) is the unique name
    bool in_new = false;

    std::string_view unique_view() const { return { file.constData(), unique_size }; }
    QByteArray unique() const { return file.left(unique_size); }
    QByteArray flags() const { return unique_size < file.size() ? file.mid(unique_size + 3) : QByteArray(); }
};
using SnapshotPart = std::vector<SnapshotItem>;
// One look at a folder: the messages of cur/ and new/, each part sorted oldest first, and their
// merged order. A part that did not change is shared with the previous snapshot.
class Snapshot {
public:
    Snapshot() = default;
    Snapshot(std::shared_ptr<SnapshotPart const> cur, std::shared_ptr<SnapshotPart const> fresh);
    size_t size() const { return m_order.size(); }
    SnapshotItem const& operator[](size_t index) const
    {
        uint32_t const at = m_order[index];
        return at & NEW_BIT ? (*m_new)[at & ~NEW_BIT] : (*m_cur)[at];
    }
    // The two parts, each oldest first; null when empty or never read.
    std::shared_ptr<SnapshotPart const> const& cur_part() const { return m_cur; }
    std::shared_ptr<SnapshotPart const> const& new_part() const { return m_new; }

private:
    static constexpr uint32_t NEW_BIT = 0x80000000u;
    std::shared_ptr<SnapshotPart const> m_cur, m_new;
    std::vector<uint32_t> m_order;
};

// A folder's files as last seen, and its header cache. Shared by its tables and messages.
class FolderState {
public:
    // `id_prefix` and a unique name make a message's entry identifier.
    FolderState(QByteArray dir, QByteArray path, QByteArray id_prefix, QString const& cache_dir);

    QByteArray const& dir() const { return m_dir; }
    QByteArray const& path() const { return m_path; }
    // The entry identifier of a message of this folder.
    QByteArray entry_id(SnapshotItem const& item) const
    {
        QByteArray id;
        id.reserve(m_id_prefix.size() + item.unique_size);
        return id.append(m_id_prefix).append(item.file.constData(), item.unique_size);
    }
    // The folder's messages now, oldest first; rescans only the parts that changed.
    Result<std::shared_ptr<Snapshot const>> refresh();
    // The file of a message now: "cur/<name>" or "new/<name>" relative to the folder.
    std::optional<QByteArray> locate(QByteArray const& unique);
    // Forgets the last scan, so the next refresh rescans.
    void invalidate() { m_cur.stamp = m_new.stamp = 0; }

    // Before any snapshot is taken and while the cache still describes both directories whole
    // (they keep the stamps it saved): the cache's state, so the folder can be read from the
    // cache alone. Nullopt when a snapshot is needed.
    std::optional<FolderCache::Peek> peek_cache();
    // The cache's rows at table positions `first` to `first + count` of its `rows`; fewer when
    // the cache changed.
    std::vector<SnapshotItem> cached_items(size_t first, size_t count, size_t rows);
    // A snapshot of the folder as the cache described it at save `generation`, without reading
    // the directories, so positions read from the cache lead to the same messages; the folder as
    // it is now when the cache has changed since.
    Result<std::shared_ptr<Snapshot const>> refresh_from(int64_t generation);
    // Where this process just moved a message's file ("cur/<name>").
    void moved(QByteArray const& unique, QByteArray const& relative) { m_moved.insert(unique, relative); }
    // This process renamed file `from` to `to` (both "cur/..." or "new/..."), or (with an
    // empty `to`) took it out of the folder. While the folder is read from its cache alone,
    // the cache then follows, as long as nobody else changed the directories meanwhile.
    void own_change(QByteArray const& unique, QByteArray const& from, QByteArray const& to);
    FolderCache& cache() { return m_cache; }

private:
    struct Part {
        int64_t stamp = 0; // of the directory when it was scanned; 0 to scan again
        // The directory had not changed for a while when scanned, so a later change gives it
        // another stamp and the saved scan can be trusted by its stamp.
        bool settled = false;
        std::shared_ptr<SnapshotPart const> items;
    };
    class Known;
    using Added = std::vector<FolderCache::Saved>;
    SnapshotItem make_item(QByteArray file, bool in_new, std::shared_ptr<CachedHeader const> header) const;
    // Takes the cache's rows as the parts, scanned at these stamps; false when a row is unusable.
    bool adopt_cache(FolderCache::Loaded& loaded, int64_t cur_stamp, int64_t new_stamp);
    Result<std::shared_ptr<Snapshot const>> refresh(std::optional<int64_t> generation);
    StoreCode scan_part(
        bool in_new, int64_t stamp, Part& part, Known& known, Added& added, std::vector<QByteArray>& dropped);
    // What the table shows of one file, from as little of it as that needs.
    std::shared_ptr<CachedHeader const> read_header(QByteArray const& relative, uint64_t inode) const;
    // What the listing knows of a file it may not read; null when it is not a plain file.
    static std::shared_ptr<CachedHeader const> unreadable_header(QByteArray const& path, uint64_t inode);
    struct Pending {
        QByteArray relative;
        uint64_t inode = 0;
    };
    // The same for many files, over a few threads; null where a file could not be read.
    std::vector<std::shared_ptr<CachedHeader const>> read_headers(std::vector<Pending> const& pending) const;

    QByteArray m_dir, m_path, m_id_prefix;
    Part m_cur, m_new;
    std::shared_ptr<Snapshot const> m_snapshot;
    bool m_cache_loaded = false;
    FolderCache m_cache;
    QHash<QByteArray, QByteArray> m_moved;
    // Reports changes of cur/ and new/ since the cache was found to describe them: with it,
    // this process's own changes leave the cache trusted here.
    class Watch;
    std::shared_ptr<Watch> m_watch;
    struct Trusted {
        int64_t generation = 0;
        int64_t cur_stamp = 0, new_stamp = 0;
    };
    std::optional<Trusted> m_trusted;
    struct OwnChange {
        QByteArray unique, from, to;
    };
    std::vector<OwnChange> m_own;
};

enum class Role { None, Inbox, Outbox, Drafts, Sent, Deleted };

// The state of one open store (one account's Maildir).
class StoreContext {
public:
    StoreContext(AccountConfig account, std::shared_ptr<ErrorLog> errors, QString cache_dir);

    AccountConfig const& account() const { return m_account; }
    ErrorLog& errors() { return *m_errors; }
    QByteArray const& root() const { return m_root; }
    QByteArray path_of(QByteArray const& dir) const { return dir.isEmpty() ? m_root : m_root + "/" + dir; }

    // Creates the Maildir and its special folders when missing and maps the roles.
    StoreCode prepare();
    QByteArray role_dir(Role role) const;
    Role role_of(QByteArray const& dir) const;
    QString display_name(QByteArray const& dir) const;
    // Every folder directory, including parents implied by their subfolders.
    std::vector<QByteArray> folder_dirs() const;
    std::vector<QByteArray> children(QByteArray const& parent) const; // "" parent = the subtree
    bool folder_exists(QByteArray const& dir) const;

    std::shared_ptr<FolderState> folder(QByteArray const& dir);
    QString cache_dir() const { return m_cache_dir; }

private:
    AccountConfig m_account;
    std::shared_ptr<ErrorLog> m_errors;
    QString m_cache_dir;
    QByteArray m_root;
    std::map<Role, QByteArray> m_roles;
    std::map<QByteArray, std::shared_ptr<FolderState>> m_folders;
    // The folder directories as last listed, while the root directory stays unchanged.
    mutable std::vector<QByteArray> m_dirs;
    mutable int64_t m_dirs_stamp = 0;
};

// Rows held in memory; set_columns picks what each fetched row holds.
class VectorTable final : public Table {
public:
    VectorTable(std::vector<Row> rows, std::vector<uint32_t> columns);
    StoreCode set_columns(std::vector<uint32_t> tags) override;
    StoreCode seek_row(int32_t rows) override;
    Result<std::vector<Row>> query_rows(int32_t count) override;
    Result<uint32_t> get_row_count() override { return uint32_t(m_rows.size()); }

private:
    std::vector<Row> m_rows;
    std::vector<uint32_t> m_columns;
    size_t m_position = 0;
};

// Picks `tags` out of `values` (by tag), missing ones as PT_ERROR values.
std::vector<PropValue> pick(std::vector<PropValue> const& values, std::span<uint32_t const> tags);

std::unique_ptr<Table> make_contents_table(std::shared_ptr<StoreContext> context, std::shared_ptr<FolderState> folder);
std::unique_ptr<Message> make_message(std::shared_ptr<StoreContext> context, QByteArray dir, QByteArray unique);
std::unique_ptr<Folder> make_folder(std::shared_ptr<StoreContext> context, QByteArray dir, bool subtree);

// Flags of a message as the store shows them.
uint32_t message_flags(StoreContext const& context, QByteArray const& dir, QByteArray const& maildir_flags,
    bool has_attachments);

// Watches the open store's Maildir and turns changes into notifications.
class StoreWatcher : public QObject {
    Q_OBJECT
public:
    explicit StoreWatcher(std::shared_ptr<StoreContext> context);
    ~StoreWatcher() override;
    uint32_t add(uint32_t mask, AdviseSink* sink);
    bool remove(uint32_t connection);
    void check();

private:
    void rewatch();
    void deliver(std::vector<Notification> const& notifications);
    std::shared_ptr<StoreContext> m_context;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr;
    struct Registration {
        uint32_t mask;
        AdviseSink* sink;
    };
    std::map<uint32_t, Registration> m_registrations;
    uint32_t m_next = 1;
    // The Inbox as last seen: the same snapshot its list reads, so no second scan.
    std::shared_ptr<Snapshot const> m_known;
    // Instead, before the Inbox was first read: the save of its cache that described it.
    std::optional<int64_t> m_known_save;
    bool m_known_ready = false;
    uint64_t m_root_inode = 0;
    bool m_gone = false;
    bool m_unreadable = false;
};

} // namespace ambrel::store
