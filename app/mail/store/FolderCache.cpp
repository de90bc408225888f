/*
 * Keeps the headers of one mail folder in an SQLite file of its own, with a status number per
 * message, two directory stamps and a save counter. load_headers reads everything, load_range a
 * window in table order, and peek just the stamps, counter and row count. save_headers and
 * save_changes write in one transaction and raise the counter, which lets a holder of older data
 * notice another process's save. save_headers compares it with the value load_headers remembered,
 * save_changes with one its caller passes. Without a usable database m_db is null, reads come back
 * empty and nothing is stored.
 */
#include "FolderCache.h"

#include "Maildir.h"
#include "Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>

namespace ambrel::store {

namespace {

// Raised whenever the header table's meaning changes, so old caches are rebuilt.
constexpr int SCHEMA_VERSION = 3;
// The row of the stamps table counting saves; rows 0 and 1 are cur/ and new/.
constexpr int GENERATION = 2;

// Owns a prepared statement for the length of a scope. With a null database or SQL that does not
// compile the handle stays null, which callers test before binding; finalising null does nothing.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, char const* sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &handle, nullptr);
    }
    ~Statement() { sqlite3_finalize(handle); }
    explicit operator bool() const { return handle != nullptr; }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so they need not outlive the call. A null
// QByteArray is stored as empty text and not as NULL, because constData does not return a null
// pointer for it.
void bind_text(sqlite3_stmt* statement, int index, QByteArray const& bytes)
{
    sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

// Saves the directories' stamps and the save counter.
void write_stamps(sqlite3* db, int64_t cur_stamp, int64_t new_stamp, int64_t generation)
{
    // `part` is the primary key, so each save replaces the same three rows. Callers run this
    // inside their transaction, so that stamps, counter and headers change together.
    Statement stamp(db, "INSERT OR REPLACE INTO stamps VALUES (?,?)");
    if (!stamp)
        return;
    for (auto [part, value] :
        { std::pair { 0, cur_stamp }, std::pair { 1, new_stamp }, std::pair { GENERATION, generation } }) {
        sqlite3_bind_int(stamp.handle, 1, part);
        sqlite3_bind_int64(stamp.handle, 2, value);
        sqlite3_step(stamp.handle);
        // A stepped statement must be reset before it can be bound again for the next row.
        sqlite3_reset(stamp.handle);
    }
}

// Drops the rows and the kept status of messages that are gone.
void erase_rows(sqlite3* db, std::vector<QByteArray> const& removed)
{
    Statement erase(db, "DELETE FROM headers WHERE uniq = ?");
    Statement erase_status(db, "DELETE FROM status WHERE uniq = ?");
    for (auto const& unique : removed) {
        for (Statement* statement : { &erase, &erase_status }) {
            // Each statement is tested on its own, so a failure to prepare one does not stop the
            // other from deleting.
            if (!*statement)
                continue;
            bind_text(statement->handle, 1, unique);
            sqlite3_step(statement->handle);
            sqlite3_reset(statement->handle);
        }
    }
}

// The text is fetched before its length, because sqlite3_column_bytes then reports the size of
// that same UTF-8 form. The result is a copy and stays valid after the next step.
QByteArray column_bytes(sqlite3_stmt* statement, int index)
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, index));
    return text ? QByteArray(text, sqlite3_column_bytes(statement, index)) : QByteArray();
}

// A text column kept in `block`; null for SQL NULL, as column_bytes gives it.
QByteArray column_kept(sqlite3_stmt* statement, int index, HeaderBlock& block)
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, index));
    return text ? block.keep(text, sqlite3_column_bytes(statement, index)) : QByteArray();
}

} // namespace

// Copies the bytes into a large chunk and returns an array that only points at them, which saves
// an allocation per text. The result is valid only as long as this block lives. Filled chunks are
// never moved, so arrays handed out earlier keep their place.
QByteArray HeaderBlock::keep(char const* data, qsizetype size)
{
    // Empty text points at a static byte, which keeps it distinct from the null array column_kept
    // returns for SQL NULL.
    static char const s_empty[] = "";
    if (size <= 0)
        return QByteArray::fromRawData(s_empty, 0);
    constexpr size_t CHUNK = 256 * 1024;
    // With 200 KB of a 256 KB chunk used, a text of 100 KB starts a new chunk and the remaining 56
    // KB stay unused. A text larger than CHUNK gets a chunk of exactly its size.
    if (size_t(size) > m_room - m_used) {
        m_room = std::max(CHUNK, size_t(size));
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(m_room));
        m_used = 0;
    }
    char* at = m_chunks.back().get() + m_used;
    std::memcpy(at, data, size_t(size));
    m_used += size_t(size);
    return QByteArray::fromRawData(at, size);
}

