#pragma once

// Reading WAV files for the file capture device and the tools, and writing the recogniser's
// own 44-byte-header WAV files.

#include "HarkwellResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harkwell {

inline constexpr int CAPTURE_RATE = 11025;
inline constexpr size_t WAV_HEADER_BYTES = 44;

struct WavError {
    size_t offset = 0;
    std::string what;
};

// A PCM WAV file's samples as 16-bit mono at the file's own rate (channels averaged), with the
// format the file declares.
struct WavData {
    std::vector<int16_t> samples;
    int rate = 0;
    int channels = 0;
    int bits = 0;
};

// Reads a PCM WAV file of 8 or 16-bit samples, any channel count and rate.
Result<WavData, WavError> read_wav(std::string const& path);

// The samples of a PCM WAV file (8 or 16 bits, any channel count and rate) as 16-bit mono at
// 11025 Hz: channels are averaged and other rates converted.
Result<std::vector<int16_t>, WavError> read_wav_mono_11025(std::string const& path);

// The 44-byte header for `data_bytes` bytes of 16-bit mono samples at `rate`.
std::string wav_header(uint32_t data_bytes, int rate = CAPTURE_RATE);

// Writes a 16-bit mono WAV file; fails when it cannot be written.
Result<void, WavError> write_wav(
    std::string const& path, int16_t const* samples, size_t count, int rate = CAPTURE_RATE);

} // namespace harkwell
