// Capture through PortAudio from the test sound server: a PulseAudio daemon whose microphone is
// a FIFO (scripts/test starts it and names it in MIC_FIFO). The FIFO source delivers what is
// written to it and nothing while nobody writes, so a test knows what was captured.

#include "WaveInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

// The ALSA pulse plugin keeps allocations that outlive its unloading; they are not ours to free.
extern "C" char const* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace harkwell {
namespace {

using namespace std::chrono_literals;

// Waits until the pipe holds at least `bytes`, for at most `limit`.
bool wait_for_size(CapturePipe const& pipe, size_t bytes, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (pipe.size() < bytes) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(SoundServerCapture, FramesArriveBeforeTheirBlockIsFull)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sound server's client libraries are not built for ThreadSanitizer";
#endif
    char const* fifo = std::getenv("MIC_FIFO");
    if (!std::getenv("PULSE_SERVER") || !fifo)
        GTEST_SKIP() << "needs the test sound server (scripts/test starts it)";
    ::unsetenv("HARKWELL_CAPTURE_FILES");
    std::string pattern = (std::filesystem::temp_directory_path() / "harkwell-sound-XXXXXX").string();
    std::string const dir = ::mkdtemp(pattern.data());
    {
        CapturePipe pipe(dir + "/ZUREZE.pcm");
        WaveInput input(pipe);
        input.start_capture(60 * 22050);
        std::ofstream mic(fifo, std::ios::binary);
        ASSERT_TRUE(mic.is_open());
        // What is written before the stream records is dropped: write silence a frame at a time
        // until a frame has come through.
        std::vector<char> const silence(1024, 0);
        bool live = false;
        for (int attempt = 0; attempt < 100 && !live; ++attempt) {
            mic.write(silence.data(), std::streamsize(silence.size()));
            mic.flush();
            live = wait_for_size(pipe, 1024, 100ms);
        }
        ASSERT_TRUE(live) << "no audio came from the sound server";
        // Three frames of speech-like samples, then one of silence to complete the last frame.
        std::vector<char> speech(3 * 1024);
        for (size_t i = 0; i < speech.size(); ++i)
            speech[i] = static_cast<char>((i * 7919 + i / 1024) % 251 + 1);
        size_t const before = pipe.size();
        mic.write(speech.data(), std::streamsize(speech.size()));
        mic.write(silence.data(), std::streamsize(silence.size()));
        mic.flush();
        ASSERT_TRUE(wait_for_size(pipe, before + speech.size(), 10s));
        EXPECT_LT(pipe.size(), CAPTURE_BLOCK_BYTES);
        EXPECT_EQ(input.blocks_completed(), 0);
        input.stop_capture();
        std::ifstream file(dir + "/ZUREZE.pcm", std::ios::binary);
        std::vector<char> const captured { std::istreambuf_iterator<char>(file), {} };
        // The same bytes, in the same order.
        EXPECT_NE(std::search(captured.begin(), captured.end(), speech.begin(), speech.end()), captured.end());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace harkwell
