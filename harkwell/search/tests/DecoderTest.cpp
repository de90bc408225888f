/*
 * Feeds the decoder made-up frames in which only the first feature varies, and checks the words,
 * levels and scores it reports. The helpers build small left-to-right models and a shared
 * four-model set, and run() steps a decoder through a list of values. The tests follow one order:
 * reset() with a null-terminated word list, step the frames, then query by frame number. Frame
 * numbers carry on from one run to the next, so a later run starts at the previous result plus
 * one.
 */
#include "Decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkwell {
namespace {

using Features = std::array<int32_t, MODEL_DIM>;

Features feature(int32_t first)
{
    // The braces zero the other features, so frames differ in feature[0] alone.
    Features x {};
    x[0] = first;
    return x;
}

// A left-to-right model whose every state expects feature[0] == target.
Hmm model(std::string name, int states, int32_t target, int32_t penalty = 0, int32_t weight = 4096)
{
    // Rows of trans are destinations and columns are sources, with one extra row for leaving the
    // model. With two states, trans[1][0] steps from state 0 to state 1 and trans[2][1] leaves
    // from state 1; each allowed move costs 10.
    Hmm hmm;
    hmm.name = std::move(name);
    hmm.mixtures.resize(states);
    for (auto& mixture : hmm.mixtures) {
        Gaussian g;
        g.mean[0] = target;
        g.weight[0] = weight;
        mixture.components.push_back(g);
    }
    // Only state 0 can be entered, so a path has to pass through the states in order.
    hmm.entry.assign(states, SCORE_IMPOSSIBLE);
    hmm.entry[0] = 0;
    hmm.trans.assign(states + 1, std::vector<int32_t>(states, SCORE_IMPOSSIBLE));
    for (int i = 0; i < states; ++i) {
        hmm.trans[i][i] = -10;
        if (i > 0)
            hmm.trans[i][i - 1] = -10;
    }
    hmm.trans[states][states - 1] = -10;
    hmm.penalty = penalty;
    return hmm;
}

ModelSet command_set()
{
    ModelSet set;
    // The order matters: tests change models by index, with 0 the silence, 1 GO and 3 oov_a.
    set.models = {model("sil_d", 1, 0), model("GO", 2, 1000), model("STOP", 2, -1000),
        model("oov_a", 1, 3000, -640, 64)};
    return set;
}

// The setting -40 leaves the penalty stored in oov_a as it is, and sil_d serves as both the
// leading and the trailing silence.
Decoder command_decoder() { return Decoder(command_set(), -40, -500, "sil_d", "sil_d"); }

// Steps the decoder over `values` (feature[0] of each frame) from frame `first`.
int run(Decoder& decoder, std::vector<int32_t> const& values, int first = 0)
{
    // Returns the number of the last frame stepped, not a count: six values from frame 0 give 5,
    // and an empty list gives first - 1.
    int frame = first;
    for (int32_t value : values) {
        Features const x = feature(value);
        decoder.step(x.data(), frame++);
    }
    return frame - 1;
}

// Turns the result into a string so that EXPECT_EQ compares the characters and not the pointers,
// and a null result prints readably.
std::string word(char const* name) { return name ? name : "(none)"; }

TEST(Decoder, UnknownWordsAreSkippedAndRepeatsKept)
{
    Decoder decoder = command_decoder();
    char const* words[] = {"GO", "NOT_A_MODEL", "", "GO", "STOP", nullptr};
    decoder.reset(words);
    EXPECT_EQ(decoder.word_instances(), 2); // the word level has room for count - 2
    char const* none[] = {"NOTHING", nullptr};
    decoder.reset(none);
    EXPECT_EQ(decoder.word_instances(), 0);
    // With no word instance there is nothing to pass through, so both decision modes must answer
    // null even after frames that match GO.
    int const last = run(decoder, {0, 1000, 1000, 0, 0, 0});
    EXPECT_EQ(decoder.best_word(last, Decision::CompletePath), nullptr);
    EXPECT_EQ(decoder.best_word(last, Decision::OrTrailingSilence), nullptr);
}

TEST(Decoder, FindsTheSpokenWordOnceTrailingSilenceCompletesThePath)
{
    Decoder decoder = command_decoder();
    char const* words[] = {"GO", "STOP", "oov_a", nullptr};
    decoder.reset(words);
    // Frames 0 to 2 match the silence and 3 to 5 match STOP, so at frame 5 the word level has led
    // for three frames. The path has not yet gone through the trailing silence, hence no complete
    // word.
    int last = run(decoder, {0, 0, 0, -1000, -1000, -1000});
    EXPECT_EQ(decoder.best_level(last), Level::Word);
    EXPECT_EQ(decoder.run_length(last, Level::Word), 3);
    EXPECT_EQ(decoder.run_length(last, Level::LeadingSilence), 0);
    EXPECT_EQ(word(decoder.best_word(last, Decision::CompletePath)), "(none)");
    last = run(decoder, {0, 0, 0}, last + 1);
    EXPECT_EQ(decoder.best_level(last), Level::TrailingSilence);
    EXPECT_EQ(decoder.run_length(last, Level::TrailingSilence), 3);
    EXPECT_EQ(word(decoder.best_word(last, Decision::CompletePath)), "STOP");
    EXPECT_EQ(word(decoder.best_word(last, Decision::OrTrailingSilence)), "STOP");
    EXPECT_EQ(decoder.best_word(last, Decision::None), nullptr);
    // The word is read back through the traces, so the query that has just answered STOP gives
    // null once they are released.
    decoder.release_traces();
    EXPECT_EQ(decoder.best_word(last, Decision::OrTrailingSilence), nullptr);
}

TEST(Decoder, ModeTwoAnswersFromTheTrailingSilenceUnlessLeadingSilenceWasBest)
{
    // Leaving the silence is dear and the word is a loose fit, so just after the word the best
    // path still sits in the trailing silence without having left it.
    ModelSet set = command_set();
    // For a one-state model, row 1 is the exit row, so this is the cost of leaving the silence.
    set.models[0].trans[1][0] = -5000;
    set.models[1] = model("GO", 2, 1000, 0, 64);
    Decoder decoder(std::move(set), -40, -500, "sil_d", "sil_d");
    char const* words[] = {"GO", "oov_a", nullptr};
    decoder.reset(words);
    int last = run(decoder, {0, 0, 0, 0});
    EXPECT_EQ(decoder.best_level(last), Level::LeadingSilence);
    EXPECT_EQ(decoder.best_word(last, Decision::OrTrailingSilence), nullptr);
    // These are frames 4 to 8: four that match GO, then one of silence. Frame 7 is therefore the
    // last word frame and frame 8 the first of the trailing silence.
    last = run(decoder, {1000, 1000, 1000, 1000, 0}, last + 1);
    EXPECT_EQ(decoder.best_level(last - 1), Level::Word);
    EXPECT_EQ(decoder.best_level(last), Level::TrailingSilence);
    EXPECT_GT(decoder.level_score(Level::TrailingSilence), decoder.complete_score());
    EXPECT_EQ(decoder.best_word(last, Decision::CompletePath), nullptr);
    EXPECT_EQ(word(decoder.best_word(last, Decision::OrTrailingSilence)), "GO");
}

TEST(Decoder, TiedInstancesLetTheEarlierOneWin)
{
    ModelSet set = command_set();
    set.models.push_back(model("GO_TOO", 2, 1000));
    for (auto order : {std::vector<char const*> {"GO", "GO_TOO", nullptr}, std::vector<char const*> {"GO_TOO", "GO", nullptr}}) {
        // The set is passed without std::move because the second order needs it again.
        Decoder decoder(set, -40, -500, "sil_d", "sil_d");
        decoder.reset(order.data());
        int const last = run(decoder, {0, 0, 1000, 1000, 1000, 0, 0, 0, 0});
        EXPECT_EQ(word(decoder.best_word(last, Decision::CompletePath)), order[0]);
    }
}

TEST(Decoder, TiedLevelsRecordTheHigherLevel)
{
    // Every model matches everything equally, so all levels share the best state score.
    ModelSet set;
    set.models = {model("sil_d", 1, 0, 0, 0), model("A", 1, 0, 0, 0), model("B", 1, 0, 0, 0)};
    Decoder decoder(set, -40, -500, "sil_d", "sil_d");
    char const* words[] = {"A", nullptr};
    decoder.reset(words);
    // Frame 0 reaches only the leading silence. On frame 1 the word's entry and the silence's
    // self-loop both score -10, on frame 2 all three levels tie: the higher level is recorded.
    run(decoder, {0, 0, 0});
    EXPECT_EQ(decoder.best_level(0), Level::LeadingSilence);
    EXPECT_EQ(decoder.best_level(1), Level::Word);
    EXPECT_EQ(decoder.best_level(2), Level::TrailingSilence);
}

TEST(Decoder, OovPenaltySetting)
{
    struct Case {
        int setting;
        int32_t expected;
    };
    // Apart from -40, the expected penalty is 64 times the setting: -10 gives -640 and -1 gives
    // -64. -40 stands for keeping the model's own value, not for -2560.
    Case const cases[] = {{-40, -640}, {-10, -640}, {-1, -64}, {0, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.setting);
        ModelSet set = command_set();
        set.models[3].penalty = c.setting == -10 ? -999 : -640; // -10 must replace the file's value
        Decoder decoder(std::move(set), c.setting, -500, "sil_d", "sil_d");
        EXPECT_EQ(decoder.models().models[3].penalty, c.setting == -40 ? -640 : c.expected);
        EXPECT_EQ(decoder.models().models[1].penalty, 0); // word models keep theirs
    }
}

TEST(Decoder, RunLengthReachesBackAtMost256Frames)
{
    Decoder decoder = command_decoder();
    char const* words[] = {"GO", nullptr};
    decoder.reset(words);
    // 300 frames exceed the 256-frame reach, so the run ending at frame 299 is capped, while the
    // one ending at frame 10 covers frames 0 to 10, which is 11.
    std::vector<int32_t> silence(300, 0);
    int const last = run(decoder, silence);
    EXPECT_EQ(decoder.run_length(last, Level::LeadingSilence), 256);
    EXPECT_EQ(decoder.run_length(10, Level::LeadingSilence), 11);
    EXPECT_EQ(decoder.run_length(last, Level::Word), 0);
}

} // namespace
} // namespace harkwell
