#pragma once

// Measurements of synthesised speech for the tests: WAV reading, loudness and the speaker's
// fundamental frequency by autocorrelation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ambrel::testing {

struct Wav {
    int sample_rate = 0;
    std::vector<int16_t> samples;
    double seconds() const { return sample_rate ? double(samples.size()) / sample_rate : 0; }
};

// Reads a 16-bit mono PCM WAV with the plain 44-byte header; empty on any other file.
inline Wav read_wav(std::string const& path)
{
    Wav wav;
    std::ifstream in(path, std::ios::binary);
    char header[44];
    if (!in.read(header, sizeof header) || std::memcmp(header, "RIFF", 4) || std::memcmp(header + 8, "WAVE", 4))
        return wav;
    uint16_t channels, bits;
    uint32_t rate, data_size;
    std::memcpy(&channels, header + 22, 2);
    std::memcpy(&rate, header + 24, 4);
    std::memcpy(&bits, header + 34, 2);
    std::memcpy(&data_size, header + 40, 4);
    if (channels != 1 || bits != 16)
        return wav;
    wav.samples.resize(data_size / 2);
    if (!in.read(reinterpret_cast<char*>(wav.samples.data()), std::streamsize(wav.samples.size() * 2)))
        return {};
    wav.sample_rate = int(rate);
    return wav;
}

inline double rms(int16_t const* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

// Median fundamental frequency over the voiced 40 ms frames, from the normalised
// autocorrelation peak between 60 and 500 Hz; 0 when no frame is voiced.
inline double median_f0(Wav const& wav)
{
    int const frame = wav.sample_rate / 25;
    int const min_lag = wav.sample_rate / 500;
    int const max_lag = wav.sample_rate / 60;
    std::vector<double> pitches;
    for (size_t start = 0; start + size_t(frame + max_lag) < wav.samples.size(); start += size_t(frame / 2)) {
        int16_t const* x = wav.samples.data() + start;
        if (rms(x, size_t(frame)) < 500)
            continue;
        double energy = 0;
        for (int i = 0; i < frame; ++i)
            energy += double(x[i]) * x[i];
        double best = 0;
        int best_lag = 0;
        for (int lag = min_lag; lag <= max_lag; ++lag) {
            double sum = 0, lagged = 0;
            for (int i = 0; i < frame; ++i) {
                sum += double(x[i]) * x[i + lag];
                lagged += double(x[i + lag]) * x[i + lag];
            }
            double score = sum / std::sqrt(energy * lagged + 1);
            if (score > best) {
                best = score;
                best_lag = lag;
            }
        }
        if (best > 0.6)
            pitches.push_back(double(wav.sample_rate) / best_lag);
    }
    if (pitches.empty())
        return 0;
    std::nth_element(pitches.begin(), pitches.begin() + long(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

} // namespace ambrel::testing
