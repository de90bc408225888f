/*
 * Answers the engine's questions about the Inbox from a vector, a selected index and a reading
 * position. Moving to another message or deleting one resets the position, while reading passes it
 * to next_section so that a long body can be read in parts. Text goes out through the m_reading
 * callback, and the caller learns whether more is left.
 */
#include "SampleMailbox.h"

#include "TextRules.h"

#include <algorithm>

namespace ambrel {

SampleMailbox::SampleMailbox(
    std::vector<SampleMessage> messages, OptionsRecord& options, std::function<void(QString const&)> reading)
    : m_messages(std::move(messages))
    , m_options(options)
    , m_header_reader(*this, *this, options, m_host)
    , m_reading(std::move(reading))
{
}

SampleMessage const* SampleMailbox::selected() const
{
    // An empty mailbox gives null. The pointer refers into the vector, so do not keep it across
    // arrive() or delete_selected().
    if (m_selection < 0 || m_selection >= int(m_messages.size()))
        return nullptr;
    return &m_messages[m_selection];
}

QString SampleMailbox::text(QString SampleMessage::*field) const
{
    return selected() ? selected()->*field : QString();
}

void SampleMailbox::arrive(SampleMessage message)
{
    message.read = false;
    message.is_new = true;
    m_messages.insert(m_messages.begin(), std::move(message));
    // Inserting at the front shifts the others by one; a selection at 2 becomes 3 and stays on the
    // same message, with its reading position.
    ++m_selection;
}

uint32_t SampleMailbox::new_count()
{
    return uint32_t(std::count_if(m_messages.begin(), m_messages.end(),
        [](SampleMessage const& message) { return !message.read && message.is_new; }));
}

uint32_t SampleMailbox::unread_count()
{
    // Unread messages that are also new are left out here, so none is counted in both totals.
    return uint32_t(std::count_if(m_messages.begin(), m_messages.end(),
        [](SampleMessage const& message) { return !message.read && !message.is_new; }));
}

bool SampleMailbox::read_selected_attachments(bool& has_voice)
{
    // An Empty voice part counts as present here, although play_received cannot play it.
    has_voice = selected() && selected()->voice != SampleMessage::Voice::None;
    return true;
}

QString SampleMailbox::header_text(bool no_talk, bool& full_header_requested)
{
    QString spoken;
    m_header_reader.append_header(spoken, no_talk, full_header_requested);
    return spoken;
}

void SampleMailbox::set_selection(int index)
{
    int const last = std::max(int(m_messages.size()) - 1, 0);
    int const clamped = std::clamp(index, 0, last);
    if (clamped != m_selection)
        m_position = 0;
    m_selection = clamped;
}

bool SampleMailbox::move_selection(int delta)
{
    int const last = int(m_messages.size()) - 1;
    // True means the end was already reached and nothing moved. With three messages, a step of 5
    // from index 0 stops at 2 and returns false.
    if ((delta < 0 && m_selection <= 0) || (delta > 0 && m_selection >= last))
        return true;
    set_selection(m_selection + delta);
    return false;
}

void SampleMailbox::select(int index)
{
    // An index out of range picks the last message: with four messages, both -1 and 9 select index
    // 3.
    set_selection(index < 0 || index >= int(m_messages.size()) ? int(m_messages.size()) - 1 : index);
}

void SampleMailbox::mark_selected_read()
{
    if (m_selection < int(m_messages.size())) {
        m_messages[m_selection].read = true;
        m_messages[m_selection].is_new = false;
    }
}

void SampleMailbox::delete_selected()
{
    if (m_selection >= int(m_messages.size()))
        return;
    m_messages.erase(m_messages.begin() + m_selection);
    // The index often stays the same while another message moves into it, so the position is reset
    // here directly. Deleting index 2 of three selects index 1.
    m_position = 0;
    m_selection = std::clamp(m_selection, 0, std::max(int(m_messages.size()) - 1, 0));
}

void SampleMailbox::start_reading(std::function<void(bool)> started)
{
    started(read_selected());
}

bool SampleMailbox::read_selected()
{
    // Reading for ten seconds marks a message read; every sample section takes that long.
    mark_selected_read();
    QString text = prepare_body(body_text());
    if (text.isEmpty()) {
        m_reading(QString::fromLatin1(NO_BODY_TEXT));
        return false;
    }
    text.remove('\r');
    // Only playback option 1 reads by sections; other values read the whole text at once and
    // report nothing more.
    if (m_options.playback_option() != 1) {
        m_reading(text);
        return false;
    }
    Section const section = next_section(text, m_position);
    m_reading(section.text);
    return section.more;
}

} // namespace ambrel
