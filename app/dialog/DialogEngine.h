#pragma once

// The voice dialog engine: one object that owns the engine state and the page parser, and
// handles the conversation's window messages (MSG_WORD, MSG_LISTEN, MSG_DOCMD, MSG_TTS_DONE).

#include "Dispatcher.h"
#include "EngineContext.h"
#include "EngineHold.h"
#include "EngineServices.h"
#include "EngineState.h"
#include "HelpCommand.h"
#include "Listener.h"
#include "MenuCommands.h"
#include "Navigator.h"
#include "PageParser.h"
#include "WindowMessages.h"

namespace ambrel {

class DialogEngine {
public:
    // `queue` posts to the main window, whose handler passes the messages above to
    // handle_message(). The services must outlive the engine.
    DialogEngine(EngineServices const& services, MessageQueue queue);
    DialogEngine(DialogEngine const&) = delete;
    DialogEngine& operator=(DialogEngine const&) = delete;

    // Runs one of the engine's messages, taking its text. Returns false for other messages.
    bool handle_message(WindowMessage& message);

    // The engine's state, for reading. It changes only through the engine's own parts and the
    // commands below.
    EngineState const& state() const { return m_state; }
    // For tests and tools that set up a situation before they drive the engine.
    EngineState& arrange_state() { return m_state; }
    PageParser& parser() { return m_parser; }
    Listener& listener() { return m_listener; }
    Navigator& navigator() { return m_navigator; }
    Dispatcher& dispatcher() { return m_dispatcher; }
    HelpCommand& help() { return m_help; }
    MenuCommands& menu_commands() { return m_menu_commands; }

    // The 250 ms timer (timer 1) of the main window.
    void tick();
    void interrupt();

    // The commands the shell gives the engine. While a page waits for the connectivity probe
    // they are kept, with the engine's messages, and run in their order once it is open.
    void restart_header();
    // The after-speech action becomes `number`.
    void set_after_speech(int number);
    // Runs a menu command that leads into the conversation; false for the others.
    bool run_menu_command(int command);
    void on_link_tapped(QString const& target);
    // A tapped Inbox row starts the conversation about it.
    void resume_dialogue();
    // Speech was stopped: what waited for its end is dropped. Never kept: the speech that
    // stopped was queued before any page that waits.
    void speech_stopped();
    // True while a page waits for the connectivity probe's answer.
    bool waiting() const { return m_hold.holding(); }
    // The page asked for the context menu in help ("!tap_and_hold_in_help").
    bool help_context_menu() { return m_parser.text().help_context_menu; }

private:
    EngineState m_state;
    MessageQueue m_queue;
    PageParser m_parser;
    EngineHold m_hold;
    EngineContext m_context;
    Listener m_listener;
    Navigator m_navigator;
    HelpCommand m_help;
    Dispatcher m_dispatcher;
    MenuCommands m_menu_commands;
};

} // namespace ambrel
