// Training separates words that sound different, and the forced alignment walks the chain of
// silence, word and silence in order, keeping the word to the marked speech.

#include "Quantiser.h"
#include "SyntheticUtterance.h"
#include "Trainer.h"
#include "Tuner.h"

#include <Decoder.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace modeltool {
namespace {

Utterance utterance(std::string label, std::vector<float> const& pattern, std::mt19937& random)
{
    return synthetic_utterance(std::move(label), pattern, random, Signs::Alternating);
}

// Steps a fresh session of `decoder` through the utterance's frames; returns how many.
int decode(harkwell::Decoder& decoder, char const* const* words, Utterance const& u)
{
    decoder.reset(words);
    int frame = 0;
    for (auto const& x : u.frames) {
        std::array<int32_t, DIM> features;
        for (int d = 0; d < DIM; ++d)
            features[d] = int32_t(std::lround(x[d]));
        decoder.step(features.data(), frame++);
    }
    return frame;
}

TEST(Trainer, LearnsToTellWordsApartAndFromBackground)
{
    // The fixed seed makes the data repeatable. All utterances draw from this one generator, so
    // adding or moving one changes those after it.
    std::mt19937 random(5);
    std::vector<float> const yes = { 800, -800, 400 };
    std::vector<float> const no = { -600, 600, -600 };
    std::vector<Utterance> training;
    for (int i = 0; i < 40; ++i) {
        training.push_back(utterance("YES", yes, random));
        training.push_back(utterance("NO", no, random));
        training.push_back(utterance("oov_a", { 300, 300, -300, 900 }, random));
        training.push_back(utterance("sil_d", {}, random));
    }
    TrainingOptions options;
    options.word_components = 2;
    options.oov_components = 2;
    options.silence_components = 2;
    options.threads = 2;
    options.verbose = false;
    // Only the two words are named; the result holds them in the given order, followed by oov_a
    // and sil_d. The indices used below rest on that order.
    auto models = Trainer({ "YES", "NO" }, options).train(training);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[2].name, "oov_a");
    EXPECT_EQ(models[3].name, "sil_d");

    // Drawn after the training data, so these are new examples of the same patterns and not
    // copies.
    std::vector<Utterance> test = { utterance("YES", yes, random), utterance("NO", no, random),
        utterance("sil_d", {}, random) };
    auto scored = score_utterances(models, test, 1);
    std::vector<double> penalties(3, 0.0);
    // Indices into `models` for YES, NO and oov_a. Silence is not a candidate: decide reports
    // background alone as -1. With penalties of zero the scores alone settle the choice.
    std::vector<int> candidates = { 0, 1, 2 };
    EXPECT_EQ(decide(scored[0], candidates, penalties), 0);
    EXPECT_EQ(decide(scored[1], candidates, penalties), 1);
    EXPECT_EQ(decide(scored[2], candidates, penalties), -1);
}

TEST(Trainer, AlignmentVisitsSilenceWordSilenceInOrder)
{
    std::mt19937 random(9);
    WordModel silence = make_left_to_right("sil_d", 1);
    silence.states[0].components.resize(1);
    WordModel word = make_left_to_right("YES", 3);
    for (auto* m : { &silence, &word })
        for (auto& s : m->states) {
            s.components.resize(1);
            s.components[0].variance.fill(3600);
        }
    // The states expect 500, 1000 and 1500 in every dimension, the levels of the utterance made
    // below.
    for (int i = 0; i < 3; ++i)
        word.states[i].components[0].mean.fill(float(500 * (i + 1)));
    // A separate pass, because the cache has to be refreshed after the last change to means and
    // variances.
    for (auto* m : { &silence, &word })
        for (auto& s : m->states)
            s.components[0].update_cache();
    Utterance u = utterance("YES", { 500, 1000, 1500 }, random);
    for (auto& f : u.frames)
        for (int d = 0; d < DIM; ++d)
            f[d] = std::fabs(f[d]);
    std::vector<AlignedFrame> path;
    // Both silences are the same model, so the position in the chain, 0, 1 or 2, is what tells the
    // leading one from the trailing one.
    double score = align({ &silence, &word, &silence }, u.frames, &path);
    ASSERT_GT(score, IMPOSSIBLE);
    ASSERT_EQ(path.size(), u.frames.size());
    EXPECT_EQ(path.front().link, 0);
    EXPECT_EQ(path.back().link, 2);
    // The chain may stay in a link or move forward, never back.
    for (size_t t = 1; t < path.size(); ++t)
        EXPECT_GE(path[t].link, path[t - 1].link);
    // The word's frames are the speech frames.
    for (int t = u.speech_begin; t < u.speech_end; ++t)
        EXPECT_EQ(path[t].link, 1) << "frame " << t;
}

