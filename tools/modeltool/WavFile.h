#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modeltool {

// Reads a PCM WAV file of 16-bit mono samples. Returns false (and leaves `samples` empty) when the
// file is missing, not RIFF/WAVE, or not 16-bit mono PCM; `error` then says why.
bool read_wav(std::string const& path, std::vector<int16_t>& samples, int& sample_rate,
    std::string& error);

} // namespace modeltool
