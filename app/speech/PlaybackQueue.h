#pragma once

// Synthesised utterances waiting for the audio device. The engine's worker appends samples;
// the device pulls them at its own pace. Pausing holds the audio where it stands; a discard
// drops everything at once. When the last utterance has been handed out, or a discard empties
// the queue, `on_stopped` runs on the queue's own notifier thread, never on the device's.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ambrel {

struct PullInfo {
    bool begins = false; // the samples are the first of an utterance
    bool ends = false;   // the utterance is over (finished, or cut by a discard)
};

class PlaybackQueue {
public:
    explicit PlaybackQueue(std::function<void()> on_stopped);
    ~PlaybackQueue();
    PlaybackQueue(PlaybackQueue const&) = delete;
    PlaybackQueue& operator=(PlaybackQueue const&) = delete;

    // Producer side. An utterance counts as playing from begin_utterance until the device has
    // taken its last sample.
    uint64_t begin_utterance();
    // False once the utterance has been discarded: the producer should stop synthesising it.
    bool append(uint64_t id, int16_t const* samples, size_t count);
    void end_utterance(uint64_t id);
    bool is_discarded(uint64_t id) const;

    void discard();
    void set_paused(bool paused);
    bool paused() const;
    // True while any utterance is queued or playing (paused included).
    bool active() const;

    // Device side: copies up to `max` samples of the current utterance, never crossing into the
    // next one. Returns 0 while paused or while the utterance's samples are still being made.
    size_t pull(int16_t* out, size_t max, PullInfo& info);
    // As pull, but waits up to `timeout` for something to hand out.
    size_t pull_wait(int16_t* out, size_t max, PullInfo& info, std::chrono::milliseconds timeout);

private:
    struct Utterance {
        uint64_t id = 0;
        std::deque<std::vector<int16_t>> chunks;
        size_t offset = 0; // into the first chunk
        bool complete = false;
        bool started = false;
    };
    bool ready_locked() const;
    size_t pull_locked(int16_t* out, size_t max, PullInfo& info);
    void signal_stopped_locked();
    void run_notifier();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake_device;
    std::condition_variable m_wake_notifier;
    std::deque<Utterance> m_utterances;
    uint64_t m_next_id = 1;
    uint64_t m_first_live_id = 1; // ids below were discarded
    bool m_paused = false;
    bool m_cut = false;             // the device was inside an utterance a discard removed
    bool m_device_inside = false;
    int m_stops_pending = 0;
    bool m_closing = false;
    std::function<void()> m_on_stopped;
    std::thread m_notifier;
};

} // namespace ambrel
