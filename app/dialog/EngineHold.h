#pragma once

// While a page waits for an answer from another thread (the connectivity probe), what reaches
// the engine is kept instead of run, and run in its order once the page is open: the engine
// sees the same order as if it had waited for the answer, while the window goes on painting and
// speech goes on playing.

#include <deque>
#include <functional>

namespace ambrel {

class EngineHold {
public:
    bool holding() const { return m_holding; }
    void begin() { m_holding = true; }
    // Runs `call` now, or keeps it for the end of the hold.
    void run(std::function<void()> call);
    // A window message for the engine, kept like a call; an interrupt drops it as it would drop
    // a message still queued.
    void keep_message(std::function<void()> handle);
    // The timer's tick: one kept at most, as a busy thread sees one late timeout.
    void tick(std::function<void()> call);
    // The interrupt removes the queued messages; those kept are queued ones.
    void forget_messages();
    // Ends the hold and runs what was kept, until all has run or a call holds again.
    void end();

private:
    struct Kept {
        std::function<void()> call;
        bool message = false;
    };
    bool m_holding = false;
    bool m_tick_kept = false;
    std::deque<Kept> m_kept;
};

} // namespace ambrel
