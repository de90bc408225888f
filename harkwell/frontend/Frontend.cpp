/*
 * Converts 16-bit audio frames into feature vectors in integer arithmetic. next_features() pulls
 * frames through advance(), which has frame_vector() compute pre-emphasis, spectrum, filterbank
 * levels, the microphone curve and a cosine transform, then combines the last three frame vectors.
 * The history, the last raw sample and the noise estimate live in the Frontend between calls, so
 * frames must be supplied in recording order. compute_features() runs the same path over a buffer.
 */
#include "Frontend.h"

#include "FixedFft.h"
#include "FrontendTables.h"

#include <algorithm>
#include <cstring>

namespace harkwell {

// With N = 400, subtract = 512 and floor = 64, an energy of 1000 becomes 1000 - 800 = 200, while
// 850 would leave 50 and is raised to the floor of 100. The products are formed in 128 bits
// because a clipped energy can already be near the 64-bit limit.
int64_t NoiseTracker::apply(int channel, int64_t energy, NoiseFloor const& settings)
{
    if (m_frames < settings.frames) {
        // The quietest of the frames seen so far: a word that starts within them leaves the
        // estimate at the background of the frames before it.
        m_estimate[channel] = m_frames == 0 ? energy : std::min(m_estimate[channel], energy);
    }
    __int128 const estimate = m_estimate[channel];
    __int128 const reduced = energy - ((estimate * settings.subtract) >> 8);
    __int128 const floor = (estimate * settings.floor) >> 8;
    __int128 const value = std::max(reduced, floor);
    return value > INT64_MAX ? INT64_MAX : static_cast<int64_t>(value);
}

// Must run once per frame, after apply() has seen all channels: while m_frames is 0 each channel
// seeds its estimate from its own energy, so counting earlier would compare later channels with
// the initial zero. The count stops at settings.frames, which freezes the estimate.
void NoiseTracker::end_frame(NoiseFloor const& settings)
{
    if (m_frames < settings.frames)
        ++m_frames;
}

namespace {

constexpr int32_t PRE_EMPHASIS = 31579; // 0.9637 in 1/32768
constexpr int32_t ENERGY_OFFSET = 15093;

// Steps 1 and 2: pre-emphasis, mean removal and the window.
void prepare_frame(int16_t const* x, int32_t& carried, int32_t* z, FrontendTables const& t)
{
    int32_t y[SAMPLES_PER_FRAME];
    int32_t previous = carried;
    int64_t sum = 0;
    for (int n = 0; n < SAMPLES_PER_FRAME; ++n) {
        // The filter uses the raw previous sample, not the filtered one. Even for a sample of
        // -32768 the product stays within 32 bits.
        y[n] = x[n] - ((PRE_EMPHASIS * previous) >> 15);
        previous = x[n];
        sum += y[n];
    }
    carried = previous;
    // The shift by 9 divides by the 512 samples and rounds down, also for negative sums.
    int32_t const mean = static_cast<int32_t>(sum >> 9);
    for (int n = 0; n < SAMPLES_PER_FRAME; ++n)
        z[n] = static_cast<int32_t>((int64_t(y[n] - mean) * t.window[n]) >> 15);
}

// Steps 3 to 7: spectrum, power with its floor, filterbank and channel levels. With `noise`,
// the filterbank energies pass the session's noise floor before the logarithm.
void compute_levels(int32_t const* z, MicrophoneTransform const& transform, int32_t* level,
    FrontendTables const& t, NoiseTracker* noise = nullptr)
{
    int32_t re[SPECTRUM_BINS], im[SPECTRUM_BINS];
    real_fft_512(z, re, im);
    int64_t power[SPECTRUM_BINS];
    int64_t peak = 0;
    power[0] = 0;
    for (int k = 1; k < SPECTRUM_BINS; ++k) {
        power[k] = int64_t(re[k]) * re[k] + int64_t(im[k]) * im[k];
        peak = std::max(peak, power[k]);
    }
    int64_t floor = transform.absolute_floor;
    // The relative floor counts in units of peak / 2^20: with a peak of 2^30, a setting of 3 gives
    // 3 * 1024 = 3072. The larger of the two floors applies.
    if (transform.relative_floor != 0)
        floor = std::max<int64_t>(floor, transform.relative_floor * (peak >> 20));
    for (int k = 1; k < SPECTRUM_BINS; ++k)
        power[k] = std::max(power[k], floor);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        FilterChannel const& channel = t.channels[c];
        // 128 bits so that a full-scale frame cannot overflow before the shift.
        __int128 energy = 0;
        for (int k = channel.first_bin; k <= channel.last_bin; ++k)
            energy += static_cast<__int128>(channel.weight[k]) * power[k];
        energy >>= 15;
        int64_t const clipped = energy > INT64_MAX ? INT64_MAX : static_cast<int64_t>(energy);
        // Clipping to 64 bits comes first because both the noise floor and log256() take an
        // int64_t. channel_levels() passes no tracker, so its levels leave out the noise floor and
        // do not advance the estimate.
        level[c] = log256(noise ? noise->apply(c, clipped, transform.noise) : clipped);
    }
    if (noise)
        noise->end_frame(transform.noise);
}

// Step 8: the piecewise-linear transform and the floors.
void apply_transform(int32_t const* level, MicrophoneTransform const& tr, int32_t* v,
    FrontendTables const& t)
{
    auto const& tb = tr.tables;
    int32_t loudest = -1000000;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        int32_t const x = level[c];
        int segment = 3;
        // The comparisons are strict, so a level equal to a threshold belongs to the segment below
        // it. The thresholds are tested from table 8 to table 10, and the first one exceeded
        // decides.
        if (x > tb[8][c])
            segment = 0;
        else if (x > tb[9][c])
            segment = 1;
        else if (x > tb[10][c])
            segment = 2;
        int32_t const slope = tb[2 * segment][c], offset = tb[2 * segment + 1][c];
        // A slope of 1024 is unity apart from the two low bits dropped first: a level of 4003
        // becomes 1000, then 1000 * 1024 >> 8 = 4000, plus the offset.
        int32_t value = offset + ((slope * (x >> 2)) >> 8);
        value = std::max(value, t.reference[c] - 256 * tr.channel_floor_db);
        v[c] = value;
        loudest = std::max(loudest, value - t.reference[c]);
    }
    // This needs a second pass because the loudest channel is known only after the first. Loudness
    // is measured above each channel's reference: if the loudest stands 12800 above its own and
    // the range is 40 dB, the other channels are raised to at least 12800 - 10240 = 2560 above
    // theirs.
    if (tr.dynamic_range_db != 0) {
        for (int c = 0; c < CHANNEL_COUNT; ++c)
            v[c] = std::max(v[c], t.reference[c] + loudest - 256 * tr.dynamic_range_db);
    }
}

} // namespace

