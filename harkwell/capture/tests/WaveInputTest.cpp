#include "WaveInput.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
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

// The bytes of 16-bit little-endian samples, as the pipe holds them.
std::vector<uint8_t> as_bytes(std::vector<int16_t> const& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>((uint16_t(sample) >> 8) & 0xFF));
    }
    return bytes;
}

std::vector<uint8_t> file_bytes(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// A sound card whose driver hands over exactly the chunks the test releases, one call each, so
// a test knows what has been captured at every point.
struct Feed {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<int16_t>> released;
    std::vector<int16_t> all; // everything released, in order
    size_t taken = 0;     // chunks the device has taken from `released`
    size_t delivered = 0; // chunks it has handed to the sink
    bool stopping = false;
    int next_value = 0;

    void release(size_t sample_count)
    {
        std::lock_guard lock(mutex);
        std::vector<int16_t> chunk(sample_count);
        for (auto& sample : chunk)
            sample = static_cast<int16_t>((next_value++ * 7919) % 60000 - 30000);
        all.insert(all.end(), chunk.begin(), chunk.end());
        released.push_back(std::move(chunk));
        wake.notify_all();
    }
    // Waits until the device has handed over every chunk released so far.
    void wait_delivered()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return released.empty() && delivered == taken; });
    }
};

Feed* s_feed = nullptr;

class FeedDevice final : public CaptureDevice {
public:
    ~FeedDevice() override { stop(); }
    int start(SampleSink sink) override
    {
        {
            std::lock_guard lock(s_feed->mutex);
            s_feed->stopping = false;
        }
        m_thread = std::thread([sink = std::move(sink)] {
            Feed& feed = *s_feed;
            std::unique_lock lock(feed.mutex);
            for (;;) {
                feed.wake.wait(lock, [&] { return feed.stopping || !feed.released.empty(); });
                if (feed.stopping)
                    return;
                std::vector<int16_t> chunk = std::move(feed.released.front());
                feed.released.pop_front();
                ++feed.taken;
                lock.unlock();
                sink(chunk.data(), chunk.size());
                lock.lock();
                ++feed.delivered;
                feed.wake.notify_all();
            }
        });
        return 0;
    }
    void stop() override
    {
        {
            std::lock_guard lock(s_feed->mutex);
            s_feed->stopping = true;
        }
        s_feed->wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

std::unique_ptr<CaptureDevice> feed_device()
{
    return std::make_unique<FeedDevice>();
}

class FedCaptureTest : public WaveInputTest {
protected:
    void SetUp() override
    {
        WaveInputTest::SetUp();
        s_feed = &m_feed;
    }
    void TearDown() override
    {
        s_feed = nullptr;
        WaveInputTest::TearDown();
    }
    Feed m_feed;
};

TEST_F(FedCaptureTest, EachFrameReachesThePipeBeforeItsBlockIsFull)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe, feed_device);
    input.start_capture(60 * 22050);
    // Chunks as a driver gives them, not aligned to frames: a piece goes on once 512 samples are
    // together, the rest waits for the next chunk.
    struct Step {
        size_t samples;
        size_t pipe_bytes;
    };
    Step const steps[] = { { 512, 1024 }, { 300, 1024 }, { 400, 2048 }, { 2000, 6144 }, { 100, 6144 } };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.samples);
        m_feed.release(step.samples);
        m_feed.wait_delivered();
        ASSERT_EQ(pipe.size(), step.pipe_bytes);
        EXPECT_EQ(input.blocks_completed(), 0);
    }
    std::vector<uint8_t> frames(6144);
    ASSERT_TRUE(pipe.read(frames.data(), frames.size()));
    std::vector<uint8_t> const captured = as_bytes(m_feed.all);
    EXPECT_EQ(frames, std::vector<uint8_t>(captured.begin(), captured.begin() + 6144));
    input.stop_capture();
}

