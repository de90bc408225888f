#pragma once

#include <cstdint>
#include <vector>

namespace harkwell {

// Converts 16-bit mono samples from one rate to another (libsamplerate, one call per buffer).
std::vector<int16_t> resample(std::vector<int16_t> const& samples, int from_rate, int to_rate);

} // namespace harkwell
