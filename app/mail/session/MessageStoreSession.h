#pragma once

// The application's one connection to the message store: the logged-on session, the open
// store with its folder list, the current folder with its contents table, the current message,
// the advise sink that turns store events into window messages, the store error box and the
// connectivity probe.

#include "Accounts.h"
#include "ListSession.h"
#include "MessageStore.h"
#include "WindowMessages.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ambrel {

class StoreAdviseSink;

inline constexpr int NO_FOLDER = 0xFFFF;
// Room in the folder list; folders past it are not listed.
inline constexpr int FOLDER_LIST_ROOM = 200;

struct FolderEntry {
    QString name;
    int depth = 0; // 1 directly below the top of the tree
    QByteArray entry_id;
};

// The six contents-table columns of the message list; the time column is
// PR_LAST_MODIFICATION_TIME for Outbox, Drafts and Sent Items, else PR_MESSAGE_DELIVERY_TIME.
std::vector<uint32_t> message_list_columns(bool modification_time);

class Worker;

// What the session asks of the application around it. The defaults log nothing, show nothing
// and end the application by posting its quit, for sessions without a window.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // Reads the new-mail watermark (step 4 of the start-up).
    virtual void read_watermark() { }
    // The diagnostic log (label, text); called only with what may be logged.
    virtual void log(QString const& /*label*/, QString const& /*text*/) { }
    // Shows a folder's name in the command band's folder box.
    virtual void folder_box(QString const& /*name*/) { }
    // Ends the application with an exit code.
    virtual void quit(int exit_code);
    // Shows and hides the wait cursor around the connectivity probe.
    virtual void busy(bool /*on*/) { }
};

// The connectivity probe's reply from the worker.
struct ProbeReply {
    bool connected = false;
};

class MessageStoreSession final : public ListSession {
public:

    MessageStoreSession();
    ~MessageStoreSession() override;
    MessageStoreSession(MessageStoreSession const&) = delete;
    MessageStoreSession& operator=(MessageStoreSession const&) = delete;

    // The application around the session, set before open_session; it must outlive the session.
    void set_host(SessionHost& host) { m_host = &host; }
    // The worker that runs the accounts' password commands and the connectivity probe, so that
    // neither loading an account's settings nor the probe waits; without it they run at once.
    void set_worker(Worker* worker) { m_worker = worker; }

    // Start-up: logs on, reads the watermark, lists the accounts and opens the default store.
    // Returns 0 or the failing store code (already shown).
    store::StoreCode open_session(QObject* main_window);
    // Opens the store of account `index` with its folder list, advise sink and current folder.
    store::StoreCode open_store(int index);
    // (Re)opens the selected folder (the Inbox for NO_FOLDER) and its contents table.
    store::StoreCode open_current_folder();
    // Reads the store property `tag` (a folder's entry identifier) and opens that folder for
    // modification. Returns the code of the property read (or of the open).
    store::StoreCode open_special_folder(uint32_t tag, std::unique_ptr<store::Folder>& folder) override;
    // The name of folder list entry `index`; false for NO_FOLDER, a bad index or an empty name.
    bool folder_name(int index, QString& name) const;
    // The store error box for `code`; nothing for 0.
    void report_store_error(store::StoreCode code) override;
    // What went wrong or looked wrong with the accounts while the session opened (a broken
    // accounts.conf, a missing Maildir, an unknown account type), for the application to say
    // once the window is up; each already shown in its box.
    QStringList const& start_up_problems() const { return m_start_up_problems; }
    // What the connectivity probe contacts: the page "Network" / "ProbeAddress" names, else the
    // selected internet account's incoming server; empty (nothing to ask) for a local account.
    QString probe_address() const;
    // Asks the probe's address on the worker; `answer` is told on this thread whether it
    // answered (false at once when there is nothing to ask). Without a worker it is asked now.
    void probe_connection(std::function<void(bool connected)> answer);
    // Shutdown, in the store's order.
    void close_session();

    // Releases the current message and opens `entry_id` as the current one.
    store::StoreCode open_message(QByteArray const& entry_id) override;
    store::Message* current_message() override { return m_current_message.get(); }
    void set_current_message(std::unique_ptr<store::Message> message) override;
    void release_current_message() override { m_current_message.reset(); }

    store::Session* session() override { return m_session.get(); }
    store::MsgStore* store() override { return m_store.get(); }
    store::Folder* current_folder() override { return m_current_folder.get(); }
    store::Table* contents_table() override { return m_contents_table.get(); }
    std::vector<FolderEntry> const& folder_list() const { return m_folders; }
    int selected_folder() const { return m_selected_folder; }
    void set_selected_folder(int index) { m_selected_folder = index; }
    // The selected folder's name; empty for NO_FOLDER (the Inbox).
    QString selected_folder_name() const override;
    int open_store_index() const { return m_open_store_index; }
    AccountList& accounts() { return m_accounts; }
    AccountSettings& account_settings() { return m_account_settings; }
    bool is_internet_account() const override { return m_account_settings.internet_account; }
    // The open account's name, and its own address when its configuration gives one.
    QString account_name() const override;
    QString account_address() const override;
    // Loads the settings of account `index` after the user picked it.
    void load_account_settings(int index);
    MessageQueue const& queue() const { return m_queue; }
    uint32_t advise_connection() const { return m_connection; }

private:
    SessionHost& host();
    void walk_folders(store::Folder& folder, int depth);
    void release_store();
    void quit(int exit_code);

    MessageQueue m_queue;
    std::unique_ptr<store::Session> m_session;
    AccountList m_accounts;
    AccountSettings m_account_settings;
    int m_open_store_index = -1;
    std::unique_ptr<store::MsgStore> m_store;
    std::vector<FolderEntry> m_folders;
    int m_selected_folder = NO_FOLDER;
    std::unique_ptr<store::Folder> m_current_folder;
    std::unique_ptr<store::Table> m_contents_table;
    std::unique_ptr<store::Message> m_current_message;
    bool m_address_book = false;
    StoreAdviseSink* m_sink = nullptr;
    uint32_t m_connection = 0;
    bool m_initialized = false;

    SessionHost* m_host = nullptr;
    Worker* m_worker = nullptr;
    QStringList m_start_up_problems;
    bool m_opening = false;
    // Counts the password reads asked for; only the answer to the latest is kept.
    uint64_t m_password_request = 0;
};

} // namespace ambrel
