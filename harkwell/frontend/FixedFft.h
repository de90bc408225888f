#pragma once

#include <cstdint>

namespace harkwell {

// The unscaled 512-point DFT of a real frame, bins 0 .. 255, in 32-bit fixed point: a 256-point
// complex radix-2 transform of the even/odd sample pairs and the split into the real spectrum.
// Rotation factors have magnitude 32767; every complex product is shifted right by 15 with
// rounding, which keeps the result within a few units of the exact DFT.
void real_fft_512(int32_t const* samples, int32_t* real, int32_t* imag);

} // namespace harkwell