// Opens or creates the folder's database and brings its tables up to date. A failure leaves m_db
// null instead of being reported, and the object then acts as an empty cache.
FolderCache::FolderCache(QString const& cache_dir, QByteArray const& folder_path)
{
    if (cache_dir.isEmpty() || !make_private_dir(cache_dir))
        return;
    // Hashing gives a file name of fixed length and plain characters, whatever bytes the folder
    // path contains.
    QByteArray const digest = QCryptographicHash::hash(folder_path, QCryptographicHash::Sha1).toHex();
    QString const file = cache_dir + "/" + QString::fromLatin1(digest) + ".sqlite";
    {
        // Created here 0600, as SQLite gives its journal files the database file's mode.
        QFile database(file);
        open_private_file(database, QIODevice::ReadWrite);
    }
    if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and that handle still has to be
        // closed.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // Waits up to two seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(m_db, 2000);
    exec("PRAGMA journal_mode=WAL");
    // A cache: losing its last writes to a system crash only means reading those files again.
    exec("PRAGMA synchronous=OFF");
    int version = 0;
    {
        // The enclosing braces finalise this query before the tables are dropped, which SQLite
        // refuses while a read is still active on the connection.
        Statement query(m_db, "PRAGMA user_version");
        if (query && sqlite3_step(query.handle) == SQLITE_ROW)
            version = sqlite3_column_int(query.handle, 0);
    }
    // A new file has version 0 and passes through here too, where IF EXISTS makes the drops
    // harmless. The status table is kept: its values come from set_status, and saving the headers
    // again would not bring them back.
    if (version != SCHEMA_VERSION) {
        exec("DROP TABLE IF EXISTS headers");
        exec("DROP TABLE IF EXISTS stamps");
        exec(QByteArray("PRAGMA user_version=" + QByteArray::number(SCHEMA_VERSION)).constData());
    }
    bool ok
        = exec("CREATE TABLE IF NOT EXISTS headers (uniq TEXT PRIMARY KEY, inode INTEGER, has_sender INTEGER,"
               " sender_name TEXT, sender_email TEXT, subject TEXT, size INTEGER, mtime INTEGER,"
               " attach INTEGER, file TEXT, in_new INTEGER, delivery INTEGER, seen INTEGER)")
        // The table's order, so one row is found by its position without reading the others.
        && exec("CREATE INDEX IF NOT EXISTS headers_order ON headers (delivery, uniq)")
        && exec("CREATE TABLE IF NOT EXISTS status (uniq TEXT PRIMARY KEY, status INTEGER)")
        && exec("CREATE TABLE IF NOT EXISTS stamps (part INTEGER PRIMARY KEY, stamp INTEGER)");
    if (!ok) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

FolderCache::~FolderCache()
{
    sqlite3_close(m_db);
}

// Returns false without a database, so callers may use it before testing m_db.
bool FolderCache::exec(char const* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Counter, stamps and rows are read in one transaction and so describe the same state, even while
// another process saves. The counter is also kept in m_generation for save_headers to compare with
// later.
FolderCache::Loaded FolderCache::load_headers()
{
    Loaded loaded;
    loaded.headers = std::make_shared<HeaderBlock>();
    exec("BEGIN");
    m_generation = generation();
    loaded.generation = m_generation;
    loaded.cur_stamp = stamp(0);
    loaded.new_stamp = stamp(1);
    Statement query(m_db,
        "SELECT uniq, inode, has_sender, sender_name, sender_email, subject, size, mtime,"
        " attach, file, in_new FROM headers");
    if (!query) {
        exec("COMMIT");
        return loaded;
    }
    // The largest rowid bounds the row count without a pass of its own.
    {
        Statement last(m_db, "SELECT max(rowid) FROM headers");
        if (last && sqlite3_step(last.handle) == SQLITE_ROW) {
            auto const rows = size_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(last.handle, 0)));
            loaded.headers->reserve(rows);
            loaded.name_ends.reserve(rows);
            loaded.files.reserve(rows);
            loaded.in_new.reserve(rows);
            // The factor only sizes the reservation; the array grows if the names turn out longer.
            loaded.names.reserve(qsizetype(rows) * 48);
        }
    }
    read_rows(query.handle, loaded);
    exec("COMMIT");
    return loaded;
}

