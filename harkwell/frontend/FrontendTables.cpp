/*
 * Builds the front end's constant tables in floating point and rounds or truncates them to
 * integers, so that per-frame work needs no floating point. frontend_tables() runs build_tables()
 * on its first call and hands out the same read-only object afterwards. log256() depends on those
 * tables too, so build_tables() must not call it.
 */
#include "FrontendTables.h"

#include <cmath>

namespace harkwell {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FILTER_HEIGHT = 25492.0;
constexpr double SAMPLE_RATE = 11025.0;

// Reference level of each channel, in 1/256 dB: the floor of the all-zero transform.
constexpr std::array<int32_t, CHANNEL_COUNT> REFERENCE_LEVELS = {200, 204, 215, 200, 207, 211,
    200, 211, 208, 406, 663, 802, 952, 1096, 1242, 1390, 1534, 1681, 1826, 1972, 2119, 2264};

// Ten linear centres up to 1000 Hz, then twelve that grow by a constant factor up to 5512.5 Hz.
std::array<double, CHANNEL_COUNT + 2> channel_edges()
{
    // Filter c rises from edge c to its centre at edge c + 1 and falls to edge c + 2, so 22
    // filters need 24 edges. The last one, 5512.5 Hz, only closes the top filter.
    std::array<double, CHANNEL_COUNT + 2> edges {};
    edges[0] = 0.0;
    for (int c = 0; c < 10; ++c)
        edges[c + 1] = 100.0 * (c + 1);
    for (int i = 1; i <= 13; ++i)
        edges[10 + i] = 1000.0 * std::pow(5512.5 / 1000.0, i / 13.0);
    return edges;
}

void build_filterbank(FrontendTables& t)
{
    auto const edges = channel_edges();
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        double const low = edges[c], centre = edges[c + 1], high = edges[c + 2];
        FilterChannel& channel = t.channels[c];
        // Zero marks a filter with no bin yet, which works because the loop starts at bin 1. Bins
        // are about 21.5 Hz apart, so channel 0, from 0 to 200 Hz, gets bins 1 to 9.
        channel.first_bin = 0;
        for (int bin = 1; bin < SPECTRUM_BINS; ++bin) {
            double const f = bin * SAMPLE_RATE / FRAME_SAMPLES;
            if (f <= low || f >= high)
                continue;
            double const height = f <= centre ? (f - low) / (centre - low) : (high - f) / (high - centre);
            channel.weight[bin] = static_cast<int32_t>(std::lround(FILTER_HEIGHT * height));
            if (channel.first_bin == 0)
                channel.first_bin = bin;
            channel.last_bin = bin;
        }
    }
}

FrontendTables build_tables()
{
    FrontendTables t;
    // Using n + 1 over 513 keeps the window symmetric without zero ends: the first and last
    // weights round to 1.
    for (int n = 0; n < FRAME_SAMPLES; ++n)
        t.window[n] = static_cast<int32_t>(
            std::lround(32767.0 * (0.5 - 0.5 * std::cos(2.0 * PI * (n + 1) / (FRAME_SAMPLES + 1)))));
    t.reference = REFERENCE_LEVELS;
    for (int j = 0; j < 64; ++j)
        t.log_table[j] = std::llround(32768.0 * 10.0 * std::log10(64.0 + j));
    double const scale = 65536.0 * std::sqrt(2.0 / CHANNEL_COUNT);
    for (int i = 1; i <= CEPSTRA; ++i) {
        // The cast truncates toward zero, unlike the rounding of the other tables; changing it
        // would shift the cepstra the models were trained on.
        for (int k = 0; k < CHANNEL_COUNT; ++k)
            t.cosine[i][k] = static_cast<int32_t>(scale * std::cos(PI * i * (k + 0.5) / CHANNEL_COUNT));
    }
    build_filterbank(t);
    for (int i = 0; i < SPECTRUM_BINS; ++i) {
        t.cos512[i] = static_cast<int32_t>(std::lround(32767.0 * std::cos(2.0 * PI * i / FRAME_SAMPLES)));
        t.sin512[i] = static_cast<int32_t>(std::lround(32767.0 * std::sin(2.0 * PI * i / FRAME_SAMPLES)));
    }
    return t;
}

} // namespace

FrontendTables const& frontend_tables()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static FrontendTables const tables = build_tables();
    return tables;
}

int32_t log256(int64_t value)
{
    if (value <= 0)
        return 0;
    // Scales the value to a 7-bit mantissa of 64 to 127 and adds 98642, which is 10 log10(2) in
    // 1/32768 dB, per doubling. For 1000 the exponent is 3 and the mantissa 125: 687115 + 295926 +
    // 1103 = 984144, and the shift by 7 gives 7688.
    int const bits = 64 - __builtin_clzll(static_cast<unsigned long long>(value));
    int const exponent = bits - 7;
    int64_t const mantissa = exponent >= 0 ? (value >> exponent) : (value << -exponent);
    int64_t const sum = frontend_tables().log_table[mantissa - 64] + 98642LL * exponent + 1103;
    return static_cast<int32_t>(sum >> 7);
}

} // namespace harkwell
