#pragma once

// The playback half of the wave device: synchronous playback, one at a time.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace harkwell {

class WaveOutput {
public:
    // Plays `byte_count` bytes of 16-bit mono samples at 11025 Hz to the end on the playback
    // device of the moment (see AudioDevice.h): 0, or 1 when no device played them.
    int play(uint8_t const* bytes, size_t byte_count);

private:
    std::mutex m_lock; // playbacks never overlap
};

} // namespace harkwell
