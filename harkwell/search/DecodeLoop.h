#pragma once

// The decode loop of a session: frames from the front end into the search, with the end-pointing
// rules. A word is returned once more than exit_limit frames of trailing silence follow it;
// listening gives up after more than lead_limit frames of leading silence, after frame_limit
// frames, or when the recording ends. No decision is taken on a frame i where i + 1 is a
// multiple of `interval`.

#include "Decoder.h"
#include "Frontend.h"

#include <atomic>

namespace harkwell {

struct DecodeLimits {
    int interval = 5;
    int frame_limit = 200;
    int lead_limit = 200;
    int exit_limit = 5;
};

// Where feature vectors come from: the front end over the capture pipe in a session.
class FeatureSource {
public:
    virtual ~FeatureSource() = default;
    virtual bool next(FeatureVector& out) = 0;
};

class FrontendFeatures final : public FeatureSource {
public:
    FrontendFeatures(Frontend& frontend, FrameSource& frames)
        : m_frontend(frontend)
        , m_frames(frames)
    {
    }
    bool next(FeatureVector& out) override { return m_frontend.next_features(m_frames, out); }

private:
    Frontend& m_frontend;
    FrameSource& m_frames;
};

// Runs until a decision or a limit; the decoder must have been reset for the session. Returns the
// winning model's name or nullptr. Polls `abort` before every frame.
char const* decode(Decoder& decoder, FeatureSource& features, DecodeLimits const& limits, std::atomic<bool> const& abort);

} // namespace harkwell
