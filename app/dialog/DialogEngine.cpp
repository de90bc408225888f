/*
 * Wires the engine's parts together over one shared context and routes four window messages to
 * them: words, listening and the end of speech go to the listener, commands to the dispatcher.
 */
#include "DialogEngine.h"

namespace ambrel {

// Members are built in the order the class declares them: the context refers to the state and the
// parser, and the parts after it refer to the context.
DialogEngine::DialogEngine(EngineServices const& services, MessageQueue queue)
    : m_state(services.log)
    , m_queue(queue)
    , m_parser(m_state, services, m_queue)
    , m_context { m_state, m_parser, services, queue }
    , m_listener(m_context)
    , m_navigator(m_context, m_listener)
    , m_help(m_context, m_listener)
    , m_dispatcher(m_context, m_navigator, m_listener, m_help)
    , m_menu_commands(m_context, m_navigator, m_listener)
{
}

// Text is taken only in the two cases that use it, so a refused message keeps it for another
// handler.
bool DialogEngine::handle_message(WindowMessage& message)
{
    switch (message.number()) {
    case MSG_WORD:
        m_listener.on_word(message.take_text());
        return true;
    case MSG_LISTEN:
        m_listener.start_listening();
        return true;
    case MSG_DOCMD:
        m_dispatcher.dispatch(message.take_text());
        return true;
    case MSG_TTS_DONE:
        m_listener.on_speech_done();
        return true;
    default:
        return false;
    }
}

} // namespace ambrel
