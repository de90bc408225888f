/*
 * Declares a reference-counted handler in which each operation that may throw has a private _work
 * twin holding the logic, while the public method wraps it and turns exceptions into statuses. At
 * most one of the two receiving sessions is held at a time, chosen by the type given at
 * construction.
 */
#pragma once

// The transport handler behind OneStopFactory: one account, one protocol (IMAP4 or POP3) for
// receiving and SMTP for the Outbox.

#include "ImapSession.h"
#include "OneStop.h"
#include "Pop3Session.h"
#include "TransportAccount.h"

#include <atomic>
#include <memory>

namespace ambrel::transport {

class OneStopHandler final : public TransportHandler {
public:
    explicit OneStopHandler(QString type);

    OneStopStatus query_interface(InterfaceId const& id, void** object) override;
    uint32_t add_ref() override;
    uint32_t release() override;
    OneStopStatus initialize(
        TransportCallback* callback, char16_t const* account_name, void* message_store) override;
    OneStopStatus shut_down(uint32_t flags) override;
    OneStopStatus synchronize(SyncRequest const* request) override;
    OneStopStatus set_capability(char16_t const* name, PropertyValue const* value) override;
    OneStopStatus decode_event(TransportEvent const* event, char16_t** text) override;
    OneStopStatus connect(uint32_t flags, Credentials const* credentials) override;
    OneStopStatus disconnect(uint32_t flags) override;

private:
    // Private, so that outside code cannot delete a handler or put one on the stack; release()
    // destroys it.
    ~OneStopHandler();
    OneStopStatus initialize_work(
        TransportCallback* callback, char16_t const* account_name, void* message_store);
    OneStopStatus synchronize_work(SyncRequest const* request);
    OneStopStatus decode_event_work(TransportEvent const* event, char16_t** text);
    OneStopStatus connect_work(uint32_t flags, Credentials const* credentials);
    void read_settings();
    Fault open_session();
    Fault receive(SyncCounts& counts);
    OneStopStatus report(Fault const& failure);
    void progress(QString const& text, uint32_t done, uint32_t total);
    void close_sessions();

    // Starts at 1 for the factory's caller, who must match it with a release().
    std::atomic<uint32_t> m_references { 1 };
    QString m_type;
    TransportCallback* m_callback = nullptr;
    TransportAccount m_account;
    // Atomic because shut_down may set it while another thread is inside synchronize.
    std::atomic<bool> m_abort { false };
    bool m_connected = false;
    QString m_user;
    QString m_password;
    // The sessions are declared after m_account and m_abort, which they refer to, and are
    // therefore destroyed before them.
    std::unique_ptr<ImapSession> m_imap;
    std::unique_ptr<Pop3Session> m_pop3;
};

} // namespace ambrel::transport
