#include "ViewFacts.h"

#include "MailTime.h"
#include "OptionsRecord.h"
#include "RecipientReader.h"

#include <algorithm>

namespace ambrel {

using namespace store;

ListViewFacts::ListViewFacts(
    MessageList& list, MessageReader& reader, OptionsRecord const* options, BodyPreparer* bodies)
    : m_list(list)
    , m_reader(reader)
    , m_options(options)
    , m_bodies(bodies)
{
}

bool ListViewFacts::clear_type()
{
    return m_options && m_options->clear_type();
}

Result<InboxRow> ListViewFacts::fetch_row(int index)
{
    auto row = m_list.fetch_entry_row(index);
    if (!row)
        return Result<InboxRow>::failure(row.status() == MAPI_E_NOT_FOUND ? 1 : row.status());
    QByteArray const entry_id = m_list.current_entry_id();
    MessageEntry const& entry = m_list.entries()[size_t(index)];
    InboxRow inbox;
    inbox.subject = (*row)[2].as_text();
    inbox.time = local_fields(entry.time);
    inbox.flags = entry.flags;
    inbox.message_size = (*row)[4].as_ulong();
    if (!(*row)[1].is_error()) {
        inbox.sender = (*row)[1].as_text();
    } else {
        // Without a sender name the row shows whom the message is for.
        auto sender = m_list.message_text_property(PR_SENDER_EMAIL_ADDRESS, index);
        RecipientLists lists;
        (void)read_recipient_lists(m_reader.session(), entry_id, sender.value_or({}), lists);
        inbox.sender = lists.to;
    }
    AttachmentList attachments;
    AttachmentSummary summary;
    StoreCode code = STORE_OK;
    // The row's size is its whole file: a small one goes to the store as ever.
    bool const big = m_bodies && inbox.message_size > BodyPreparer::AT_ONCE_LIMIT;
    auto file = big ? m_reader.body_file(entry_id) : Result<BodyFile>::failure(MAPI_E_CALL_FAILED);
    if (file && !BodyPreparer::read_at_once(*file)) {
        // A big file is never parsed here: its row shows what is known of it now.
        if (!big_row_attachments(*file, summary))
            inbox.attachments_unknown = (entry.flags & MSGFLAG_HASATTACH) != 0;
    } else {
        code = m_reader.read_attachments(entry_id, attachments, summary);
    }
    if (code == STORE_OK) {
        inbox.attachment_count = int(summary.count);
        inbox.attachment_size = summary.total_size;
        // The page adds the attachments to a size without them; a Maildir message's size is its
        // whole file, attachments included, so they come off here and the total is the file.
        inbox.message_size -= uint32_t(std::min<uint64_t>(summary.total_size, inbox.message_size));
    }
    return inbox;
}

bool ListViewFacts::big_row_attachments(BodyFile const& file, AttachmentSummary& summary)
{
    // As reading the row through the store would, the row's list becomes the current one.
    auto adopt = [this, entry_id = file.entry_id](
                     std::vector<FileAttachment> const& found, AttachmentSummary& counted) {
        AttachmentList const list = entries_of(found);
        for (AttachmentEntry const& entry : list) {
            ++counted.count;
            counted.total_size += entry.size;
        }
        (void)m_reader.adopt_attachments(entry_id, list);
    };
    if (auto const* known = m_bodies->known_attachments(file)) {
        adopt(*known, summary);
        return true;
    }
    // The folder's cache may know whether there are attachments (not of every big file, whose
    // attachments can lie past what it reads), never how many.
    m_reader.clear_current_attachments();
    bool const asked = m_rows_waiting.contains(file.entry_id);
    m_rows_waiting[file.entry_id] = { file, m_reader.attachment_list_changes() };
    if (asked)
        return false;
    m_bodies->with_attachments(
        file, [this, entry_id = file.entry_id, adopt](std::vector<FileAttachment> const& found) {
            auto const waiting = m_rows_waiting.find(entry_id);
            uint64_t const changes = waiting != m_rows_waiting.end() ? waiting->second.changes : 0;
            m_rows_waiting.erase(entry_id);
            // Nothing was read since the row was last drawn: its list is still the current one.
            if (m_reader.attachment_list_changes() == changes) {
                AttachmentSummary ignored;
                adopt(found, ignored);
            }
            if (m_rows_changed)
                m_rows_changed();
        });
    return false;
}

void ListViewFacts::shown_body(std::function<void(QString, qsizetype)> ready)
{
    if (!m_bodies)
        return MailViewSource::shown_body(std::move(ready));
    m_bodies->with_selected_body(
        [ready = std::move(ready)](PreparedBody const& body) { ready(body.shown, body.length); });
}

void ListViewFacts::shown_attachments(bool read_first, std::function<void(std::vector<AttachmentItem>)> ready)
{
    if (!m_bodies)
        return MailViewSource::shown_attachments(read_first, std::move(ready));
    // The current list is still to come from a big row drawn last: the page waits for it.
    if (!read_first) {
        for (auto const& [entry_id, waiting] : m_rows_waiting) {
            if (waiting.changes != m_reader.attachment_list_changes())
                continue;
            m_bodies->with_attachments(waiting.file,
                [this, entry_id, ready = std::move(ready)](std::vector<FileAttachment> const&) mutable {
                    // The row's own answer came first and made its list current.
                    m_rows_waiting.erase(entry_id);
                    shown_attachments(false, std::move(ready));
                });
            return;
        }
    }
    uint64_t const changes = m_reader.attachment_list_changes();
    AttachmentList const current = m_reader.current_attachments();
    m_bodies->with_selected_body([this, read_first, changes, current, ready](PreparedBody const& body) {
        // A small file is read here, by the store, as ever.
        if (!body.attachments)
            return MailViewSource::shown_attachments(read_first, ready);
        auto seconds_of = [&body](uint32_t number) -> std::optional<int> {
            for (FileAttachment const& attachment : *body.attachments)
                if (attachment.entry.number == number)
                    return attachment.seconds;
            return std::nullopt;
        };
        AttachmentList list = current;
        if (read_first) {
            list = entries_of(*body.attachments);
            // A list read since this one was asked for is newer: it stays the current one.
            if (m_reader.attachment_list_changes() == changes)
                (void)m_reader.adopt_attachments(body.entry_id, list);
        }
        std::vector<AttachmentItem> items;
        for (AttachmentEntry const& entry : list) {
            items.push_back({ entry.file_name, entry.is_voice, entry.size, std::nullopt });
            if (entry.is_voice)
                items.back().seconds = seconds_of(entry.number);
        }
        ready(std::move(items));
    });
}

void ListViewFacts::read_selected_attachments()
{
    m_reader.clear_current_attachments();
    AttachmentList list;
    AttachmentSummary summary;
    (void)m_reader.read_selected_attachments(list, summary);
}

std::vector<AttachmentItem> ListViewFacts::current_attachments()
{
    std::vector<AttachmentItem> items;
    AttachmentList const entries = m_reader.current_attachments();
    QByteArray const entry_id = m_list.selected_entry_id();
    for (AttachmentEntry const& entry : entries) {
        items.push_back({ entry.file_name, entry.is_voice, entry.size, std::nullopt });
        if (entry.is_voice)
            items.back().seconds = m_reader.voice_seconds(entry_id, entry.number);
    }
    return items;
}

} // namespace ambrel
