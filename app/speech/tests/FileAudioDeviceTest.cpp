/*
 * Runs the file-writing audio device on a real playback queue and checks the WAV files it leaves
 * in a temporary folder. Samples are queued before the device is opened, the test waits for a sign
 * of progress, and the device is closed before any file is inspected. Closing matters because the
 * header sizes are compared with the full sample count.
 */
#include "AudioDevice.h"
#include "AudioMeasure.h"
#include "PlaybackQueue.h"
#include "SpeechTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ambrel {
namespace {

// Neighbouring samples differ by one, so a lost, repeated or swapped sample shows up in the
// comparison. The last value, start + count - 1, must fit in 16 bits.
std::vector<int16_t> ramp(int count, int16_t start)
{
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = int16_t(start + i);
    return samples;
}

// Waits up to 30 s for `done`.
template<typename Condition>
bool wait_for(Condition done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asks once more after the deadline, so a condition met during the last sleep still counts.
    return done();
}

// With `complete` false the utterance stays open, as if more samples were to come.
void speak(PlaybackQueue& queue, std::vector<int16_t> const& samples, bool complete = true)
{
    uint64_t const id = queue.begin_utterance();
    queue.append(id, samples.data(), samples.size());
    if (complete)
        queue.end_utterance(id);
}

// The sizes in the header agree with the samples that follow it.
void expect_finished(QString const& path, std::vector<int16_t> const& samples, int rate)
{
    SCOPED_TRACE(path.toStdString());
    QByteArray const bytes = testing::read_file(path);
    // Stops the helper here when the file is too short, before the header bytes are indexed.
    ASSERT_EQ(bytes.size(), qsizetype(44 + 2 * samples.size()));
    auto const u32 = [&](int at) {
        uint32_t v = 0;
        // The bytes are little-endian, so the highest is taken first. For 300 samples the field at
        // 4 holds 7C 02 00 00, which gives 0x27C = 636 = 36 + 600. The cast to uint8_t keeps bytes
        // above 0x7F from being sign-extended.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
    EXPECT_EQ(u32(4), 36 + 2 * samples.size());
    EXPECT_EQ(u32(40), 2 * samples.size());
    auto const wav = testing::read_wav(path.toStdString());
    EXPECT_EQ(wav.sample_rate, rate);
    EXPECT_EQ(wav.samples, samples);
}

TEST(FileAudioDevice, EachUtteranceBecomesTheNextNumberedFile)
{
    QTemporaryDir dir;
    // Numbering continues after the highest number present, and the existing file must survive
    // unchanged.
    ASSERT_TRUE(testing::write_file(dir.filePath("speech-0007.wav"), "kept"));
    std::atomic<int> stops {0};
    PlaybackQueue queue([&] { ++stops; });
    auto const first = ramp(300, -150);
    auto const second = ramp(5, 32000);
    speak(queue, first);
    speak(queue, second);
    auto device = make_file_audio_device(dir.path(), true);
    ASSERT_EQ(device->open(queue, 8000), TTS_OK);
    ASSERT_TRUE(wait_for([&] { return stops > 0; }));
    device->close();

    EXPECT_EQ(testing::wav_files(dir.path()).size(), 3);
    EXPECT_EQ(testing::read_file(dir.filePath("speech-0007.wav")), "kept");
    expect_finished(dir.filePath("speech-0008.wav"), first, 8000);
    expect_finished(dir.filePath("speech-0009.wav"), second, 8000);
}

TEST(FileAudioDevice, ClosingInsideAnUtteranceFinishesItsFile)
{
    QTemporaryDir dir;
    PlaybackQueue queue([] {});
    // Fewer samples than one pull, so they are written with the file's opening.
    auto const samples = ramp(50, 100);
    speak(queue, samples, false);
    auto device = make_file_audio_device(dir.path(), true);
    ASSERT_EQ(device->open(queue, 8000), TTS_OK);
    // Closing before the device has pulled anything could leave no file to check, so its
    // appearance is awaited first.
    ASSERT_TRUE(wait_for([&] { return QFile::exists(dir.filePath("speech-0001.wav")); }));
    device->close();
    expect_finished(dir.filePath("speech-0001.wav"), samples, 8000);
}

} // namespace
} // namespace ambrel
