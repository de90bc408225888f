/*
 * Keeps the return pages in a fixed array by shifting entries, so that no gap forms below the top
 * and an empty string marks the end of the filled part. A page that is already held is returned to
 * rather than stacked twice.
 */
#include "NodeStack.h"

#include "EngineServices.h"
#include "Notifier.h"

namespace ambrel {

void NodeStack::log(char const* label, QString const& text)
{
    if (m_log.enabled())
        m_log.write(label, text);
}

void NodeStack::push(QString const& name)
{
    log("PushNode", name);
    if (!m_slots[DEPTH - 1].isEmpty())
        notify("Node stack overflow");
    bool held = false;
    for (auto const& slot : m_slots)
        held = held || slot.contains(name);
    if (held) {
        // With C, B, A from the top, pushing B pops C and leaves B, A.
        while (!m_slots[0].isEmpty() && !m_slots[0].contains(name))
            (void)pop();
        return;
    }
    for (int index = DEPTH - 1; index > 0; --index)
        m_slots[index] = m_slots[index - 1];
    m_slots[0] = name;
}

QString NodeStack::pop()
{
    QString top = m_slots[0];
    for (int index = 0; index < DEPTH - 1; ++index)
        m_slots[index] = m_slots[index + 1];
    m_slots[DEPTH - 1].clear();
    log("PopNode", top);
    return top;
}

int NodeStack::size() const
{
    int filled = 0;
    while (filled < DEPTH && !m_slots[filled].isEmpty())
        ++filled;
    return filled;
}

} // namespace ambrel
