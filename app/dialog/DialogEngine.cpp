/*
 * Routes the conversation's window messages and the shell's calls to the parts that act on them.
 * Nearly all go through m_hold, which runs them at once or, while a page waits for the probe,
 * keeps them in order of arrival. The end of speech and speech_stopped() go past it, since they
 * concern speech queued earlier. The parts share one EngineState through m_context.
 */
#include "DialogEngine.h"

namespace ambrel {

DialogEngine::DialogEngine(EngineServices const& services, MessageQueue queue)
    : m_state(services.log)
    , m_queue(queue)
    , m_parser(m_state, services, m_queue)
    , m_context { m_state, m_parser, services, queue, m_hold }
    , m_listener(m_context)
    , m_navigator(m_context, m_listener)
    , m_help(m_context, m_listener)
    , m_dispatcher(m_context, m_navigator, m_listener, m_help)
    , m_menu_commands(m_context, m_navigator, m_listener)
{
}

bool DialogEngine::handle_message(WindowMessage& message)
{
    switch (message.number()) {
    case MSG_WORD:
        // The text is taken into the closure now, because a kept handler may run after the message
        // itself is gone.
        m_hold.keep_message([this, word = message.take_text()] { m_listener.on_word(word); });
        return true;
    case MSG_LISTEN:
        m_hold.keep_message([this] { m_listener.start_listening(); });
        return true;
    case MSG_DOCMD:
        m_hold.keep_message([this, word = message.take_text()] { m_dispatcher.dispatch(word); });
        return true;
    case MSG_TTS_DONE:
        // The speech that ended was queued before any page that waits: its action is the one
        // set then.
        m_listener.on_speech_done();
        return true;
    default:
        return false;
    }
}

void DialogEngine::tick()
{
    m_hold.tick([this] { m_listener.tick(); });
}

void DialogEngine::interrupt()
{
    m_hold.run([this] { m_listener.interrupt(); });
}

void DialogEngine::restart_header()
{
    m_hold.run([this] { m_navigator.restart_header(); });
}

void DialogEngine::set_after_speech(int number)
{
    m_hold.run([this, number] { m_listener.set_after_speech(number); });
}

bool DialogEngine::run_menu_command(int command)
{
    // The caller needs its answer now although a kept command runs later, so handles() decides it
    // and the later result is dropped.
    if (!m_hold.holding() || !MenuCommands::handles(command))
        return m_menu_commands.run(command);
    m_hold.run([this, command] { (void)m_menu_commands.run(command); });
    return true;
}

void DialogEngine::on_link_tapped(QString const& target)
{
    m_hold.run([this, target] { m_navigator.on_link_tapped(target); });
}

void DialogEngine::resume_dialogue()
{
    m_hold.run([this] { m_state.dialogue_active = true; });
}

void DialogEngine::speech_stopped()
{
    m_listener.set_deferred(std::nullopt);
    m_listener.set_after_speech(0);
}

} // namespace ambrel
