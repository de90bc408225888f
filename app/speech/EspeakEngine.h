#pragma once

// The text-to-speech engine: espeak-ng behind the operations the application relies on. Text
// carries DECtalk-style commands for speaker, average pitch, rate and digit pauses; synthesis
// runs on one worker thread (espeak-ng is a process-wide singleton) and the samples play through
// an audio device in the background.

#include "AudioDevice.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ambrel {

class PlaybackQueue;
struct SpeechSegment;

// Event code passed to the callback when audio output has stopped: the queue ran dry or was
// discarded. It is the only event reported.
inline constexpr int TTS_EVENT_AUDIO_STOPPED = 13;

class EspeakEngine {
public:
    // Plays through `device`, or through make_speech_audio_device() when it is null.
    explicit EspeakEngine(std::unique_ptr<AudioDevice> device = nullptr);
    ~EspeakEngine();
    EspeakEngine(EspeakEngine const&) = delete;
    EspeakEngine& operator=(EspeakEngine const&) = delete;

    // Starts the engine and opens the audio device. `callback` receives event codes on an engine
    // thread. Returns TTS_OK, TTS_DEVICE_BUSY (the device, or another running engine, is in
    // use), TTS_INVALID_PARAMETER, TTS_BAD_DEVICE, TTS_NO_DRIVER or TTS_ERROR (no voice data).
    int startup(std::function<void(int event)> callback);
    bool running() const { return m_running; }

    // Queues the whole text and returns at once. A text prepared ahead is handed to the audio
    // device at once, as the same samples its synthesis would give.
    void speak(QString const& text);
    // Synthesises `texts` ahead, when nothing is waiting to be spoken, and keeps their audio
    // until the next call; what was prepared for texts not in the list is dropped. For the
    // few short texts that may be said next.
    void prepare(QStringList const& texts);
    // True when speak(text) would start from prepared audio.
    bool is_prepared(QString const& text) const;
    // Discards everything queued or playing. Both forms discard at once; only the caller's
    // following resume differs.
    void reset(bool discard_now);
    void pause();
    void resume();
    // True while anything is queued or playing, paused speech included.
    bool is_speaking() const;
    void shutdown();

    static constexpr int SAMPLE_RATE = 22050;

private:
    struct Job;
    void run_worker(std::promise<int>* ready);
    void synthesise(Job const& job);
    bool prepare_audio(Job const& job);
    bool play_prepared(QString const& text);

    std::unique_ptr<AudioDevice> m_device;
    std::unique_ptr<PlaybackQueue> m_queue;
    std::function<void(int)> m_callback;
    bool m_running = false;

    std::mutex m_jobs_mutex;
    std::condition_variable m_jobs_ready;
    std::deque<std::unique_ptr<Job>> m_jobs;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_speaking_jobs { 0 }; // queued to be spoken: a preparation gives way
    std::thread m_worker;

    mutable std::mutex m_prepared_mutex;
    QStringList m_wanted;
    std::map<QString, std::vector<int16_t>> m_prepared;
};

} // namespace ambrel
