// The corpus marks where a file's speech ends; the trainer needs the frame of its last loud
// sample, which the session's end of speech is counted from, as well as that mark.

#include "Corpus.h"

#include "DataFiles.h"

#include <WavFile.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace modeltool {
namespace {

TEST(Corpus, TheLoudEndIsTheVectorOfTheFirstFrameAfterTheSpeech)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corpus-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::string const folder = pattern;
    constexpr int RATE = 11025;
    constexpr size_t BEGIN = 3000;
    constexpr size_t COUNT = 20000;
    long const margin = std::lround(CORPUS_TRIM_MARGIN * RATE);
    struct Case {
        size_t end; // one past the last loud sample
        int loud_end; // the frame that sample is in: vector t holds audio frame t + 1
        int speech_end; // the corpus's mark, 30 ms later
    };
    // Ending early in frame 19, on its last sample, and on the first sample of frame 20.
    for (auto const& c :
        std::vector<Case> { { 9800, 19, 19 }, { 10000, 19, 20 }, { 10240, 19, 20 }, { 10241, 20, 20 } }) {
        std::vector<int16_t> samples(COUNT, 0);
        for (size_t n = BEGIN; n < c.end; ++n)
            samples[n] = int16_t(8000 * std::sin(0.3 * double(n)));
        std::string const name = "speech.wav";
        ASSERT_TRUE(harkwell::write_wav(folder + "/" + name, samples.data(), samples.size()));
        CorpusEntry e;
        e.path = name;
        e.label = "YES";
        e.lead_seconds = double(BEGIN) / RATE;
        e.trail_seconds = double(long(COUNT) - long(c.end) - margin) / RATE;
        int skipped = 0;
        auto loaded = load_utterances(folder, { e }, neutral_transform(), 1, skipped);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].loud_end, c.loud_end) << c.end;
        EXPECT_EQ(loaded[0].speech_end, c.speech_end) << c.end;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace modeltool
