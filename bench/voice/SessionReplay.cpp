/*
 * Runs a recording through front end and decoder as fast as they go and notes where the decision
 * fell. load() reads the transform and the models; replay() then resets the decoder with the words
 * and calls decode(), which pulls feature vectors from TimedFeatures, which in turn pulls audio
 * frames from SampleFrames. The time stamps left at the last pull separate the front end's share
 * from the search's. The decoder is kept between replays and reset for each, so one object serves
 * one replay at a time.
 */
#include "SessionReplay.h"

#include "DecodeLoop.h"
#include "ModelFile.h"

#include <atomic>
#include <chrono>
#include <cstring>

using namespace harkwell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BEAM = -500;

// Refers to the samples without copying them, so they must outlive it. A last piece shorter than a
// frame is not delivered.
class SampleFrames final : public FrameSource {
public:
    explicit SampleFrames(std::vector<int16_t> const& samples)
        : m_samples(samples)
    {
    }
    bool read_frame(int16_t* out) override
    {
        // The position grows only by frames that passed this check, so the unsigned subtraction
        // cannot wrap.
        if (m_samples.size() - m_position < SAMPLES_PER_FRAME)
            return false;
        std::memcpy(out, m_samples.data() + m_position, SAMPLES_PER_FRAME * sizeof(int16_t));
        m_position += SAMPLES_PER_FRAME;
        return true;
    }

private:
    std::vector<int16_t> const& m_samples;
    size_t m_position = 0;
};

// The front end as the session runs it, timed per feature vector; the time between two requests
// is the search's.
class TimedFeatures final : public FeatureSource {
public:
    TimedFeatures(Frontend& frontend, FrameSource& frames)
        : m_frontend(frontend)
        , m_frames(frames)
    {
    }
    bool next(FeatureVector& out) override
    {
        auto const start = Clock::now();
        bool const more = m_frontend.next_features(m_frames, out);
        m_returned = Clock::now();
        m_last_frontend = m_returned - start;
        // The call that finds the end is not counted, so the last vector's number is the count
        // less one.
        if (more)
            ++m_frames_given;
        return more;
    }
    int frames_given() const { return m_frames_given; }
    Clock::duration last_frontend() const { return m_last_frontend; }
    Clock::time_point returned() const { return m_returned; }

private:
    Frontend& m_frontend;
    FrameSource& m_frames;
    int m_frames_given = 0;
    Clock::duration m_last_frontend {};
    Clock::time_point m_returned;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

std::unique_ptr<SessionReplay> SessionReplay::load(std::string const& model, std::string const& transform)
{
    MicrophoneTransform loaded;
    if (!load_transform(transform, loaded))
        return nullptr;
    auto set = read_model_set(model);
    if (!set)
        return nullptr;
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<SessionReplay>(new SessionReplay(std::move(*set), loaded));
}

SessionReplay::SessionReplay(ModelSet models, MicrophoneTransform const& transform)
    : m_decoder(std::move(models), DEFAULT_OOV_PENALTY, BEAM, SILENCE_MODEL, SILENCE_MODEL)
    , m_transform(transform)
{
}

std::optional<ReplayedSession> SessionReplay::replay(
    std::vector<int16_t> const& samples, std::vector<std::string> const& words, int exit_limit)
{
    std::vector<int16_t> audio = samples;
    // Four seconds of zeros at 11025 samples a second give the exit rule silence to count even if
    // the recording stops right after the word.
    audio.resize(audio.size() + 4 * 11025, 0);
    std::vector<char const*> names;
    for (auto const& word : words)
        names.push_back(word.c_str());
    // The decoder gets a list ended by a null pointer; the names point into `words`.
    names.push_back(nullptr);
    m_decoder.reset(names.data());

    Frontend frontend;
    frontend.transform() = m_transform;
    frontend.prime();
    SampleFrames frames(audio);
    TimedFeatures features(frontend, frames);
    DecodeLimits limits;
    limits.exit_limit = exit_limit;
    std::atomic<bool> const abort { false };
    char const* word = decode(m_decoder, features, limits, abort);
    auto const decided = Clock::now();
    // Without a vector the decision frame below would be -1.
    if (features.frames_given() == 0)
        return std::nullopt;

    ReplayedSession session;
    session.word = word ? word : "";
    session.decision_frame = features.frames_given() - 1;
    // The run includes the deciding frame, hence the + 1: a run of 6 ending on frame 40 began on
    // 35.
    session.trailing_start
        = session.decision_frame - m_decoder.run_length(session.decision_frame, Level::TrailingSilence) + 1;
    session.frontend_ms = ms(features.last_frontend());
    session.search_ms = ms(decided - features.returned());
    return session;
}
