/*
 * Checks the acoustic front end from its tables up to whole recordings, using only generated
 * signals. Helpers build sines, repeatable noise and simple transforms, and the tests feed them to
 * the FFT, to single frames, or through compute_features(). Expected values come from decibel
 * arithmetic, a directly summed DFT, a second front end or a stored text file. Frames passed to
 * one Frontend must go in recording order, because each leaves its last sample to the next.
 */
#include "FixedFft.h"
#include "Frontend.h"
#include "FrontendTables.h"
#include "MicrophoneTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace harkwell {
namespace {

// `amplitude` must stay within the 16-bit range, since the rounded value is cast without clamping.
std::vector<int16_t> sine(double hertz, double amplitude, int count, double phase = 0.0)
{
    std::vector<int16_t> samples(count);
    for (int n = 0; n < count; ++n)
        samples[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase + 2.0 * M_PI * hertz * n / 11025.0)));
    return samples;
}

// Deterministic white noise in [-1, 1).
std::vector<double> noise(int count, uint32_t seed)
{
    std::vector<double> out(count);
    for (auto& value : out) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every run.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits run from 0 to 2^24 - 1; dividing by 2^23 gives [0, 2), and subtracting
        // 1 centres it.
        value = (seed >> 8) / double(1 << 23) - 1.0;
    }
    return out;
}

std::vector<int16_t> scaled(std::vector<double> const& values, double scale)
{
    std::vector<int16_t> out;
    for (double v : values)
        out.push_back(static_cast<int16_t>(std::lround(v * scale)));
    return out;
}

// Every segment passes the level through unchanged; no floors.
MicrophoneTransform identity_transform()
{
    // Slopes are in 1/1024, so 1024 is a factor of one. The offsets stay zero, so whichever
    // segment the zero thresholds select gives the same result.
    MicrophoneTransform t;
    for (int segment = 0; segment < 4; ++segment)
        t.tables[2 * segment].fill(1024);
    return t;
}

// A directory for one test, removed with its contents when the object goes out of scope.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp() replaces the X characters in place, so the pattern has to be a writable array
        // and not a literal.
        char pattern[] = "/tmp/harkwell-frontend-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(std::string const& name, std::string const& bytes) const
    {
        std::string path = m_path + "/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the path is returned. If the file cannot be created nothing is reported, and the
        // path simply names no file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    std::string m_path;
};

TEST(FrontendTables, MatchTheirDefiningValues)
{
    FrontendTables const& t = frontend_tables();
    EXPECT_EQ(t.window[0], 1);
    EXPECT_EQ(t.window[511], 1);
    EXPECT_EQ(t.window[255], 32767);
    EXPECT_EQ(t.window[256], 32767);
    EXPECT_EQ(t.log_table[0], 591849);
    EXPECT_EQ(t.log_table[63], 689374);
    EXPECT_EQ(t.cosine[1][0], 19709);
    EXPECT_EQ(t.cosine[2][0], 19558);

    // Each channel ends one bin before the channel two places above begins: channel 0 ends at 9
    // and channel 2 starts at 10. Neighbouring channels therefore overlap.
    int const bins[CHANNEL_COUNT][2] = {{1, 9}, {5, 13}, {10, 18}, {14, 23}, {19, 27}, {24, 32},
        {28, 37}, {33, 41}, {38, 46}, {42, 52}, {47, 60}, {53, 68}, {61, 78}, {69, 89}, {79, 102},
        {90, 116}, {103, 132}, {117, 151}, {133, 172}, {152, 196}, {173, 224}, {197, 255}};
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(t.channels[c].first_bin, bins[c][0]);
        EXPECT_EQ(t.channels[c].last_bin, bins[c][1]);
    }
    // The weights climb by about 5489 a bin up to bin 4 and fall by the same step from bin 5. The
    // tolerance of 2 leaves room for rounding in the derivation.
    int const channel0[] = {5489, 10978, 16468, 21957, 23538, 18048, 12559, 7070, 1581};
    for (int bin = 1; bin <= 9; ++bin)
        EXPECT_NEAR(t.channels[0].weight[bin], channel0[bin - 1], 2) << "bin " << bin;
}

