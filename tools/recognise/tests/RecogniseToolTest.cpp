/*
 * Runs the built recogniser tool through the shell on a small model, transform and recording made
 * for each test, and compares its standard output. The recording is silence followed by a tone, so
 * the expected word is known beforehand. The feature test computes the same vectors in-process and
 * checks the printed numbers against them.
 */
#include "RecogniserFixture.h"

#include <cstdio>
#include <sstream>

namespace harkwell::testing {
namespace {

class RecogniseTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/harkwell-tool-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        ASSERT_TRUE(write_model_file(path("Decoder.hmb"), tone_models()).has_value());
        std::ofstream(path("transform.bin"), std::ios::binary) << transform_file_bytes(plain_transform());
        // 0.4 seconds of silence, then 0.7 seconds of a 1000 Hz tone.
        m_speech = joined({silence(0.4), tone(1000.0, 0.7)});
        ASSERT_TRUE(write_wav(path("tone.wav"), m_speech.data(), m_speech.size()));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(std::string const& name) const { return m_dir + "/" + name; }

    // The tool's standard output for `arguments`.
    std::string run(std::string const& arguments) const
    {
        // The model and transform are named in each run, so no installed default is needed. Error
        // text is dropped, and a failed run shows up as missing output.
        std::string const command = std::string(RECOGNISE_TOOL) + " --model " + path("Decoder.hmb") + " --transform "
            + path("transform.bin") + " " + arguments + " 2>/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        // A line longer than the buffer arrives in pieces, which are joined again here.
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        return out;
    }

    std::string m_dir;
    std::vector<int16_t> m_speech;
};

TEST_F(RecogniseTool, PrintsTheWordAsTheApplicationReceivesIt)
{
    struct Case {
        char const* words;
        char const* expected;
    };
    // The same recording is used throughout. With "tone" in the list it wins, without it the
    // result is OOV, and a limit of zero seconds times out. The inner quotes are for the shell:
    // they keep "beep, hum" one argument.
    Case const cases[] = {
        {"\"beep,tone,hum\"", "TONE\n"},
        {"\"beep, hum\"", "OOV\n"},
        {"\"beep\" --seconds 0", "Timed Out\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(run("--words " + std::string(c.words) + " " + path("tone.wav")), c.expected);
    }
}

TEST_F(RecogniseTool, FeaturesAreTheFrontEndsOfTheRecording)
{
    auto const expected = compute_features(m_speech.data(), m_speech.size(), plain_transform());
    std::istringstream lines(run("--features " + path("tone.wav")));
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Stops before an extra output line could index past the expected vectors; the count after
        // the loop catches missing lines.
        ASSERT_LT(count, expected.size());
        std::istringstream values(line);
        for (int d = 0; d < FEATURE_DIM; ++d) {
            int value = 0;
            values >> value;
            ASSERT_EQ(value, expected[count][d]) << "frame " << count << " value " << d;
        }
    }
    EXPECT_EQ(count, expected.size());
}

TEST_F(RecogniseTool, ListsTheModelNames)
{
    // The names are expected in this order, ending with the word that the tool appends to a
    // command list.
    EXPECT_EQ(run("--list-models"), "sil_d\nTONE\nBEEP\nHUM\noov_a\n");
}

} // namespace
} // namespace harkwell::testing
