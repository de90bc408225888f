/*
 * Keeps an in-memory index of one Maildir folder in step with its files on disk. open() scans the
 * folder into two maps, one of files by unique name and one from tag to unique name, and the other
 * operations rely on that index. A change is made on disk first and entered in the maps only when
 * it succeeded, so a failed call leaves the index as it was. State files and folder stamps are
 * read straight from disk without the index.
 */
#include "LocalFolder.h"

#include "Maildir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::transport {

namespace {

// Marks the files whose middle name part is a tag. With another value, files delivered earlier
// would yield no tag at the next open() and look as if they had not been fetched.
constexpr char const OWN_SUFFIX[] = "ambrel";
// As the message store: a directory time this old cannot be shared with a change still to come.
constexpr time_t SETTLE_SECONDS = 2;

Fault store_fault(QString const& what, int error)
{
    // Both texts go in through one arg() call, so a "%2" inside a folder name in `what` is not
    // taken for a placeholder.
    return fault(ONESTOP_E_STORE, QString("%1: %2").arg(what, strerror(error)));
}

} // namespace

LocalFolder::LocalFolder(QByteArray path)
    : m_path(std::move(path))
{
}

// Takes "1000.A5U9.ambrel" apart into "A5U9". A name with more or fewer than three parts, or
// another suffix, gives an empty tag, so a tag itself must not contain a dot.
QByteArray LocalFolder::tag_of(QByteArray const& unique)
{
    QByteArrayList const parts = unique.split('.');
    if (parts.size() == 3 && parts[2] == OWN_SUFFIX)
        return parts[1];
    return {};
}

// Joins seconds, nanoseconds and inode of both directories, as in "100.5.77 101.0.78". The inode
// makes a replaced directory differ even when its times match.
QByteArray LocalFolder::settled_stamp(QByteArray const& path)
{
    QByteArray stamp;
    // Read before the stat calls, so a change made in between has a time too recent to be
    // accepted.
    time_t const now = time(nullptr);
    for (char const* sub : { "/cur", "/new" }) {
        struct stat info { };
        // A directory changed at second 100 is refused through second 102 and accepted from 103.
        if (stat((path + sub).constData(), &info) != 0 || info.st_mtim.tv_sec + SETTLE_SECONDS >= now)
            return {};
        stamp += (stamp.isEmpty() ? "" : " ") + QByteArray::number(qint64(info.st_mtim.tv_sec)) + "."
            + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + "."
            + QByteArray::number(qulonglong(info.st_ino));
    }
    return stamp;
}

Fault LocalFolder::open()
{
    QDir().mkpath(QFile::decodeName(m_path));
    if (store::maildir::ensure_folder(m_path) != 0)
        return store_fault(
            QString("The mail folder %1 cannot be created").arg(QFile::decodeName(m_path)), errno);
    auto entries = store::maildir::scan(m_path);
    if (!entries)
        return store_fault(
            QString("The mail folder %1 cannot be read").arg(QFile::decodeName(m_path)), errno);
    // Cleared only after the scan succeeded. Pointers handed out by find_tag() end here.
    m_files.clear();
    m_tags.clear();
    for (auto const& entry : *entries) {
        auto const name = store::maildir::parse_name(entry.name);
        m_files[name.unique] = File { name.unique, entry.name, entry.in_new, name.flags };
        // Files that other programs put here carry no tag: they are listed in m_files but
        // find_tag() cannot reach them.
        if (QByteArray tag = tag_of(name.unique); !tag.isEmpty())
            m_tags[tag] = name.unique;
    }
    return Fault::none();
}

// The pointer leads into m_files and stays valid while other entries come and go, but not after
// its own entry is removed, retagged or moved.
LocalFolder::File const* LocalFolder::find_tag(QByteArray const& tag) const
{
    auto it = m_tags.find(tag);
    if (it == m_tags.end())
        return nullptr;
    auto file = m_files.find(it->second);
    return file == m_files.end() ? nullptr : &file->second;
}

QByteArray LocalFolder::file_path(File const& file) const
{
    return m_path + (file.in_new ? "/new/" : "/cur/") + file.name;
}

Fault LocalFolder::deliver(
    QByteArray const& bytes, QByteArray const& flags, QByteArray const& tag, int64_t seconds)
{
    QByteArray const unique = QByteArray::number(qint64(seconds)) + "." + tag + "." + OWN_SUFFIX;
    // Servers send CRLF line ends; Maildir files keep the local LF ones.
    QByteArray text = bytes;
    text.replace("\r\n", "\n");
    auto delivered = store::maildir::deliver(m_path, text, flags, unique);
    if (!delivered)
        return store_fault(
            QString("A message cannot be written to %1").arg(QFile::decodeName(m_path)), errno);
    // The flags are parsed back from the final file name, as open() does, so the entry equals what
    // a new scan would give.
    auto const name = store::maildir::parse_name(*delivered);
    m_files[unique] = File { unique, *delivered, false, name.flags };
    m_tags[tag] = unique;
    return Fault::none();
}