// Rotation factors of magnitude 32767 shrink each rotation by 1/32768, so the bound is a few
// units plus a small fraction of the bin's magnitude.
TEST(FixedFft, StaysWithinAFewUnitsOfTheExactDft)
{
    // The small amplitude tests the fixed allowance of 10 units, the large one the part that grows
    // with magnitude. 60000 is beyond 16 bits, which the 32-bit input of the transform allows.
    for (double amplitude : {100.0, 60000.0}) {
        SCOPED_TRACE(amplitude);
        auto const values = noise(512, 7);
        int32_t z[512];
        for (int n = 0; n < 512; ++n)
            z[n] = static_cast<int32_t>(std::lround(values[n] * amplitude));
        int32_t re[256], im[256];
        real_fft_512(z, re, im);
        // The comparison leaves out bin 0.
        for (int k = 1; k < 256; ++k) {
            double exact_re = 0.0, exact_im = 0.0;
            for (int n = 0; n < 512; ++n) {
                exact_re += z[n] * std::cos(2.0 * M_PI * k * n / 512.0);
                // The minus sign makes this the forward transform, with exponent -2 pi i k n /
                // 512, so the sign of the imaginary part is tested too.
                exact_im -= z[n] * std::sin(2.0 * M_PI * k * n / 512.0);
            }
            double const magnitude = std::hypot(exact_re, exact_im);
            EXPECT_LE(std::hypot(re[k] - exact_re, im[k] - exact_im), 10.0 + 3e-4 * magnitude) << "bin " << k;
        }
    }
}

// A bin is 11025 / 512, about 21.5 Hz, so 1000 Hz falls near bin 46.4. Channels 8 and 9 both
// contain that bin, but it lies at the edge of channel 8 (38 to 46) and near the middle of channel
// 9 (42 to 52). The levels are taken before the transform, so the default all-zero one does no
// harm.
TEST(Frontend, SineOf1000HertzPeaksInChannel9)
{
    Frontend frontend;
    auto const samples = sine(1000.0, 10000.0, 512);
    auto const levels = frontend.channel_levels(samples.data());
    auto const loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_EQ(loudest, 9);
}

// Ten times the amplitude is 20 dB, or 5120 in units of 1/256 dB, and the energy value carries a
// quarter of that: 1280. A rise shared by all channels should leave c1 to c12 alone, apart from
// rounding.
TEST(Frontend, NoiseScaledByTenRaisesTheEnergyBy1280)
{
    auto const values = noise(512, 99);
    auto const quiet = scaled(values, 1000.0), loud = scaled(values, 10000.0);
    // Two front ends, so that both frames start from a carried sample of 0.
    Frontend a, b;
    a.transform() = identity_transform();
    b.transform() = identity_transform();
    FrameVector const low = a.frame_vector(quiet.data());
    FrameVector const high = b.frame_vector(loud.data());
    EXPECT_NEAR(high[12] - low[12], 1280, 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(high[i], low[i], 5) << "c" << i + 1;
}

// With every slope and offset zero, the curve output no longer depends on the input level, so
// silence, tones and loud noise must agree. Sharing one front end also shows that the carried
// sample makes no difference.
TEST(Frontend, AllZeroTransformGivesOneConstantVector)
{
    auto const values = noise(512, 3);
    std::vector<std::vector<int16_t>> frames = {std::vector<int16_t>(512, 0), sine(1000.0, 10000.0, 512),
        sine(300.0, 2000.0, 512), scaled(values, 30000.0)};
    Frontend frontend;
    FrameVector const first = frontend.frame_vector(frames[0].data());
    for (auto const& frame : frames)
        EXPECT_EQ(frontend.frame_vector(frame.data()), first);
    // The floors are the reference levels, whose mean is 900 (1/256 dB).
    EXPECT_EQ(first[12], (900 - 15093) / 4);
}

// Four frames give two vectors: the first call takes three frames and the second takes one more.
// Vector f holds c1 to c12 of frame f + 1, then frame f + 2 minus frame f for all 13 values, which
// fills positions 12 to 24.
TEST(Frontend, FirstFeatureVectorUsesFramesOneTwoAndThree)
{
    std::vector<int16_t> recording;
    for (double hertz : {400.0, 1500.0, 2500.0, 700.0}) {
        auto const frame = sine(hertz, 8000.0, 512);
        recording.insert(recording.end(), frame.begin(), frame.end());
    }
    Frontend reference;
    reference.transform() = identity_transform();
    std::vector<FrameVector> frame_vectors;
    // One front end runs through the frames in order, so every frame sees the same carried sample
    // as in compute_features().
    for (int f = 0; f < 4; ++f)
        frame_vectors.push_back(reference.frame_vector(recording.data() + 512 * f));

    auto const features = compute_features(recording.data(), recording.size(), identity_transform());
    ASSERT_EQ(features.size(), 2u);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(features[f][i], frame_vectors[f + 1][i]);
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(features[f][12 + i], frame_vectors[f + 2][i] - frame_vectors[f][i]);
    }
}