// A word whose last state fits background better than silence does would swallow the whole
// trailing background, and learn it; the speech window stops it a frame after the speech.
TEST(Trainer, TheSpeechWindowKeepsBackgroundOutOfTheWord)
{
    std::mt19937 random(3);
    WordModel silence = make_left_to_right("sil_d", 1);
    WordModel word = make_left_to_right("YES", 2);
    for (auto* m : { &silence, &word })
        for (auto& s : m->states) {
            s.components.resize(1);
            s.components[0].variance.fill(3600);
        }
    // Silence is spread with a deviation of 200 against the word's 60. For a value at the mean of
    // both, the narrower state scores higher, which draws background into the word.
    silence.states[0].components[0].variance.fill(40000);
    word.states[0].components[0].mean.fill(800);
    for (auto* m : { &silence, &word })
        for (auto& s : m->states)
            s.components[0].update_cache();
    Utterance u = utterance("YES", { 800 }, random);
    // Snaps each value to 0 or 800. The threshold of 400 lies more than six deviations from either
    // level, so the noise disappears and background frames look alike.
    for (auto& f : u.frames)
        for (int d = 0; d < DIM; ++d)
            f[d] = std::fabs(f[d]) > 400 ? 800.0f : 0.0f;

    std::vector<AlignedFrame> free_path, kept_path;
    ASSERT_GT(align({ &silence, &word, &silence }, u.frames, &free_path), IMPOSSIBLE);
    // There are 15 frames and speech ends before frame 9, yet frame 13 still belongs to the word.
    // The last frame is not checked, as the chain closes in silence.
    EXPECT_EQ(free_path[u.frames.size() - 2].link, 1);

    // Frames 5 to 9, half open as { 5, 10 }: one spare frame on each side of the speech at 6 to 8,
    // which leaves the word's second state a background frame to take.
    SpeechWindow window { u.speech_begin - 1, u.speech_end + 1 };
    ASSERT_GT(align({ &silence, &word, &silence }, u.frames, &kept_path, &window), IMPOSSIBLE);
    for (int t = 0; t < int(u.frames.size()); ++t) {
        // Only frames outside the window are checked here; the spare frames 5 and 9 may go to
        // either side.
        if (t < window.begin || t >= window.end) {
            EXPECT_NE(kept_path[t].link, 1) << "frame " << t;
        }
    }
    for (int t = u.speech_begin; t < u.speech_end; ++t)
        EXPECT_EQ(kept_path[t].link, 1) << "frame " << t;
}

