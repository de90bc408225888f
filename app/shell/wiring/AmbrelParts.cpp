/*
 * Connects the speech, recogniser, mail and window parts to the dialog engine through small
 * adapters, so that a part calls an interface and the adapter forwards to whoever does the work.
 * AmbrelParts holds everything in one Wiring struct: some members exist from construction, the
 * rest are made by the first call of engine(), which needs the main window. That call builds the
 * adapters and readers, then the engine, and last the listeners that call back into the engine.
 * The adapters share the window set, its PlayState and the message list by reference.
 */
#include "AmbrelParts.h"

#include "BodyReader.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "DisplayView.h"
#include "EngineServices.h"
#include "HeaderReader.h"
#include "InlineCommands.h"
#include "MailAdapters.h"
#include "MailFacts.h"
#include "MailViews.h"
#include "OptionsRecord.h"
#include "RecogniserBinding.h"
#include "ShellAdapters.h"
#include "SpeechHost.h"
#include "SpeechOutput.h"
#include "VoiceReply.h"
#include "VoiceSetup.h"
#include "WindowParts.h"
#include "Worker.h"

#include <QApplication>
#include <QStatusBar>

namespace ambrel {

namespace {

// The options that pages change.
class OptionsAdapter final : public OptionsPort {
public:
    // The port works in int and the record in uint32_t, so the adapter only converts, and changes
    // go straight to the shared record.
    explicit OptionsAdapter(OptionsRecord& options)
        : m_options(options)
    {
    }
    void set_header_option(int value) override { m_options.set_header_option(uint32_t(value)); }
    void set_navigation_option(int value) override { m_options.set_navigation_option(uint32_t(value)); }
    void set_playback_option(int value) override { m_options.set_playback_option(uint32_t(value)); }
    int navigation_option() override { return int(m_options.navigation_option()); }

private:
    OptionsRecord& m_options;
};

// Speech output and the log as the dialog engine uses them.
class SpeechAdapter final : public SpeechPort, public EngineLog, public voice::SetupSpeech {
public:
    // One object serves three interfaces over the same SpeechOutput, so the engine's speech, its
    // log and the set-up's speech share one output.
    explicit SpeechAdapter(SpeechOutput& speech)
        : m_speech(speech)
    {
    }
    void say(QString const& text) override { m_speech.speak(text, SpeechStyle::help); }
    void stop() override { m_speech.stop(); }
    void flush() override { m_speech.flush(); }
    void clear_paused() override { m_speech.set_paused(false); }
    // Prepared with the same style that say() speaks in.
    void prepare(QStringList const& texts) override { m_speech.prepare(texts, SpeechStyle::help); }
    bool speaking() const override { return m_speech.is_speaking(); }

