#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace harkwell {

// Converts 16-bit mono samples from one rate to another (libsamplerate, one call per buffer).
std::vector<int16_t> resample(std::vector<int16_t> const& samples, int from_rate, int to_rate);

// Converts a stream of 16-bit mono samples chunk by chunk.
class StreamResampler {
public:
    StreamResampler(int from_rate, int to_rate);
    ~StreamResampler();
    StreamResampler(StreamResampler const&) = delete;
    StreamResampler& operator=(StreamResampler const&) = delete;

    std::vector<int16_t> process(int16_t const* samples, size_t count);

private:
    void* m_state = nullptr;
    double m_ratio = 1.0;
};

} // namespace harkwell
