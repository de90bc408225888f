#pragma once

// What the dialog engine asks of the rest of the application. Each interface is small and is
// implemented by the part that owns the behaviour; the engine holds references to them only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace ambrel {

// The diagnostic log. The engine writes only while enabled() is true.
class EngineLog {
public:
    virtual ~EngineLog() = default;
    virtual bool enabled() const = 0;
    // One line "label - text".
    virtual void write(QString const& label, QString const& text) = 0;
};

// Speech output. Everything the engine says is spoken in the help voice.
class SpeechPort {
public:
    virtual ~SpeechPort() = default;
    // Queues `text` in the help voice; the end of audio output posts MSG_TTS_DONE.
    virtual void say(QString const& text) = 0;
    // Stops the current utterance and drops what is queued.
    virtual void stop() = 0;
    virtual void flush() = 0;
    // Clears the speech-paused flag.
    virtual void clear_paused() = 0;
    // The texts that may be said next in the help voice (the echoes of a page's words): made
    // ahead, so that saying one starts at once. Replaces the previous set.
    virtual void prepare(QStringList const& texts) = 0;
};

// The recogniser binding.
class RecognizerPort {
public:
    virtual ~RecognizerPort() = default;
    // Starts one recognition over the comma-separated `list` for at most `seconds`; the result
    // arrives as MSG_WORD.
    virtual void start_listening(QString const& list, int seconds) = 0;
    // Ends a running recognition; an aborted recognition posts nothing.
    virtual void abort_listening() = 0;
};

// Spoken texts about the mailbox that pages ask for.
class MailboxPort {
public:
    virtual ~MailboxPort() = default;
    // The spoken mailbox summary ("!say_status").
    virtual QString status_text() = 0;
    // The spoken header of the selected message ("!say_header"); honours `no_talk` and
    // `full_header_requested`, and clears the latter.
    virtual QString header_text(bool no_talk, bool& full_header_requested) = 0;
    // Whether header_text can be answered now without holding this thread on a big message
    // file; else when_header_ready calls `ready` later on this thread once it can.
    virtual bool header_ready() { return true; }
    virtual void when_header_ready(std::function<void()> ready) { ready(); }
    // The selected message's body text ("!say_body").
    virtual QString body_text() = 0;
    // True when the header reader found a voice attachment on the selected message.
    virtual bool has_voice_attachment() = 0;
};

// The message list of the current folder and its selection.
class MessageListPort {
public:
    virtual ~MessageListPort() = default;
    virtual int count() = 0;
    // Moves the selection by `delta`, clamped to the list. Returns true when the selection was
    // already at the first (delta < 0) or last (delta > 0) message and did not move.
    virtual bool move_selection(int delta) = 0;
    // Selects message `index` (0-based); an index outside the list selects the last message.
    virtual void select(int index) = 0;
    // Selection to the first message, Inbox view mode off, list rebuilt, status refreshed.
    virtual void open_inbox() = 0;
    // Rebuilds the list, selects the newest message and redraws the Inbox.
    virtual void new_mail() = 0;
    virtual void refresh_in_place() = 0;
    virtual void mark_selected_read() = 0;
    virtual void delete_selected() = 0;
};

// The message reader that speaks bodies.
class ReaderPort {
public:
    virtual ~ReaderPort() = default;
    // Starts reading the selected message. `started` receives true when text remains to be read
    // after what is then queued: at once, or once a long body has been prepared; never when the
    // reading was stopped first.
    virtual void start_reading(std::function<void(bool)> started) = 0;
    // The next reading starts at the beginning of the message.
    virtual void reset_position() = 0;
    // Clears the reading-in-progress flag, so the mark-as-read countdown stops.
    virtual void stop_reading_countdown() = 0;
    // The whole body has been spoken without interruption: the message counts as read whatever
    // the countdown says, since a short one ends before it.
    virtual void reading_finished() { }
};

// The Inbox and message views and the display window around the viewer.
class ViewsPort {
public:
    virtual ~ViewsPort() = default;
    virtual bool inbox_view_showing() = 0;
    virtual bool message_view_showing() = 0;
    // Hides the Inbox view if it shows; Inbox-view and message-view modes off; scroll reset.
    virtual void leave_views() = 0;
    virtual void set_message_view_off() = 0;
    virtual void show_inbox_list() = 0;
    virtual void show_message() = 0;
    virtual void clear_display() = 0;
    virtual void hide_done_button() = 0;
    // The next rebuild of the Inbox view keeps the menu bar disabled while it runs.
    virtual void keep_menus_disabled_on_rebuild() = 0;
};

