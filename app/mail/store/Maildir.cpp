/*
 * Reads and writes mail folders on disk in the Maildir layout, where a file's name carries its
 * identity and flags and its directory tells new from seen. Scans turn cur/ and new/ into entries,
 * and directory_stamp gives callers a cheap test of whether to scan again. Writers go through
 * tmp/: write_temporary stores and syncs the bytes under a unique name, then deliver links the
 * file into cur/ or replace renames it over an old one. Subfolders are dot-named directories
 * beside cur/, their names converted to and from modified UTF-7. Failures come back as store codes
 * made from errno.
 */
#include "Maildir.h"

#include <QDateTime>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::store::maildir {

StoreCode code_from_errno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return MAPI_E_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return MAPI_E_NO_ACCESS;
    case ENOMEM:
        return MAPI_E_NOT_ENOUGH_MEMORY;
    default:
        return MAPI_E_DISK_ERROR;
    }
}

Name parse_name(QByteArray const& file_name)
{
    // "a:2,RS" splits into "a" and "RS"; a name without the marker is all unique part. FolderState
    // cuts names at the same first marker, and the two must agree because the unique part is the
    // cache key.
    int info = file_name.indexOf(":2,");
    if (info < 0)
        return { file_name, {} };
    return { file_name.left(info), file_name.mid(info + 3) };
}

QByteArray make_name(QByteArray const& unique, QByteArray const& flags)
{
    QByteArray sorted = flags;
    // One set of flags always gives one spelling: "SRS" sorts to "RSS" and shrinks to "RS".
    // std::unique drops only neighbours, so the sort must come first.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return unique + ":2," + sorted;
}

QByteArray with_flag(QByteArray const& flags, char flag, bool on)
{
    QByteArray result = flags;
    // Removes every copy before adding one back, so setting a flag twice leaves it once and
    // clearing it leaves none.
    result.replace(QByteArray(1, flag), QByteArray());
    if (on)
        result.append(flag);
    std::sort(result.begin(), result.end());
    return result;
}

QByteArray new_unique(std::optional<int64_t> seconds)
{
    static std::atomic<uint64_t> s_counter { 0 };
    qint64 const now_us = QDateTime::currentMSecsSinceEpoch() * 1000;
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    // '/' and ':' would break the name; Maildir readers expect them written as octal escapes.
    host.replace("/", "\\057").replace(":", "\\072");
    if (host.isEmpty())
        host = "localhost";
    // A given delivery time replaces only the leading seconds; the part after M still comes from
    // the current clock. The process id and the counter keep names apart within one millisecond,
    // as in "1700000000.M123000P42Q1.host".
    return QByteArray::number(seconds.value_or(now_us / 1000000)) + ".M" + QByteArray::number(now_us % 1000000) + "P"
        + QByteArray::number(getpid()) + "Q" + QByteArray::number(++s_counter) + "." + host;
}