TEST(MicrophoneTransform, LoadReportsWhereTheFileFallsShort)
{
    MicrophoneTransform written = identity_transform();
    // 40000 would turn negative if floors were read as signed, and -1234 in the very last table
    // value would turn positive if tables were read as unsigned.
    written.absolute_floor = 40000;
    written.channel_floor_db = 30;
    written.tables[10][21] = -1234;
    std::string const good = transform_file_bytes(written);
    ASSERT_EQ(good.size(), 494u);
    std::string wrong_count = good;
    wrong_count[0] = static_cast<char>(245);

    TempDir dir;
    struct Case {
        char const* name;
        std::string bytes;
        int expected;
        size_t offset;
    };
    // Offsets point at the start of the value that could not be read. Seven bytes hold the count
    // and two floors, six bytes in all, plus half a floor; 493 bytes end in the middle of the last
    // table value, which starts at 492.
    Case const cases[] = {
        {"valid", good, 0, 0},
        {"count check 245", wrong_count, -1, 0},
        {"empty", "", -1, 0},
        {"header cut short", good.substr(0, 7), -2, 6},
        {"tables cut short", good.substr(0, 493), -3, 492},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneTransform loaded;
        auto const result = load_transform(dir.file("t.bin", c.bytes), loaded);
        EXPECT_EQ(result.status().code, c.expected);
        EXPECT_EQ(result.status().offset, c.offset);
        if (c.expected == 0) {
            EXPECT_EQ(loaded.absolute_floor, 40000);
            EXPECT_EQ(loaded.tables, written.tables);
        }
        if (c.expected == -3) { // what was read before the failure stays
            EXPECT_EQ(loaded.tables[0][0], 1024);
        }
    }
    // The directory `missing` does not exist, so no file is created and the load fails at opening.
    MicrophoneTransform untouched;
    EXPECT_EQ(load_transform(dir.file("missing/none.bin", ""), untouched).status().code, -1);
}