// With chains, "oov_a" keeps short and long unknown words apart: each chain learns one length
// class, a path never crosses from one chain into another, and the library's search takes the
// model as it takes any other.
TEST(Trainer, OutOfVocabularyChainsFollowTheLengthsOfUnknownWords)
{
    std::mt19937 random(11);
    std::vector<float> const yes = { 800, -800, 400 };
    std::vector<float> const no = { -600, 600, -600 };
    std::vector<float> const shorter = { -300, 900 };
    std::vector<float> const longer = { 300, -900, 600, -300, 900, -600 };
    std::vector<Utterance> training;
    for (int i = 0; i < 40; ++i) {
        training.push_back(utterance("YES", yes, random));
        training.push_back(utterance("NO", no, random));
        training.push_back(utterance("oov_a", i % 2 ? shorter : longer, random));
        training.push_back(utterance("sil_d", {}, random));
    }
    TrainingOptions options;
    options.word_components = 2;
    options.oov_components = 2;
    options.silence_components = 2;
    options.oov_chains = 2;
    options.threads = 2;
    options.verbose = false;
    auto models = Trainer({ "YES", "NO" }, options).train(training);
    ASSERT_EQ(models.size(), 4u);
    WordModel const& oov = models[2];
    WordModel const& silence = models[3];
    // 6 and 18 frames of speech at 1.6 frames a state: chains of 4 and 11 states.
    ASSERT_EQ(oov.state_count(), 15);
    EXPECT_TRUE(oov.left_to_right);
    auto chain = [](int state) { return state < 4 ? 0 : 1; };
    for (int i = 0; i < oov.state_count(); ++i) {
        EXPECT_EQ(oov.entry[i] != IMPOSSIBLE, i == 0 || i == 1 || i == 4 || i == 5) << "state " << i;
        for (int j = 0; j < oov.state_count(); ++j) {
            if (oov.trans[i][j] != IMPOSSIBLE) {
                EXPECT_TRUE(j <= i && chain(i) == chain(j)) << j << " -> " << i;
            }
        }
    }
    for (int j = 0; j < oov.state_count(); ++j)
        EXPECT_EQ(oov.trans[oov.state_count()][j] != IMPOSSIBLE, j == 2 || j == 3 || j == 13 || j == 14)
            << "leaving from " << j;

    std::vector<AlignedFrame> path;
    for (auto const& [pattern, expected] : { std::pair { shorter, 0 }, std::pair { longer, 1 } }) {
        Utterance u = utterance("oov_a", pattern, random);
        ASSERT_GT(align({ &silence, &oov, &silence }, u.frames, &path), IMPOSSIBLE);
        for (int t = u.speech_begin; t < u.speech_end; ++t) {
            if (path[t].link == 1) {
                EXPECT_EQ(chain(path[t].state), expected) << "frame " << t;
            }
        }
    }

    harkwell::Decoder decoder(
        quantise(models, 1), harkwell::DEFAULT_OOV_PENALTY, -500, "sil_d", "sil_d");
    // The word level has room for every model but two.
    char const* words[] = { "YES", "oov_a", nullptr };
    for (auto const& [label, pattern] : { std::pair { "YES", yes }, std::pair { "oov_a", shorter },
             std::pair { "oov_a", longer } }) {
        Utterance u = utterance(label, pattern, random);
        int const frame = decode(decoder, words, u);
        char const* heard = decoder.best_word(frame - 1, harkwell::Decision::OrTrailingSilence);
        ASSERT_NE(heard, nullptr) << label;
        EXPECT_STREQ(heard, label);
        decoder.release_traces();
    }
}

// The vector after the speech has background in its cepstra but the word's fall in its
// differences. A word that may take it in training keeps it in the session too, and the trailing
// silence starts a frame late; left to silence (word_tail 0), "sil_d" learns it.
TEST(Trainer, TheWordsTailDecidesWhereTrailingSilenceStarts)
{
    std::vector<float> const yes = { 800, -800, 400 };
    std::vector<float> const no = { -600, 600, -600 };
    auto with_fall = [](Utterance u, float level) {
        if (u.label != "sil_d")
            for (int d = DIM / 2; d < DIM; ++d)
                u.frames[size_t(u.speech_end)][d] = level * (d % 2 ? 1 : -1);
        return u;
    };
    // A tail the word may take but learns nothing from (weight 0) is left to silence too.
    struct Case {
        int tail;
        double weight;
        int trailing_start;
    };
    for (auto const& [tail, weight, trailing_start] :
        { Case { 1, 1, 1 }, Case { 0, 1, 0 }, Case { 1, 0.3, 1 }, Case { 1, 0, 0 } }) {
        std::mt19937 random(21);
        std::vector<Utterance> training;
        for (int i = 0; i < 40; ++i) {
            training.push_back(with_fall(utterance("YES", yes, random), 400));
            training.push_back(with_fall(utterance("NO", no, random), -600));
            training.push_back(with_fall(utterance("oov_a", { 300, 300, -300, 900 }, random), 900));
            training.push_back(utterance("sil_d", {}, random));
        }
        TrainingOptions options;
        options.word_components = 2;
        options.oov_components = 2;
        options.silence_components = 4;
        options.threads = 2;
        options.verbose = false;
        options.word_tail = tail;
        options.word_tail_weight = weight;
        auto models = Trainer({ "YES", "NO" }, options).train(training);
        harkwell::Decoder decoder(quantise(models, 1), harkwell::DEFAULT_OOV_PENALTY, -500, "sil_d", "sil_d");
        char const* words[] = { "YES", "NO", "oov_a", nullptr };
        for (auto const& [label, pattern, level] :
            { std::tuple { "YES", yes, 400.0f }, std::tuple { "NO", no, -600.0f } }) {
            Utterance u = with_fall(utterance(label, pattern, random), level);
            int const frame = decode(decoder, words, u);
            EXPECT_STREQ(decoder.best_word(frame - 1, harkwell::Decision::OrTrailingSilence), label);
            int const run = decoder.run_length(frame - 1, harkwell::Level::TrailingSilence);
            EXPECT_EQ(frame - run, u.speech_end + trailing_start) << label << ", word_tail " << tail
                                                           << ", weight " << weight;
            decoder.release_traces();
        }
    }
}