std::optional<int64_t> name_time(QByteArray const& unique)
{
    int64_t value = 0;
    int digits = 0;
    for (char c : unique) {
        if (c < '0' || c > '9')
            break;
        // "1700000000.M1" gives 1700000000, while a 13th digit rejects the name, which also keeps
        // the value far from overflow. FolderState sorts and searches by this number, so it must
        // depend on the name alone.
        if (++digits > 12)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<int64_t> name_size(QByteArray const& unique)
{
    int at = unique.indexOf(",S=");
    if (at < 0)
        return std::nullopt;
    int64_t value = 0;
    int digits = 0;
    // ",S=2048,W=2100" gives 2048, as reading stops at the first non-digit. The limit of 15 digits
    // keeps the value within int64_t.
    for (int i = at + 3; i < unique.size() && unique[i] >= '0' && unique[i] <= '9' && digits < 15; ++i, ++digits)
        value = value * 10 + (unique[i] - '0');
    if (digits == 0)
        return std::nullopt;
    return value;
}

namespace {

StoreCode scan_one(QByteArray const& dir, bool in_new, std::vector<Entry>& out)
{
    DIR* handle = opendir(dir.constData());
    if (!handle)
        return code_from_errno(errno);
    // readdir returns null both at the end and on failure; only errno tells them apart, so it
    // starts at zero and is copied before closedir can change it.
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        if (entry->d_name[0] == '.')
            continue;
        // Some file systems do not report a type, so unknown entries pass, as do links.
        // FolderState::read_header later turns down what is not a regular file.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
            continue;
        out.push_back({ QByteArray(entry->d_name), uint64_t(entry->d_ino), in_new });
    }
    int const error = errno;
    closedir(handle);
    return error ? code_from_errno(error) : STORE_OK;
}

} // namespace

StoreCode scan_directory(QByteArray const& folder, bool in_new, std::vector<Entry>& out)
{
    return scan_one(folder + (in_new ? "/new" : "/cur"), in_new, out);
}

Result<std::vector<Entry>> scan(QByteArray const& folder)
{
    std::vector<Entry> entries;
    if (StoreCode code = scan_one(folder + "/cur", false, entries))
        return Result<std::vector<Entry>>::failure(code);
    if (StoreCode code = scan_one(folder + "/new", true, entries))
        return Result<std::vector<Entry>>::failure(code);
    return entries;
}

int64_t directory_stamp(QByteArray const& path)
{
    struct stat info {};
    if (stat(path.constData(), &info) != 0)
        return 0;
    // The inode is mixed in so that another directory put in this place normally gets a different
    // stamp even with an equal time. Callers treat 0 as unknown and scan.
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec + int64_t(info.st_ino) * 7;
}

StoreCode ensure_folder(QByteArray const& folder)
{
    // The parent comes first because mkdir makes one level only. Existing directories are
    // accepted, so a half-made folder can be completed by calling this again.
    for (QByteArray path : { folder, folder + "/cur", folder + "/new", folder + "/tmp" }) {
        if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return code_from_errno(errno);
    }
    return STORE_OK;
}

int remove_stale_temporaries(QByteArray const& folder, int64_t now)
{
    QByteArray const tmp = folder + "/tmp";
    int dir_fd = open(tmp.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0)
        return 0;
    // On success the stream owns dir_fd and closedir releases it; only the failure path closes it
    // by hand.
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        // Only plain files: a link or folder placed there is not ours to remove.
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Age spares files another delivery may still be writing. A time in the future gives a
        // negative age, so that file stays too.
        if (now - int64_t(info.st_mtim.tv_sec) < STALE_TEMPORARY_SECONDS)
            continue;
        if (unlinkat(dir_fd, entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

bool is_folder(QByteArray const& folder)
{
    struct stat info {};
    return stat((folder + "/cur").constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

StoreCode write_all(int fd, QByteArray const& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so each round goes on from what is done; a signal
        // before any byte was written just repeats the call.
        ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return code_from_errno(errno);
        }
        done += n;
    }
    return STORE_OK;
}

// Writes tmp/<unique> and returns its path.
Result<QByteArray> write_temporary(QByteArray const& folder, QByteArray const& unique, QByteArray const& bytes)
{
    QByteArray const path = folder + "/tmp/" + unique;
    // O_EXCL makes an existing name an error, and that return comes before the unlink below, so
    // someone else's temporary is left alone.
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result<QByteArray>::failure(code_from_errno(errno));
    StoreCode code = write_all(fd, bytes);
    // Syncing before the file gets its final name keeps a crash from leaving a delivered name with
    // missing content. The first error is the one reported, and the partial file is removed.
    if (code == STORE_OK && fsync(fd) != 0)
        code = code_from_errno(errno);
    if (::close(fd) != 0 && code == STORE_OK)
        code = code_from_errno(errno);
    if (code != STORE_OK) {
        unlink(path.constData());
        return Result<QByteArray>::failure(code);
    }
    return path;
}

} // namespace

Result<QByteArray> deliver(QByteArray const& folder, QByteArray const& bytes, QByteArray const& flags,
    QByteArray unique)
{
    if (unique.isEmpty())
        unique = new_unique();
    auto temporary = write_temporary(folder, unique, bytes);
    if (!temporary)
        return Result<QByteArray>::failure(temporary.status());
    QByteArray const name = make_name(unique, flags);
    QByteArray const target = folder + "/cur/" + name;
    // link() refuses to replace an existing file, so a clash can never overwrite mail.
    if (link(temporary->constData(), target.constData()) != 0) {
        // unlink may overwrite errno, so the cause is saved first. A name clash arrives as EEXIST
        // and is reported as MAPI_E_DISK_ERROR.
        int const error = errno;
        unlink(temporary->constData());
        return Result<QByteArray>::failure(code_from_errno(error));
    }
    // Both names point to the same file by now, so dropping the one in tmp/ leaves the message in
    // cur/.
    unlink(temporary->constData());
    return name;
}

StoreCode replace(QByteArray const& folder, QByteArray const& path, QByteArray const& bytes)
{
    auto temporary = write_temporary(folder, new_unique(), bytes);
    if (!temporary)
        return temporary.status();
    // rename swaps the file in one step, so readers see the old message or the new one whole. The
    // new file has its own inode, which makes the next scan read its header again instead of
    // keeping the cached one.
    if (rename(temporary->constData(), path.constData()) != 0) {
        int const error = errno;
        unlink(temporary->constData());
        return code_from_errno(error);
    }
    return STORE_OK;
}

std::vector<QByteArray> list_folders(QByteArray const& root)
{
    std::vector<QByteArray> names;
    DIR* handle = opendir(root.constData());
    if (!handle)
        return names;
    while (dirent* entry = readdir(handle)) {
        QByteArray name(entry->d_name);
        if (name.size() < 2 || name[0] != '.' || name == "..")
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
            continue;
        // Empty segments (".A..B", ".A.") are not folders Maildir++ writers make.
        if (name.contains("..") || name.endsWith('.'))
            continue;
        // Settles the entries whose type was unknown or a link, as stat follows links and cur/
        // must be a directory.
        if (is_folder(root + "/" + name))
            names.push_back(name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int base64_value(char c)
{
    // Searching 64 characters leaves out the string's closing NUL, so a zero byte counts as
    // invalid.
    char const* p = std::find(BASE64, BASE64 + 64, c);
    return p == BASE64 + 64 ? -1 : int(p - BASE64);
}

} // namespace

QString decode_folder_name(QByteArray const& name)
{
    QString result;
    for (int i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c != '&') {
            result.append(QChar::fromLatin1(c));
            continue;
        }
        int end = name.indexOf('-', i + 1);
        if (end < 0)
            return QString::fromUtf8(name); // not modified UTF-7 after all
        // "&-" stands for a plain ampersand.
        if (end == i + 1) {
            result.append('&');
            i = end;
            continue;
        }
        QByteArray bits;
        uint32_t buffer = 0;
        int count = 0;
        for (int j = i + 1; j < end; ++j) {
            int v = base64_value(name[j]);
            if (v < 0)
                return QString::fromUtf8(name);
            // Each character adds six bits and each full eight leave as a byte. In "&AOk-" the
            // values 0, 14 and 36 give bytes 00 and E9, which is "é"; the two bits left over are
            // padding and are dropped.
            buffer = (buffer << 6) | uint32_t(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                bits.append(char((buffer >> count) & 0xFF));
            }
        }
        // Bytes pair up as big-endian UTF-16 units; a lone last byte is ignored.
        for (int k = 0; k + 1 < bits.size(); k += 2)
            result.append(QChar(char16_t((uint8_t(bits[k]) << 8) | uint8_t(bits[k + 1]))));
        i = end;
    }
    return result;
}

QByteArray encode_folder_name(QString const& name)
{
    QByteArray result;
    QByteArray pending; // UTF-16 big-endian bytes waiting to be encoded
    // Writes the waiting bytes as one "&...-" run. For "é", bytes 00 E9 give 0 and 14, then the
    // four bits left are padded with zeros to 36: "&AOk-". With nothing waiting it adds nothing.
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        result.append('&');
        uint32_t buffer = 0;
        int count = 0;
        for (char byte : pending) {
            buffer = (buffer << 8) | uint8_t(byte);
            count += 8;
            while (count >= 6) {
                count -= 6;
                result.append(BASE64[(buffer >> count) & 0x3F]);
            }
        }
        if (count > 0)
            result.append(BASE64[(buffer << (6 - count)) & 0x3F]);
        result.append('-');
        pending.clear();
    };
    for (QChar c : name) {
        char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            // The waiting run must close before a plain character, or the order would change.
            // Neighbouring non-ASCII units share one run, which keeps surrogate pairs together.
            flush();
            result.append(u == '&' ? QByteArray("&-") : QByteArray(1, char(u)));
        } else {
            pending.append(char(u >> 8));
            pending.append(char(u & 0xFF));
        }
    }
    // A name ending in non-ASCII text still has its last run waiting here.
    flush();
    return result;
}

} // namespace ambrel::store::maildir
