/*
 * Loads a whole WAV file into memory and walks its chunks until it meets the sample data. The
 * format chunk must come first, since it is what shows that the samples can be read as 16-bit
 * mono.
 */
#include "WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace modeltool {

namespace {

// Built byte by byte, so the result depends on neither the host's byte order nor the pointer's
// alignment.
uint32_t le32(unsigned char const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(unsigned char const* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool read_wav(std::string const& path, std::vector<int16_t>& samples, int& sample_rate,
    std::string& error)
{
    samples.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open";
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0
        || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_format = false;
    size_t pos = 12;
    // A complete chunk header must remain, which also keeps `available` from wrapping below zero.
    while (pos + 8 <= bytes.size()) {
        unsigned char const* chunk = bytes.data() + pos;
        size_t size = le32(chunk + 4);
        size_t body = pos + 8;
        size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && available >= 16) {
            unsigned char const* f = bytes.data() + body;
            if (le16(f) != 1 || le16(f + 2) != 1 || le16(f + 14) != 16) {
                error = "not 16-bit mono PCM";
                return false;
            }
            sample_rate = int(le32(f + 4));
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = "data chunk before the format chunk";
                return false;
            }
            // Writers that stream to a pipe leave a bogus size: take what the file holds.
            size_t count = std::min(size, available) / 2;
            // With 1001 bytes left and a larger declared size this gives 500 samples; the odd byte
            // is dropped.
            samples.resize(count);
            for (size_t i = 0; i < count; ++i)
                samples[i] = int16_t(le16(bytes.data() + body + 2 * i));
            return true;
        }
        // RIFF pads chunks to an even length: a chunk of 5 bytes is followed by one more.
        pos = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

} // namespace modeltool
