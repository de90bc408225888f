// The prior from PocketSphinx's acoustic model: the reader on the installed model, the
// conversion into our front end's cepstra on real speech, and the MAP pull of the trainer.

#include "SphinxPrior.h"

#include "SyntheticUtterance.h"
#include "Trainer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace modeltool {
namespace {

std::string const INSTALLED = "/usr/share/pocketsphinx/model/en-us/en-us";

bool installed()
{
    return std::filesystem::exists(INSTALLED + "/mdef");
}

std::string source(std::string const& path)
{
    char const* dir = std::getenv("AMBREL_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/" + path;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed())
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        ASSERT_TRUE(model().senone_count() > 0) << s_error;
    }

    // Read once for all the tests.
    static SphinxModel const& model()
    {
        static SphinxModel const m = [] {
            SphinxModel read;
            if (!read.load(INSTALLED, "", s_error))
                return SphinxModel();
            return read;
        }();
        return m;
    }

    static inline std::string s_error;
};

TEST_F(Installed, ReadsTheSenonesOfAWordInContext)
{
    EXPECT_EQ(model().senone_count(), 5126);
    auto const phones = model().pronunciation("delete");
    EXPECT_EQ(phones, (std::vector<std::string> { "D", "IH", "L", "IY", "T" }));
    int fallbacks = 0;
    auto const path = model().senone_path(phones, &fallbacks);
    ASSERT_EQ(path.size(), 15u);
    EXPECT_EQ(fallbacks, 0);
    // "D SIL IH b" and "T IY SIL e" in the mdef: the word's edges meet silence.
    EXPECT_EQ(path[0].first, 1240);
    EXPECT_EQ(path[14].first, 4522);
    for (auto const& [senone, frames] : path) {
        EXPECT_GE(frames, 0.1) << senone;
        EXPECT_LT(frames, 20) << senone;
    }
    // Two words: the phones meet across the boundary ("AY L AO e", "L AY AO" would be wrong).
    auto const two = model().pronunciation("reply all");
    EXPECT_EQ(two, (std::vector<std::string> { "R", "IH", "P", "L", "AY", "|", "AO", "L" }));
    EXPECT_EQ(model().senone_path(two).size(), 21u);
    EXPECT_EQ(model().pronunciation("read", 2), (std::vector<std::string> { "R", "IY", "D" }));
    EXPECT_TRUE(model().pronunciation("read zzzq").empty());
}

TEST_F(Installed, SenoneMeansAreSaneAndConvertIntoOurRange)
{
    for (int s = 0; s < model().senone_count(); ++s)
        for (double v : model().senone_mean(s))
            ASSERT_LT(std::fabs(v), 60) << s;
    // /s/ has its energy high, /aa/ low: c1 tells them apart the same way in both spaces.
    auto const s = model().word_prior({ "S" }, 30);
    auto const a = model().word_prior({ "AA" }, 30);
    ASSERT_FALSE(s.empty());
    ASSERT_FALSE(a.empty());
    EXPECT_LT(state_prior(s, 0, 1)[0], state_prior(a, 0, 1)[0]);
    // Every converted senone within what our speech's c1 .. c12 take (deviations 1054 .. 215).
    for (auto const& segment : model().word_prior(model().pronunciation("general help"), 30))
        for (int d = 0; d < PRIOR_DIM; ++d)
            EXPECT_LT(std::fabs(segment.mean[d]), 4000) << d;
}

