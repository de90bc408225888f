/*
 * Tests the move of raw recordings into WAV files, and playback on its own thread through a real
 * WaveOutput. The conversion tests check the resulting bytes and which files are left. The
 * playback tests set HARKWELL_PLAYBACK_DIR and expect a numbered WAV file there for each playback
 * that had samples. They wait on the descriptor from start before they read it, because the event
 * is set only after play has returned.
 */
#include "AudioTestSupport.h"
#include "Recording.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace harkwell {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::u32_at;
using testing::write_bytes;

// The values 3, 10, 17 and so on repeat only after 256 bytes, so data shifted by a smaller offset
// does not match.
std::string pattern_bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

TEST(WaveConversion, OddSizedRecordingKeepsEveryByte)
{
    TempDir dir;
    std::string const pcm = pattern_bytes(1001);
    write_bytes(dir.path("Voice.Pcm"), pcm);
    convert_pcm_to_wave(dir.path("Voice.Pcm"), dir.path("Voice.wav"), dir.path("scratch.pcm"));
    std::string const wav = read_bytes(dir.path("Voice.wav"));
    ASSERT_EQ(wav.size(), 1045u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), 1036u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 24), 11025u);
    EXPECT_EQ(u32_at(wav, 28), 22050u);
    // The header declares an even size, 1001 rounded down to 1000, and the RIFF size follows from
    // it as 1036. The odd byte is still copied, which makes the file 44 + 1001 = 1045 bytes long.
    EXPECT_EQ(u32_at(wav, 40), 1000u);
    EXPECT_EQ(wav.substr(44), pcm);
    EXPECT_FALSE(std::filesystem::exists(dir.path("Voice.Pcm")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("scratch.pcm")));
}

TEST(WaveConversion, SecondConversionFindsNoRecordingAndKeepsTheWav)
{
    TempDir dir;
    write_bytes(dir.path("Voice.Pcm"), pattern_bytes(400));
    convert_pcm_to_wave(dir.path("Voice.Pcm"), dir.path("Voice.wav"), dir.path("scratch.pcm"));
    std::string const first = read_bytes(dir.path("Voice.wav"));
    // The PCM file is gone by now, so this call must return before it reaches the removal of the
    // old WAV file.
    convert_pcm_to_wave(dir.path("Voice.Pcm"), dir.path("Voice.wav"), dir.path("scratch.pcm"));
    EXPECT_EQ(read_bytes(dir.path("Voice.wav")), first);
    EXPECT_EQ(first.size(), 444u);
}

// Waits on the caller's descriptor as the application does, then closes it.
bool wait_and_close(int fd)
{
    pollfd p {fd, POLLIN, 0};
    // The limit of 20 seconds keeps a missing signal from hanging the test: poll then returns 0
    // and the result is false.
    bool const signalled = ::poll(&p, 1, 20000) == 1;
    ::close(fd);
    return signalled;
}

// Each test gets its own directory and playback numbers that start at 1.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HARKWELL_PLAYBACK_DIR", m_dir.path("out").c_str(), 1); }
    void TearDown() override { ::unsetenv("HARKWELL_PLAYBACK_DIR"); }
    std::string played(int number) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "out/playback-%04d.wav", number);
        return m_dir.path(name);
    }
    TempDir m_dir;
    WaveOutput m_output;
};

TEST_F(PlaybackTest, WavePlaybackSkipsTheFirst92Bytes)
{
    std::string const samples = pattern_bytes(600);
    write_bytes(m_dir.path("Voice.Pcm"), samples);
    convert_pcm_to_wave(m_dir.path("Voice.Pcm"), m_dir.path("Voice.wav"), m_dir.path("scratch.pcm"));
    Playback playback(m_output, m_dir.path("scratch.pcm"));
    ASSERT_TRUE(wait_and_close(playback.start(m_dir.path("Voice.wav"), 1, 15)));
    std::string const out = read_bytes(played(1));
    // The 92 skipped bytes are the 44-byte header and the first 48 bytes of samples, so 552 of the
    // 600 are played. The 44 cut from the output are its own header.
    EXPECT_EQ(out.substr(44), samples.substr(48));
    // This can be checked right after the wait because run removes the scratch file before it sets
    // the event.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path("scratch.pcm")));
}

