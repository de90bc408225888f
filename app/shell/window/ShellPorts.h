#pragma once

// What the shell asks of the parts it starts, runs and stops. Each is implemented by an adapter
// over the part that owns the behaviour, so the shell's order of start-up and shutdown, its
// timers and its menus are the same whichever parts are present.

#include "WindowMessages.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace ambrel {

struct EngineState;

// The voice dialog engine.
class EngineLink {
public:
    virtual ~EngineLink() = default;
    // The engine's state, for reading; it changes only through the commands below.
    virtual EngineState const& state() const = 0;
    // Handles MSG_WORD, MSG_LISTEN, MSG_DOCMD and MSG_TTS_DONE; false for other numbers.
    virtual bool handle(WindowMessage& message) = 0;
    // The 250 ms tick: the delayed word and the navigation bar title.
    virtual void tick() = 0;
    virtual void interrupt() = 0;
    virtual void restart_header() = 0;
    // The after-speech action becomes `number`.
    virtual void set_after_speech(int number) = 0;
    // Runs a menu command that leads into the conversation (Help, Stop, Previous, Listen, ...);
    // false for the commands the engine does not carry out.
    virtual bool run_menu_command(int command) = 0;
    virtual void on_link_tapped(QString const& target) = 0;
    // A tapped Inbox row starts the conversation about it.
    virtual void resume_dialogue() = 0;
    // The page asked for the context menu in help ("!tap_and_hold_in_help").
    virtual bool help_context_menu() = 0;
};

// Speech output and the diagnostic log.
class ShellSpeech {
public:
    virtual ~ShellSpeech() = default;
    // Starts the engine; on failure the speech layer has shown its start-up box.
    virtual bool start() = 0;
    virtual void shutdown() = 0;
    // Speaks in the help voice.
    virtual void say(QString const& text) = 0;
    virtual void toggle_pause() = 0;
    virtual bool paused() const = 0;
    virtual void reset_log() = 0;
    virtual bool logging_enabled() const = 0;
    virtual void toggle_logging() = 0;
    virtual void log(QString const& label, QString const& text) = 0;
};

// The message store session, the accounts and the current folder's message list.
class ShellMail {
public:
    virtual ~ShellMail() = default;
    virtual void open_session() = 0;
    virtual void close_session() = 0;

    virtual QStringList account_names() = 0;
    virtual int current_account() = 0;
    // Opens account `index`'s store on its Inbox, reloads the list and loads its settings.
    virtual void switch_account(int index) = 0;
    // The spoken summary of the current folder.
    virtual QString mailbox_summary() = 0;
    virtual QString folder_name() = 0;
    virtual bool reply_allowed() = 0;
    virtual bool transport_available() = 0;
    virtual bool connected() = 0;

    virtual int count() = 0;
    // Rows the folder holds now, which may differ from the list until it is rebuilt.
    virtual int row_count() = 0;
    virtual void refresh_in_place() = 0;
    virtual void update_status() = 0;
    virtual void select(int index) = 0;
    virtual bool is_selected_read() = 0;
    virtual void mark_read() = 0;
    virtual void mark_unread() = 0;
    // The selected message's status when the account downloads headers first, else nothing.
    virtual std::optional<uint32_t> download_status() = 0;
    virtual void set_download_mark(bool on) = 0;
};

// The options record and the values the shell reads of it.
class ShellOptions {
public:
    virtual ~ShellOptions() = default;
    virtual void load() = 0;
    virtual void save() = 0;
    virtual bool show_recognition_setup() = 0;
    virtual void clear_show_recognition_setup() = 0;
};

// The recogniser library. Until it is bound nothing is heard: listening never delivers a word.
class RecogniserBinding {
public:
    virtual ~RecogniserBinding() = default;
    // Loads the library; false ends the start-up (the binding has reported why).
    virtual bool bind() = 0;
    virtual void unbind() = 0;
    virtual void start_listening(QString const& list, int seconds) = 0;
    virtual void abort_listening() = 0;
    virtual void set_detailed_logging(bool on) = 0;
};

// A binding that loads nothing: start-up works and no recognition ever reports.
class UnboundRecogniser final : public RecogniserBinding {
public:
    bool bind() override { return true; }
    void unbind() override { }
    void start_listening(QString const&, int) override { }
    void abort_listening() override { }
    void set_detailed_logging(bool) override { }
};

// The voice reply.
class ShellVoice {
public:
    virtual ~ShellVoice() = default;
    // Starts recording a voice reply of at most `seconds`.
    virtual void start_recording(int seconds) = 0;
    virtual void halt_by_user() = 0;
};

} // namespace ambrel
