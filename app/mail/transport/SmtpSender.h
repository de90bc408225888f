#pragma once

// Sends the account's Outbox through SMTP with libcurl (which verifies the server's certificate
// chain and host name itself). The envelope comes from each message's own From, To, Cc and Bcc;
// Bcc is not sent along. A sent message moves to Sent Items; one the server refuses stays in the
// Outbox and its reason is kept in the Outbox's "ambrel-outbox.state" ("unique<TAB>reason").

#include "Progress.h"
#include "TransportAccount.h"

#include <atomic>

namespace ambrel::transport {

class SmtpSender {
public:
    SmtpSender(TransportAccount const& account, std::atomic<bool> const* abort, Progress progress);

    // Returns no fault when the Outbox is empty afterwards, ONESTOP_E_SEND when a message was
    // refused (the others were sent), or the fault that stopped sending (nothing more was
    // tried; unsent messages stay).
    Fault send_outbox(QString const& user, QString const& password, SyncCounts& counts);

    // The reason kept for the Outbox message `unique`, empty when there is none.
    static QString kept_reason(QByteArray const& outbox, QByteArray const& unique);

    // The message as it goes on the wire: Bcc fields removed, CRLF line ends.
    static QByteArray wire_form(QByteArray const& bytes);

private:
    TransportAccount const& m_account;
    std::atomic<bool> const* m_abort;
    Progress m_progress;
};

} // namespace ambrel::transport
