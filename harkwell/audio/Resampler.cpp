/*
 * Converts 16-bit mono samples between rates by way of float buffers and libsamplerate. The
 * whole-buffer function runs one independent conversion per call, while the stream class keeps its
 * converter state from call to call, so that chunk borders leave no break in the sound. Both size
 * their output from the ratio to_rate / from_rate and return an empty vector when a conversion
 * reports an error.
 */
#include "Resampler.h"

#include <samplerate.h>

#include <cmath>

namespace harkwell {

std::vector<int16_t> resample(std::vector<int16_t> const& samples, int from_rate, int to_rate)
{
    if (from_rate == to_rate || samples.empty() || from_rate <= 0 || to_rate <= 0)
        return samples;
    std::vector<float> in(samples.size());
    src_short_to_float_array(samples.data(), in.data(), static_cast<int>(samples.size()));
    double const ratio = double(to_rate) / from_rate;
    // Rounded up, with 16 frames to spare, so that the output is not cut short: 2205 samples from
    // 22050 to 11025 Hz need 1103 and get room for 1119.
    std::vector<float> out(static_cast<size_t>(std::ceil(samples.size() * ratio)) + 16);
    SRC_DATA data {};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0)
        return {};
    std::vector<int16_t> result(static_cast<size_t>(data.output_frames_gen));
    src_float_to_short_array(out.data(), result.data(), static_cast<int>(result.size()));
    return result;
}

StreamResampler::StreamResampler(int from_rate, int to_rate)
    : m_ratio(from_rate > 0 ? double(to_rate) / from_rate : 1.0)
{
    int error = 0;
    if (from_rate != to_rate)
        m_state = src_new(SRC_SINC_FASTEST, 1, &error);
}

StreamResampler::~StreamResampler()
{
    if (m_state)
        src_delete(static_cast<SRC_STATE*>(m_state));
}

std::vector<int16_t> StreamResampler::process(int16_t const* samples, size_t count)
{
    // Equal rates have no converter state: the chunk is copied through unchanged.
    if (!m_state)
        return std::vector<int16_t>(samples, samples + count);
    std::vector<float> in(count);
    src_short_to_float_array(samples, in.data(), static_cast<int>(count));
    std::vector<float> out(static_cast<size_t>(std::ceil(count * m_ratio)) + 16);
    // end_of_input stays 0, so the filter may hold samples back until a later chunk: one call can
    // return fewer than count * m_ratio.
    SRC_DATA data {};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(count);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = m_ratio;
    if (src_process(static_cast<SRC_STATE*>(m_state), &data) != 0)
        return {};
    std::vector<int16_t> result(static_cast<size_t>(data.output_frames_gen));
    src_float_to_short_array(out.data(), result.data(), static_cast<int>(result.size()));
    return result;
}

} // namespace harkwell
