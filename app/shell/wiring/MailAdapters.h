#pragma once

// The mail parts (store session, message list, readers and composer) and the adapters that give
// the shell, the mail pages and the dialog engine what each of them reads and changes.

#include "EngineServices.h"
#include "HeaderReader.h"
#include "MailComposer.h"
#include "MailConnection.h"
#include "MailViewPorts.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "MessageStoreSession.h"
#include "ShellPorts.h"
#include "SpeechFacts.h"
#include "ViewFacts.h"

#include <functional>

namespace ambrel {

class OptionsRecord;
class Worker;

// Everything of the mail store, one per application.
struct MailParts {
    // `worker` runs the accounts' password and sendmail commands and the transports' calls.
    MailParts(OptionsRecord const& options, Worker& worker);

    OptionsRecord const& options;
    MessageStoreSession session;
    MessageList list { session };
    MessageReader reader { session, list };
    MailComposer composer { session, list, reader };
    BodyPreparer bodies;
    ListSpeechFacts facts { list, reader, &bodies };
    ListViewFacts view_facts { list, reader, &options, &bodies };
    MailConnection connection;
};

class ShellMailAdapter final : public ShellMail {
public:
    explicit ShellMailAdapter(MailParts& mail)
        : m_mail(mail)
    {
    }
    QStringList start_up_problems() override { return m_mail.session.start_up_problems(); }
    // Once the window exists: it receives the store's window messages, and `header` speaks the
    // mailbox summary.
    void attach(QObject* main_window, HeaderReader* header)
    {
        m_main_window = main_window;
        m_header = header;
    }
    void open_session() override;
    void close_session() override { m_mail.session.close_session(); }
    QStringList account_names() override { return m_mail.session.accounts().names; }
    int current_account() override { return m_mail.session.open_store_index(); }
    void switch_account(int index) override;
    QString mailbox_summary() override { return m_header ? m_header->mailbox_summary() : QString(); }
    QString folder_name() override { return m_mail.session.selected_folder_name(); }
    bool reply_allowed() override { return !m_mail.list.reply_not_allowed(); }
    bool transport_available() override { return m_mail.connection.transport_available(); }
    bool connected() override { return m_mail.connection.is_connected(); }
    void connect_command() override { m_mail.connection.connect_command(); }
    void send_receive_command() override { m_mail.connection.send_receive_command(); }
    int count() override { return m_mail.list.count(); }
    int row_count() override { return m_mail.list.row_count(); }
    void refresh_in_place() override { m_mail.list.refresh_in_place(); }
    void update_status() override { m_mail.list.update_status(); }
    void select(int index) override { m_mail.list.select(index); }
    bool is_selected_read() override { return m_mail.list.is_selected_read(); }
    void mark_read() override;
    void mark_read(QByteArray const& entry_id) override;
    void mark_unread() override;
    std::optional<uint32_t> download_status() override;
    void set_download_mark(bool on) override;

private:
    MailParts& m_mail;
    QObject* m_main_window = nullptr;
    HeaderReader* m_header = nullptr;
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

    // On an internet account the reply goes to the Outbox and the transport sends it from there.
    void send_voice_reply(bool reply_to_all, QString const& wav_path, bool send_now,
        std::function<void(ReplyOutcome const&)> done) override;

    bool replies_allowed() override { return replies_allowed_in(m_mail.session.selected_folder_name()); }
    void probe(std::function<void(bool)> answer) override
    {
        m_mail.session.probe_connection(std::move(answer));
    }
    bool can_probe() override { return !m_mail.session.probe_address().isEmpty(); }

private:
    MailParts& m_mail;
};

} // namespace ambrel
