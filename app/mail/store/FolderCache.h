#pragma once

// What the store remembers of each message file of one folder, so listing a folder does not
// open every file: the decoded sender and subject, sizes and times, and the message status
// bits the store keeps for each message. Kept in an SQLite file per folder under the state
// folder; the Maildir stays the truth: an entry counts only while a file with the same unique
// name and inode exists, and a cache that cannot be read is rebuilt from the files.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ambrel::store {

struct CachedHeader {
    uint64_t inode = 0;
    bool has_sender = false;
    // The texts stay UTF-8 until a row shows them: most rows of a large folder never do.
    QByteArray sender_name; // display name, or the address when there is none
    QByteArray sender_email;
    QByteArray subject;
    int64_t size = 0;
    int64_t mtime = 0; // seconds
    bool has_attachments = false;
    // The file exists but may not be read: listed with UNREADABLE_SUBJECT, never cached, and
    // looked at again by every scan.
    bool unreadable = false;
};

inline constexpr char const* UNREADABLE_SUBJECT = "This message cannot be read.";

// The headers of one load. Their texts, and the file names loaded with them, point into the
// block's own bytes: a large folder loads without an allocation per text.
class HeaderBlock : public std::vector<CachedHeader> {
public:
    // A copy of `size` bytes at `data` that stays valid as long as the block.
    QByteArray keep(char const* data, qsizetype size);

private:
    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_used = 0, m_room = 0;
};

class FolderCache {
public:
    // Opens (or creates) the cache of the folder at `folder_path` in `cache_dir`. Without a
    // usable file the cache lives in memory only.
    FolderCache(QString const& cache_dir, QByteArray const& folder_path);
    ~FolderCache();
    FolderCache(FolderCache const&) = delete;
    FolderCache& operator=(FolderCache const&) = delete;

    struct Loaded {
        // The headers in one block, so loading a large folder allocates once for them.
        std::shared_ptr<HeaderBlock> headers;
        // The unique name of headers[i] is names.mid(name_ends[i - 1], ...) up to name_ends[i]:
        // one allocation for all of them.
        QByteArray names;
        std::vector<uint32_t> name_ends;
        // The file each header was last seen in: its name within new/ or cur/, and which.
        std::vector<QByteArray> files;
        std::vector<char> in_new;
        // Of the same transaction: the save these rows are, and the stamps it recorded.
        int64_t generation = 0;
        int64_t cur_stamp = 0, new_stamp = 0;
        QByteArray unique(size_t i) const
        {
            uint32_t const start = i ? name_ends[i - 1] : 0;
            return QByteArray::fromRawData(names.constData() + start, qsizetype(name_ends[i] - start));
        }
    };
    // Every header the cache holds, in one query.
    Loaded load_headers();
    struct Saved {
        QByteArray unique;
        QByteArray file;
        bool in_new = false;
        std::shared_ptr<CachedHeader const> header;
    };
    // Adds or rewrites `saved`, drops `removed`, and records the directory stamps of cur/ and
    // new/ that the saved rows describe whole (0: not to be trusted), in one transaction.
    void save_headers(std::vector<Saved> const& saved, std::vector<QByteArray> const& removed,
        int64_t cur_stamp, int64_t new_stamp);
    // The stamps last saved; zeros when none.
    std::pair<int64_t, int64_t> stamps();

    // What a look at the cache alone needs, read in one transaction: the stamps, the count of
    // saves and the number of rows.
    struct Peek {
        int64_t cur_stamp = 0, new_stamp = 0;
        int64_t generation = 0;
        size_t rows = 0;
    };
    Peek peek();
    // The counter of saves now; it changes whenever any writer saves.
    int64_t saves() { return generation(); }
    // Rows `first` to `first + count` in table order (by delivery time, then unique name), of a
    // cache holding `rows` rows; read from whichever end is nearer.
    Loaded load_range(size_t first, size_t count, size_t rows);
    // Where the cache last saw the message with this unique name.
    std::optional<std::pair<QByteArray, bool>> file_of(QByteArray const& unique);
    // Renames rows (unique, file, in new/) and drops rows, recording these stamps, as one save
    // that follows save `generation`. Returns the new save's number; nullopt (nothing written)
    // when another save came in between.
    std::optional<int64_t> save_changes(int64_t generation,
        std::vector<std::tuple<QByteArray, QByteArray, bool>> const& renamed,
        std::vector<QByteArray> const& removed, int64_t cur_stamp, int64_t new_stamp);
    // Unique names first saved after save number `generation` (renames keep their first save).
    std::vector<QByteArray> saved_since(int64_t generation);

    uint32_t status(QByteArray const& unique);
    void set_status(QByteArray const& unique, uint32_t status);

private:
    bool exec(char const* sql);
    void read_rows(sqlite3_stmt* query, Loaded& loaded);
    int64_t stamp(int part);
    int64_t generation() { return stamp(2); }
    sqlite3* m_db = nullptr;
    QHash<QByteArray, uint32_t> m_status;
    bool m_status_loaded = false;
    // Of the saves, as last loaded or saved here: another writer in between means the rows
    // no longer describe this process's scan alone.
    int64_t m_generation = 0;
};

} // namespace ambrel::store
