#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace harkwell {

inline constexpr int CHANNEL_COUNT = 22;
inline constexpr int TRANSFORM_TABLES = 11;
// The count check at the start of a transform file: 11 tables of 22 values plus 4 floors.
inline constexpr int TRANSFORM_COUNT_CHECK = TRANSFORM_TABLES * CHANNEL_COUNT + 4;

// The per-device microphone transform: floors and a piecewise-linear curve per channel.
// Tables 0/1, 2/3, 4/5, 6/7 are slope (1/1024) and offset (1/256 dB) of segments A, B, C, D;
// tables 8, 9, 10 are the thresholds T1, T2, T3. A value-initialised transform is all zero.
struct MicrophoneTransform {
    int absolute_floor = 0;       // F1
    int relative_floor = 0;       // F2, 0 = off
    int channel_floor_db = 0;     // F3
    int dynamic_range_db = 0;     // F4, 0 = off
    std::array<std::array<int32_t, CHANNEL_COUNT>, TRANSFORM_TABLES> tables {};
};

// Reads a 494-byte transform file into `transform`. Returns 0, -1 when the count check is not
// 246 (or the file cannot be read), -2 when a floor value is missing, -3 when a table value is
// missing. Values read before a failure stay in `transform`.
int load_transform(std::string const& path, MicrophoneTransform& transform);

// The file image of a transform, as load_transform reads it.
std::string transform_file_bytes(MicrophoneTransform const& transform);

} // namespace harkwell
