// The one place that talks to espeak-ng.

#include "EspeakEngine.h"

#include "InlineCommands.h"
#include "PlaybackQueue.h"

#include <espeak-ng/speak_lib.h>

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace ambrel {

namespace {

struct Speaker {
    char const* espeak_voice;
    int base_pitch; // hertz the speaker's average pitch is measured against
};

// The built-in speakers in the order of parse_inline_commands' table: four lower male voices,
// Kit the child, four female voices; each an espeak-ng voice with a variant of its own.
constexpr std::array<Speaker, 9> SPEAKERS = { {
    { "en-us+m1", 110 },          // Dennis
    { "en-gb-x-rp+m4", 109 },     // Frank
    { "en-gb-scotland+m2", 96 },  // Harry
    { "en-us+m7", 106 },          // Paul
    { "en-us+f1", 150 },          // Betty
    { "en-us+anika", 176 },       // Kit
    { "en-gb-x-rp+f4", 146 },     // Rita
    { "en-us+f3", 192 },          // Ursula
    { "en-us+steph", 160 },       // Wendy
} };
constexpr int DEFAULT_SPEAKER = 3;

// espeak-ng's pitch control (0..100, 50 the voice's own) moves the fundamental by about one
// octave per 70 steps.
int espeak_pitch(int average_pitch, int base_pitch)
{
    if (average_pitch <= 0)
        return 50;
    double steps = 50 + 70 * std::log2(double(average_pitch) / base_pitch);
    return std::clamp(int(std::lround(steps)), 0, 100);
}

// Only one engine may own espeak-ng at a time.
std::atomic<bool> s_engine_taken { false };
// Initialised once per process, by whichever worker starts first; the workers never overlap.
bool s_espeak_initialised = false;

// The synthesis callback has no user pointer; the worker sets these around each synthesis.
// With t_prepared set, the samples are kept there instead of being queued to be spoken.
thread_local PlaybackQueue* t_queue = nullptr;
thread_local uint64_t t_utterance = 0;
thread_local std::atomic<bool> const* t_stopping = nullptr;
thread_local std::vector<int16_t>* t_prepared = nullptr;
thread_local std::atomic<int> const* t_speaking_jobs = nullptr;
thread_local bool t_cut = false;

int on_samples(short* samples, int count, espeak_EVENT*)
{
    if (t_stopping && t_stopping->load())
        return 1;
    if (t_prepared) {
        // Speech waiting to be spoken goes first; the preparation is made again later.
        if (t_speaking_jobs->load() > 0) {
            t_cut = true;
            return 1;
        }
        if (samples && count > 0)
            t_prepared->insert(t_prepared->end(), samples, samples + count);
        return 0;
    }
    // Returning 1 is the only way to cut a synthesis short.
    if (samples && count > 0)
        return t_queue->append(t_utterance, samples, size_t(count)) ? 0 : 1;
    return t_queue->is_discarded(t_utterance) ? 1 : 0;
}

} // namespace

struct EspeakEngine::Job {
    uint64_t utterance = 0;
    std::vector<SpeechSegment> segments;
    QString prepared_for; // set for audio made ahead rather than spoken
};

EspeakEngine::EspeakEngine(std::unique_ptr<AudioDevice> device)
    : m_device(device ? std::move(device) : make_speech_audio_device())
{
}

EspeakEngine::~EspeakEngine()
{
    shutdown();
}

int EspeakEngine::startup(std::function<void(int event)> callback)
{
    if (m_running)
        return TTS_OK;
    if (s_engine_taken.exchange(true))
        return TTS_DEVICE_BUSY;
    m_callback = std::move(callback);
    m_queue = std::make_unique<PlaybackQueue>([this] {
        if (m_callback)
            m_callback(TTS_EVENT_AUDIO_STOPPED);
    });
    m_stopping = false;
    std::promise<int> ready;
    std::future<int> result = ready.get_future();
    m_worker = std::thread([this, &ready] { run_worker(&ready); });
    int status = result.get();
    if (status == TTS_OK)
        status = m_device->open(*m_queue, SAMPLE_RATE);
    m_running = true;
    if (status != TTS_OK)
        shutdown();
    return status;
}

void EspeakEngine::speak(QString const& text)
{
    if (!m_running || play_prepared(text))
        return;
    auto job = std::make_unique<Job>();
    job->segments = parse_inline_commands(text);
    job->utterance = m_queue->begin_utterance();
    {
        std::lock_guard lock(m_jobs_mutex);
        // Ahead of the preparations, behind what is already to be spoken.
        auto const first_preparation = std::find_if(m_jobs.begin(), m_jobs.end(),
            [](std::unique_ptr<Job> const& queued) { return !queued->prepared_for.isEmpty(); });
        m_jobs.insert(first_preparation, std::move(job));
        ++m_speaking_jobs;
    }
    m_jobs_ready.notify_one();
}

// Hands prepared audio for `text` to the device as one utterance, in its place in the queue.
bool EspeakEngine::play_prepared(QString const& text)
{
    std::lock_guard lock(m_prepared_mutex);
    auto const found = m_prepared.find(text);
    if (found == m_prepared.end())
        return false;
    uint64_t const utterance = m_queue->begin_utterance();
    m_queue->append(utterance, found->second.data(), found->second.size());
    m_queue->end_utterance(utterance);
    return true;
}

void EspeakEngine::prepare(QStringList const& texts)
{
    if (!m_running)
        return;
    QStringList wanted;
    for (QString const& text : texts) {
        if (!text.isEmpty() && !wanted.contains(text))
            wanted << text;
    }
    QStringList missing;
    {
        std::lock_guard lock(m_prepared_mutex);
        m_wanted = wanted;
        std::erase_if(m_prepared, [&](auto const& entry) { return !wanted.contains(entry.first); });
        for (QString const& text : wanted) {
            if (!m_prepared.count(text))
                missing << text;
        }
    }
    {
        std::lock_guard lock(m_jobs_mutex);
        std::erase_if(m_jobs, [](std::unique_ptr<Job> const& job) { return !job->prepared_for.isEmpty(); });
        for (QString const& text : missing) {
            auto job = std::make_unique<Job>();
            job->segments = parse_inline_commands(text);
            job->prepared_for = text;
            m_jobs.push_back(std::move(job));
        }
    }
    m_jobs_ready.notify_one();
}

bool EspeakEngine::is_prepared(QString const& text) const
{
    std::lock_guard lock(m_prepared_mutex);
    return m_prepared.count(text) > 0;
}

void EspeakEngine::reset(bool)
{
    if (!m_running)
        return;
    {
        std::lock_guard lock(m_jobs_mutex);
        std::erase_if(m_jobs, [this](std::unique_ptr<Job> const& job) {
            if (!job->prepared_for.isEmpty())
                return false;
            --m_speaking_jobs;
            return true;
        });
    }
    m_queue->discard();
}

void EspeakEngine::pause()
{
    if (m_running)
        m_queue->set_paused(true);
}

void EspeakEngine::resume()
{
    if (m_running)
        m_queue->set_paused(false);
}

bool EspeakEngine::is_speaking() const
{
    return m_running && m_queue->active();
}

void EspeakEngine::shutdown()
{
    if (!m_running)
        return;
    {
        std::lock_guard lock(m_jobs_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_speaking_jobs = 0;
    }
    m_jobs_ready.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    {
        std::lock_guard lock(m_prepared_mutex);
        m_wanted.clear();
        m_prepared.clear();
    }
    m_device->close();
    m_queue.reset();
    m_running = false;
    s_engine_taken = false;
}

void EspeakEngine::run_worker(std::promise<int>* ready)
{
    if (!s_espeak_initialised) {
        int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 50, nullptr, espeakINITIALIZE_DONT_EXIT);
        s_espeak_initialised = rate == SAMPLE_RATE;
        if (!s_espeak_initialised)
            qWarning("speech: espeak-ng did not start (%d)", rate);
    }
    if (s_espeak_initialised)
        espeak_SetSynthCallback(on_samples);
    ready->set_value(s_espeak_initialised ? TTS_OK : TTS_ERROR);
    if (!s_espeak_initialised)
        return;

    t_stopping = &m_stopping;
    t_queue = m_queue.get();
    t_speaking_jobs = &m_speaking_jobs;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_jobs_mutex);
            m_jobs_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            if (job->prepared_for.isEmpty())
                --m_speaking_jobs;
        }
        if (job->prepared_for.isEmpty()) {
            synthesise(*job);
        } else if (!prepare_audio(*job)) {
            // Cut short for speech: made again once the speech is synthesised, if still wanted.
            std::scoped_lock lock(m_jobs_mutex, m_prepared_mutex);
            bool const queued = std::any_of(m_jobs.begin(), m_jobs.end(),
                [&](std::unique_ptr<Job> const& other) { return other->prepared_for == job->prepared_for; });
            if (m_wanted.contains(job->prepared_for) && !queued)
                m_jobs.push_back(std::move(job));
        }
    }
    t_queue = nullptr;
    t_stopping = nullptr;
    t_speaking_jobs = nullptr;
}