// Menu bar, command bar and navigation bar.
class MenuPort {
public:
    virtual ~MenuPort() = default;
    virtual void set_menus_active(bool active) = 0;
    virtual void enable_halt_reply(bool enabled) = 0;
    // The "Reply" item under the message-view menu button; no effect in other layouts.
    virtual void enable_reply_item(bool enabled) = 0;
    // Rebuilds the menu bar in its normal layout, even when it already has it.
    virtual void use_normal_layout() = 0;
    virtual void enable_play_pause(bool enabled) = 0;
    virtual void grey_close_inbox() = 0;
    virtual void press_play() = 0;
    virtual void destroy_context_menu() = 0;
    virtual void set_title(QString const& title) = 0;
};

// The HTML viewer.
class ViewerPort {
public:
    virtual ~ViewerPort() = default;
    virtual void clear() = 0;
    // Adds page source as 8-bit text.
    virtual void add_text(QByteArray const& bytes) = 0;
    virtual void end_source() = 0;
    virtual void navigate(QString const& url) = 0;
    virtual void set_tap_and_hold(bool on) = 0;
};

// Voice replies and received voice attachments.
class VoiceReplyPort {
public:
    virtual ~VoiceReplyPort() = default;
    // Throws away the reply recorded so far and the last recording, before a new reply.
    virtual void discard() = 0;
    // Adds the last recording to the reply.
    virtual void assemble() = 0;
    virtual void play_reply() = 0;
    virtual void play_received() = 0;
    // Converts the reply to a WAV file and returns the file's path, for attaching it.
    virtual QString convert_to_wav() = 0;
};

// What became of a voice reply handed to the sender.
struct ReplyOutcome {
    enum class Fate {
        Done, // sent, or saved when it was not to be sent
        Held, // stored, but waits in the Outbox; `reason` says why
        NotStored, // the store refused it, so it was neither saved nor sent
    };
    Fate fate = Fate::Done;
    QString reason;
};

// Sending the voice reply.
class ReplySenderPort {
public:
    virtual ~ReplySenderPort() = default;
    // Replies to the selected message with `wav_path` attached; `send_now` false saves it.
    // `done` runs once the reply is saved or sent and any failure has been shown: before this
    // returns, or later on this thread when sending runs elsewhere.
    virtual void send_voice_reply(bool reply_to_all, QString const& wav_path, bool send_now,
        std::function<void(ReplyOutcome const&)> done)
        = 0;
};

// The message store session.
class StorePort {
public:
    virtual ~StorePort() = default;
    // False in the current folder when its messages get no reply (the user's own or thrown
    // away).
    virtual bool replies_allowed() = 0;
    // The connectivity probe: `answer` is told whether the connection answered, before this
    // returns or later on this thread when the probe runs elsewhere.
    virtual void probe(std::function<void(bool connected)> answer) = 0;
    // False when there is nothing to probe (a local account, no page configured): then nothing
    // is said about the connection.
    virtual bool can_probe() { return true; }
};

// The options record values that pages change.
class OptionsPort {
public:
    virtual ~OptionsPort() = default;
    virtual void set_header_option(int value) = 0;
    virtual void set_navigation_option(int value) = 0;
    virtual void set_playback_option(int value) = 0;
    virtual int navigation_option() = 0;
};

// The main window.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Sends the close message to the main window.
    virtual void close_main_window() = 0;
    // Runs a command of the menus as if it had been chosen there, once the engine is done.
    virtual void run_menu_command(int command) { (void)command; }
};

// Every service the engine uses; all references must outlive the engine.
struct EngineServices {
    EngineLog& log;
    SpeechPort& speech;
    RecognizerPort& recognizer;
    MailboxPort& mailbox;
    MessageListPort& messages;
    ReaderPort& reader;
    ViewsPort& views;
    MenuPort& menus;
    ViewerPort& viewer;
    VoiceReplyPort& voice;
    ReplySenderPort& sender;
    StorePort& store;
    OptionsPort& options;
    WindowPort& window;
};

} // namespace ambrel
