/*
 * Forwards the calls of the list interface to one store session, so that the message list and the
 * readers need to know only ListSession. It keeps no state of its own: the current folder and
 * message live in the session, so a change made through the adapter also shows to others who use
 * that session.
 */
#pragma once

// The message list and readers over the application's store session.

#include "ListSession.h"
#include "MessageStoreSession.h"

namespace ambrel {

class StoreSessionAdapter final : public ListSession {
public:
    explicit StoreSessionAdapter(MessageStoreSession& session)
        : m_session(session)
    {
    }

    store::Table* contents_table() override { return m_session.contents_table(); }
    // The names differ in this pair: message_store() maps to store(), and store_session() to
    // session().
    store::MsgStore* message_store() override { return m_session.store(); }
    store::Session* store_session() override { return m_session.session(); }
    store::Folder* current_folder() override { return m_session.current_folder(); }
    QString selected_folder_name() override { return m_session.selected_folder_name(); }
    QString account_name() override { return m_session.account_name(); }
    bool is_internet_account() override { return m_session.is_internet_account(); }
    QString account_address() override { return m_session.account_address(); }
    store::StoreCode open_message(QByteArray const& entry_id) override { return m_session.open_message(entry_id); }
    store::Message* current_message() override { return m_session.current_message(); }
    void set_current_message(std::unique_ptr<store::Message> message) override
    {
        // A unique_ptr cannot be copied, so ownership has to be moved on.
        m_session.set_current_message(std::move(message));
    }
    void release_current_message() override { m_session.release_current_message(); }
    store::StoreCode open_special_folder(uint32_t tag, std::unique_ptr<store::Folder>& folder) override
    {
        return m_session.open_special_folder(tag, folder);
    }
    void report_store_error(store::StoreCode code) override { m_session.report_store_error(code); }

private:
    // Not owned; the session must outlive the adapter.
    MessageStoreSession& m_session;
};

} // namespace ambrel
