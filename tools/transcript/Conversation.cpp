/*
 * Plays a scripted user against the dialog engine and collects the exchange as Markdown lines. The
 * services set flags such as speaking and listening instead of using sound, and hand text back
 * through callbacks that append to m_lines. After a user step, run_until_waiting delivers the
 * queued window messages and turns those flags into the messages that end speech, recording or
 * playback, until nothing is pending. A spoken or silent step is accepted only while the engine
 * listens, so start() normally comes first.
 */
#include "Conversation.h"

#include "Product.h"

#include <QCoreApplication>
#include <cstdio>

namespace ambrel {

namespace {

// One paragraph of speech: lines joined by spaces, without the lone full stops that pages use
// as pauses.
QString spoken_line(QString const& text)
{
    // The lines "Lunch.", "." and "From Ann" give "Lunch. From Ann". Text made only of blank lines
    // and lone full stops gives an empty string, which on_speech leaves out.
    QStringList lines;
    for (auto const& line : text.split('\n')) {
        QString const trimmed = line.simplified();
        if (!trimmed.isEmpty() && trimmed != ".")
            lines << trimmed;
    }
    // A header that ends with a full stop meets the pause's own.
    return lines.join(' ').replace(".. ", ". ");
}

} // namespace

EngineServices RecordingServices::services()
{
    EngineServices base = NullServices::services();
    // The initialiser goes by position, so its order must follow the members of EngineServices.
    // Menus and viewer keep the entries of NullServices.
    return { *this, *this, *this, m_mailbox, m_mailbox, m_mailbox, *this, base.menus, base.viewer, *this,
        *this, m_mailbox, *this, *this };
}

void RecordingServices::write(QString const& label, QString const& text)
{
    std::fprintf(stderr, "%s - %s\n", label.toUtf8().constData(), text.toUtf8().constData());
}

void RecordingServices::say(QString const& text)
{
    speaking = true;
    if (on_speech)
        on_speech(text);
}

void RecordingServices::start_listening(QString const&, int)
{
    // The word list and the time limit are ignored: the script decides when silence falls, through
    // user_waits().
    listening = true;
}

void RecordingServices::play_reply()
{
    on_event("Ambrel plays your reply back.");
    post_page("afterrecord.html");
}

void RecordingServices::play_received()
{
    // No selection, no voice part and an empty voice part all lead to the failure page, without a
    // playing event.
    SampleMessage const* message = m_mailbox.selected();
    if (message && message->voice == SampleMessage::Voice::Playable) {
        on_event("Ambrel plays the voice message.");
        post_page("MsgPlayQuery.html");
    } else {
        post_page("MsgPlayAttachmentFail.html");
    }
}

void RecordingServices::send_voice_reply(
    bool reply_to_all, QString const&, bool send_now, std::function<void(ReplyOutcome const&)> done)
{
    SampleMessage const* message = m_mailbox.selected();
    // With sender "Ann" and reply_to_all set, the event reads "The voice reply to Ann and everyone
    // else is sent."
    QString const to = (message ? message->sender : QString()) + (reply_to_all ? " and everyone else" : "");
    on_event(send_now ? "The voice reply to " + to + " is sent."
                      : "The voice reply to " + to + " is saved in Drafts.");
    // The callback runs before this method returns, with a default outcome.
    done({});
}

void RecordingServices::close_main_window()
{
    // Ends the loop in run_until_waiting and makes expect_listening refuse later words.
    closed = true;
    on_event("Ambrel closes.");
}

Conversation::Conversation(std::vector<SampleMessage> messages)
{
    // Mailbox, services and window are built in this order because each is handed the one before
    // it. The reading callback uses m_services, which does not exist yet, so it must not run
    // before the next statement has finished.
    m_mailbox = std::make_unique<SampleMailbox>(std::move(messages), m_options, [this](QString const& text) {
        m_services->speaking = true;
        m_lines << "**Ambrel, reading the message:** " + spoken_line(text);
    });
    m_services = std::make_unique<RecordingServices>(*m_mailbox, m_options);
    m_services->on_speech = [this](QString const& text) {
        // Comes before the line is added, so that a new page's name stands above the first words
        // spoken on it.
        note_page();
        QString const line = spoken_line(text);
        if (!line.isEmpty())
            m_lines << "**Ambrel:** " + line;
    };
    m_services->on_event = [this](QString const& text) { m_lines << "*(" + text + ")*"; };
    m_window = std::make_unique<EngineWindow>(m_services->services());
    m_window->installEventFilter(this);
    // The notifier captures this object, so the destructor has to put the previous one back.
    m_previous_notifier = set_notifier([this](Notice const& notice) {
        m_problems << "message box: " + notice.text + " / " + notice.caption;
        m_lines << "*(A message box shows \"" + notice.text + "\", captioned \"" + notice.caption + "\".)*";
    });
    m_window->set_other_messages([this](WindowMessage& message) { other_message(message); });
    // The page is only remembered here; run_until_waiting posts it once speech and recording are
    // over. A second page set before then replaces the first.
    m_services->post_page = [this](QString const& page) { m_after_playing = page; };
}

Conversation::~Conversation()
{
    set_notifier(m_previous_notifier);
}

void Conversation::heading(QString const& title, QString const& introduction)
{
    m_lines << "## " + title;
    if (!introduction.isEmpty())
        m_lines << introduction;
}

void Conversation::note_page()
{
    QString const page = m_window->engine().state().current_page;
    if (!page.isEmpty() && page != m_page_shown) {
        m_page_shown = page;
        m_lines << "<sub>`" + page + "`</sub>";
    }
}

void Conversation::other_message(WindowMessage& message)
{
    // What the main window does with these: start a recording, and after it ends open the
    // page that asks what to do with the reply.
    switch (message.number()) {
    case MSG_RECORD:
        m_recording = true;
        break;
    case MSG_REPLY_HALTED:
        m_window->queue().post_text(
            MSG_DOCMD, m_window->engine().state().reply_in_progress ? "duringrecord.html" : "header.html");
        break;
    default:
        break;
    }
}

bool Conversation::deliver_posted()
{
    // Delivering one message may post the next; go on until the queue stays empty.
    int const before = m_delivered;
    // Starting at -1 forces a first pass. If m_delivered is 4 and one message arrives, the count
    // becomes 5, a second pass finds nothing more, and the result is true.
    int seen = -1;
    while (seen != m_delivered) {
        seen = m_delivered;
        QCoreApplication::sendPostedEvents(m_window.get());
    }
    return m_delivered != before;
}

bool Conversation::eventFilter(QObject*, QEvent* event)
{
    if (is_window_message(event))
        ++m_delivered;
    // Returning false lets the window handle the event as well; the filter only counts.
    return false;
}

void Conversation::run_until_waiting()
{
    // One thing happens per step, and queued messages go first because they may start or stop
    // speech. The limit of 10000 steps ends a dialog that never comes to wait for the user.
    for (int step = 0; step < 10000 && !m_services->closed; ++step) {
        if (deliver_posted())
            continue;
        if (m_services->speaking) {
            // Cleared before posting, or the same speech would be reported as finished again on
            // the next idle step.
            m_services->speaking = false;
            m_window->queue().post(MSG_TTS_DONE);
        } else if (m_recording) {
            m_recording = false;
            m_lines << "*(You speak your reply and pause; the recording ends.)*";
            m_window->queue().post(MSG_REPLY_HALTED);
        } else if (m_after_playing) {
            m_window->queue().post_text(MSG_DOCMD, *m_after_playing);
            m_after_playing.reset();
        } else if (m_window->engine().state().pending_ticks > 0) {
            m_window->engine().tick();
        } else {
            return;
        }
    }
}

bool Conversation::expect_listening(QString const& step)
{
    if (m_services->listening && !m_services->closed)
        return true;
    // A step that cannot be played is noted both as a problem and in the transcript, and the
    // script goes on.
    m_problems << "Ambrel is not listening on " + m_window->engine().state().current_page + " for: " + step;
    m_lines << "*(Ambrel is not listening here, so \"" + step + "\" cannot be said.)*";
    return false;
}

void Conversation::start()
{
    m_services->say(welcome_sentence());
    m_window->queue().send_text(MSG_WORD, "start.html");
    run_until_waiting();
}

void Conversation::user_says(QString const& word)
{
    if (!expect_listening(word))
        return;
    // Cleared so that the next step is accepted only if the engine starts listening again in
    // answer to this word.
    m_services->listening = false;
    m_lines << "**You:** *" + word + "*";
    m_window->queue().post_text(MSG_WORD, word);
    run_until_waiting();
}

void Conversation::user_mumbles()
{
    if (!expect_listening("(something else)"))
        return;
    m_services->listening = false;
    m_lines << "**You:** *(something Ambrel does not understand)*";
    m_window->queue().post_text(MSG_WORD, "oov");
    run_until_waiting();
}

void Conversation::user_waits()
{
    if (!expect_listening("(silence)"))
        return;
    m_services->listening = false;
    m_lines << "*(You say nothing.)*";
    m_window->queue().post_text(MSG_WORD, "timed out");
    run_until_waiting();
}

void Conversation::press_listen_button()
{
    m_lines << "*(You press the Listen button.)*";
    // Unlike the spoken steps, the button needs no listening engine.
    m_window->engine().listener().toggle_listening();
    run_until_waiting();
}

void Conversation::mail_arrives(SampleMessage message)
{
    m_lines << "*(A new message arrives while the Inbox is shown.)*";
    // The message is stored before the page is posted, so the mailbox already holds it when the
    // engine handles that page.
    m_mailbox->arrive(std::move(message));
    m_window->engine().interrupt();
    m_services->listening = false;
    m_window->queue().post_text(MSG_DOCMD, "readnewmailconf.html");
    run_until_waiting();
}

} // namespace ambrel