// A PCM WAV file with a plain 16-byte format chunk.
std::string wave_file(int rate, int channels, int bits, size_t frames)
{
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xff);
        return out;
    };
    uint32_t const block = uint32_t(channels * bits / 8);
    std::string data;
    for (size_t i = 0; i < frames * channels; ++i) {
        // A sawtooth of 64 steps from -8192 to 7936, the same in all channels, so averaging leaves
        // it unchanged. Its multiples of 256 fit 8 bits exactly, as 96 to 159.
        int const value = int((i / channels) % 64) * 256 - 8192;
        data += bits == 16 ? le(uint32_t(value), 2) : std::string(1, char(128 + value / 256));
    }
    return "RIFF" + le(uint32_t(36 + data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2)
        + le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(bits, 2) + "data" + le(uint32_t(data.size()), 4) + data;
}

TEST_F(PlaybackTest, ReceivedWavesInOtherFormatsPlayAtTheirOwnSpeed)
{
    struct Case {
        char const* name;
        int rate, channels, bits;
    };
    // One second of each: it must play as one second at the capture rate.
    Case const cases[] = {
        { "22,050 Hz", 22050, 1, 16 },
        { "44,100 Hz stereo", 44100, 2, 16 },
        { "8,000 Hz", 8000, 1, 16 },
        { "11,025 Hz, 8 bits", 11025, 1, 8 },
    };
    Playback playback(m_output, m_dir.path("scratch.pcm"));
    int number = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(m_dir.path("Voice.wav"), wave_file(c.rate, c.channels, c.bits, size_t(c.rate)));
        ASSERT_TRUE(wait_and_close(playback.start(m_dir.path("Voice.wav"), 1, 15)));
        // Without the header, one second at the capture rate is 11025 samples of 2 bytes, or 22050
        // bytes. A file played without conversion would miss this: 8000 samples would last only
        // about 0.73 seconds.
        double const seconds = double(read_bytes(played(++number)).size() - 44) / (2 * CAPTURE_RATE);
        EXPECT_NEAR(seconds, 1.0, 0.02);
    }
}

TEST_F(PlaybackTest, RawPlaybackPlaysEverySample)
{
    std::string const samples = pattern_bytes(302);
    write_bytes(m_dir.path("Record.Pcm"), samples);
    Playback playback(m_output, m_dir.path("scratch.pcm"));
    ASSERT_TRUE(wait_and_close(playback.start(m_dir.path("Record.Pcm"), 0, 15)));
    // Raw files are played from their first byte, without the skip used for WAV files.
    EXPECT_EQ(read_bytes(played(1)).substr(44), samples);
}

// The header-only file ends before byte 92, so its scratch copy is empty, and the missing file
// cannot be opened. In both cases run skips play but still sets the event, without which a caller
// would wait forever.
TEST_F(PlaybackTest, NothingToPlayStillSignalsCompletion)
{
    write_bytes(m_dir.path("empty.wav"), wav_header(0));
    Playback playback(m_output, m_dir.path("scratch.pcm"));
    EXPECT_TRUE(wait_and_close(playback.start(m_dir.path("empty.wav"), 1, 15)));
    EXPECT_TRUE(wait_and_close(playback.start(m_dir.path("missing.pcm"), 0, 15)));
    EXPECT_FALSE(std::filesystem::exists(played(1)));
}

TEST_F(PlaybackTest, EachPlaybackHasAFreshEvent)
{
    write_bytes(m_dir.path("a.pcm"), pattern_bytes(100));
    Playback playback(m_output, m_dir.path("scratch.pcm"));
    int const first = playback.start(m_dir.path("a.pcm"), 0, 15);
    ASSERT_TRUE(wait_and_close(first));
    int const second = playback.start(m_dir.path("a.pcm"), 0, 15);
    ASSERT_TRUE(wait_and_close(second));
    // The second file shows that the second wait ended through a playback of its own, not through
    // the event already set by the first.
    EXPECT_TRUE(std::filesystem::exists(played(2)));
}

} // namespace
} // namespace harkwell