// Reads columns by number, so each SELECT passed here must list the same eleven in the same order.
// The names are packed into one array with their end offsets: "ab" and "cde" become "abcde" with
// ends 2 and 5. Index i means the same message in headers, name_ends, files and in_new. File names
// point into the header block, so they must not outlive it.
void FolderCache::read_rows(sqlite3_stmt* query, Loaded& loaded)
{
    while (sqlite3_step(query) == SQLITE_ROW) {
        CachedHeader& header = loaded.headers->emplace_back();
        loaded.names.append(
            reinterpret_cast<char const*>(sqlite3_column_text(query, 0)), sqlite3_column_bytes(query, 0));
        loaded.name_ends.push_back(uint32_t(loaded.names.size()));
        header.inode = uint64_t(sqlite3_column_int64(query, 1));
        header.has_sender = sqlite3_column_int(query, 2) != 0;
        header.sender_name = column_kept(query, 3, *loaded.headers);
        header.sender_email = column_kept(query, 4, *loaded.headers);
        header.subject = column_kept(query, 5, *loaded.headers);
        header.size = sqlite3_column_int64(query, 6);
        header.mtime = sqlite3_column_int64(query, 7);
        header.has_attachments = sqlite3_column_int(query, 8) != 0;
        loaded.files.push_back(column_kept(query, 9, *loaded.headers));
        loaded.in_new.push_back(char(sqlite3_column_int(query, 10) != 0));
    }
}

// Answers whether the cache is current and how long the table is without loading a header. The
// transaction makes the row count belong to the counter returned with it.
FolderCache::Peek FolderCache::peek()
{
    Peek peek;
    if (!m_db)
        return peek;
    exec("BEGIN");
    peek.cur_stamp = stamp(0);
    peek.new_stamp = stamp(1);
    peek.generation = generation();
    Statement count(m_db, "SELECT count(*) FROM headers");
    if (count && sqlite3_step(count.handle) == SQLITE_ROW)
        peek.rows = size_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(count.handle, 0)));
    exec("COMMIT");
    return peek;
}

// Returns rows by their position in the order of delivery time, then unique name. `rows` is the
// caller's row count and must match the table, since positions in the second half are counted back
// from it.
FolderCache::Loaded FolderCache::load_range(size_t first, size_t count, size_t rows)
{
    Loaded loaded;
    loaded.headers = std::make_shared<HeaderBlock>();
    if (first >= rows)
        return loaded;
    // Besides trimming the window to the table, this keeps the unsigned `rows - first - count`
    // below from wrapping.
    count = std::min(count, rows - first);
    // OFFSET walks the index from its start: counted from the nearer end it stays short.
    bool const from_end = first > rows / 2;
    Statement query(m_db,
        from_end ? "SELECT uniq, inode, has_sender, sender_name, sender_email, subject, size, mtime,"
                   " attach, file, in_new FROM headers ORDER BY delivery DESC, uniq DESC LIMIT ? OFFSET ?"
                 : "SELECT uniq, inode, has_sender, sender_name, sender_email, subject, size, mtime,"
                   " attach, file, in_new FROM headers ORDER BY delivery, uniq LIMIT ? OFFSET ?");
    if (!query)
        return loaded;
    sqlite3_bind_int64(query.handle, 1, sqlite3_int64(count));
    // With 1000 rows, first 900 and count 32, the descending query skips 68 rows and yields rows
    // 931 down to 900, which are turned round below.
    sqlite3_bind_int64(query.handle, 2, sqlite3_int64(from_end ? rows - first - count : first));
    read_rows(query.handle, loaded);
    if (from_end) {
        QByteArray names;
        std::vector<uint32_t> name_ends;
        // Packed names of differing length cannot be reversed in place, so they are rebuilt from
        // last to first: "abcde" with ends 2 and 5 becomes "cdeab" with ends 3 and 5.
        for (size_t i = loaded.name_ends.size(); i-- > 0;) {
            names.append(loaded.unique(i));
            name_ends.push_back(uint32_t(names.size()));
        }
        loaded.names = std::move(names);
        loaded.name_ends = std::move(name_ends);
        std::reverse(loaded.headers->begin(), loaded.headers->end());
        std::reverse(loaded.files.begin(), loaded.files.end());
        std::reverse(loaded.in_new.begin(), loaded.in_new.end());
    }
    return loaded;
}

