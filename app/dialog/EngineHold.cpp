/*
 * Runs calls at once, or keeps them in one queue while a hold lasts and replays them when it ends,
 * with messages marked so that an interrupt can drop them alone.
 */
#include "EngineHold.h"

namespace ambrel {

void EngineHold::run(std::function<void()> call)
{
    if (m_holding)
        m_kept.push_back({ std::move(call), false });
    else
        call();
}

void EngineHold::keep_message(std::function<void()> handle)
{
    if (m_holding)
        m_kept.push_back({ std::move(handle), true });
    else
        handle();
}

void EngineHold::tick(std::function<void()> call)
{
    if (!m_holding) {
        call();
        return;
    }
    if (m_tick_kept)
        return;
    m_tick_kept = true;
    m_kept.push_back({ [this, call = std::move(call)] {
                          m_tick_kept = false;
                          call();
                      },
        false });
}

void EngineHold::forget_messages()
{
    std::erase_if(m_kept, [](Kept const& kept) { return kept.message; });
}

void EngineHold::end()
{
    m_holding = false;
    // A replayed call may begin a new hold, which leaves the rest for the next end(). Each is
    // popped before it runs, as it may change m_kept.
    while (!m_holding && !m_kept.empty()) {
        Kept kept = std::move(m_kept.front());
        m_kept.pop_front();
        kept.call();
    }
}

} // namespace ambrel
