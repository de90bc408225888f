/*
 * Answers speech output's questions from the message list, the reader and, for big messages, the
 * BodyPreparer. List questions pass straight through, with missing text made empty. Attachments of
 * a big file come from what the preparer has found, others from the store through the reader.
 * Calling when_attachments_ready() before read_selected_attachments() keeps a big file from being
 * parsed during that call.
 */
#include "SpeechFacts.h"

#include <algorithm>

namespace ambrel {

ListSpeechFacts::ListSpeechFacts(MessageList& list, MessageReader& reader, BodyPreparer* bodies)
    : m_list(list)
    , m_reader(reader)
    , m_bodies(bodies)
{
}

uint32_t ListSpeechFacts::total()
{
    return uint32_t(m_list.count());
}

uint32_t ListSpeechFacts::new_count()
{
    return m_list.new_count();
}

uint32_t ListSpeechFacts::unread_count()
{
    return m_list.unread_count();
}

uint32_t ListSpeechFacts::selection()
{
    // A selection of -1 becomes 0, as the cast alone would make it 4294967295; the caller cannot
    // tell it from the first row.
    return uint32_t(std::max(m_list.selection(), 0));
}

bool ListSpeechFacts::has_sender_name()
{
    return m_list.has_sender_name();
}

QString ListSpeechFacts::sender_name()
{
    return m_list.sender_name().value_or({});
}

QString ListSpeechFacts::to_list()
{
    return m_list.to_list().value_or({});
}

QString ListSpeechFacts::subject()
{
    return m_list.subject().value_or({});
}

QString ListSpeechFacts::date_text()
{
    return m_list.date_text();
}

QString ListSpeechFacts::time_text()
{
    return m_list.time_text();
}

bool ListSpeechFacts::is_selected_read()
{
    return m_list.is_selected_read();
}

bool ListSpeechFacts::is_selected_new()
{
    return m_list.is_selected_new();
}

std::optional<BodyFile> ListSpeechFacts::big_selected_file()
{
    if (!m_bodies)
        return std::nullopt;
    // The row's size is its whole file: a small one is left to the store as ever.
    auto row = m_list.fetch_selected_row();
    // Column 4 is read only after the row is known to have at least five columns.
    if (!row || row->size() <= 4 || (*row)[4].as_ulong() <= BodyPreparer::AT_ONCE_LIMIT)
        return std::nullopt;
    auto file = m_reader.selected_body_file();
    // The file on disk has the last word: one that has since shrunk to the limit, or cannot be
    // looked at, is not big.
    if (!file || BodyPreparer::read_at_once(*file))
        return std::nullopt;
    return *file;
}

bool ListSpeechFacts::attachments_ready()
{
    auto const file = big_selected_file();
    // Without a preparer there is never a big file, so m_bodies is not null when it is used here.
    return !file || m_bodies->known_attachments(*file);
}

void ListSpeechFacts::when_attachments_ready(std::function<void()> ready)
{
    if (attachments_ready())
        return ready();
    // One reading of the file gives the header its attachments and the reading that follows
    // its body. The selection may have moved meanwhile: it is looked at again.
    m_bodies->with_selected_body([this, ready = std::move(ready)](PreparedBody const&) mutable {
        // If another big message with unknown attachments is selected by now, this starts a
        // reading of that one; a small one is ready at once.
        when_attachments_ready(std::move(ready));
    });
}

bool ListSpeechFacts::read_selected_attachments(bool& has_voice)
{
    m_reader.clear_current_attachments();
    if (auto const file = big_selected_file()) {
        // A big file whose attachments are not known yet falls through to the reader below.
        if (auto const* known = m_bodies->known_attachments(*file)) {
            AttachmentList const list = entries_of(*known);
            has_voice = std::any_of(
                list.begin(), list.end(), [](AttachmentEntry const& entry) { return entry.is_voice; });
            return m_reader.adopt_attachments(file->entry_id, list) == store::STORE_OK;
        }
    }
    AttachmentList list;
    AttachmentSummary summary;
    bool ok = m_reader.read_selected_attachments(list, summary) == store::STORE_OK;
    // A failed reading reports no voice attachment, whatever the summary holds.
    has_voice = ok && summary.has_voice;
    return ok;
}

QString ListSpeechFacts::body_text()
{
    return m_reader.body_text();
}

void ListSpeechFacts::spoken_body(std::function<void(QString)> ready)
{
    if (!m_bodies)
        return BodySource::spoken_body(std::move(ready));
    m_bodies->with_selected_body(
        [ready = std::move(ready)](PreparedBody const& body) { ready(body.spoken); });
}

} // namespace ambrel
