#pragma once

// An IMAP4 connection through libetpan and the synchronisation of the server's Inbox and special
// folders with the local Maildir. Each local folder keeps the server's UIDVALIDITY and the flags
// last agreed for each UID in its state file, so that changes on either side since then are told
// apart and carried to the other side.

#include "NetStream.h"
#include "Progress.h"
#include "TransportAccount.h"

#include <memory>
#include <vector>

struct mailimap;

namespace ambrel::transport {

class ImapSession {
public:
    ImapSession(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress);
    ~ImapSession();

    // Connects, secures the connection as the account says and logs in.
    Fault open(QString const& user, QString const& password);
    bool is_open() const { return m_imap != nullptr; }
    Fault synchronise(SyncCounts& counts);
    void close();

private:
    struct FolderPair {
        QByteArray remote;
        QByteArray local;
        QByteArray role; // "Inbox", "Sent", "Trash" or "Drafts"
        bool is_trash() const { return role == "Trash"; }
        bool operator==(FolderPair const&) const = default;
    };
    Fault fail(int code, QString const& what);
    Fault list_folders(std::vector<FolderPair>& pairs);
    FolderPair pair_for(QByteArray const& role, QByteArray const& remote) const;
    // The folders the last synchronisation found, and saving them for the next.
    std::vector<FolderPair> remembered_folders() const;
    Fault remember_folders(std::vector<FolderPair> const& pairs) const;
    // Asks the server for the folder's status: `unchanged` when neither side changed since they
    // last agreed, `missing` when the server has no such folder.
    Fault check_folder(FolderPair const& pair, bool& unchanged, bool& missing);
    Fault sync_folder(FolderPair const& pair, SyncCounts& counts);
    // Copies the messages sent since the last sync to the server's Sent folder `pair`.
    Fault append_sent(FolderPair const& pair);

    TransportAccount const& m_account;
    std::atomic<bool> const* m_abort;
    Progress m_progress;
    std::unique_ptr<NetStream> m_net;
    mailimap* m_imap = nullptr;
    FolderPair m_trash; // the server's trash folder and its local copy, when it has one
};

} // namespace ambrel::transport
