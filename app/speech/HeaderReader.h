#pragma once

// The sentences the dialog pages ask for: the mailbox summary and the announcement of the
// selected message with its header. They are built here and spoken later with the page's text
// in the help voice.

#include "MailFacts.h"

#include <QString>
#include <functional>

namespace ambrel {

class MessageListFacts;
class OptionsRecord;
class SpeechHost;

class HeaderReader {
public:
    HeaderReader(MessageListFacts& list, AttachmentFacts& attachments, OptionsRecord const& options,
        SpeechHost& host);

    // "You have 7 messages, 2 new messages and no unread messages.\n"
    QString mailbox_summary();
    // "12th and last message.\n", "22nd message, unread.\n"
    QString position_sentence();
    // Appends the announcement of the selected message to `spoken`: position, sender (or
    // recipients), and as HeaderOption or a full-header request asks, subject, date and time,
    // then whether a voice message is attached. Nothing is appended for a `no_talk` page or an
    // empty folder. Always clears `full_header_requested` and the pause-ignored flag, and shows
    // Play pressed.
    void append_header(QString& spoken, bool no_talk, bool& full_header_requested);
    // Whether append_header can read the selected message now without holding this thread on
    // the size of its file; when_ready calls `ready` once it can.
    bool ready() { return m_attachments.attachments_ready(); }
    void when_ready(std::function<void()> ready);

    // Whether the selected message had a voice attachment when its header was last read; the
    // "readmsg" command consults it.
    bool voice_attachment() const { return m_voice_attachment; }

private:
    MessageListFacts& m_list;
    AttachmentFacts& m_attachments;
    OptionsRecord const& m_options;
    SpeechHost& m_host;
    bool m_voice_attachment = false;
};

} // namespace ambrel
