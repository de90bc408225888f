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

} // namespace harkwell
