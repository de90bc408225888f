#include "WaveInput.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace harkwell {
namespace {

// Captures from a WAV file of speech-like noise followed by silence, as fast as it is taken.
class WaveInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/harkwell-capture-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        std::vector<int16_t> samples(11025);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 7919) % 2000 - 1000);
        ASSERT_TRUE(write_wav(m_dir + "/word.wav", samples.data(), samples.size()));
        ::setenv("HARKWELL_CAPTURE_FILES", (m_dir + "/word.wav").c_str(), 1);
        ::setenv("HARKWELL_AUDIO_FAST", "1", 1);
    }
    void TearDown() override
    {
        ::unsetenv("HARKWELL_CAPTURE_FILES");
        ::unsetenv("HARKWELL_AUDIO_FAST");
        std::filesystem::remove_all(m_dir);
    }

    // Reads the pipe to the end of the recording: the number of bytes it held.
    static size_t drain(CapturePipe& pipe)
    {
        size_t total = 0;
        std::vector<uint8_t> frame(1024);
        while (pipe.read(frame.data(), frame.size()))
            total += frame.size();
        return total + pipe.size() % 1024;
    }

    std::string m_dir;
};

TEST_F(WaveInputTest, TenSecondLimitStopsAfter26Blocks)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe);
    input.start_capture(10 * 22050);
    EXPECT_EQ(drain(pipe), 26 * CAPTURE_BLOCK_BYTES);
    input.stop_capture();
    EXPECT_EQ(input.block_count(), 27);
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/ZUREZE.pcm"), 26 * CAPTURE_BLOCK_BYTES);
}

TEST_F(WaveInputTest, ZeroByteLimitEndsAfterTheFirstBlock)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe);
    input.start_capture(0);
    EXPECT_EQ(drain(pipe), 0u);
    input.stop_capture();
    EXPECT_EQ(input.block_count(), 2);
}

TEST_F(WaveInputTest, StopDiscardsBlocksStillInFlight)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe);
    input.start_capture(60 * 22050);
    std::vector<uint8_t> frame(1024);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pipe.read(frame.data(), frame.size()));
    input.stop_capture();
    size_t const recorded = pipe.size();
    EXPECT_EQ(recorded % CAPTURE_BLOCK_BYTES, 0u);
    EXPECT_LT(recorded, 60u * 22050);
    // Nothing more arrives, and the pipe is not marked finished by the recogniser's own stop.
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/ZUREZE.pcm"), recorded);
}

TEST_F(WaveInputTest, TwoCapturesInARowEachGetTheirAudio)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe);
    for (int session = 0; session < 2; ++session) {
        pipe.reset();
        input.start_capture(2 * 22050);
        EXPECT_EQ(drain(pipe), 5 * CAPTURE_BLOCK_BYTES);
        input.stop_capture();
    }
}

std::unique_ptr<CaptureDevice> no_device()
{
    struct Missing final : CaptureDevice {
        int start(SampleSink) override { return 1; }
        void stop() override { }
    };
    return std::make_unique<Missing>();
}

TEST_F(WaveInputTest, CaptureThatCannotStartMarksThePipeFinished)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe, no_device);
    input.start_capture(10 * 22050);
    EXPECT_EQ(drain(pipe), 0u);
    input.stop_capture();
}

} // namespace
} // namespace harkwell
