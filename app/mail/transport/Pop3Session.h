#pragma once

// A POP3 connection through libetpan. Each message is fetched once: the UIDLs fetched are kept
// in the local Inbox's state file, and DeleteAction decides whether the server copy is removed
// once the local copy is safely written.

#include "NetStream.h"
#include "Progress.h"
#include "TransportAccount.h"

#include <memory>

struct mailpop3;

namespace ambrel::transport {

class Pop3Session {
public:
    Pop3Session(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress);
    ~Pop3Session();

    // Connects, secures the connection as the account says and logs in.
    Fault open(QString const& user, QString const& password);
    bool is_open() const { return m_pop3 != nullptr; }
    // Fetches the new messages and ends the session (POP3 applies deletions at its end).
    Fault synchronise(SyncCounts& counts);
    void close();

private:
    Fault fail(int code, QString const& what);

    TransportAccount const& m_account;
    std::atomic<bool> const* m_abort;
    Progress m_progress;
    std::unique_ptr<NetStream> m_net;
    mailpop3* m_pop3 = nullptr;
};

} // namespace ambrel::transport