TEST(MicrophoneTransform, NoiseTrailerRoundTripsAndIsWrittenOnlyWhenOn)
{
    MicrophoneTransform plain = identity_transform();
    ASSERT_EQ(transform_file_bytes(plain).size(), 494u);
    MicrophoneTransform with_noise = plain;
    // Four frames, subtract 256/256 = 1 times the estimate, floor 32/256 = one eighth of it. The
    // trailer adds four magic bytes and three 2-byte values, hence 504.
    with_noise.noise = {4, 256, 32};
    std::string const bytes = transform_file_bytes(with_noise);
    ASSERT_EQ(bytes.size(), 504u);
    EXPECT_EQ(bytes.substr(0, 494), transform_file_bytes(plain));

    TempDir dir;
    struct Case {
        char const* name;
        std::string bytes;
        int expected;
        int frames;
    };
    // The last case stops at 494 + 4 + 2 = 500, after the magic and the frame count. The count of
    // 4 has been read by then, yet `frames` must come back as 0.
    Case const cases[] = {
        {"trailer", bytes, 0, 4},
        {"no trailer", bytes.substr(0, 494), 0, 0},
        {"other bytes after the tables", bytes.substr(0, 494) + "junk", 0, 0},
        {"trailer cut short", bytes.substr(0, 500), -3, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneTransform loaded;
        // Stale settings that the load has to clear in every case, including the failing one.
        loaded.noise = {9, 9, 9};
        auto const result = load_transform(dir.file("t.bin", c.bytes), loaded);
        EXPECT_EQ(result.status().code, c.expected);
        if (c.expected != 0) { // the trailer's second value is missing
            EXPECT_EQ(result.status().offset, 500u);
        }
        EXPECT_EQ(loaded.noise.frames, c.frames);
        if (c.frames) {
            EXPECT_EQ(loaded.noise.subtract, 256);
            EXPECT_EQ(loaded.noise.floor, 32);
        }
    }
}

TEST(Frontend, NoiseFloorPushesTheSessionBackgroundDownAndKeepsLoudSound)
{
    // Steady noise, then a sound 20 dB louder over all channels; the sound starts after the
    // frames the estimate takes, or within them, as a word said at once would.
    for (int start : {8, 1}) {
        SCOPED_TRACE(start);
        auto const hiss = noise(512 * 16, 5), burst = noise(512 * 16, 6);
        std::vector<int16_t> samples(hiss.size());
        for (size_t n = 0; n < hiss.size(); ++n) {
            // Even at full swing the sum is at most 16500, so it fits 16 bits.
            double const loud = n < size_t(512 * start) ? 0.0 : 15000.0 * burst[n];
            samples[n] = static_cast<int16_t>(std::lround(loud + 1500.0 * hiss[n]));
        }
        MicrophoneTransform plain = identity_transform();
        plain.absolute_floor = 1000;
        Frontend off, on;
        off.transform() = plain;
        on.transform() = plain;
        // Subtracts twice the estimate N and floors at N/8. Background energy up to 2.125 N thus
        // drops to N/8, 9 dB below N. A sound of 100 times the energy loses only about 2 percent,
        // near 0.09 dB or 6 energy units, well inside the tolerance of 16.
        on.transform().noise = {4, 512, 32};
        for (int f = 0; f < 16; ++f) {
            SCOPED_TRACE(f);
            auto const without = off.frame_vector(samples.data() + 512 * f);
            auto const with = on.frame_vector(samples.data() + 512 * f);
            // With a start of 1 this branch is never taken, and that round checks the loud sound
            // alone. The frame in which the sound starts is compared in neither round.
            if (f >= 4 && f < start) { // background alone: at least 6 dB lower (64 units a dB)
                EXPECT_LT(with[12], without[12] - 6 * 64);
            } else if (f > start) { // the loud sound keeps its level and its colour
                EXPECT_NEAR(with[12], without[12], 16);
                for (int i = 0; i < 12; ++i)
                    EXPECT_NEAR(with[i], without[i], 16) << "c" << i + 1;
            }
        }
    }
}

// Runs a noisy session and then a tone through one front end, and expects the tone's features to
// equal those of a fresh front end. prime() resets the history and the noise estimate but leaves
// the carried sample, which is why the test has to neutralise that itself.
TEST(Frontend, EverySessionMeasuresItsOwnBackground)
{
    auto const hiss = noise(512 * 12, 8);
    auto loud = scaled(hiss, 6000.0);
    auto const quiet = sine(700.0, 3000.0, 512 * 12);
    loud.back() = 0; // the carried sample then matches a fresh front end's
    MicrophoneTransform t = identity_transform();
    t.absolute_floor = 1000;
    t.noise = {4, 256, 32};
    Frontend frontend;
    frontend.transform() = t;
    // Serves whole frames from a vector it does not own, so the vector must outlive it.
    struct Source final : FrameSource {
        std::vector<int16_t> const* samples;
        size_t position = 0;
        bool read_frame(int16_t* out) override
        {
            // A remainder shorter than a frame counts as the end, and nothing is copied.
            if (position + 512 > samples->size())
                return false;
            std::copy_n(samples->data() + position, 512, out);
            position += 512;
            return true;
        }
    };
    Source first;
    first.samples = &loud;
    FeatureVector features;
    // Drains the source, so the final sample of the first recording, set to 0 above, is the one
    // carried over.
    while (frontend.next_features(first, features)) { }
    frontend.prime();
    Source second;
    second.samples = &quiet;
    std::vector<FeatureVector> seen;
    while (frontend.next_features(second, features))
        seen.push_back(features);
    // The second session owes nothing to the first one's noise.
    EXPECT_EQ(seen, compute_features(quiet.data(), quiet.size(), t));
}

// A short generated recording: a gliding tone over noise, with a silent start.
std::vector<int16_t> golden_recording()
{
    // 5120 samples are ten frames, which yield eight feature vectors. Drawing the noise from a
    // fixed seed keeps the recording the same on each run.
    auto const hiss = noise(5120, 11);
    std::vector<int16_t> samples(5120);
    double phase = 0.0;
    for (int n = 0; n < 5120; ++n) {
        double const hertz = 300.0 + 2500.0 * n / 5120.0;
        // The phase is summed step by step because the frequency changes with each sample, from
        // 300 towards 2800 Hz; this keeps the tone continuous.
        phase += 2.0 * M_PI * hertz / 11025.0;
        // The tone is absent for the first two frames, leaving only the faint hiss.
        double const envelope = n < 1024 ? 0.0 : 9000.0;
        samples[n] = static_cast<int16_t>(std::lround(envelope * std::sin(phase) + 300.0 * hiss[n]));
    }
    return samples;
}

// Turns on all four floors and gives the segments different curves, so the golden frames depend on
// much more of the transform than the identity does. The noise floor stays off.
MicrophoneTransform golden_transform()
{
    MicrophoneTransform t = identity_transform();
    t.absolute_floor = 1000;
    t.relative_floor = 2;
    t.channel_floor_db = 10;
    t.dynamic_range_db = 60;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        // Half slope plus 10000 meets the identity at the threshold: 20000 / 2 + 10000 = 20000, so
        // the curve has no jump there.
        t.tables[8][c] = 20000;       // segment A above 78 dB: half slope
        t.tables[0][c] = 512;
        t.tables[1][c] = 10000;
        t.tables[9][c] = 5000;
        t.tables[10][c] = 2000;
        // Lowers segment D by a different amount in each channel, from 0 up to 2100 (about 8.2 dB)
        // in channel 21, so a mix-up of channels would show.
        t.tables[7][c] = static_cast<int32_t>(-100 * c);
    }
    return t;
}

// The golden file is compared as text, so the single spaces and the newline after each vector are
// part of what must match.
std::string format_features(std::vector<FeatureVector> const& features)
{
    std::ostringstream out;
    for (auto const& vector : features) {
        for (int i = 0; i < FEATURE_DIM; ++i)
            out << (i ? " " : "") << vector[i];
        out << "\n";
    }
    return out.str();
}

// Changing these frames changes what every trained model was trained on.
TEST(Frontend, GoldenFeatureFrames)
{
    auto const recording = golden_recording();
    std::string const actual = format_features(compute_features(recording.data(), recording.size(), golden_transform()));
    std::ifstream file(std::string(FRONTEND_TEST_DATA) + "/golden_features.txt");
    std::stringstream expected;
    // Read before any rewrite below, so a run that writes new golden values is still compared with
    // the old ones and fails if they differ. A missing file leaves this empty, which fails as
    // well.
    expected << file.rdbuf();
    if (std::getenv("HARKWELL_WRITE_GOLDEN"))
        std::ofstream(std::string(FRONTEND_TEST_DATA) + "/golden_features.txt") << actual;
    EXPECT_EQ(actual, expected.str());
}

} // namespace
} // namespace harkwell