// Unknown words of a speaker that count less pull "oov_a" less: with one state of one component,
// its mean sits at the weighted average of the two speakers' unknown words.
TEST(Trainer, WeightedUnknownWordsCountForLessInTheOutOfVocabularyModel)
{
    auto oov_level = [](double weight) {
        std::mt19937 random(3);
        std::vector<Utterance> training;
        for (int i = 0; i < 40; ++i) {
            training.push_back(utterance("YES", { 800, -800, 400 }, random));
            training.push_back(utterance("oov_a", { 600, 600, 600, 600 }, random));
            training.back().weight = weight;
            training.push_back(utterance("oov_a", { -600, -600, -600, -600 }, random));
            training.push_back(utterance("sil_d", {}, random));
        }
        TrainingOptions options;
        options.word_components = 1;
        options.oov_components = 1;
        options.oov_states = 1;
        options.silence_components = 1;
        options.threads = 2;
        options.verbose = false;
        auto models = Trainer({ "YES" }, options).train(training);
        EXPECT_EQ(models[1].name, "oov_a");
        return models[1].states[0].components[0].mean[1];
    };
    for (double weight : { 1.0, 0.25, 4.0 }) {
        double expected = (weight * 600 - 600) / (weight + 1);
        EXPECT_NEAR(oov_level(weight), expected, 40) << weight;
    }
}

// Split by speaker, each half hears only some kinds of background; split by clip, both hear all.
TEST(Tuner, TheTuningHalfTakesEveryOtherSpeakerOrEveryOtherBackgroundClip)
{
    std::vector<std::string> const speakers = { "espeak:b", "silence:white", "espeak:a",
        "silence:babble", "silence:white", "silence:babble", "silence:babble", "espeak:b" };
    std::vector<bool> const background = { false, true, false, true, true, true, true, false };
    // In name order: espeak:a, espeak:b, silence:babble, silence:white.
    std::vector<bool> const by_speaker = { false, false, true, true, false, true, true, false };
    std::vector<bool> const by_clip = { false, true, true, true, false, false, true, false };
    EXPECT_EQ(tuning_half(speakers, background, false), by_speaker);
    EXPECT_EQ(tuning_half(speakers, background, true), by_clip);
}

// A word penalty that wins one more word by letting a steady-noise clip or an unknown word
// through is within the targets (one clip among many of babble, one word among 40), but not
// under the rule that guards it.
TEST(Tuner, TuningRulesRefuseAWordPenaltyThatWinsOnWhatTheyGuard)
{
    auto clip = [](int truth, double word, double oov, bool steady = false) {
        ScoredUtterance u;
        u.truth = truth;
        u.condition = "clean";
        u.silence_only = 0;
        u.scores = { word, oov };
        u.steady = steady;
        return u;
    };
    struct Case {
        char const* name;
        ScoredUtterance guarded; // heard as the word above a penalty of 4
        TuningRules rules;
    };
    for (auto const& c : { Case { "steady noise", clip(-1, -4, -50, true), { .keep_steady_out = true } },
             Case { "unknown word", clip(1, -4, -50), { .words_keep_oov = true } } }) {
        std::vector<ScoredUtterance> tuning;
        for (int i = 0; i < 10; ++i)
            tuning.push_back(clip(0, 1, -50)); // the word, heard at any penalty above -1
        tuning.push_back(clip(0, -5, -50)); // the word, heard above 5
        for (int i = 0; i < 39; ++i)
            tuning.push_back(clip(1, -20, 10)); // unknown words
        for (int i = 0; i < 60; ++i)
            tuning.push_back(clip(-1, -30, -50)); // people talking
        tuning.push_back(c.guarded);
        auto loose = tune_penalties(tuning, 1, 0.03, 0.02);
        auto strict = tune_penalties(tuning, 1, 0.03, 0.02, c.rules);
        EXPECT_GT(loose.penalties[0], 5) << c.name;
        EXPECT_GT(loose.silence_accepted + loose.oov_accepted, 0) << c.name;
        EXPECT_LE(strict.penalties[0], 4) << c.name;
        EXPECT_EQ(strict.silence_accepted + strict.oov_accepted, 0) << c.name;
    }
}

} // namespace
} // namespace modeltool
