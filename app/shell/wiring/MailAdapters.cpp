#include "MailAdapters.h"

#include "InlineCommands.h"
#include "OptionsRecord.h"

namespace ambrel {

MailParts::MailParts(OptionsRecord const& options_record, Worker& worker)
    : options(options_record)
    , bodies(reader, worker)
    , connection(session, worker)
{
    session.set_worker(&worker);
    composer.set_worker(&worker);
}

void ShellMailAdapter::open_session()
{
    MessageStoreSession& session = m_mail.session;
    session.open_session(m_main_window);
    // The index is asked for only after the session has opened, so the settings loaded belong to
    // the store then open.
    session.load_account_settings(session.open_store_index());
}

void ShellMailAdapter::switch_account(int index)
{
    MessageStoreSession& session = m_mail.session;
    // Drops the old account's folder before the other store opens; the list can only be reloaded
    // once that store is there.
    session.set_selected_folder(NO_FOLDER);
    session.open_store(index);
    m_mail.list.reload_folder();
    session.load_account_settings(index);
}

void ShellMailAdapter::mark_read()
{
    m_mail.session.report_store_error(m_mail.list.mark_read());
}

void ShellMailAdapter::mark_unread()
{
    m_mail.session.report_store_error(m_mail.list.mark_unread());
}

std::optional<uint32_t> ShellMailAdapter::download_status()
{
    // Only internet accounts fetch headers first and bodies on request.
    if (!m_mail.session.is_internet_account())
        return std::nullopt;
    auto status = m_mail.list.message_status();
    if (!status)
        return std::nullopt;
    return *status;
}

void ShellMailAdapter::set_download_mark(bool on)
{
    m_mail.session.report_store_error(m_mail.list.set_download_mark(on));
}

void ShellMailAdapter::mark_read(QByteArray const& entry_id)
{
    m_mail.session.report_store_error(m_mail.list.mark_read(entry_id));
}

void EngineMailAdapter::mark_selected_read()
{
    m_mail.session.report_store_error(m_mail.list.mark_read());
}

void EngineMailAdapter::delete_selected()
{
    m_mail.session.report_store_error(m_mail.list.delete_selected());
}

void EngineMailAdapter::send_voice_reply(
    bool reply_to_all, QString const& wav_path, bool send_now, std::function<void(ReplyOutcome const&)> done)
{
    using Fate = ReplyOutcome::Fate;
    ReplyOptions const options { m_mail.options.include_original(), m_mail.options.sent_mail_footer() };
    bool const by_transport = send_now && m_mail.session.is_internet_account();
    // The composer shows its own failures.
    m_mail.composer.send_voice_reply(reply_to_all, wav_path, send_now, options,
        [this, send_now, by_transport, done = std::move(done)](store::StoreCode code) {
            // A sending command that failed, or none at all, left the reply in the Outbox (its
            // box said why): it was not sent, and the page must not say it was.
            if (send_now && code == store::MAPI_E_NETWORK_ERROR) {
                done({ Fate::Held, "The sending command did not take it." });
                return;
            }
            if (send_now && code == store::MAPI_E_UNCONFIGURED) {
                done({ Fate::Held, "The account has no sending command." });
                return;
            }
            // Nor was a reply the store could not keep, and no transport is asked to send it.
            if (code != store::STORE_OK) {
                done({ Fate::NotStored, {} });
                return;
            }
            if (!by_transport) {
                done({});
                return;
            }
            m_mail.connection.send_outbox([done](bool sent, QString const& reason) {
                // The server's words are spoken as text.
                done(sent ? ReplyOutcome {} : ReplyOutcome { Fate::Held, neutralise_commands(reason) });
            });
        });
}

} // namespace ambrel