TEST_F(FedCaptureTest, LimitCountsBlocksWhateverTheChunks)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe, feed_device);
    // One second: three blocks, so capture ends after two full ones, without a fragment as the
    // stop comes with the last sample of the second.
    input.start_capture(22050);
    for (int i = 0; i < 40; ++i)
        m_feed.release(300);
    EXPECT_EQ(drain(pipe), 2 * CAPTURE_BLOCK_BYTES);
    input.stop_capture();
    EXPECT_EQ(input.block_count(), 3);
    std::vector<uint8_t> const captured = as_bytes(m_feed.all);
    EXPECT_EQ(file_bytes(m_dir + "/ZUREZE.pcm"),
        std::vector<uint8_t>(captured.begin(), captured.begin() + 2 * CAPTURE_BLOCK_BYTES));
}

TEST_F(FedCaptureTest, StopAfterADecisionDiscardsWhatIsStillInFlight)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe, feed_device);
    input.start_capture(60 * 22050);
    // A full block, two pieces of the next and part of a third piece.
    for (int i = 0; i < 10; ++i)
        m_feed.release(512);
    m_feed.release(300);
    m_feed.wait_delivered();
    std::vector<uint8_t> frames(10 * CAPTURE_PIECE_BYTES);
    ASSERT_EQ(pipe.size(), frames.size());
    ASSERT_TRUE(pipe.read(frames.data(), frames.size()));
    input.stop_capture();
    // The recording ends at the last piece handed over before the stop.
    std::vector<uint8_t> const captured = as_bytes(m_feed.all);
    EXPECT_EQ(file_bytes(m_dir + "/ZUREZE.pcm"),
        std::vector<uint8_t>(captured.begin(), captured.begin() + frames.size()));
}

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

TEST_F(WaveInputTest, StopDiscardsPiecesStillInFlight)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe);
    input.start_capture(60 * 22050);
    std::vector<uint8_t> frame(1024);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pipe.read(frame.data(), frame.size()));
    input.stop_capture();
    size_t const recorded = pipe.size();
    EXPECT_EQ(recorded % CAPTURE_PIECE_BYTES, 0u);
    EXPECT_LT(recorded, 60u * 22050);
    // Nothing more arrives, and the pipe is not marked finished by the recogniser's own stop.
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/ZUREZE.pcm"), recorded);
}

TEST_F(FedCaptureTest, EndedCaptureTakesNothingMoreAndClosesTheDeviceByItself)
{
    CapturePipe pipe(m_dir + "/ZUREZE.pcm");
    WaveInput input(pipe, feed_device);
    input.start_capture(60 * 22050);
    m_feed.release(2048);
    m_feed.wait_delivered();
    ASSERT_EQ(pipe.size(), 4096u);
    input.end_capture();
    // Audio the driver still hands over after the end is discarded, as after a stop.
    m_feed.release(1024);
    {
        std::unique_lock lock(m_feed.mutex);
        m_feed.wake.wait(lock, [&] { return m_feed.stopping; });
    }
    EXPECT_EQ(pipe.size(), 4096u);
    input.stop_capture();
    input.stop_capture();
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/ZUREZE.pcm"), 4096u);
    // The next capture starts afresh, without what the closed device left untaken.
    {
        std::lock_guard lock(m_feed.mutex);
        m_feed.released.clear();
    }
    pipe.reset();
    input.start_capture(60 * 22050);
    m_feed.release(512);
    m_feed.wait_delivered();
    EXPECT_EQ(pipe.size(), 1024u);
    input.stop_capture();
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

// The file device at the pace of real time keeps the same accounting.
TEST_F(WaveInputTest, RealTimeCaptureKeepsTheBlockAccounting)
{
    ::setenv("HARKWELL_AUDIO_FAST", "0", 1);
    struct Case {
        size_t limit;
        size_t bytes;
    };
    for (Case const c : { Case { 0, 0 }, Case { 22050, 2 * CAPTURE_BLOCK_BYTES } }) {
        SCOPED_TRACE(c.limit);
        CapturePipe pipe(m_dir + "/ZUREZE.pcm");
        WaveInput input(pipe);
        input.start_capture(c.limit);
        EXPECT_EQ(drain(pipe), c.bytes);
        input.stop_capture();
        EXPECT_EQ(std::filesystem::file_size(m_dir + "/ZUREZE.pcm"), c.bytes);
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