// Finds one message's file name and whether it lies in new/, without loading the headers. The name
// is a copy, as there is no block here to hold it. An unknown message gives nullopt.
std::optional<std::pair<QByteArray, bool>> FolderCache::file_of(QByteArray const& unique)
{
    Statement query(m_db, "SELECT file, in_new FROM headers WHERE uniq = ?");
    if (!query)
        return std::nullopt;
    bind_text(query.handle, 1, unique);
    if (sqlite3_step(query.handle) != SQLITE_ROW)
        return std::nullopt;
    return std::pair { column_bytes(query.handle, 0), sqlite3_column_int(query.handle, 1) != 0 };
}

// Records renames and removals without rewriting any header contents. Returns the new counter, or
// nullopt if the changes were not saved.
std::optional<int64_t> FolderCache::save_changes(int64_t generation,
    std::vector<std::tuple<QByteArray, QByteArray, bool>> const& renamed,
    std::vector<QByteArray> const& removed, int64_t cur_stamp, int64_t new_stamp)
{
    // IMMEDIATE takes the write lock at once, so no other process can save between the counter
    // check and the updates.
    if (!m_db || !exec("BEGIN IMMEDIATE"))
        return std::nullopt;
    // A caller holding state 7 while the table is at 8 has not seen the latest save, so its
    // changes are refused as a whole.
    if (this->generation() != generation) {
        exec("ROLLBACK");
        return std::nullopt;
    }
    int64_t const next = generation + 1;
    {
        Statement rename(m_db, "UPDATE headers SET file = ?, in_new = ? WHERE uniq = ?");
        for (auto const& [unique, file, in_new] : renamed) {
            if (!rename)
                break;
            bind_text(rename.handle, 1, file);
            sqlite3_bind_int(rename.handle, 2, in_new);
            bind_text(rename.handle, 3, unique);
            sqlite3_step(rename.handle);
            sqlite3_reset(rename.handle);
        }
        erase_rows(m_db, removed);
        write_stamps(m_db, cur_stamp, new_stamp, next);
    }
    // A failed commit can leave the transaction open, and the next BEGIN would then fail.
    if (!exec("COMMIT")) {
        exec("ROLLBACK");
        return std::nullopt;
    }
    // The save may have deleted status rows, so the copy in memory is dropped and the next status
    // call reads the table again.
    m_status_loaded = false;
    m_status.clear();
    return next;
}

// Lists messages first added after the given save. `seen` is set on insert and not on update, so a
// message added by save 5 and rewritten by save 7 is returned for 4 but not for 5.
std::vector<QByteArray> FolderCache::saved_since(int64_t generation)
{
    std::vector<QByteArray> result;
    Statement query(m_db, "SELECT uniq FROM headers WHERE seen > ?");
    if (!query)
        return result;
    sqlite3_bind_int64(query.handle, 1, generation);
    while (sqlite3_step(query.handle) == SQLITE_ROW)
        result.push_back(column_bytes(query.handle, 0));
    return result;
}