std::array<int32_t, CHANNEL_COUNT> Frontend::channel_levels(int16_t const* samples)
{
    FrontendTables const& t = frontend_tables();
    int32_t z[SAMPLES_PER_FRAME];
    prepare_frame(samples, m_carried_sample, z, t);
    std::array<int32_t, CHANNEL_COUNT> level;
    compute_levels(z, m_transform, level.data(), t);
    return level;
}

FrameVector Frontend::frame_vector(int16_t const* samples)
{
    FrontendTables const& t = frontend_tables();
    int32_t z[SAMPLES_PER_FRAME];
    prepare_frame(samples, m_carried_sample, z, t);
    int32_t level[CHANNEL_COUNT], v[CHANNEL_COUNT];
    compute_levels(z, m_transform, level, t, m_transform.noise.frames > 0 ? &m_noise : nullptr);
    apply_transform(level, m_transform, v, t);

    FrameVector out {};
    for (int i = 1; i <= CEPSTRA; ++i) {
        // 64-bit sums: a loud low-frequency frame can pass 2^31 on the way.
        int64_t sum = 0;
        for (int k = 0; k < CHANNEL_COUNT; ++k)
            sum += int64_t(t.cosine[i][k]) * v[k];
        // The shift removes the 1/65536 scale of the cosine table and rounds down, while the
        // division by 4 truncates toward zero: -7 becomes -1, where a shift by 2 would give -2.
        out[i - 1] = static_cast<int32_t>(sum >> 16) / 4;
    }
    int64_t total = 0;
    for (int k = 0; k < CHANNEL_COUNT; ++k)
        total += v[k];
    // The energy value is the mean level less a fixed offset, in the same quarter scale as the
    // cepstra: a mean of 15493 gives 400 / 4 = 100.
    out[CEPSTRA] = static_cast<int32_t>(total / CHANNEL_COUNT - ENERGY_OFFSET) / 4;
    return out;
}

bool Frontend::advance(FrameSource& source, FeatureVector& out)
{
    // The history moves before the read, so after a false return m_previous equals m_newest and
    // out is untouched.
    m_oldest = m_previous;
    m_previous = m_newest;
    int16_t samples[SAMPLES_PER_FRAME];
    if (!source.read_frame(samples))
        return false;
    m_newest = frame_vector(samples);
    for (int i = 0; i < CEPSTRA; ++i)
        out[i] = m_previous[i];
    // Slots 0 to 11 hold the middle frame's cepstra and slots 12 to 24 the differences across it,
    // so both parts are centred on the same frame.
    for (int i = 0; i < FRAME_VALUES; ++i)
        out[CEPSTRA + i] = m_newest[i] - m_oldest[i];
    return true;
}

bool Frontend::next_features(FrameSource& source, FeatureVector& out)
{
    // Two discarded advances plus the one below replace all three history slots, so nothing from
    // an earlier session reaches the first vector. A recording of 10 whole frames therefore yields
    // 8 vectors, and one with fewer than 3 yields none.
    if (m_prime) {
        m_prime = false;
        FeatureVector discarded;
        if (!advance(source, discarded) || !advance(source, discarded))
            return false;
    }
    return advance(source, out);
}

namespace {

class BufferSource final : public FrameSource {
public:
    BufferSource(int16_t const* samples, size_t count)
        : m_samples(samples)
        , m_count(count)
    {
    }
    bool read_frame(int16_t* samples) override
    {
        // m_position grows only after this check, so it cannot pass m_count and the unsigned
        // difference cannot wrap.
        if (m_count - m_position < SAMPLES_PER_FRAME)
            return false;
        std::memcpy(samples, m_samples + m_position, SAMPLES_PER_FRAME * sizeof(int16_t));
        m_position += SAMPLES_PER_FRAME;
        return true;
    }

private:
    int16_t const* m_samples;
    size_t m_count;
    size_t m_position = 0;
};

} // namespace

std::vector<FeatureVector> compute_features(int16_t const* samples, size_t count,
    MicrophoneTransform const& transform)
{
    Frontend frontend;
    frontend.transform() = transform;
    BufferSource source(samples, count);
    std::vector<FeatureVector> out;
    // An upper bound, since priming uses up two frames without output.
    out.reserve(count / SAMPLES_PER_FRAME);
    FeatureVector features;
    while (frontend.next_features(source, features))
        out.push_back(features);
    return out;
}

} // namespace harkwell