// Our features and PocketSphinx's cepstra of the same espeak-ng speech agree once converted.
TEST_F(Installed, TheConversionFollowsOurFeaturesOnRealSpeech)
{
    if (std::system("command -v pocketsphinx_batch >/dev/null && command -v sox >/dev/null") != 0)
        GTEST_SKIP() << "pocketsphinx_batch or sox missing";
    char pattern[] = "/tmp/modeltool-sphinx-XXXXXX";
    std::string const dir = ::mkdtemp(pattern);
    std::string const script = "cd '" + dir + "' && mkdir -p raw mfc"
        + " && espeak-ng -v en-us -w speech.wav 'read the next message, then delete it and reply to all'"
        + " && sox -q speech.wav -r 11025 -c 1 -b 16 ours.wav"
        + " && sox -q speech.wav -r 16000 -c 1 -b 16 -e signed-integer -t raw raw/0.raw"
        + " && echo 0 > ctl && printf 'yes Y EH S\\n' > d.dict"
        + " && printf '#JSGF V1.0;\\ngrammar g;\\npublic <c> = yes;\\n' > g.gram"
        + " && pocketsphinx_batch -hmm " + INSTALLED + " -dict d.dict -jsgf g.gram -ctl ctl"
        + " -cepdir raw -cepext .raw -adcin yes -samprate 16000 -hyp /dev/null -logfn /dev/null"
        + " -mfclogdir mfc && printf 'ours.wav\\tmfc/000000000.mfc\\n' > list.tsv" + " && " + MODELTOOL
        + " sphinx-check " + INSTALLED + " list.tsv " + source("harkwell/data/transf_i19_i38_mod_3.bin")
        + " > check.txt";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    std::ifstream in(dir + "/check.txt");
    std::string line;
    std::map<std::string, double> r2;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        double mean, ours, sd, sd_ours, corr, slope, fit;
        if (fields >> name >> mean >> ours >> sd >> sd_ours >> corr >> slope >> fit)
            r2[name] = fit;
    }
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r2.size(), size_t(PRIOR_DIM));
    // The low cepstra map closely; the highest carry the least and map worst.
    for (char const* c : { "c1", "c2", "c3", "c4" })
        EXPECT_GT(r2[c], 0.8) << c;
    EXPECT_GT(r2["c8"], 0.4);
}

TEST(StatePrior, EachStateTakesItsEqualShareOfTheWordsTime)
{
    StaticMean a {}, b {};
    a.fill(100);
    b.fill(400);
    std::vector<PriorSegment> const word = { { a, 2 }, { b, 2 } };
    struct Case {
        int state, count;
        double expected;
    };
    for (auto const& c : std::vector<Case> {
             { 0, 1, 250 }, { 0, 2, 100 }, { 1, 2, 400 }, { 1, 3, 250 }, { 0, 4, 100 }, { 3, 4, 400 } })
        EXPECT_DOUBLE_EQ(state_prior(word, c.state, c.count)[5], c.expected) << c.state << "/" << c.count;
}

Utterance utterance(std::string label, std::vector<float> const& pattern, std::mt19937& random)
{
    return synthetic_utterance(std::move(label), pattern, random, Signs::Same);
}

// With `two_ways`, every other "YES" is said another way: two components per state.
std::vector<WordModel> train(double share, bool level_from_data, int cepstra = PRIOR_DIM,
    bool moves_state = false, bool two_ways = false)
{
    std::mt19937 random(7);
    std::vector<Utterance> training;
    for (int i = 0; i < 30; ++i) {
        training.push_back(utterance("YES",
            two_ways && i % 2 ? std::vector<float> { 1400, -200, 1000 }
                              : std::vector<float> { 800, -800, 400 },
            random));
        training.push_back(utterance("oov_a", { 300, -300 }, random));
        training.push_back(utterance("sil_d", {}, random));
    }
    TrainingOptions options;
    options.word_components = 2;
    options.oov_components = 1;
    options.silence_components = 1;
    options.min_states = options.max_states = 3;
    // One thread: the sums of the fixture's fractional frames then come in one order.
    options.threads = 1;
    options.verbose = false;
    StaticMean low {}, high {};
    low.fill(-1000);
    high.fill(2000);
    if (share >= 0) {
        options.static_prior["YES"] = { { low, 1 }, { low, 1 }, { high, 1 } };
        options.prior_share = share;
        options.prior_level_from_data = level_from_data;
        options.prior_cepstra = cepstra;
        options.prior_moves_state = moves_state;
    }
    return Trainer({ "YES" }, options).train(training);
}

