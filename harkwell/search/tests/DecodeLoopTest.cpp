/*
 * Drives the real decoder through decode with tiny models and scripted features, and checks both
 * the word returned and how many frames were consumed. Only the first feature value matters: 0
 * stands for silence and 1000 for the word GO. ScriptedFeatures counts the frames it hands out, so
 * taken - 1 is the index of the last one.
 */
#include "DecodeLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harkwell {
namespace {

// A large weight on one dimension keeps the models far apart. A value 1000 off the target gives
// 1000000 >> 12 = 244, and 244 * 4096 / 64 / 2 = 7808 is lost on that frame, against 10 for a
// transition.
Hmm model(std::string name, int states, int32_t target)
{
    Hmm hmm;
    hmm.name = std::move(name);
    hmm.mixtures.resize(states);
    for (auto& mixture : hmm.mixtures) {
        Gaussian g;
        g.mean[0] = target;
        g.weight[0] = 4096;
        mixture.components.push_back(g);
    }
    hmm.entry.assign(states, SCORE_IMPOSSIBLE);
    hmm.entry[0] = 0;
    hmm.trans.assign(states + 1, std::vector<int32_t>(states, SCORE_IMPOSSIBLE));
    for (int i = 0; i < states; ++i) {
        hmm.trans[i][i] = -10;
        if (i > 0)
            hmm.trans[i][i - 1] = -10;
    }
    hmm.trans[states][states - 1] = -10;
    return hmm;
}

Decoder make_decoder()
{
    ModelSet set;
    set.models = {model("sil_d", 1, 0), model("GO", 2, 1000), model("oov_a", 1, -3000)};
    Decoder decoder(std::move(set), -40, -500, "sil_d", "sil_d");
    // Three models leave room for one word, so GO takes the place and oov_a is skipped.
    char const* words[] = {"GO", "oov_a", nullptr};
    decoder.reset(words);
    return decoder;
}

// Feature vectors whose first value is given per frame, then silence for ever.
class ScriptedFeatures final : public FeatureSource {
public:
    // Once the values run out the source goes on with silence until length frames have been given.
    explicit ScriptedFeatures(std::vector<int32_t> values, size_t length = 100000)
        : m_values(std::move(values))
        , m_length(length)
    {
    }
    bool next(FeatureVector& out) override
    {
        if (taken >= m_length)
            return false;
        out = {};
        out[0] = taken < m_values.size() ? m_values[taken] : 0;
        ++taken;
        return true;
    }
    size_t taken = 0;

private:
    std::vector<int32_t> m_values;
    size_t m_length;
};

std::vector<int32_t> utterance(int leading)
{
    std::vector<int32_t> values(leading, 0);
    values.insert(values.end(), {1000, 1000, 1000});
    return values;
}

std::string word(char const* name) { return name ? name : "(none)"; }

TEST(DecodeLoop, NoDecisionOnFramesBeforeAMultipleOfTheInterval)
{
    std::atomic<bool> abort {false};
    int suppressed = 0;
    for (int leading = 1; leading <= 12; ++leading) {
        SCOPED_TRACE(leading);
        // Where the decision falls without an interval.
        Decoder free_decoder = make_decoder();
        // An interval of 1000000 is never reached in this run, so the decision falls where the
        // trailing silence alone puts it.
        ScriptedFeatures free_run(utterance(leading));
        ASSERT_EQ(word(decode(free_decoder, free_run, {1000000, 1000, 200, 2}, abort)), "GO");
        int const decided = static_cast<int>(free_run.taken) - 1;

        Decoder decoder = make_decoder();
        ScriptedFeatures features(utterance(leading));
        EXPECT_EQ(word(decode(decoder, features, {5, 1000, 200, 2}, abort)), "GO");
        // With 4 leading frames GO takes frames 4 to 6 and silence follows on 7, 8 and 9. The run
        // passes the limit of 2 on frame 9, but 9 + 1 is a multiple of 5, so the word comes on
        // frame 10.
        int const expected = (decided + 1) % 5 == 0 ? decided + 1 : decided;
        suppressed += expected != decided;
        EXPECT_EQ(static_cast<int>(features.taken) - 1, expected);
    }
    EXPECT_GE(suppressed, 2); // the table met frames 4, 9 or 14
}

TEST(DecodeLoop, LimitsEndListeningWithoutAWord)
{
    std::atomic<bool> abort {false};
    struct Case {
        char const* name;
        DecodeLimits limits;
        size_t length;
        size_t frames;
    };
    // Limits are tested with "greater than" after a frame is stepped. A leading run of 201 is the
    // first above 200, and frame 41 is the first above 40, which makes 42 frames taken.
    Case const cases[] = {
        {"leading silence", {5, 1000, 200, 5}, 100000, 201},
        {"frame limit 0 takes two frames", {5, 0, 200, 5}, 100000, 2},
        {"frame limit 40", {5, 40, 200, 5}, 100000, 42},
        {"recording ends", {5, 1000, 200, 5}, 17, 17},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder = make_decoder();
        ScriptedFeatures features({}, c.length);
        EXPECT_EQ(decode(decoder, features, c.limits, abort), nullptr);
        EXPECT_EQ(features.taken, c.frames);
    }
}

TEST(DecodeLoop, FinalDecisionComesFromTheTrailingSilence)
{
    // The recording ends one frame into the trailing silence: no early decision, but the final
    // one (mode 2) finds the word.
    std::atomic<bool> abort {false};
    Decoder decoder = make_decoder();
    std::vector<int32_t> values = utterance(3);
    values.push_back(0);
    // Seven frames: silence on 0 to 2, GO on 3 to 5 and silence on 6. A trailing run of 1 is not
    // above the limit of 5.
    ScriptedFeatures features(values, values.size());
    EXPECT_EQ(word(decode(decoder, features, {5, 1000, 200, 5}, abort)), "GO");
}

TEST(DecodeLoop, AbortStopsBeforeTheFirstFrame)
{
    std::atomic<bool> abort {true};
    Decoder decoder = make_decoder();
    ScriptedFeatures features(utterance(2));
    EXPECT_EQ(decode(decoder, features, {5, 1000, 200, 5}, abort), nullptr);
    // The first frame is fetched before abort is looked at, so one is taken but none is stepped,
    // and a freshly reset decoder names no word.
    EXPECT_EQ(features.taken, 1u);
}

} // namespace
} // namespace harkwell
