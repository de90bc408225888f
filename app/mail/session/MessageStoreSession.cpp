/*
 * Logs on to the store library, opens one account's store at a time and keeps that store's folder
 * list, current folder, contents table and message. open_session lists the accounts and ends in
 * open_store, which drops what the previous store had open, walks the folder tree, registers a
 * sink for store events and calls open_current_folder. Objects opened from a store are released
 * before it, both on a change of account and at shutdown. Passwords may arrive later from a worker
 * and are matched by a request number, so an outdated answer is dropped.
 */
#include "MessageStoreSession.h"

#include "StoreAdviseSink.h"
#include "Worker.h"

#include "Notifier.h"

#include <new>

namespace ambrel {

using namespace store;

// The time stays at position 3 in both forms; only its tag changes, so the other five columns keep
// their places.
std::vector<uint32_t> message_list_columns(bool modification_time)
{
    return { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT,
        modification_time ? PR_LAST_MODIFICATION_TIME : PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS };
}

MessageStoreSession::MessageStoreSession() = default;

// A logon can fail after initialize() succeeded, which leaves m_initialized true without a
// session. Testing both still gets the library uninitialized.
MessageStoreSession::~MessageStoreSession()
{
    if (m_session || m_initialized)
        close_session();
}

void SessionHost::quit(int exit_code)
{
    post_quit(exit_code);
}

// The fallback host lets the other methods call host() without a null test when set_host was never
// called.
SessionHost& MessageStoreSession::host()
{
    static SessionHost alone;
    return m_host ? *m_host : alone;
}

void MessageStoreSession::quit(int exit_code)
{
    host().quit(exit_code);
}

StoreCode MessageStoreSession::open_session(QObject* main_window)
{
    m_queue.set_window(main_window);
    m_session.reset();
    m_accounts.clear();
    m_folders.clear();
    m_open_store_index = -1;
    m_start_up_problems.clear();
    m_opening = true;
    // Clears m_opening whichever return below is taken, so that errors reported after the start-up
    // are not added to m_start_up_problems.
    struct Opened {
        bool& opening;
        ~Opened() { opening = false; }
    } opened { m_opening };
    StoreCode code = initialize();
    m_initialized = code == STORE_OK;
    if (code == STORE_OK) {
        auto session = logon(MAPI_LOGON_FLAGS);
        if (session)
            m_session = std::move(session.value());
        else
            code = session.status();
    }
    if (code != STORE_OK) {
        report_store_error(code);
        return code;
    }
    m_start_up_problems << store::account_warnings(m_session->accounts());
    host().read_watermark();
    (void)list_accounts(*m_session, m_accounts);
    // The code from list_accounts is dropped, so the list may be partial. With no account at all
    // the session stays logged on without an open store, and the start-up still counts as a
    // success.
    if (m_accounts.count() == 0)
        return STORE_OK;
    return open_store(m_accounts.default_index);
}

// Copes with a store that was only partly opened, since each step accepts an object that is not
// there.
void MessageStoreSession::release_store()
{
    // Needs the store and the connection number, so it comes before both are cleared; 0 means
    // nothing was registered.
    if (m_store && m_connection)
        (void)m_store->unadvise(m_connection);
    m_connection = 0;
    // Gives up the reference the sink was created with. The sink deletes itself when its last
    // reference goes, so it must not be deleted here.
    if (m_sink)
        m_sink->release();
    m_sink = nullptr;
    m_contents_table.reset();
    m_current_message.reset();
    m_current_folder.reset();
    m_store.reset();
}

// Lists the tree depth first: a folder's entry is followed at once by its subfolders. `depth` is a
// copy, raised on entry, so a call with 0 for the top gives its direct children 1 and their
// children 2, while the caller's own value stays put.
void MessageStoreSession::walk_folders(Folder& folder, int depth)
{
    ++depth;
    auto table = folder.get_hierarchy_table();
    if (!table || (*table)->set_columns({ PR_ENTRYID, PR_DISPLAY_NAME }) != STORE_OK)
        return;
    // The list is shared by all levels of the recursion, so once it holds 200 entries the loop
    // ends at each level on the way back up.
    while (int(m_folders.size()) < FOLDER_LIST_ROOM) {
        auto rows = (*table)->query_rows(1);
        if (!rows || rows->empty())
            break;
        Row const& row = rows->front();
        m_folders.push_back({ row[1].as_text(), depth, row[0].as_binary() });
        // A folder that cannot be opened keeps its own entry; only its subfolders are left out.
        auto child = m_store->open_folder(row[0].as_binary(), MAPI_MODIFY);
        if (child)
            walk_folders(**child, depth);
    }
}

// The old store is released before the index is checked, so a refused index or a failed open
// leaves no store open and an empty folder list.
StoreCode MessageStoreSession::open_store(int index)
{
    release_store();
    m_folders.clear();
    if (!m_session)
        return MAPI_E_END_OF_SESSION;
    if (index < 0 || index >= m_accounts.count()) {
        report_store_error(MAPI_E_INVALID_PARAMETER);
        return MAPI_E_INVALID_PARAMETER;
    }
    auto opened = m_session->open_msg_store(m_accounts.entry_ids[size_t(index)], 0);
    if (!opened) {
        report_store_error(opened.status());
        return opened.status();
    }
    m_store = std::move(opened.value());
    // Failing to find or open the top folder is not an error here: the folder list stays empty and
    // the Inbox can still be opened below.
    auto top_id = m_store->get_prop(PR_IPM_SUBTREE_ENTRYID);
    if (top_id) {
        auto top = m_store->open_folder(top_id->as_binary(), MAPI_MODIFY);
        if (top)
            walk_folders(**top, 0);
    }
    m_open_store_index = index;

    // The sink starts with one reference, which m_sink holds until release_store. Its quit
    // function goes through this session, so the host decides how the application ends.
    m_sink = new (std::nothrow) StoreAdviseSink(m_queue, [this](int exit_code) { quit(exit_code); });
    if (!m_sink) {
        notify("Allocating advise sink");
        quit(1);
    }
    auto connection = m_sink ? m_store->advise(fnevCriticalError | fnevNewMail | fnevExtended, m_sink)
                             : Result<uint32_t>::failure(MAPI_E_NOT_ENOUGH_MEMORY);
    if (m_sink && (!connection || *connection == 0)) {
        notify("Registering advise sink");
        quit(1);
    } else {
        m_connection = *connection;
    }

    // The columns can be set only once open_current_folder has fetched the contents table. `false`
    // picks the delivery time.
    StoreCode code = open_current_folder();
    if (code == STORE_OK)
        code = m_contents_table->set_columns(message_list_columns(false));
    if (code != STORE_OK)
        report_store_error(code);
    return code;
}

// `folder` is replaced only on success; on failure the caller's pointer keeps what it held.
StoreCode MessageStoreSession::open_special_folder(uint32_t tag, std::unique_ptr<Folder>& folder)
{
    if (!m_store)
        return MAPI_E_END_OF_SESSION;
    auto id = m_store->get_prop(tag);
    if (!id)
        return id.status();
    auto opened = m_store->open_folder(id->as_binary(), MAPI_MODIFY);
    if (!opened)
        return opened.status();
    folder = std::move(opened.value());
    return STORE_OK;
}

StoreCode MessageStoreSession::open_current_folder()
{
    m_current_folder.reset();
    if (!m_store)
        return MAPI_E_END_OF_SESSION;
    // NO_FOLDER is 65535 and the list holds at most 200 entries, so it can never be a real index.
    // An index outside the current list falls back to the Inbox as well.
    if (m_selected_folder == NO_FOLDER || m_selected_folder < 0 || m_selected_folder >= int(m_folders.size())) {
        if (StoreCode code = open_special_folder(PR_CE_IPM_INBOX_ENTRYID, m_current_folder))
            return code;
    } else {
        FolderEntry const& entry = m_folders[size_t(m_selected_folder)];
        auto opened = m_store->open_folder(entry.entry_id, MAPI_MODIFY);
        if (!opened)
            return opened.status();
        m_current_folder = std::move(opened.value());
        host().log(QString("folder %1").arg(entry.name), QString());
        host().folder_box(entry.name);
    }
    m_contents_table.reset();
    auto table = m_current_folder->get_contents_table();
    if (!table)
        return table.status();
    m_contents_table = std::move(table.value());
    return STORE_OK;
}

bool MessageStoreSession::folder_name(int index, QString& name) const
{
    if (index == NO_FOLDER || index < 0 || index >= int(m_folders.size()) || m_folders[size_t(index)].name.isEmpty())
        return false;
    name = m_folders[size_t(index)].name;
    return true;
}

QString MessageStoreSession::selected_folder_name() const
{
    QString name;
    folder_name(m_selected_folder, name);
    return name;
}

// Prefers the store library's own text for the code and falls back to the short table below, then
// to the bare number.
void MessageStoreSession::report_store_error(StoreCode code)
{
    if (code == STORE_OK)
        return;
    // Before a session exists the store library still says why logging on failed (a broken
    // accounts.conf names its line), which the plain code would hide.
    auto info = m_session ? m_session->get_last_error(code) : last_logon_error(code);
    if (info) {
        // Only the library's text is kept for the start-up list; a message built from the table or
        // the number is shown but not collected.
        if (m_opening)
            m_start_up_problems << info->text;
        notify(info->text, info->component);
        return;
    }
    struct Text {
        StoreCode code;
        char const* text;
    };
    static constexpr Text TEXTS[] = {
        { MAPI_E_CALL_FAILED, "Call failed" },
        { MAPI_E_NO_INTERFACE, "Interface not supported" },
        { MAPI_E_NO_ACCESS, "Access denied" },
        { MAPI_E_NOT_ENOUGH_MEMORY, "Out of memory" },
        { MAPI_E_INVALID_PARAMETER, "Invalid parameter" },
    };
    // The cast keeps the number unsigned, so 0x8004010f reads "ErrNo 8004010F" unless the table
    // has a text for it.
    QString text = "ErrNo " + QString::number(uint32_t(code), 16).toUpper();
    for (auto const& entry : TEXTS)
        if (entry.code == code)
            text = entry.text;
    notify(text, "MAPI Error");
}

// The current message is released first, so after a failure there is none rather than the previous
// one.
StoreCode MessageStoreSession::open_message(QByteArray const& entry_id)
{
    m_current_message.reset();
    if (!m_store)
        return MAPI_E_END_OF_SESSION;
    auto message = m_store->open_message(entry_id, 0);
    if (!message)
        return message.status();
    m_current_message = std::move(message.value());
    return STORE_OK;
}

void MessageStoreSession::set_current_message(std::unique_ptr<Message> message)
{
    m_current_message = std::move(message);
}

// Goes by the open store, not by m_account_settings: after load_account_settings(2) with store 0
// open, this still names account 0.
QString MessageStoreSession::account_name() const
{
    if (m_open_store_index < 0 || m_open_store_index >= m_accounts.count())
        return {};
    return m_accounts.names[m_open_store_index];
}

QString MessageStoreSession::account_address() const
{
    AccountConfig const* account = m_session ? m_session->account(account_name()) : nullptr;
    return account ? account->address : QString();
}

void MessageStoreSession::load_account_settings(int index)
{
    if (!m_session)
        return;
    auto log = [this](QString const& problem) { host().log("Account", problem); };
    // Raised even when no command will run, so that an earlier account's pending answer no longer
    // matches. If account A asked as request 1 and B then as request 2, A's late reply carries 1
    // and is dropped.
    ++m_password_request;
    PasswordRead const read = m_worker ? PasswordRead::ByCaller : PasswordRead::Now;
    ambrel::load_account_settings(*m_session, m_accounts, index, m_account_settings, log, read);
    AccountConfig const* account = m_session->account(m_account_settings.account_name);
    if (read == PasswordRead::Now || !account || account->password_command.isEmpty())
        return;
    // The worker gets its own copy of the configuration, because `account` points to data reached
    // through the session, which may be closed before the command ends.
    m_worker->run<PasswordReply>([config = *account] { return read_password_reply(config); },
        [this, log, request = m_password_request](PasswordReply reply) {
            // A later account, or the session's end, has made this answer stale.
            if (request != m_password_request)
                return;
            if (reply.password)
                m_account_settings.password = *reply.password;
            else
                log(reply.problem);
        });
}

void MessageStoreSession::close_session()
{
    // Makes a password reply still under way stale, so it cannot write into the settings after the
    // session has ended.
    ++m_password_request;
    if (m_session)
        (void)m_session->logoff();
    m_folders.clear();
    release_store();
    m_address_book = false;
    m_session.reset();
    m_accounts.clear();
    m_open_store_index = -1;
    // Clearing the flag afterwards keeps a second call, such as the destructor's, from
    // uninitializing twice.
    if (m_initialized)
        uninitialize();
    m_initialized = false;
}

} // namespace ambrel
