#pragma once

// Every engine service with no effect: empty texts, an empty message list, no connection.
// The page checker runs the real parser against it; tests override the parts they observe.

#include "EngineServices.h"

namespace ambrel {

class NullServices : public EngineLog,
                     public SpeechPort,
                     public RecognizerPort,
                     public MailboxPort,
                     public MessageListPort,
                     public ReaderPort,
                     public ViewsPort,
                     public MenuPort,
                     public ViewerPort,
                     public VoiceReplyPort,
                     public ReplySenderPort,
                     public StorePort,
                     public OptionsPort,
                     public WindowPort {
public:
    // The struct refers back to this object, which therefore has to outlive it. Because the calls
    // are virtual, a derived class that overrides a few methods can use this function unchanged
    // and its overrides are reached.
    EngineServices services()
    {
        return { *this, *this, *this, *this, *this, *this, *this, *this, *this, *this, *this, *this,
            *this, *this };
    }

    // Keeps NodeStack::log() from calling write().
    bool enabled() const override { return false; }
    void write(QString const&, QString const&) override { }

    void say(QString const&) override { }
    void stop() override { }
    void flush() override { }
    void clear_paused() override { }
    void prepare(QStringList const&) override { }

    void start_listening(QString const&, int) override { }
    void abort_listening() override { }

    QString status_text() override { return {}; }
    QString header_text(bool, bool& full_header_requested) override
    {
        // Clears the caller's flag, which PageDirectives::say_header() passes from its PageText,
        // so a request for the full header does not stay set after the call.
        full_header_requested = false;
        return {};
    }
    QString body_text() override { return {}; }
    bool has_voice_attachment() override { return false; }

    // With no messages, "!say_body" skips body_text() altogether.
    int count() override { return 0; }
    // True is the answer on which Navigator::step() goes to noadvance.html or noback.html. An
    // override has to return false to reach the branches for the message view and header.html.
    bool move_selection(int) override { return true; }
    void select(int) override { }
    void open_inbox() override { }
    void new_mail() override { }
    void refresh_in_place() override { }
    void mark_selected_read() override { }
    void delete_selected() override { }

    void start_reading(std::function<void(bool)> started) override { started(false); }
    void reset_position() override { }
    void stop_reading_countdown() override { }

    bool inbox_view_showing() override { return false; }
    bool message_view_showing() override { return false; }
    void leave_views() override { }
    void set_message_view_off() override { }
    void show_inbox_list() override { }
    void show_message() override { }
    void clear_display() override { }
    void hide_done_button() override { }
    void keep_menus_disabled_on_rebuild() override { }

    void set_menus_active(bool) override { }
    void enable_halt_reply(bool) override { }
    void enable_reply_item(bool) override { }
    void use_normal_layout() override { }
    void enable_play_pause(bool) override { }
    void grey_close_inbox() override { }
    void press_play() override { }
    void destroy_context_menu() override { }
    void set_title(QString const&) override { }

    void clear() override { }
    void add_text(QByteArray const&) override { }
    void end_source() override { }
    void navigate(QString const&) override { }
    void set_tap_and_hold(bool) override { }

    void assemble() override { }
    void play_reply() override { }
    void play_received() override { }
    void discard() override { }
    QString convert_to_wav() override { return {}; }

    void send_voice_reply(bool, QString const&, bool, std::function<void(ReplyOutcome const&)> done) override
    {
        done({});
    }

    bool replies_allowed() override { return true; }
    void probe(std::function<void(bool)> answer) override { answer(false); }

    void set_header_option(int) override { }
    void set_navigation_option(int) override { }
    void set_playback_option(int) override { }
    int navigation_option() override { return 0; }

    void close_main_window() override { }
};

} // namespace ambrel
