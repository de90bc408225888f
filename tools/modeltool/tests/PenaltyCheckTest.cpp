// "harkwell-modeltool oov-penalty" on a small corpus of real synthesised speech: it finds how
// far the out-of-vocabulary penalty must move for one speaker, and refuses what it cannot check.

#include "PenaltyCheck.h"

#include "RecogniserFixture.h"

#include <ModelFile.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace harkwell::testing {
namespace {

std::string shipped(std::string const& name)
{
    // An unset variable makes getenv return null, which std::string may not be built from, so the
    // current directory stands in.
    char const* source = std::getenv("AMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/harkwell/data/" + name;
}

TEST(LowestShift, TakesTheFirstStepWithinTheTarget)
{
    // Acceptance falling linearly from 0.5 at -10 to 0 at +10.
    auto falling = [](double shift) { return std::clamp(0.25 - shift / 40, 0.0, 1.0); };
    // An empty shift means that no step of the range meets the target.
    struct Case {
        double target;
        std::optional<double> shift;
    };
    // The function meets a target at 10 - 40 * target: 0.25 gives 0 and 0.1 gives 6. At -10 it is
    // already 0.5, so a target of 1 takes the very first step. A target of 0 is met only at +10,
    // which shows that the upper end is tried too, and the clamp keeps -0.1 out of reach.
    for (auto const& c : std::vector<Case> {
             { 1.0, -10.0 }, { 0.25, 0.0 }, { 0.1, 6.0 }, { 0.0, 10.0 }, { -0.1, std::nullopt } }) {
        auto found = modeltool::lowest_shift(falling, c.target, -10, 10, 0.5);
        EXPECT_EQ(found.has_value(), c.shift.has_value()) << c.target;
        // The check above does not stop the test on a mismatch, so both must hold a value before
        // either is read.
        if (found && c.shift) {
            EXPECT_DOUBLE_EQ(*found, *c.shift) << c.target;
        }
    }
}

// Gives each test a corpus of one synthesised speaker, two vocabulary words and four unknown ones,
// and a way to run the tool on it and keep its output. The counts of 4 and 6 in the tests come
// from this corpus.
class PenaltyCheck : public RecogniserTest {
protected:
    void SetUp() override
    {
        RecogniserTest::SetUp();
        ::mkdir(path("wav").c_str(), 0755);
        // The stream is local, so the manifest is flushed and closed when SetUp returns, before a
        // test copies it or the tool reads it.
        std::ofstream manifest(path("heldout.tsv"));
        manifest << "# path\tlabel\tengine\tvoice\ttext\tcondition\tlead\ttrail\n";
        int n = 0;
        for (auto const& [label, text] : std::vector<std::pair<std::string, std::string>> { { "YES", "yes" },
                 { "CANCEL", "cancel" }, { "oov_a", "banana" }, { "oov_a", "garden" },
                 { "oov_a", "tomorrow" }, { "oov_a", "umbrella" } }) {
            std::string name = "wav/" + std::to_string(++n) + ".wav";
            // Each word overwrites raw.wav; sox then makes it 11025 Hz, mono, 16 bits. The padding
            // of 0.4 s before and 0.6 s after must agree with the lead and trail columns written
            // below.
            std::string command = "espeak-ng -v en-us+klatt3 -w '" + path("raw.wav") + "' '" + text
                + "' && sox -q '" + path("raw.wav") + "' -r 11025 -c 1 -b 16 '" + path(name)
                + "' pad 0.4 0.6";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            manifest << name << '\t' << label << "\tespeak\ten-us+klatt3\t" << text << "\tclean\t0.4\t0.6\n";
        }
    }

    // The arguments reach a shell as they stand, so callers must quote patterns holding characters
    // such as a backslash, $ or a parenthesis. Each run replaces m_out and m_err.
    int run(std::string const& arguments)
    {
        std::string command = std::string(MODELTOOL) + " oov-penalty " + path("") + " "
            + shipped("Decoder.hmb") + " " + shipped("transf_i19_i38_mod_3.bin") + " " + arguments
            + " --threads 2 >" + path("stdout.txt") + " 2>" + path("stderr.txt");
        int status = std::system(command.c_str());
        std::ifstream out(path("stdout.txt")), err(path("stderr.txt"));
        std::stringstream o, e;
        // Inserting an empty file sets the failure bit of the string stream, but str() still gives
        // the empty string, so a silent run is no special case.
        o << out.rdbuf();
        e << err.rdbuf();
        m_out = o.str();
        m_err = e.str();
        // system() returns a wait status, not the exit code. The -1 for an abnormal end matches no
        // code a test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_out, m_err;
};

TEST_F(PenaltyCheck, FindsTheShiftThatMeetsTheTargetOnTheSpeaker)
{
    // Any acceptance meets a target of 1: the lowest shift tried.
    EXPECT_EQ(run("'^espeak:en-us\\+klatt3$' --oov-target 1"), 0) << m_err;
    EXPECT_NE(m_out.find("of 4\n"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("accepted: -20.0"), std::string::npos) << m_out;
    // None may be accepted: the figures at the shift found show it.
    EXPECT_EQ(run("'^espeak:en-us\\+klatt3$' --oov-target 0 --shift 2 --dump " + path("dump.tsv")), 0)
        << m_err;
    // The later search starts here, so that a figure printed for another shift cannot satisfy it.
    auto at = m_out.find("at that shift");
    ASSERT_NE(at, std::string::npos) << m_out;
    EXPECT_NE(m_out.find("accepted   0.00 % of 4", at), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("at the given shift"), std::string::npos) << m_out;
    // The dump has every file at each shift measured in full (own, found, given), not the search's
    // unknown-word-only passes.
    std::ifstream dump(path("dump.tsv"));
    // Keyed by the first column as text, so a shift is looked up below just as the tool prints it.
    std::map<std::string, int> files_at;
    for (std::string line; std::getline(dump, line);) {
        // Five tabs make six columns.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
        ++files_at[line.substr(0, line.find('\t'))];
    }
    int lines = 0;
    for (auto const& [shift, files] : files_at) {
        // Two of the three shifts may coincide: a found shift equal to the given 2 would put 12
        // lines under one key. Hence a multiple of six here, with the total of 18 checked after
        // the loop.
        EXPECT_EQ(files % 6, 0) << shift;
        lines += files;
    }
    EXPECT_EQ(lines, 3 * 6);
    // A missing key is inserted with 0 by the lookup and fails the comparison.
    EXPECT_GE(files_at["0"], 6);
    EXPECT_GE(files_at["2"], 6);
}

TEST_F(PenaltyCheck, TheTrainerAddsTheOffsetToTheTunedOutOfVocabularyPenalty)
{
    ASSERT_EQ(std::system(("cp '" + path("heldout.tsv") + "' '" + path("train.tsv") + "'").c_str()), 0);
    // The offset comes last before the redirection, so its text may carry further options, as the
    // weighted run does. Each call overwrites train.log.
    auto train = [&](std::string const& name, std::string const& offset) {
        std::string command = std::string(MODELTOOL) + " train " + path("") + " " + path(name)
            + " --vocabulary " + std::getenv("AMBREL_SOURCE_DIR") + "/app/pages/vocabulary.txt"
            + " --transform " + shipped("transf_i19_i38_mod_3.bin")
            + " --tune-on-trained-speakers --threads 2 --oov-offset " + offset + " 2>" + path("train.log");
        // The lambda returns a value, so a fatal ASSERT cannot be used in it; a failed run yields
        // an empty set instead.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        auto set = read_model_set(path(name));
        EXPECT_TRUE(set);
        return set ? *set : ModelSet {};
    };
    ModelSet plain = train("plain.hmb", "0");
    ModelSet offset = train("offset.hmb", "2.5");
    // Splitting the background by clip and weighting a speaker's unknown words (the weight in
    // 64ths): the log says so.
    ModelSet weighted
        = train("weighted.hmb", "0 --split-background-by-clip --oov-speaker-weight '^espeak:' 0.3");
    EXPECT_FALSE(weighted.models.empty());
    {
        // The weighted run was the last to write this log.
        std::ifstream log(path("train.log"));
        std::stringstream text;
        text << log.rdbuf();
        // 0.3 * 64 is 19.2, kept as 19, and 19 / 64 is 0.296875.
        EXPECT_NE(text.str().find("4 out-of-vocabulary words of /^espeak:/ count 0.296875"), std::string::npos)
            << text.str();
    }
    for (char const* bad : { "--oov-speaker-weight '^espeak:' 0", "--oov-speaker-weight '(' 0.5",
             "--oov-speaker-weight '^espeak:'", "--word-tail-weight 1.5", "--word-tail-weight -0.1",
             "--word-tail-weight half", "--word-tail-weight" }) {
        std::string command = std::string(MODELTOOL) + " train " + path("") + " " + path("bad.hmb") + " "
            + bad + " 2>" + path("train.log");
        int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << bad;
    }
    // The loop indexes both sets by one counter, so their sizes must agree first.
    ASSERT_EQ(plain.models.size(), offset.models.size());
    // Penalties are stored in 64ths: 2.5 * 64 = 160. The other models must not change at all.
    for (size_t m = 0; m < plain.models.size(); ++m)
        EXPECT_EQ(
            offset.models[m].penalty - plain.models[m].penalty, plain.models[m].name == "oov_a" ? 160 : 0)
            << plain.models[m].name;
}

TEST_F(PenaltyCheck, TheTrainerWritesOutOfVocabularyChainsTheLibraryReads)
{
    ASSERT_EQ(std::system(("cp '" + path("heldout.tsv") + "' '" + path("train.tsv") + "'").c_str()), 0);
    std::string command = std::string(MODELTOOL) + " train " + path("") + " " + path("chains.hmb")
        + " --vocabulary " + std::getenv("AMBREL_SOURCE_DIR") + "/app/pages/vocabulary.txt"
        + " --transform " + shipped("transf_i19_i38_mod_3.bin")
        + " --tune-on-trained-speakers --threads 2 --oov-chains 2 2>" + path("train.log");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto set = read_model_set(path("chains.hmb"));
    ASSERT_TRUE(set);
    auto oov = std::find_if(
        set->models.begin(), set->models.end(), [](Hmm const& h) { return h.name == "oov_a"; });
    ASSERT_NE(oov, set->models.end());
    // Two chains of at least three states, each entered at its own first state.
    int entries = 0;
    // Counts runs of enterable states, not the states themselves: entries at 0 and 3 give two,
    // while neighbours 0 and 1 would give one. Testing i == 0 first keeps the index from going
    // below zero.
    for (size_t i = 0; i < oov->entry.size(); ++i)
        entries += oov->entry[i] > SCORE_IMPOSSIBLE && (i == 0 || oov->entry[i - 1] <= SCORE_IMPOSSIBLE);
    EXPECT_GE(oov->states(), 6);
    EXPECT_EQ(entries, 2);
    EXPECT_TRUE(oov->left_to_right);
}

TEST_F(PenaltyCheck, CountsTheBackgroundClipsNoTuningHeardWhereTheCorpusHasThem)
{
    // Two held-out clips (which tune the penalties), three of background.tsv.
    auto clip = [&](std::string const& name, char const* noise) {
        std::string command = "sox -q -n -r 11025 -c 1 -b 16 '" + path(name) + "' synth 1.5 "
            + noise + " vol 0.01";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };
    {
        // Appending keeps the six speech rows; the block closes the file before the tool reads it.
        std::ofstream held(path("heldout.tsv"), std::ios::app);
        for (int i = 0; i < 2; ++i) {
            clip("wav/h" + std::to_string(i) + ".wav", "pinknoise");
            held << "wav/h" << i << ".wav\tsil_d\tsilence\teval-pink\t-\tsilence\t0\t0\n";
        }
    }
    EXPECT_EQ(run("'^espeak:en-us\\+klatt3$'"), 0) << m_err;
    EXPECT_NE(m_out.find("steady noise accepted 0 of 2,"), std::string::npos) << m_out;
    {
        // Three clips against the two held out show which list was counted: 3 means background.tsv
        // alone, where both together would give 5.
        std::ofstream counted(path("background.tsv"));
        counted << "# path\tlabel\tengine\tvoice\ttext\tcondition\tlead\ttrail\n";
        for (int i = 0; i < 3; ++i) {
            clip("wav/b" + std::to_string(i) + ".wav", "brownnoise");
            counted << "wav/b" << i << ".wav\tsil_d\tsilence\teval-brown\t-\tsilence\t0\t0\n";
        }
    }
    EXPECT_EQ(run("'^espeak:en-us\\+klatt3$'"), 0) << m_err;
    EXPECT_NE(m_out.find("steady noise accepted 0 of 3,"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("of 4\n"), std::string::npos) << m_out; // the speaker's words stay
}

TEST_F(PenaltyCheck, RefusesSpeakersItCannotCheck)
{
    // A valid pattern matching no speaker of the corpus exits with 1, while a malformed one below
    // exits with 2.
    EXPECT_EQ(run("'^flite:awb$'"), 1);
    EXPECT_NE(m_err.find("no out-of-vocabulary words"), std::string::npos) << m_err;
    EXPECT_EQ(run("'(unclosed'"), 2);
    EXPECT_NE(m_err.find("bad pattern"), std::string::npos) << m_err;
}

} // namespace
} // namespace harkwell::testing
