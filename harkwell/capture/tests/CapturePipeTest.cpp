/*
 * Checks the pipe's blocking read against a recording that ends early, a writer on another thread,
 * and a cancel after a reset. Each test gets its own temporary directory, removed with the
 * fixture.
 */
#include "CapturePipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace harkwell {
namespace {

class PipeTest : public ::testing::Test {
protected:
    PipeTest()
    {
        // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/harkwell-pipe-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    ~PipeTest() override { std::filesystem::remove_all(m_dir); }
    std::string path() const { return m_dir + "/ZUREZE.pcm"; }
    std::string m_dir;
};

TEST_F(PipeTest, ShortFinalReadReturnsFalse)
{
    CapturePipe pipe(path());
    std::vector<uint8_t> bytes(300, 7), frame(1024);
    pipe.append(bytes.data(), bytes.size());
    pipe.set_finished();
    EXPECT_FALSE(pipe.read(frame.data(), frame.size()));
    // The 300 bytes were copied out although the read as a whole failed.
    EXPECT_EQ(frame[299], 7);
    EXPECT_EQ(std::filesystem::file_size(path()), 300u);
}

TEST_F(PipeTest, ReadWaitsForAppendsFromAnotherThread)
{
    CapturePipe pipe(path());
    std::thread writer([&] {
        for (int i = 0; i < 8; ++i) {
            std::vector<uint8_t> piece(256, static_cast<uint8_t>(i));
            pipe.append(piece.data(), piece.size());
            std::this_thread::yield();
        }
        pipe.set_finished();
    });
    std::vector<uint8_t> frame(1024);
    // Four pieces of 256 bytes fill a frame, so the first ends in piece 3 and the second in piece
    // 7.
    EXPECT_TRUE(pipe.read(frame.data(), frame.size()));
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1023], 3);
    EXPECT_TRUE(pipe.read(frame.data(), frame.size()));
    EXPECT_EQ(frame[1023], 7);
    EXPECT_FALSE(pipe.read(frame.data(), frame.size()));
    writer.join();
}

TEST_F(PipeTest, ResetEmptiesTheRecordingAndCancelEndsAWait)
{
    CapturePipe pipe(path());
    std::vector<uint8_t> bytes(2000, 1), frame(1024);
    pipe.append(bytes.data(), bytes.size());
    pipe.reset();
    EXPECT_EQ(std::filesystem::file_size(path()), 0u);
    // The cancel may come before the read or during its wait; the mark persists, so both end it.
    // Had the 2000 bytes survived the reset, the read would succeed.
    std::thread canceller([&] { pipe.cancel(); });
    EXPECT_FALSE(pipe.read(frame.data(), frame.size()));
    canceller.join();
}

} // namespace
} // namespace harkwell
