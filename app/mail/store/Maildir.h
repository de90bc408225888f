#pragma once

// Maildir files and folders: names with their ":2,FLAGS" info, atomic delivery through tmp/,
// flag changes by rename, and the Maildir++ folder list. Paths are native 8-bit byte strings.

#include "MessageStore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel::store::maildir {

struct Name {
    QByteArray unique; // the part before ":2," (or the whole name when there is no info)
    QByteArray flags;  // the info flags in ASCII order, e.g. "RS"
};

Name parse_name(QByteArray const& file_name);
// unique + ":2," + flags sorted in ASCII order, without duplicates.
QByteArray make_name(QByteArray const& unique, QByteArray const& flags);
QByteArray with_flag(QByteArray const& flags, char flag, bool on);

// A fresh unique name: "<seconds>.M<microseconds>P<pid>Q<counter>.<host>". A copy passes the
// seconds of its original, so it keeps its delivery time.
QByteArray new_unique(std::optional<int64_t> seconds = std::nullopt);
// The seconds at the start of a unique name, or nullopt when it does not start with a time.
std::optional<int64_t> name_time(QByteArray const& unique);
// The ",S=<size>" part of a unique name, when present.
std::optional<int64_t> name_size(QByteArray const& unique);

struct Entry {
    QByteArray name; // file name within new/ or cur/
    uint64_t inode = 0;
    bool in_new = false;
};

// The files of new/ and cur/ of a Maildir folder. Fails with MAPI_E_NOT_FOUND when the folder
// is missing, MAPI_E_NO_ACCESS or MAPI_E_DISK_ERROR when it cannot be read.
Result<std::vector<Entry>> scan(QByteArray const& folder);
// The files of one of them (`in_new` says which), appended to `out`.
StoreCode scan_directory(QByteArray const& folder, bool in_new, std::vector<Entry>& out);

// Modification time of a directory in nanoseconds, 0 when missing.
int64_t directory_stamp(QByteArray const& path);

// Creates new/, cur/ and tmp/ under `folder` (and `folder` itself). Returns 0 or a code.
StoreCode ensure_folder(QByteArray const& folder);
bool is_folder(QByteArray const& folder);

// Files a writer left in tmp/ are removed once nobody has written them for this long, as
// Maildir readers do: a delivery that takes longer has died.
inline constexpr int64_t STALE_TEMPORARY_SECONDS = 36 * 3600;
// Removes the plain files of `folder`/tmp/ last modified at least STALE_TEMPORARY_SECONDS before
// `now` (seconds since the epoch). Returns how many went.
int remove_stale_temporaries(QByteArray const& folder, int64_t now);

// Writes `bytes` to tmp/, syncs it and renames it to cur/<unique>:2,<flags>. With an empty
// `unique` a fresh one is made. Returns the new file name (within cur/).
Result<QByteArray> deliver(QByteArray const& folder, QByteArray const& bytes, QByteArray const& flags,
    QByteArray unique = {});
// Replaces cur/ or new/ file `path` by `bytes` atomically, keeping its name.
StoreCode replace(QByteArray const& folder, QByteArray const& path, QByteArray const& bytes);

// The Maildir++ folder directory names (".A", ".A.B") directly in the root, sorted.
std::vector<QByteArray> list_folders(QByteArray const& root);

// IMAP modified UTF-7, as Dovecot and mbsync write folder names.
QString decode_folder_name(QByteArray const& name);
QByteArray encode_folder_name(QString const& name);

// errno of a failed file operation as a store code.
StoreCode code_from_errno(int error);

} // namespace ambrel::store::maildir
