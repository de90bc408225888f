#include "MailAdapters.h"

#include "MailTime.h"
#include "OptionsRecord.h"

namespace ambrel {

namespace {

// Columns of the message list's contents table, by position.
enum Column { COLUMN_ENTRY_ID = 0, COLUMN_SENDER = 1, COLUMN_SUBJECT = 2, COLUMN_SIZE = 4 };

} // namespace

MailParts::MailParts(OptionsRecord const& options_record, Worker& worker)
    : options(options_record)
{
    session.set_worker(&worker);
    composer.set_worker(&worker);
}

void ShellMailAdapter::open_session()
{
    MessageStoreSession& session = m_mail.session;
    session.set_watermark_reader([this] { m_mail.list.read_watermark(); });
    session.open_session(m_main_window());
    session.load_account_settings(session.open_store_index());
}

void ShellMailAdapter::switch_account(int index)
{
    MessageStoreSession& session = m_mail.session;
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

Result<InboxRow> ViewSourceAdapter::fetch_row(int index)
{
    auto row = m_mail.list.fetch_entry_row(index);
    if (!row)
        return Result<InboxRow>::failure(row.status());
    store::Row const& columns = *row;
    if (columns.size() <= COLUMN_SIZE)
        return Result<InboxRow>::failure(1);
    MessageEntry const& entry = m_mail.list.entries().at(size_t(index));
    QByteArray const entry_id = columns[COLUMN_ENTRY_ID].as_binary();

    InboxRow inbox_row;
    if (!columns[COLUMN_SENDER].is_error()) {
        inbox_row.sender = columns[COLUMN_SENDER].as_text();
    } else {
        RecipientLists lists;
        (void)m_mail.reader.recipient_lists(entry_id, lists);
        inbox_row.sender = lists.to;
    }
    inbox_row.subject = columns[COLUMN_SUBJECT].as_text();
    inbox_row.time = local_fields(entry.time);
    inbox_row.flags = entry.flags;
    inbox_row.message_size = columns[COLUMN_SIZE].as_ulong();

    AttachmentList attachments;
    AttachmentSummary summary;
    if (store::StoreCode code = m_mail.reader.read_attachments(entry_id, attachments, summary))
        return Result<InboxRow>::failure(code);
    inbox_row.attachment_count = int(summary.count);
    inbox_row.attachment_size = summary.total_size;
    return inbox_row;
}

void ViewSourceAdapter::read_selected_attachments()
{
    AttachmentList attachments;
    AttachmentSummary summary;
    (void)m_mail.reader.read_selected_attachments(attachments, summary);
}

std::vector<AttachmentItem> ViewSourceAdapter::current_attachments()
{
    std::vector<AttachmentItem> items;
    for (auto const& attachment : m_mail.reader.current_attachments())
        items.push_back({ attachment.file_name, attachment.is_voice });
    return items;
}

bool ViewSourceAdapter::clear_type()
{
    return m_mail.options.clear_type();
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
    bool reply_to_all, QString const& wav_path, bool send_now, std::function<void()> done)
{
    ReplyOptions const options { m_mail.options.include_original(), m_mail.options.sent_mail_footer() };
    // The composer shows its own failures.
    m_mail.composer.send_voice_reply(
        reply_to_all, wav_path, send_now, options, [done = std::move(done)](store::StoreCode) { done(); });
}

} // namespace ambrel
