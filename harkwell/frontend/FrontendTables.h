#pragma once

// Fixed tables of the front end, derived from their rules once at start-up.

#include "MicrophoneTransform.h"

#include <array>
#include <cstdint>

namespace harkwell {

inline constexpr int FRAME_SAMPLES = 512;
inline constexpr int SPECTRUM_BINS = 256;
inline constexpr int CEPSTRA = 12;

struct FilterChannel {
    int first_bin = 0;
    int last_bin = 0;
    std::array<int32_t, SPECTRUM_BINS> weight {}; // indexed by bin
};

struct FrontendTables {
    std::array<int32_t, FRAME_SAMPLES> window {};
    std::array<int32_t, CHANNEL_COUNT> reference {};  // R[c] in 1/256 dB
    std::array<int64_t, 64> log_table {};              // T[j]
    std::array<std::array<int32_t, CHANNEL_COUNT>, CEPSTRA + 1> cosine {}; // D[i][k], row 0 unused
    std::array<FilterChannel, CHANNEL_COUNT> channels {};
    std::array<int32_t, SPECTRUM_BINS> cos512 {};      // 32767 cos(2 pi i / 512)
    std::array<int32_t, SPECTRUM_BINS> sin512 {};      // 32767 sin(2 pi i / 512)
};

FrontendTables const& frontend_tables();

// The level in 1/256 dB of a non-negative value (0 for 0).
int32_t log256(int64_t value);

} // namespace harkwell