Fault LocalFolder::set_flags(File const& file, QByteArray const& flags)
{
    QByteArray const name = store::maildir::make_name(file.unique, flags);
    // A file still in new/ goes on to the rename even when its name stays the same, because it has
    // to move to cur/.
    if (!file.in_new && name == file.name)
        return Fault::none();
    QByteArray const target = m_path + "/cur/" + name;
    if (::rename(file_path(file).constData(), target.constData()) != 0)
        return store_fault(
            QString("The flags of a message in %1 cannot be changed").arg(QFile::decodeName(m_path)), errno);
    File& changed = m_files[file.unique];
    changed.name = name;
    changed.in_new = false;
    changed.flags = store::maildir::parse_name(name).flags;
    return Fault::none();
}

Fault LocalFolder::remove(File const& file)
{
    // Copied first, as `file` may refer to the map entry that is erased below.
    QByteArray const unique = file.unique;
    // A file that is already gone counts as removed, and its entries are dropped all the same.
    if (::unlink(file_path(file).constData()) != 0 && errno != ENOENT)
        return store_fault(
            QString("A message in %1 cannot be removed").arg(QFile::decodeName(m_path)), errno);
    m_tags.erase(tag_of(unique));
    m_files.erase(unique);
    return Fault::none();
}

Fault LocalFolder::retag(File const& file, QByteArray const& tag, int64_t seconds)
{
    QByteArray const unique = QByteArray::number(qint64(seconds)) + "." + tag + "." + OWN_SUFFIX;
    QByteArray const name = store::maildir::make_name(unique, file.flags);
    if (::rename(file_path(file).constData(), (m_path + "/cur/" + name).constData()) != 0)
        return store_fault(
            QString("A message in %1 cannot be renamed").arg(QFile::decodeName(m_path)), errno);
    // Built before the erasures, which may destroy `file`. The new entries follow them, so that
    // retagging to the same name does not delete what was just added.
    File renamed { unique, name, false, file.flags };
    m_tags.erase(tag_of(file.unique));
    m_files.erase(file.unique);
    m_files[unique] = renamed;
    m_tags[tag] = unique;
    return Fault::none();
}

// The unique name goes along, and with it the tag. A LocalFolder already open on `target` learns
// of the file only at its next open().
Fault LocalFolder::move_to(File const& file, QByteArray const& target, QByteArray const& flags)
{
    if (store::maildir::ensure_folder(target) != 0)
        return store_fault(
            QString("The mail folder %1 cannot be created").arg(QFile::decodeName(target)), errno);
    QByteArray const unique = file.unique;
    QByteArray const destination = target + "/cur/" + store::maildir::make_name(unique, flags);
    if (::rename(file_path(file).constData(), destination.constData()) != 0)
        return store_fault(QString("A message cannot be moved to %1").arg(QFile::decodeName(target)), errno);
    m_tags.erase(tag_of(unique));
    m_files.erase(unique);
    return Fault::none();
}

QByteArrayList LocalFolder::read_state(QByteArray const& name) const
{
    QFile file(QFile::decodeName(m_path + "/" + name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped. An empty file thus gives
    // no lines, like one that cannot be opened.
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A line must not contain a line feed, or read_state() would return it as two.
Fault LocalFolder::write_state(QByteArray const& name, QByteArrayList const& lines) const
{
    QSaveFile file(QFile::decodeName(m_path + "/" + name));
    if (!file.open(QIODevice::WriteOnly))
        return fault(
            ONESTOP_E_STORE, QString("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    QByteArray text;
    for (auto const& line : lines)
        text += line + '\n';
    // The result is not needed here: QSaveFile remembers a write error, and commit() then fails
    // and leaves the old file in place.
    file.write(text);
    if (!file.commit())
        return fault(
            ONESTOP_E_STORE, QString("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    return Fault::none();
}

QByteArray role_folder(QByteArray const& root, QString const& configured, char const* role)
{
    // The same names, in the same order, as the message store looks for.
    static std::map<QByteArray, QStringList> const USUAL = {
        { "Outbox", { "Outbox" } },
        { "Drafts", { "Drafts", "Draft" } },
        { "Sent", { "Sent Items", "Sent", "Sent Messages", "Sent Mail" } },
        { "Trash", { "Deleted Items", "Trash", "Deleted Messages", "Deleted" } },
    };
    // A role outside the table, such as "Inbox", makes at() throw.
    QStringList candidates = USUAL.at(role);
    if (!configured.isEmpty())
        candidates.prepend(configured);
    for (QString const& candidate : candidates) {
        QByteArray const path = root + "/." + store::maildir::encode_folder_name(candidate);
        if (store::maildir::is_folder(path))
            return path;
    }
    // Nothing is created here; open() on the returned path does that. With "Posted" configured for
    // Sent, an existing "Sent" folder is still preferred to a missing "Posted", which is returned
    // only when no candidate exists.
    return root + "/." + store::maildir::encode_folder_name(candidates.front());
}

} // namespace ambrel::transport
