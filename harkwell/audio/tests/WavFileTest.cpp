/*
 * Writes sample vectors to WAV files in a temporary directory and reads them back, then reads
 * damaged files and checks the byte offset reported with each failure. Both tests run over a table
 * of cases and trace the case name, so a failing check tells which one it was.
 */
#include "AudioTestSupport.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkwell {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

TEST(WavFile, SamplesSurviveAWriteAndARead)
{
    TempDir dir;
    std::vector<int16_t> sweep(3001);
    // Steps of 37 cross the 16-bit range and wrap once: index 0 gives -32768, 1771 gives 32759 and
    // 1772 starts again at -32740.
    for (size_t i = 0; i < sweep.size(); ++i)
        sweep[i] = static_cast<int16_t>(int(i * 37 % 65536) - 32768);
    struct Case {
        char const* name;
        std::vector<int16_t> samples;
        int rate;
    };
    Case const cases[] = {
        {"empty", {}, CAPTURE_RATE},
        {"extremes, odd count", {-32768, 32767, 0, -1, 1}, CAPTURE_RATE},
        {"a sweep across the range", sweep, CAPTURE_RATE},
        {"other rate", sweep, 16000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.path("round.wav");
        ASSERT_TRUE(write_wav(path, c.samples.data(), c.samples.size(), c.rate));
        EXPECT_EQ(read_bytes(path).size(), WAV_HEADER_BYTES + 2 * c.samples.size());
        auto const wav = read_wav(path);
        ASSERT_TRUE(wav.has_value()) << wav.status().what;
        EXPECT_EQ(wav->samples, c.samples);
        EXPECT_EQ(wav->rate, c.rate);
        EXPECT_EQ(wav->channels, 1);
        EXPECT_EQ(wav->bits, 16);
        if (c.rate == CAPTURE_RATE) {
            auto const mono = read_wav_mono_11025(path);
            ASSERT_TRUE(mono.has_value());
            EXPECT_EQ(*mono, c.samples);
        }
    }
}

TEST(WavFile, ErrorsSayWhereTheFileWasBad)
{
    TempDir dir;
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    std::string const good = wav_header(4) + std::string("\x01\x00\x02\x00", 4);
    // Overwrites as many bytes as it is given, so the file keeps its length and later fields stay
    // in place.
    auto with = [&](size_t offset, std::string const& bytes) {
        std::string copy = good;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    struct Case {
        char const* name;
        std::string bytes;
        size_t offset;
    };
    // The expected offset is not always that of the changed byte: changes at 22 and 34 are both
    // reported at 20, and a missing data chunk at the end of the file.
    Case const cases[] = {
        {"not RIFF", with(0, "RIFX"), 0},
        {"too short", "RIFF", 0},
        {"float samples", with(20, std::string("\x03\x00", 2)), 20},
        {"24-bit samples", with(34, std::string("\x18\x00", 2)), 20},
        {"no channels", with(22, std::string("\x00\x00", 2)), 20},
        {"data before the format", with(12, "data"), 12},
        {"no data chunk", with(36, "junk"), good.size()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir.path("bad.wav"), c.bytes);
        auto const wav = read_wav(dir.path("bad.wav"));
        ASSERT_FALSE(wav.has_value());
        EXPECT_EQ(wav.status().offset, c.offset) << wav.status().what;
        EXPECT_FALSE(read_wav_mono_11025(dir.path("bad.wav")).has_value());
    }
    EXPECT_FALSE(read_wav(dir.path("missing.wav")).has_value());
    int16_t const one = 1;
    EXPECT_FALSE(write_wav(dir.path("no/such/folder.wav"), &one, 1));
}

} // namespace
} // namespace harkwell
