#pragma once

#include "HarkwellResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace harkwell {

inline constexpr int CHANNEL_COUNT = 22;
inline constexpr int TRANSFORM_TABLES = 11;
// The count check at the start of a transform file: 11 tables of 22 values plus 4 floors.
inline constexpr int TRANSFORM_COUNT_CHECK = TRANSFORM_TABLES * CHANNEL_COUNT + 4;

// An opt-in floor that follows the background of each session: the quietest filterbank energy
// of each channel over the first `frames` frames after a session starts is its noise estimate
// N, and every energy E becomes max(E - subtract x N, floor x N) (both in 1/256). Off when
// `frames` is 0, which keeps the front end's arithmetic exactly as the models of a plain
// transform expect.
struct NoiseFloor {
    int frames = 0;
    int subtract = 0;
    int floor = 0;
};

// The magic that opens the noise trailer after a transform file's tables.
inline constexpr char NOISE_TRAILER_MAGIC[4] = {'N', 'F', 'L', '1'};

// The per-device microphone transform: floors and a piecewise-linear curve per channel.
// Tables 0/1, 2/3, 4/5, 6/7 are slope (1/1024) and offset (1/256 dB) of segments A, B, C, D;
// tables 8, 9, 10 are the thresholds T1, T2, T3. A value-initialised transform is all zero.
struct MicrophoneTransform {
    int absolute_floor = 0;       // F1
    int relative_floor = 0;       // F2, 0 = off
    int channel_floor_db = 0;     // F3
    int dynamic_range_db = 0;     // F4, 0 = off
    std::array<std::array<int32_t, CHANNEL_COUNT>, TRANSFORM_TABLES> tables {};
    NoiseFloor noise;             // off unless the file carries the noise trailer
};

// Where a transform file went wrong: the failure's code (below), the byte offset and what was
// expected there.
struct TransformError {
    int code = 0;
    size_t offset = 0;
    std::string what;
};

// Reads a transform file into `transform`: the 494-byte image, then the optional noise
// trailer. Fails with code -1 when the count check is not 246 (or the file cannot be read), -2
// when a floor value is missing, -3 when a table value or a value of a begun trailer is
// missing. Values read before a failure stay in `transform`.
Result<void, TransformError> load_transform(std::string const& path, MicrophoneTransform& transform);

// The file image of a transform, as load_transform reads it. The noise trailer is written
// only when the noise floor is on, so that every other transform keeps its 494 bytes.
std::string transform_file_bytes(MicrophoneTransform const& transform);

} // namespace harkwell