// Adds or updates the saved rows and deletes the removed ones. Unlike save_changes it goes ahead
// even if another process has saved in the meantime.
void FolderCache::save_headers(std::vector<Saved> const& saved, std::vector<QByteArray> const& removed,
    int64_t cur_stamp, int64_t new_stamp)
{
    if (!m_db)
        return;
    exec("BEGIN IMMEDIATE");
    // The caller's stamps describe a state that does not include the other process's save. Storing
    // 0, which stamp also returns when nothing is recorded, avoids vouching for the merged rows.
    if (generation() != m_generation)
        cur_stamp = new_stamp = 0;
    {
        // Counted on from the database and not from m_generation, so the counter does not fall
        // back after another process's save.
        int64_t const next = generation() + 1;
        // A renamed or rewritten message keeps the save that first listed it.
        Statement insert(m_db,
            "INSERT INTO headers VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (uniq) DO UPDATE SET"
            " inode = excluded.inode, has_sender = excluded.has_sender, sender_name = excluded.sender_name,"
            " sender_email = excluded.sender_email, subject = excluded.subject, size = excluded.size,"
            " mtime = excluded.mtime, attach = excluded.attach, file = excluded.file,"
            " in_new = excluded.in_new, delivery = excluded.delivery");
        for (Saved const& row : saved) {
            if (!insert)
                break;
            CachedHeader const& header = *row.header;
            bind_text(insert.handle, 1, row.unique);
            sqlite3_bind_int64(insert.handle, 2, sqlite3_int64(header.inode));
            sqlite3_bind_int(insert.handle, 3, header.has_sender);
            bind_text(insert.handle, 4, header.sender_name);
            bind_text(insert.handle, 5, header.sender_email);
            bind_text(insert.handle, 6, header.subject);
            sqlite3_bind_int64(insert.handle, 7, header.size);
            sqlite3_bind_int64(insert.handle, 8, header.mtime);
            sqlite3_bind_int(insert.handle, 9, header.has_attachments);
            bind_text(insert.handle, 10, row.file);
            sqlite3_bind_int(insert.handle, 11, row.in_new);
            // The contents table's time: the unique name's, as Maildir writers name files.
            sqlite3_bind_int64(insert.handle, 12, maildir::name_time(row.unique).value_or(header.mtime));
            sqlite3_bind_int64(insert.handle, 13, next);
            sqlite3_step(insert.handle);
            sqlite3_reset(insert.handle);
        }
        erase_rows(m_db, removed);
        // Remembered so that this object's next save does not take its own for another's.
        m_generation = next;
        write_stamps(m_db, cur_stamp, new_stamp, m_generation);
    }
    exec("COMMIT");
    // Folded back into the file now: processes end without closing the cache, and the next
    // one to open it would otherwise read the whole log first.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::pair<int64_t, int64_t> FolderCache::stamps()
{
    return { stamp(0), stamp(1) };
}

// Gives 0 both for a part that was never stored and for an unusable database; callers cannot tell
// the two apart.
int64_t FolderCache::stamp(int part)
{
    Statement query(m_db, "SELECT stamp FROM stamps WHERE part = ?");
    if (!query)
        return 0;
    sqlite3_bind_int(query.handle, 1, part);
    return sqlite3_step(query.handle) == SQLITE_ROW ? sqlite3_column_int64(query.handle, 0) : 0;
}

// The first call reads the whole table into m_status, and later calls are answered from memory,
// with 0 for a message that has no entry. Statuses stored by other processes meanwhile appear only
// after save_changes has dropped that copy.
uint32_t FolderCache::status(QByteArray const& unique)
{
    if (!m_status_loaded) {
        // Set before the query, so a table that cannot be read is not tried again on each call.
        m_status_loaded = true;
        Statement query(m_db, "SELECT uniq, status FROM status");
        while (query && sqlite3_step(query.handle) == SQLITE_ROW) {
            QByteArray key(reinterpret_cast<char const*>(sqlite3_column_text(query.handle, 0)),
                sqlite3_column_bytes(query.handle, 0));
            m_status.insert(key, uint32_t(sqlite3_column_int64(query.handle, 1)));
        }
    }
    return m_status.value(unique, 0);
}

void FolderCache::set_status(QByteArray const& unique, uint32_t value)
{
    (void)status(unique);
    // The table was loaded by the call above, so no later first load can put an older stored value
    // over this one if the write below fails. Without a database the value still holds in memory.
    m_status.insert(unique, value);
    Statement insert(m_db, "INSERT OR REPLACE INTO status VALUES (?,?)");
    if (!insert)
        return;
    bind_text(insert.handle, 1, unique);
    sqlite3_bind_int64(insert.handle, 2, sqlite3_int64(value));
    sqlite3_step(insert.handle);
}

} // namespace ambrel::store