TEST(Trainer, ThePriorDrawsTheStaticMeansOfTheWordStates)
{
    auto const plain = train(-1, true);
    // A share of 0 trains exactly as without a prior.
    auto const none = train(0, true);
    ASSERT_EQ(none.size(), plain.size());
    for (size_t m = 0; m < plain.size(); ++m)
        for (size_t s = 0; s < plain[m].states.size(); ++s)
            for (size_t c = 0; c < plain[m].states[s].components.size(); ++c) {
                EXPECT_EQ(none[m].states[s].components[c].mean, plain[m].states[s].components[c].mean);
                EXPECT_EQ(
                    none[m].states[s].components[c].variance, plain[m].states[s].components[c].variance);
            }
    // A prior of a thousand times the frames: the static means are the prior's, the
    // differences the data's; the variances grow by the distance the means moved.
    auto const held = train(1000, false);
    ASSERT_EQ(held[0].states.size(), 3u);
    std::vector<double> const level = { 800, -800, 400 };
    for (int s = 0; s < 3; ++s) {
        double const prior = s < 2 ? -1000 : 2000;
        for (auto const& g : held[0].states[s].components) {
            EXPECT_NEAR(g.mean[0], prior, 5) << s;
            EXPECT_NEAR(g.mean[11], prior, 5) << s;
            EXPECT_GT(g.variance[0], 0.8 * (level[size_t(s)] - prior) * (level[size_t(s)] - prior)) << s;
            EXPECT_NEAR(g.mean[12], level[size_t(s)], 150) << s;
        }
    }
    // Moved to the data's level (the words' mean, 133 on every cepstrum), the prior keeps its
    // shape: its last state 3000 above the others.
    auto const moved = train(1000, true);
    double const first = moved[0].states[0].components[0].mean[3];
    double const last = moved[0].states[2].components[0].mean[3];
    EXPECT_NEAR(last - first, 3000, 20);
    EXPECT_NEAR((2 * first + last) / 3, 133, 60);
    // Said two ways: drawn to the one prior mean, a state's two components meet; moving the
    // whole state, its mean goes to the prior and the components keep 600 apart.
    auto const drawn = train(1000, false, PRIOR_DIM, false, true);
    auto const moved_states = train(1000, false, PRIOR_DIM, true, true);
    for (int s = 0; s < 3; ++s) {
        auto const& d = drawn[0].states[s].components;
        auto const& m = moved_states[0].states[s].components;
        ASSERT_EQ(d.size(), 2u) << s;
        ASSERT_EQ(m.size(), 2u) << s;
        EXPECT_LT(std::fabs(d[0].mean[0] - d[1].mean[0]), 5) << s;
        EXPECT_NEAR(std::fabs(m[0].mean[0] - m[1].mean[0]), 600, 100) << s;
        double mean = 0;
        for (auto const& g : m)
            mean += std::exp(g.log_weight) * g.mean[0];
        EXPECT_NEAR(mean, s < 2 ? -1000 : 2000, 5) << s;
    }
    // Only c1 .. c3 drawn: c4 is the data's again.
    auto const three = train(1000, false, 3);
    EXPECT_NEAR(three[0].states[0].components[0].mean[2], -1000, 5);
    EXPECT_NEAR(three[0].states[0].components[0].mean[3], 800, 150);
}

int run(std::string const& arguments, std::string& err)
{
    char pattern[] = "/tmp/modeltool-cli-XXXXXX";
    std::string const dir = ::mkdtemp(pattern);
    std::string const command = std::string(MODELTOOL) + " train " + dir + "/none " + dir + "/out.hmb"
        + " --vocabulary " + source("app/pages/vocabulary.txt") + " " + arguments + " 2>" + dir + "/err";
    int const status = std::system(command.c_str());
    std::ifstream in(dir + "/err");
    std::stringstream text;
    text << in.rdbuf();
    err = text.str();
    std::filesystem::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SphinxPriorOption, RefusesAMissingShareOrModel)
{
    std::string err;
    for (char const* bad : { "--sphinx-prior /nowhere", "--sphinx-prior /nowhere -1",
             "--sphinx-prior /nowhere lots", "--sphinx-prior /nowhere 1x" }) {
        EXPECT_EQ(run(bad, err), 2) << bad;
        EXPECT_NE(err.find("SHARE"), std::string::npos) << err;
    }
    EXPECT_EQ(run("--sphinx-prior /nowhere 0.5", err), 1);
    EXPECT_NE(err.find("--sphinx-prior: no cmudict-en-us.dict in /nowhere"), std::string::npos) << err;
}

} // namespace
} // namespace modeltool
