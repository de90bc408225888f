#pragma once

// One folder of the account's local Maildir as the transport sees it: its files by unique name,
// delivery and flag changes, and small state files kept beside cur/, new/ and tmp/.
//
// Files the transport delivers are named "<seconds>.<tag>.ambrel", where the tag says which
// server message the file holds ("A<uidvalidity>U<uid>" for IMAP, "P<digest of the UIDL>" for
// POP3). A delivery that was cut short before its state was saved is so found again, and
// nothing is fetched twice.

#include "Fault.h"

#include <QByteArray>
#include <QByteArrayList>
#include <cstdint>
#include <map>

namespace ambrel::transport {

class LocalFolder {
public:
    struct File {
        QByteArray unique;
        QByteArray name; // within new/ or cur/
        bool in_new = false;
        QByteArray flags;
    };

    explicit LocalFolder(QByteArray path);

    // Creates the folder when missing and reads its file list.
    Fault open();
    QByteArray const& path() const { return m_path; }

    File const* find_tag(QByteArray const& tag) const;
    std::map<QByteArray, File> const& files() const { return m_files; }

    Fault deliver(QByteArray const& bytes, QByteArray const& flags, QByteArray const& tag, int64_t seconds);
    // Keeps the file's name and sets its info flags (moving it to cur/).
    Fault set_flags(File const& file, QByteArray const& flags);
    Fault remove(File const& file);
    // Renames the file to "<seconds>.<tag>.ambrel", as if it had been fetched as `tag`.
    Fault retag(File const& file, QByteArray const& tag, int64_t seconds);
    // Moves the file into `target` (a Maildir folder) with `flags`.
    Fault move_to(File const& file, QByteArray const& target, QByteArray const& flags);

    // The lines of state file `name`, empty when it does not exist.
    QByteArrayList read_state(QByteArray const& name) const;
    // Replaces state file `name` atomically.
    Fault write_state(QByteArray const& name, QByteArrayList const& lines) const;

    static QByteArray tag_of(QByteArray const& unique);
    // The modification times of the folder's cur/ and new/ as one text, or empty when either is
    // missing or changed in the last seconds (a later change could then keep the same time).
    static QByteArray settled_stamp(QByteArray const& path);

private:
    QByteArray file_path(File const& file) const;

    QByteArray m_path;
    std::map<QByteArray, File> m_files; // by unique
    std::map<QByteArray, QByteArray> m_tags; // tag -> unique
};

// In the local Sent folder of an IMAP4 account: the unique names of messages sent and not yet
// copied to the server's Sent folder, one a line.
inline constexpr char const APPEND_FILE[] = "ambrel-imap.append";

// The Maildir folder that plays a special role: the configured name, else the first existing of
// the usual names, else the first of them, created. `role` is "Outbox", "Sent", "Trash" or
// "Drafts".
QByteArray role_folder(QByteArray const& root, QString const& configured, char const* role);

} // namespace ambrel::transport
