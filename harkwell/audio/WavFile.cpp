/*
 * Reads PCM WAV files into 16-bit mono samples and writes such samples back as WAV. Reading loads
 * the whole file, walks its chunks in file order and keeps the format values until the data chunk
 * arrives, which is then decoded and ends the walk. A failure carries a byte position and what was
 * expected there. Numbers are taken apart and put together byte by byte, low byte first, so the
 * host's byte order doesn't matter.
 */
#include "WavFile.h"

#include "Resampler.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace harkwell {

namespace {

// The caller must make sure that p + 4 bytes exist. The uint8_t casts stop a char of 0x80 or more
// from sign-extending into the higher bytes.
uint32_t u32_at(std::string const& b, size_t p)
{
    return uint8_t(b[p]) | (uint32_t(uint8_t(b[p + 1])) << 8) | (uint32_t(uint8_t(b[p + 2])) << 16)
        | (uint32_t(uint8_t(b[p + 3])) << 24);
}
uint16_t u16_at(std::string const& b, size_t p) { return static_cast<uint16_t>(uint8_t(b[p]) | (uint8_t(b[p + 1]) << 8)); }

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

struct Format {
    int channels = 0;
    int rate = 0;
    int bits = 0;
};

// Needs at least one channel and 8 or 16 bits, or the division by `frame` fails. An incomplete
// last frame is dropped: 7 bytes of 16-bit stereo give one sample.
std::vector<int16_t> decode_samples(std::string const& bytes, size_t start, size_t size, Format const& f)
{
    size_t const width = f.bits / 8;
    size_t const frame = width * f.channels;
    std::vector<int16_t> mono;
    mono.reserve(size / frame);
    for (size_t p = start; p + frame <= start + size; p += frame) {
        int32_t sum = 0;
        for (int c = 0; c < f.channels; ++c) {
            size_t const q = p + c * width;
            // 8-bit samples are unsigned around 128, so 0 becomes -32768 and 255 becomes 32512.
            sum += width == 2 ? int16_t(u16_at(bytes, q)) : (int32_t(uint8_t(bytes[q])) - 128) * 256;
        }
        // The sum can't overflow: 65535 channels at -32768 still fit in 32 bits.
        mono.push_back(static_cast<int16_t>(sum / f.channels));
    }
    return mono;
}

} // namespace

Result<WavData, WavError> read_wav(std::string const& path)
{
    using R = Result<WavData, WavError>;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return R::failure({0, "a readable WAV file"});
    std::string const bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return R::failure({0, "\"RIFF\" and \"WAVE\""});
    Format format;
    for (size_t p = 12; p + 8 <= bytes.size();) {
        std::string const id = bytes.substr(p, 4);
        size_t size = u32_at(bytes, p + 4);
        size_t const body = p + 8;
        // Streamed WAV files carry a bogus data size: take what the file holds.
        if (size > bytes.size() - body)
            size = bytes.size() - body;
        if (id == "fmt ") {
            // `size` is already cut to what the file holds, so 16 here also keeps the reads below
            // inside the buffer.
            if (size < 16 || u16_at(bytes, body) != 1)
                return R::failure({body, "a PCM format chunk"});
            format.channels = u16_at(bytes, body + 2);
            format.rate = static_cast<int>(u32_at(bytes, body + 4));
            format.bits = u16_at(bytes, body + 14);
            if (format.channels < 1 || format.rate < 1000 || format.rate > 384000 || (format.bits != 8 && format.bits != 16))
                return R::failure({body, "8 or 16-bit samples, 1 or more channels"});
        } else if (id == "data") {
            // Channels stay 0 until a format chunk has passed the checks above.
            if (format.channels == 0)
                return R::failure({p, "the format chunk before the data"});
            auto samples = decode_samples(bytes, body, size, format);
            // Channels and bits describe the file, not the samples, which are already 16-bit mono.
            return WavData {std::move(samples), format.rate, format.channels, format.bits};
        }
        // Chunks are padded to even length: a size of 5 advances by 6.
        p = body + size + (size & 1);
    }
    return R::failure({bytes.size(), "a data chunk"});
}

Result<std::vector<int16_t>, WavError> read_wav_mono_11025(std::string const& path)
{
    auto wav = read_wav(path);
    if (!wav)
        return Result<std::vector<int16_t>, WavError>::failure(wav.status());
    return resample(wav->samples, wav->rate, CAPTURE_RATE);
}

std::string wav_header(uint32_t data_bytes, int rate)
{
    std::string h = "RIFF";
    // The 36 counts the header bytes after this field: 44 less the first 8.
    put_u32(h, data_bytes + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, 1);
    put_u32(h, static_cast<uint32_t>(rate));
    put_u32(h, static_cast<uint32_t>(rate * 2));
    put_u16(h, 2);
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_bytes);
    return h;
}

Result<void, WavError> write_wav(std::string const& path, int16_t const* samples, size_t count, int rate)
{
    using R = Result<void, WavError>;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return R::failure({0, "a writable file at " + path});
    std::string const header = wav_header(static_cast<uint32_t>(count * 2), rate);
    file.write(header.data(), header.size());
    std::string data(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
        data[2 * i] = static_cast<char>(samples[i] & 0xFF);
        data[2 * i + 1] = static_cast<char>((uint16_t(samples[i]) >> 8) & 0xFF);
    }
    file.write(data.data(), data.size());
    if (!file)
        return R::failure({0, "a writable file at " + path});
    return {};
}

} // namespace harkwell
