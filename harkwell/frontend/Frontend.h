#pragma once

// The integer acoustic front end: one 25-value feature vector per 512-sample frame of
// 16-bit mono audio at 11025 Hz. Every shift, rounding and width belongs to the trained models.

#include "MicrophoneTransform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace harkwell {

inline constexpr int FEATURE_DIM = 25;
inline constexpr int FRAME_VALUES = 13; // c1 .. c12, energy
inline constexpr int SAMPLES_PER_FRAME = 512;

using FrameVector = std::array<int32_t, FRAME_VALUES>;
using FeatureVector = std::array<int32_t, FEATURE_DIM>;

// The noise estimate of one session for the transform's noise floor.
class NoiseTracker {
public:
    // The energy of `channel` in this frame after the floor.
    int64_t apply(int channel, int64_t energy, NoiseFloor const& settings);
    void end_frame(NoiseFloor const& settings);
    void reset() { *this = NoiseTracker(); }

private:
    int m_frames = 0;
    std::array<int64_t, CHANNEL_COUNT> m_estimate {};
};

// Where frames come from: the capture pipe in a session, a buffer for tools.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Fills 512 samples; false when the recording has ended before a whole frame.
    virtual bool read_frame(int16_t* samples) = 0;
};

class Frontend {
public:
    Frontend() = default;

    MicrophoneTransform& transform() { return m_transform; }
    MicrophoneTransform const& transform() const { return m_transform; }

    // The frame vector of one 512-sample frame; carries the frame's last sample to the next.
    FrameVector frame_vector(int16_t const* samples);

    // The filterbank channel levels (1/256 dB, before the transform) of one frame, with the
    // same pre-emphasis carry as frame_vector(). For tests and model tools.
    std::array<int32_t, CHANNEL_COUNT> channel_levels(int16_t const* samples);

    // The next feature vector: the previous frame's c1 .. c12 and newest minus oldest of all 13
    // frame values. After prime() the first call consumes three frames. False at the end.
    bool next_features(FrameSource& source, FeatureVector& out);

    // Makes the next next_features() start the history afresh (a new session).
    void prime()
    {
        m_prime = true;
        m_noise.reset();
    }

private:
    bool advance(FrameSource& source, FeatureVector& out);

    MicrophoneTransform m_transform;
    int32_t m_carried_sample = 0;
    FrameVector m_newest {};
    FrameVector m_previous {};
    FrameVector m_oldest {};
    bool m_prime = true;
    NoiseTracker m_noise;
};

// The feature vectors of a whole recording (16-bit samples at 11025 Hz), as a session of a
// freshly loaded library computes them from its capture pipe: the history primed, carried
// sample 0, a trailing part frame ignored.
std::vector<FeatureVector> compute_features(int16_t const* samples, size_t count,
    MicrophoneTransform const& transform);

} // namespace harkwell
