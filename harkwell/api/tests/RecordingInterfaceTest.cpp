/*
 * Checks what happens to a recording after it is made: conversion to WAV, playback and renaming,
 * each compared byte for byte with the samples that went in. Files pass between the steps by path,
 * and playback is observed through the file device's output folder.
 */
#include "RecogniserFixture.h"

#include <filesystem>
#include <fstream>

namespace harkwell::testing {
namespace {

class RecordingInterface : public RecogniserTest {
protected:
    // Widens char by char, which is right for ASCII paths only.
    std::wstring wide(std::string const& text) { return std::wstring(text.begin(), text.end()); }
    std::string bytes_of(std::string const& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(RecordingInterface, ConvertThenPlayTheReply)
{
    // An odd length and a pattern that repeats only every 256 bytes, so lost or shifted bytes show
    // up.
    std::string pcm(1001, '\0');
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<char>(i * 13);
    std::ofstream(path("Voice.Pcm"), std::ios::binary) << pcm;
    EXPECT_EQ(ZUREZE_ConvertPCMToWave(wide(path("Voice.Pcm")).c_str(), wide(path("Voice.wav")).c_str()), 0);
    std::string const wav = bytes_of(path("Voice.wav"));
    // 44 header bytes + 1001 data bytes.
    ASSERT_EQ(wav.size(), 1045u);
    EXPECT_EQ(wav.substr(44), pcm);
    EXPECT_FALSE(std::filesystem::exists(path("Voice.Pcm")));
    // A second conversion finds no recording and leaves the WAV alone.
    EXPECT_EQ(ZUREZE_ConvertPCMToWave(wide(path("Voice.Pcm")).c_str(), wide(path("Voice.wav")).c_str()), 0);
    EXPECT_EQ(bytes_of(path("Voice.wav")), wav);

    int event = -1;
    EXPECT_EQ(ZUREZE_PlaybackRecording(wide(path("Voice.wav")).c_str(), 1, 15, &event), 0);
    ASSERT_TRUE(wait_and_close(event));
    // Playback drops the first 48 bytes and the odd last one: 48 + 952 = 1000 of 1001.
    EXPECT_EQ(bytes_of(path("played/playback-0001.wav")).substr(44), pcm.substr(48, 952));
}

TEST_F(RecordingInterface, HeaderOnlyWavPlaysNothingAndCompletes)
{
    std::ofstream(path("empty.wav"), std::ios::binary) << wav_header(0);
    int event = -1;
    EXPECT_EQ(ZUREZE_PlaybackRecording(wide(path("empty.wav")).c_str(), 1, 15, &event), 0);
    // The event is signalled even with nothing to play, so a waiting caller is not left hanging.
    EXPECT_TRUE(wait_and_close(event));
    EXPECT_FALSE(std::filesystem::exists(path("played/playback-0001.wav")));
}

TEST_F(RecordingInterface, RenameMovesTheLastRecording)
{
    load_tone_models();
    auto const speech = joined({silence(0.3), tone(1000.0, 0.4)});
    queue({speech});
    listen({"TONE", "oov_a"}, 10);
    ASSERT_TRUE(std::filesystem::exists(engine_file("ZUREZE.pcm")));
    EXPECT_EQ(ZUREZE_RenameSoundRecordingFile(wide(path("Kept.Pcm")).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(engine_file("ZUREZE.pcm")));
    std::string const kept = bytes_of(path("Kept.Pcm"));
    // Capture runs on after the speech, so the file may be longer.
    ASSERT_GE(kept.size(), speech.size() * 2);
    EXPECT_EQ(std::memcmp(kept.data(), speech.data(), speech.size() * 2), 0);
}

} // namespace
} // namespace harkwell::testing