void EspeakEngine::synthesise(Job const& job)
{
    t_utterance = job.utterance;
    for (SpeechSegment const& segment : job.segments) {
        if (job.prepared_for.isEmpty() && m_queue->is_discarded(job.utterance))
            return;
        int index = segment.voice.speaker >= 0 ? segment.voice.speaker : DEFAULT_SPEAKER;
        Speaker const& speaker = SPEAKERS[size_t(index)];
        // Setting a voice resets the parameters, so every segment sets all of them.
        espeak_SetVoiceByName(speaker.espeak_voice);
        espeak_SetParameter(espeakPITCH, espeak_pitch(segment.voice.average_pitch, speaker.base_pitch), 0);
        int rate = segment.voice.rate > 0 ? std::clamp(segment.voice.rate, 80, 450) : espeakRATE_NORMAL;
        espeak_SetParameter(espeakRATE, rate, 0);
        QByteArray utf8 = segment.text.toUtf8();
        espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
            nullptr, nullptr);
    }
    if (job.prepared_for.isEmpty())
        m_queue->end_utterance(job.utterance);
}

// Synthesises a prepared text into memory; false when speech to be spoken cut it short.
bool EspeakEngine::prepare_audio(Job const& job)
{
    std::vector<int16_t> samples;
    t_prepared = &samples;
    t_cut = false;
    synthesise(job);
    t_prepared = nullptr;
    if (t_cut || m_stopping)
        return false;
    std::lock_guard lock(m_prepared_mutex);
    if (m_wanted.contains(job.prepared_for))
        m_prepared[job.prepared_for] = std::move(samples);
    return true;
}

} // namespace ambrel
