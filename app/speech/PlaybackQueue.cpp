/*
 * Hands samples from a producer to an audio device through a list of utterances under one mutex.
 * Producers add chunks by utterance id; the device drains the front utterance, which leaves the
 * list once it is both complete and empty. A discard raises the lowest live id, so late appends
 * are refused, and may leave a cut for the next pull to report. Functions ending in _locked expect
 * the caller to hold the mutex.
 */
#include "PlaybackQueue.h"

#include <algorithm>
#include <cstring>

namespace ambrel {

// The thread uses the other members as soon as it starts, so m_notifier must stay the last member
// declared.
PlaybackQueue::PlaybackQueue(std::function<void()> on_stopped)
    : m_on_stopped(std::move(on_stopped))
    , m_notifier([this] { run_notifier(); })
{
}

PlaybackQueue::~PlaybackQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake_notifier.notify_all();
    m_wake_device.notify_all();
    // `on_stopped` must not destroy the queue, since the notifier thread cannot join itself. Stops
    // still pending are dropped, because run_notifier tests m_closing first.
    m_notifier.join();
}

uint64_t PlaybackQueue::begin_utterance()
{
    std::lock_guard lock(m_mutex);
    Utterance utterance;
    utterance.id = m_next_id++;
    m_utterances.push_back(std::move(utterance));
    return m_utterances.back().id;
}

bool PlaybackQueue::append(uint64_t id, int16_t const* samples, size_t count)
{
    {
        std::lock_guard lock(m_mutex);
        if (id < m_first_live_id)
            return false;
        auto it = std::find_if(m_utterances.begin(), m_utterances.end(),
            [&](Utterance const& u) { return u.id == id; });
        if (it == m_utterances.end())
            return false;
        // An empty chunk would make ready_locked report audio where there is none.
        if (count)
            it->chunks.emplace_back(samples, samples + count);
    }
    m_wake_device.notify_all();
    return true;
}

void PlaybackQueue::end_utterance(uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        for (Utterance& u : m_utterances)
            if (u.id == id)
                u.complete = true;
    }
    // A drained utterance becomes ready by being complete, so a waiting device has to wake to
    // report its end.
    m_wake_device.notify_all();
}

bool PlaybackQueue::is_discarded(uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    return id < m_first_live_id;
}

void PlaybackQueue::discard()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_utterances.empty())
            return;
        // Kills every id issued so far: after ids 1 to 3, m_next_id is 4, so 3 is refused and the
        // next utterance, 4, is live.
        m_first_live_id = m_next_id;
        m_utterances.clear();
        if (m_device_inside)
            m_cut = true;
        signal_stopped_locked();
    }
    m_wake_device.notify_all();
}

void PlaybackQueue::set_paused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_wake_device.notify_all();
}

bool PlaybackQueue::paused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

bool PlaybackQueue::active() const
{
    std::lock_guard lock(m_mutex);
    return !m_utterances.empty();
}

size_t PlaybackQueue::pull(int16_t* out, size_t max, PullInfo& info)
{
    std::lock_guard lock(m_mutex);
    return pull_locked(out, max, info);
}

size_t PlaybackQueue::pull_wait(int16_t* out, size_t max, PullInfo& info,
    std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_wake_device.wait_for(lock, timeout, [&] { return m_closing || ready_locked(); });
    return pull_locked(out, max, info);
}

bool PlaybackQueue::ready_locked() const
{
    if (m_cut)
        return true;
    if (m_paused || m_utterances.empty())
        return false;
    Utterance const& u = m_utterances.front();
    return !u.chunks.empty() || u.complete;
}

size_t PlaybackQueue::pull_locked(int16_t* out, size_t max, PullInfo& info)
{
    info = {};
    // The device was told of a beginning and is owed an end, even while paused and before any
    // newer utterance begins.
    if (m_cut) {
        m_cut = false;
        m_device_inside = false;
        info.ends = true;
        return 0;
    }
    if (!ready_locked())
        return 0;
    Utterance& u = m_utterances.front();
    if (!u.started) {
        u.started = true;
        m_device_inside = true;
        info.begins = true;
    }
    size_t copied = 0;
    while (copied < max && !u.chunks.empty()) {
        std::vector<int16_t>& chunk = u.chunks.front();
        // With `max` 100 and chunks of 60 and 80 samples, this takes 60, then 40, and leaves the
        // offset at 40 for the next pull.
        size_t take = std::min(max - copied, chunk.size() - u.offset);
        std::memcpy(out + copied, chunk.data() + u.offset, take * sizeof(int16_t));
        copied += take;
        u.offset += take;
        if (u.offset == chunk.size()) {
            u.chunks.pop_front();
            u.offset = 0;
        }
    }
    // Also reached with nothing copied: an utterance completed without samples sets both `begins`
    // and `ends` and returns 0.
    if (u.chunks.empty() && u.complete) {
        info.ends = true;
        m_device_inside = false;
        m_utterances.pop_front();
        if (m_utterances.empty())
            signal_stopped_locked();
    }
    return copied;
}

void PlaybackQueue::signal_stopped_locked()
{
    // A count, not a flag, so two stops before the notifier wakes give two callbacks.
    ++m_stops_pending;
    m_wake_notifier.notify_one();
}

void PlaybackQueue::run_notifier()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake_notifier.wait(lock, [&] { return m_closing || m_stops_pending > 0; });
        if (m_closing)
            return;
        --m_stops_pending;
        // Released so that the callback can call into the queue without deadlock.
        lock.unlock();
        if (m_on_stopped)
            m_on_stopped();
        lock.lock();
    }
}

} // namespace ambrel