    bool enabled() const override { return m_speech.logging_enabled(); }
    void write(QString const& label, QString const& text) override { m_speech.log(label, text); }

private:
    SpeechOutput& m_speech;
};

// What reading and header announcements ask of the window.
class SpeechHostAdapter final : public SpeechHost {
public:
    // Holds the window set, not its members: the window and the menus are looked up at the moment
    // of a call, so they must have been made by then.
    SpeechHostAdapter(WindowParts& ui, MessageList& list)
        : m_ui(ui)
        , m_list(list)
    {
    }
    void set_tap_and_hold(bool on) override { m_ui.window->display().set_tap_and_hold(on); }
    void enable_play_pause() override
    {
        for (int command : { cmd::PLAY, cmd::PAUSE_BUTTON })
            m_ui.window->command_bar().enable(command, true);
    }
    void press_play() override { m_ui.menus->press_play(true); }
    // A countdown left by another message is not this one's: reading this one starts afresh.
    bool mark_read_countdown_running() override
    {
        return m_ui.play.mark_read_ticks > 0 && m_ui.play.reading_entry == m_list.selected_entry_id();
    }
    void start_mark_read_countdown(int ticks) override
    {
        // There is one countdown. With 3 ticks left for message A and B now selected,
        // mark_read_countdown_running() is false, and starting B's countdown here overwrites both
        // fields, which ends A's.
        m_ui.play.mark_read_ticks = ticks;
        m_ui.play.reading_entry = m_list.selected_entry_id();
    }
    void set_reading_in_progress(bool reading) override { m_ui.play.reading = reading; }
    void clear_pause_ignored() override { m_ui.play.pause_ignored = false; }

private:
    WindowParts& m_ui;
    MessageList& m_list;
};

// What the store session asks of the application: the list's watermark, the log, the folder
// box and the end of the program.
class SessionHostAdapter final : public SessionHost {
public:
    SessionHostAdapter(WindowParts& ui, SpeechOutput& speech, MessageList& list)
        : m_ui(ui)
        , m_speech(speech)
        , m_list(list)
    {
    }
    void read_watermark() override { m_list.read_watermark(); }
    void log(QString const& label, QString const& text) override
    {
        // The log is written only while logging is on; SpeechAdapter instead offers the test to
        // its caller as enabled().
        if (m_speech.logging_enabled())
            m_speech.log(label, text);
    }
    void folder_box(QString const& name) override { m_ui.window->set_folder_name(name); }
    // Only emits the window's quit_requested signal; ending the message loop is left to whoever is
    // connected to it.
    void quit(int exit_code) override { m_ui.window->request_quit(exit_code); }

private:
    WindowParts& m_ui;
    SpeechOutput& m_speech;
    MessageList& m_list;
};

// What the mail connection asks of the window, speech, the conversation and the list.
class ConnectionHostAdapter final : public ConnectionHost {
public:
    ConnectionHostAdapter(WindowParts& ui, SpeechOutput& speech, DialogEngine& engine, MailParts& mail)
        : m_ui(ui)
        , m_speech(speech)
        , m_engine(engine)
        , m_mail(mail)
    {
    }
    void status_text(QString const& text) override
    {
        m_ui.window->set_status_text(text);
        // Paints at once instead of waiting for the event loop, so the text is visible even when
        // the caller goes on to block it.
        m_ui.window->statusBar()->repaint();
    }
    void refresh_status() override { m_mail.list.update_status(); }
    void connection_changed() override
    {
        // The check mark is read from the connection itself, so it shows the real state and not
        // what a click asked for.
        m_ui.window->command_bar().set_checked(cmd::CONNECT, m_mail.connection.is_connected());
    }
    void say(QString const& text) override { m_speech.speak(text, SpeechStyle::help); }
    void pause_conversation() override { m_engine.interrupt(); }
    void busy(bool on) override
    {
        // Qt stacks override cursors, so each busy(true) needs its own busy(false); a missing one
        // leaves the wait cursor showing.
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    void refresh_to_newest() override { m_mail.list.refresh_to_newest(); }
    void log(QString const& label, QString const& text) override
    {
        if (m_speech.logging_enabled())
            m_speech.log(label, text);
    }

private:
    WindowParts& m_ui;
    SpeechOutput& m_speech;
    DialogEngine& m_engine;
    MailParts& m_mail;
};

// What follows speech output: a stop clears the engine's pending actions and a reading whose
// body is still being prepared, and the recogniser's detailed logging follows the log.
class SpeechListenerAdapter final : public SpeechListener {
public:
    SpeechListenerAdapter(DialogEngine& engine, voice::RecogniserBinding& recogniser, BodyReader& body)
        : m_engine(engine)
        , m_recogniser(recogniser)
        , m_body(body)
    {
    }
    void speech_stopped() override
    {
        // The pending body is cancelled before the engine hears of the stop; otherwise a body that
        // becomes ready later could start speaking after it.
        m_body.cancel();
        m_engine.speech_stopped();
    }
    void logging_switched(bool on) override { m_recogniser.set_detailed_logging(on); }

private:
    DialogEngine& m_engine;
    voice::RecogniserBinding& m_recogniser;
    BodyReader& m_body;
};

// The received voice attachment: the session's current message and what the reader found.
class ReceivedVoiceAdapter final : public voice::ReceivedVoice {
public:
    explicit ReceivedVoiceAdapter(MailParts& mail)
        : m_mail(mail)
    {
    }
    store::Message* current_message() override { return m_mail.session.current_message(); }
    uint32_t voice_attachment_number() override { return m_mail.reader.voice_attachment_number(); }
    // True means that `ready` has been handed over and will receive the data. False means that it
    // was not taken and will not be called, because there is no current message or because the
    // file can be read at once; the caller then reads the attachment itself.
    bool read_elsewhere(uint32_t number, std::function<void(std::optional<QByteArray>)> ready) override
    {
        store::Message* message = current_message();
        if (!message)
            return false;
        BodyFile const file { message->entry_id(), message->file_path(), false };
        if (BodyPreparer::read_at_once(file))
            return false;
        // `ready` is moved only here, after both early returns.
        m_mail.bodies.with_attachment_data(file.path, number, std::move(ready));
        return true;
    }

private:
    MailParts& m_mail;
};

// Spoken texts about the mailbox, from the header reader and the body source.
class MailboxAdapter final : public MailboxPort {
public:
    MailboxAdapter(HeaderReader& header, BodySource& body)
        : m_header(header)
        , m_body(body)
    {
    }
    QString status_text() override { return m_header.mailbox_summary(); }
    QString header_text(bool no_talk, bool& full_header_requested) override
    {
        // append_header() adds to the text it is given, so it starts from an empty one; the flag
        // is passed through by reference for the header reader to use.
        QString spoken;
        m_header.append_header(spoken, no_talk, full_header_requested);
        return spoken;
    }
    bool header_ready() override { return m_header.ready(); }
    void when_header_ready(std::function<void()> ready) override { m_header.when_ready(std::move(ready)); }
    // Spoken as it stands, so its command openers are broken here.
    QString body_text() override { return neutralise_commands(m_body.body_text()); }
    bool has_voice_attachment() override { return m_header.voice_attachment(); }

private:
    HeaderReader& m_header;
    BodySource& m_body;
};

// Starts readings for the engine and settles the mark-as-read countdown when one ends.
class ReaderAdapter final : public ReaderPort {
public:
    ReaderAdapter(BodyReader& reader, PlayState& play, MessageList& list)
        : m_reader(reader)
        , m_play(play)
        , m_list(list)
    {
    }
    void start_reading(std::function<void(bool)> started) override
    {
        m_reader.speak_body(std::move(started));
    }
    void reset_position() override { m_reader.reset_reading_position(); }
    // Only the counting stops: the ticks and the entry stay, so the countdown still counts as
    // running if the same message is read on.
    void stop_reading_countdown() override { m_play.reading = false; }
    // Finishing early marks the message without waiting for the timer. With 4 ticks left, the
    // count drops to 0 and the message in reading_entry is marked, even if another one is selected
    // by now.
    void reading_finished() override
    {
        // No ticks left means that no countdown is pending, so there is nothing to mark.
        if (m_play.mark_read_ticks <= 0)
            return;
        // Cleared before marking, so that the countdown cannot mark the message a second time.
        m_play.mark_read_ticks = 0;
        (void)m_list.mark_read(m_play.reading_entry);
    }

private:
    BodyReader& m_reader;
    PlayState& m_play;
    MessageList& m_list;
};

} // namespace

// Members are built from top to bottom and destroyed in reverse, so the order matters: a member
// must stand below those it takes by reference. The engine is last and therefore goes first, while
// the adapters it uses still exist.
struct AmbrelParts::Wiring {
    OptionsRecord options_record;
    OptionsAdapter engine_options { options_record };
    // The window is set once the shell has made it.
    voice::RecogniserBinding recogniser { MessageQueue() };
    voice::VoiceReply voice_reply { recogniser };
    // Runs the mail parts' blocking commands. It waits for them when it goes; replies still
    // queued then are dropped, so no handler runs on parts that are gone.
    Worker worker;
    // Takes the options and the worker by reference, so both stand above it.
    MailParts mail { options_record, worker };
    ReceivedVoiceAdapter received_voice { mail };
    ShellMailAdapter shell_mail { mail };
    EngineMailAdapter engine_mail { mail };
    // This pointer and those below stay null until engine() fills them.
    std::unique_ptr<SpeechOutput> speech_output;
    std::unique_ptr<SpeechAdapter> speech;
    std::unique_ptr<SpeechHostAdapter> host;
    std::unique_ptr<ListScreenAdapter> list_screen;
    std::unique_ptr<SessionHostAdapter> session_host;
    std::unique_ptr<SpeechListenerAdapter> speech_listener;
    std::unique_ptr<ConnectionHostAdapter> connection_host;
    std::unique_ptr<HeaderReader> header;
    std::unique_ptr<BodyReader> body;
    std::unique_ptr<MailboxAdapter> mailbox;
    std::unique_ptr<ReaderAdapter> reader;
    std::unique_ptr<EngineWindowAdapter> window;
    std::unique_ptr<DialogEngine> engine;
};

} // namespace ambrel

namespace ambrel {

namespace {

// What the mail parts ask of the window and the log.
void wire_mail(AmbrelParts::Wiring& w, WindowParts& ui)
{
    // Dereferences speech_output, so engine() must have made that before it calls wire_mail().
    w.session_host = std::make_unique<SessionHostAdapter>(ui, *w.speech_output, w.mail.list);
    w.mail.session.set_host(*w.session_host);
    w.list_screen = std::make_unique<ListScreenAdapter>(ui);
    w.mail.list.set_screen(*w.list_screen);
}

// What the recogniser binding and the voice reply ask of the window, the options and the mail.
void wire_voice(AmbrelParts::Wiring& w, WindowParts& ui)
{
    // Replaces the empty queue the recogniser was built with by one that has a receiver.
    w.recogniser.set_window(ui.window.get());
    // The option is read whenever the recogniser asks, so a changed setting needs no further call.
    w.recogniser.set_listen_beep_source([&w] { return w.options_record.listen_beep(); });
    // Touches the item in the Tools drop-down only; the same command elsewhere in the bar keeps
    // its state.
    w.recogniser.set_menu_item_hook([&ui](int command, bool enabled) {
        ui.window->command_bar().enable_in_menu(cmd::TOOLS, command, enabled);
    });
    w.voice_reply.set_received_source(w.received_voice);
}

} // namespace

AmbrelParts::AmbrelParts()
    : m_wiring(std::make_unique<Wiring>())
{
}

// Defined here, where Wiring is a complete type, as the unique_ptr needs for deleting it.
AmbrelParts::~AmbrelParts() = default;

SpeechOutput& AmbrelParts::speech()
{
    // Valid only after the first engine() call, as is setup_speech(); before that the pointer is
    // null.
    return *m_wiring->speech_output;
}

ShellMail& AmbrelParts::mail()
{
    return m_wiring->shell_mail;
}

MailParts& AmbrelParts::mail_parts()
{
    return m_wiring->mail;
}

DialogEngine* AmbrelParts::dialog_engine()
{
    // Null until engine(ui) has run, so callers can use it to test whether the engine exists.
    return m_wiring->engine.get();
}

OptionsRecord& AmbrelParts::options()
{
    return m_wiring->options_record;
}

voice::RecogniserBinding& AmbrelParts::recogniser()
{
    return m_wiring->recogniser;
}

voice::VoiceReply& AmbrelParts::voice()
{
    return m_wiring->voice_reply;
}

voice::SetupSpeech& AmbrelParts::setup_speech()
{
    return *m_wiring->speech;
}

MailViewSource& AmbrelParts::view_source()
{
    return m_wiring->mail.view_facts;
}

// Builds the engine on the first call; later calls return the same one and ignore `ui`. The main
// window must exist by then, since the queue and the recogniser take its pointer, and `ui` must
// outlive the parts because the adapters keep references to it.
DialogEngine& AmbrelParts::engine(WindowParts& ui)
{
    Wiring& w = *m_wiring;
    if (w.engine)
        return *w.engine;
    // Made first because the adapters, wire_mail() and the body reader below dereference it.
    w.speech_output = std::make_unique<SpeechOutput>(w.options_record, ui.queue());
    w.speech = std::make_unique<SpeechAdapter>(*w.speech_output);
    w.host = std::make_unique<SpeechHostAdapter>(ui, w.mail.list);
    // The header reader, the body reader and the mailbox adapter all draw on this one object, so
    // they speak about the same mail.
    auto& facts = w.mail.facts;
    wire_mail(w, ui);
    wire_voice(w, ui);
    w.header = std::make_unique<HeaderReader>(facts, facts, w.options_record, *w.host);
    w.body = std::make_unique<BodyReader>(*w.speech_output, w.options_record, facts, *w.host);
    // Needs the header reader just made, as the reader adapter on the next line needs the body
    // reader.
    w.mailbox = std::make_unique<MailboxAdapter>(*w.header, facts);
    w.reader = std::make_unique<ReaderAdapter>(*w.body, ui.play, w.mail.list);
    w.window = std::make_unique<EngineWindowAdapter>(ui, w.shell_mail);
    // The shell's mail adapter has existed since construction; only now are there a window and a
    // header reader to give it.
    w.shell_mail.attach(ui.window.get(), w.header.get());
    // The arguments are matched by position. An object appears several times where it serves
    // several interfaces: the speech adapter twice, the mail adapter three times and the window
    // adapter four times.
    EngineServices services { *w.speech, *w.speech, w.recogniser, *w.mailbox, w.engine_mail, *w.reader,
        *w.window, *w.window, *w.window, w.voice_reply, w.engine_mail, w.engine_mail, w.engine_options, *w.window };
    w.engine = std::make_unique<DialogEngine>(services, ui.queue());
    DialogEngine& engine = *w.engine;
    // The speech listener and the connection host hold a reference to the engine, so they can be
    // made and set only after it.
    w.speech_listener = std::make_unique<SpeechListenerAdapter>(engine, w.recogniser, *w.body);
    w.speech_output->set_listener(*w.speech_listener);
    w.connection_host = std::make_unique<ConnectionHostAdapter>(ui, *w.speech_output, engine, w.mail);
    w.mail.connection.set_host(*w.connection_host);
    return *w.engine;
}

} // namespace ambrel
