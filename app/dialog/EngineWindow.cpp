/*
 * Feeds window messages from the Qt event queue to the engine and leaves ordinary events to
 * QObject.
 */
#include "EngineWindow.h"

namespace ambrel {

EngineWindow::EngineWindow(EngineServices const& services)
    : m_engine(services, MessageQueue(this))
{
}

bool EngineWindow::event(QEvent* event)
{
    if (!is_window_message(event))
        return QObject::event(event);
    // A window message counts as consumed even when neither the engine nor a handler wants it.
    auto& message = static_cast<WindowMessage&>(*event);
    if (!m_engine.handle_message(message) && m_other)
        m_other(message);
    return true;
}

} // namespace ambrel
