/*
 * Tests capture from WAV files, found in a directory or named by a list file, and the WAV reader's
 * conversion to 11025 Hz mono. The capture helper takes a device through one start and stop and
 * gathers what its callback receives. The tests compare that with ramps written beforehand and
 * with the zeros expected once a recording has run out.
 */
#include "AudioTestSupport.h"
#include "FileAudioDevice.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace harkwell {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Consecutive values make a lost, repeated or shifted sample show up in a comparison.
std::vector<int16_t> ramp(int count, int16_t start)
{
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(start + i);
    return samples;
}

// Collects `wanted` samples from one capture.
std::vector<int16_t> capture(CaptureDevice& device, size_t wanted)
{
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int16_t> got;
    EXPECT_EQ(device.start([&](int16_t const* samples, size_t count) {
        std::lock_guard lock(mutex);
        got.insert(got.end(), samples, samples + count);
        if (got.size() >= wanted)
            done.notify_all();
        // True while more samples are needed, false once the wanted count is reached.
        return got.size() < wanted;
    }),
        0);
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return got.size() >= wanted; });
    }
    device.stop();
    // The last chunk may go past the wanted count; the surplus is cut so that callers can compare
    // exact lengths.
    got.resize(wanted);
    return got;
}

TEST(FileCaptureDevice, EachCapturePlaysTheNextFileThenSilence)
{
    TempDir dir;
    auto const first = ramp(700, 1), second = ramp(300, 5000);
    // b.wav is written first but expected second: the order must come from the names, not from
    // creation.
    ASSERT_TRUE(write_wav(dir.path("b.wav"), second.data(), second.size()));
    ASSERT_TRUE(write_wav(dir.path("a.wav"), first.data(), first.size()));
    auto device = make_file_capture_device(dir.dir(), true);

    // 1536 samples are the 700 of a.wav and 836 of silence. The next capture must start with b.wav
    // at once, not with more silence.
    auto got = capture(*device, 1536);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 700), first);
    EXPECT_EQ(std::vector<int16_t>(got.begin() + 700, got.end()), std::vector<int16_t>(836, 0));
    got = capture(*device, 512);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 300), second);
    // The queue is used up: silence only.
    EXPECT_EQ(capture(*device, 1024), std::vector<int16_t>(1024, 0));
}

TEST(FileCaptureDevice, ListFileNamesRecordingsBesideIt)
{
    TempDir dir;
    auto const samples = ramp(100, -50);
    ASSERT_TRUE(write_wav(dir.path("one.wav"), samples.data(), samples.size()));
    // The line starting with # must be skipped, and one.wav be found in the directory of the list.
    write_bytes(dir.path("queue.txt"), "# test queue\none.wav\n");
    auto device = make_file_capture_device(dir.path("queue.txt"), true);
    auto const got = capture(*device, 512);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 100), samples);
}

TEST(WavFile, OtherRatesAndChannelsBecomeMono11025)
{
    TempDir dir;
    // A stereo 22050 Hz file with a bogus streamed data size.
    std::string bytes = "RIFF";
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(0x7ffff024, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(2, 2), put(22050, 4), put(88200, 4), put(4, 2), put(16, 2);
    bytes += "data";
    // The declared size is near 2 GB, but only 2205 frames of 4 bytes follow, so the reader has to
    // settle for 8820 bytes.
    put(0x7ffff000, 4);
    for (int i = 0; i < 2205; ++i)
        put(1000, 2), put(3000, 2);
    write_bytes(dir.path("stereo.wav"), bytes);
    auto const samples = read_wav_mono_11025(dir.path("stereo.wav"));
    ASSERT_TRUE(samples.has_value()) << samples.status().what;
    EXPECT_NEAR(double(samples->size()), 1102.5, 3.0);
    // The average of 1000 and 3000, taken mid-way through the output, away from the filter's
    // effects at both ends.
    EXPECT_NEAR((*samples)[550], 2000, 20);

    // Twelve bytes pass the length check, so it is the wrong first tag that gets this file
    // rejected.
    write_bytes(dir.path("bad.wav"), "RIFX0000WAVE");
    EXPECT_FALSE(read_wav_mono_11025(dir.path("bad.wav")).has_value());
}

} // namespace
} // namespace harkwell
