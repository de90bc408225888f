#include "DataFiles.h"

#include <cmath>

namespace modeltool {

namespace {

// Floors of the neutral transform: the absolute power floor lies at the self-noise of a quiet
// microphone (white noise about 68 dB below full scale), the dynamic range keeps channels
// within 30 dB of the loudest one.
constexpr int ABSOLUTE_FLOOR = 30000;
constexpr int RELATIVE_FLOOR = 0;
constexpr int CHANNEL_FLOOR_DB = 0;
constexpr int DYNAMIC_RANGE_DB = 30;
constexpr int UNIT_SLOPE = 1024;
// Thresholds between the segments (1/256 dB); with equal segments they only mark where a
// measured curve would bend.
constexpr int THRESHOLDS[3] = { 60 * 256, 40 * 256, 20 * 256 };

} // namespace

harkwell::MicrophoneTransform neutral_transform()
{
    return neutral_transform(ABSOLUTE_FLOOR, DYNAMIC_RANGE_DB);
}

harkwell::MicrophoneTransform neutral_transform(int absolute_floor, int dynamic_range_db)
{
    harkwell::MicrophoneTransform t;
    t.absolute_floor = absolute_floor;
    t.relative_floor = RELATIVE_FLOOR;
    t.channel_floor_db = CHANNEL_FLOOR_DB;
    t.dynamic_range_db = dynamic_range_db;
    for (int c = 0; c < harkwell::CHANNEL_COUNT; ++c) {
        for (int segment = 0; segment < 4; ++segment) {
            t.tables[2 * segment][c] = UNIT_SLOPE;
            t.tables[2 * segment + 1][c] = 0;
        }
        for (int k = 0; k < 3; ++k)
            t.tables[8 + k][c] = THRESHOLDS[k];
    }
    return t;
}

std::vector<int16_t> listen_beep()
{
    constexpr double RATE = 11025;
    constexpr double SECONDS = 0.14;
    constexpr double EDGE = 0.015;
    int count = int(RATE * SECONDS);
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n) {
        double t = n / RATE;
        double envelope = 1.0;
        if (t < EDGE)
            envelope = 0.5 - 0.5 * std::cos(M_PI * t / EDGE);
        else if (t > SECONDS - 4 * EDGE)
            envelope = 0.5 + 0.5 * std::cos(M_PI * (t - (SECONDS - 4 * EDGE)) / (4 * EDGE));
        double v = 0.8 * std::sin(2 * M_PI * 880 * t) + 0.2 * std::sin(2 * M_PI * 1760 * t);
        samples[n] = int16_t(std::lround(9000 * envelope * v));
    }
    return samples;
}

} // namespace modeltool
