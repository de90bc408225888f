#pragma once

// The mail parts (store session, message list, readers and composer) and the adapters that give
// the shell, the mail pages and the dialog engine what each of them reads and changes.

#include "EngineServices.h"
#include "MailComposer.h"
#include "MailViewPorts.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "MessageStoreSession.h"
#include "ShellPorts.h"
#include "SpeechFacts.h"
#include "StoreSessionAdapter.h"

#include <functional>

namespace ambrel {

class OptionsRecord;
class Worker;

// Everything of the mail store, one per application.
struct MailParts {
    // `worker` runs the accounts' password and sendmail commands.
    MailParts(OptionsRecord const& options, Worker& worker);

    OptionsRecord const& options;
    MessageStoreSession session;
    StoreSessionAdapter list_session { session };
    MessageList list { list_session };
    MessageReader reader { list_session, list };
    MailComposer composer { list_session, list, reader };
    ListSpeechFacts facts { list, reader };
    // The spoken mailbox summary, from the header reader.
    std::function<QString()> summary;
};

class ShellMailAdapter final : public ShellMail {
public:
    // `main_window` receives the store's window messages.
    ShellMailAdapter(MailParts& mail, std::function<QObject*()> main_window)
        : m_mail(mail)
        , m_main_window(std::move(main_window))
    {
    }
    void open_session() override;
    void close_session() override { m_mail.session.close_session(); }
    QStringList account_names() override { return m_mail.session.accounts().names; }
    int current_account() override { return m_mail.session.open_store_index(); }
    void switch_account(int index) override;
    QString mailbox_summary() override { return m_mail.summary ? m_mail.summary() : QString(); }
    QString folder_name() override { return m_mail.session.selected_folder_name(); }
    bool reply_allowed() override { return !m_mail.list.reply_not_allowed(); }
    // FIXME: the mail transports come later; until then no account connects.
    bool transport_available() override { return false; }
    bool connected() override { return false; }
    int count() override { return m_mail.list.count(); }
    int row_count() override { return m_mail.list.row_count(); }
    void refresh_in_place() override { m_mail.list.refresh_in_place(); }
    void update_status() override { m_mail.list.update_status(); }
    void select(int index) override { m_mail.list.select(index); }
    bool is_selected_read() override { return m_mail.list.is_selected_read(); }
    void mark_read() override;
    void mark_unread() override;
    std::optional<uint32_t> download_status() override;
    void set_download_mark(bool on) override;

private:
    MailParts& m_mail;
    std::function<QObject*()> m_main_window;
};

// The message list and the selected message as the Inbox and message pages read them.
class ViewSourceAdapter final : public MailViewSource {
public:
    explicit ViewSourceAdapter(MailParts& mail)
        : m_mail(mail)
    {
    }
    int count() override { return m_mail.list.count(); }
    int selection() override { return m_mail.list.selection(); }
    void select(int index) override { m_mail.list.select(index); }
    int page_top() override { return m_mail.list.page_top(); }
    void set_page_top(int index) override { m_mail.list.set_page_top(index); }
    bool redraw_requested() override { return m_mail.list.inbox_redraw_needed(); }
    void clear_redraw_request() override { m_mail.list.clear_inbox_redraw(); }
    void request_redraw() override { m_mail.list.request_inbox_redraw(); }
    Result<InboxRow> fetch_row(int index) override;
    bool has_sender_name() override { return m_mail.list.has_sender_name(); }
    QString sender_name() override { return m_mail.list.sender_name().value_or(QString()); }
    QString to_list() override { return m_mail.list.to_list().value_or(QString()); }
    QString date_text() override { return m_mail.list.date_text(); }
    QString time_text() override { return m_mail.list.time_text(); }
    QString body_text() override { return m_mail.reader.body_text(); }
    void read_selected_attachments() override;
    std::vector<AttachmentItem> current_attachments() override;
    bool clear_type() override;

private:
    MailParts& m_mail;
};

// The message list, the reply sender and the store as the dialog engine uses them.
class EngineMailAdapter final : public MessageListPort, public ReplySenderPort, public StorePort {
public:
    explicit EngineMailAdapter(MailParts& mail)
        : m_mail(mail)
    {
    }
    int count() override { return m_mail.list.count(); }
    bool move_selection(int delta) override { return m_mail.list.move_selection(delta) != 0; }
    void select(int index) override { m_mail.list.select(index); }
    void open_inbox() override { m_mail.list.open_inbox(); }
    void new_mail() override { m_mail.list.refresh_to_newest(); }
    void refresh_in_place() override { m_mail.list.refresh_in_place(); }
    void mark_selected_read() override;
    void delete_selected() override;

    void send_voice_reply(
        bool reply_to_all, QString const& wav_path, bool send_now, std::function<void()> done) override;

    QString folder_name() override { return m_mail.session.selected_folder_name(); }
    bool is_connected() override { return m_mail.session.probe_connection(); }

private:
    MailParts& m_mail;
};

} // namespace ambrel
