/*
 * Builds the spoken sentences about the mailbox and the selected message from the facts interfaces
 * and the user's header option. Text that comes from the mail is shortened first and then has its
 * command openers broken, so it cannot act as a voice command. Announcing a message also rereads
 * its attachments, and the voice result is kept for later queries. A caller that must not block
 * checks ready or waits through when_ready first.
 */
#include "HeaderReader.h"

#include "InlineCommands.h"
#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"
#include "TextRules.h"

namespace ambrel {

namespace {

// Longest sender, recipient list and subject spoken; real ones are far shorter.
constexpr int PARTY_LIMIT = 200;
constexpr int SUBJECT_LIMIT = 250;

QString count_or_no(uint32_t count)
{
    return count == 0 ? QStringLiteral("no") : QString::number(count);
}

QString ordinal(uint32_t n)
{
    // 11, 12 and 13 take "th" in every hundred, so the last two digits decide first: 112 gives
    // "112th", but 122 gives "122nd".
    uint32_t last_two = n % 100;
    char const* suffix = "th";
    if (last_two < 10 || last_two > 20) {
        switch (n % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        }
    }
    return QString::number(n) + suffix;
}

QString spoken_subject(QString subject)
{
    for (char const* reply : { "re:", "RE:", "Re:" })
        replace_repeatedly(subject, reply, "regarding ");
    replace_roman_numerals(subject);
    replace_repeatedly(subject, "...", "");
    // Neutralising comes last because dropping "..." can join a bracket and a colon: "[...:"
    // becomes "[:".
    return neutralise_commands(cut_for_speech(std::move(subject), SUBJECT_LIMIT));
}

} // namespace

HeaderReader::HeaderReader(MessageListFacts& list, AttachmentFacts& attachments,
    OptionsRecord const& options, SpeechHost& host)
    : m_list(list)
    , m_attachments(attachments)
    , m_options(options)
    , m_host(host)
{
}

QString HeaderReader::mailbox_summary()
{
    uint32_t total = m_list.total();
    uint32_t fresh = m_list.new_count();
    uint32_t unread = m_list.unread_count();
    QString text = "You have ";
    if (total == 0)
        return text + "no messages.\n";
    // The total is left out when new and unread already add up to it: 3 messages with 2 new and 1
    // unread give "You have 2 new messages and 1 unread message."
    if (total != fresh + unread)
        text += QString::number(total) + (total == 1 ? " message" : " messages") + ", ";
    text += count_or_no(fresh) + " new " + (fresh == 1 ? "message" : "messages") + " and ";
    text += count_or_no(unread) + " unread " + (unread == 1 ? "message" : "messages");
    return text + ".\n";
}

QString HeaderReader::position_sentence()
{
    uint32_t index = m_list.selection();
    QString text = ordinal(index + 1);
    if (index + 1 == m_list.total())
        text += " and last";
    text += " message";
    if (!m_list.is_selected_read())
        text += m_list.is_selected_new() ? ", new" : ", unread";
    return text + ".\n";
}

void HeaderReader::when_ready(std::function<void()> ready)
{
    m_attachments.when_attachments_ready(std::move(ready));
}

void HeaderReader::append_header(QString& spoken, bool no_talk, bool& full_header_requested)
{
    if (!no_talk && m_list.total() != 0) {
        spoken += position_sentence();
        QString party;
        if (m_list.has_sender_name()) {
            spoken += "From ";
            party = m_list.sender_name();
            replace_repeatedly(party, ".co.uk", " dot co dot u k ");
        } else {
            spoken += "To ";
            party = m_list.to_list();
        }
        spoken += with_full_stop(neutralise_commands(cut_for_speech(std::move(party), PARTY_LIMIT))) + "\n";

        uint32_t option = m_options.header_option();
        // A full-header request overrides the option for this one announcement. Without it, option
        // 3 adds the subject but no date, and option 2 adds the date but no time.
        bool full = full_header_requested;
        if (option < 4 || full) {
            QString subject = m_list.subject();
            if (subject.isEmpty())
                spoken += "No Subject \n";
            else
                spoken += "Subject " + with_full_stop(spoken_subject(subject)) + "\n";
        }
        if (option < 3 || full) {
            spoken += "Received " + with_full_stop(m_list.date_text());
            if (option < 2 || full)
                spoken += " at " + with_full_stop(m_list.time_text());
            spoken += "\n";
        }
        bool has_voice = false;
        // A failed read counts as no voice attachment. When the block is skipped, the previous
        // result stays.
        m_voice_attachment = m_attachments.read_selected_attachments(has_voice) && has_voice;
        if (m_voice_attachment)
            spoken += " A voice message is attached.";
    }
    // Cleared outside the block, so a silent page or an empty folder also uses up the request.
    full_header_requested = false;
    m_host.clear_pause_ignored();
    m_host.press_play();
}

} // namespace ambrel
