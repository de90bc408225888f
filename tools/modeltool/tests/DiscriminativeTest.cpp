// The discriminative round moves the models the decision gets wrong, and comes out the same
// whatever the number of threads.

#include "Discriminative.h"
#include "SyntheticUtterance.h"

#include <gtest/gtest.h>

#include <random>

namespace modeltool {
namespace {

WordModel one_state(std::string name, float level)
{
    WordModel m = make_left_to_right(std::move(name), 1);
    m.states[0].components.resize(1);
    Gaussian& g = m.states[0].components[0];
    g.mean.fill(level);
    g.variance.fill(3600);
    g.update_cache();
    return m;
}

// "A" said a little nearer "B" than "A" as the models stand: "B" wins them all.
struct Fixture {
    std::vector<WordModel> models = { one_state("A", 600), one_state("B", 400),
        one_state("oov_a", 800), one_state("sil_d", 0) };
    std::vector<Utterance> utterances;
    std::vector<std::vector<int>> candidates;
    std::vector<double> penalties = { 0, 0, 0 };

    Fixture()
    {
        std::mt19937 random(3);
        for (int i = 0; i < 30; ++i) {
            utterances.push_back(synthetic_utterance("A", { 490, 490, 490 }, random, Signs::Same));
            candidates.push_back({ 0, 1, 2 });
        }
        // Background clips are not the round's business.
        utterances.push_back(synthetic_utterance("sil_d", {}, random, Signs::Same));
        candidates.push_back({ 0, 1, 2 });
    }
};

TEST(Discriminative, PullsTheOwnModelAndPushesTheRivalUntilTheWordWins)
{
    Fixture f;
    DiscriminativeOptions options;
    options.slope = 0.02;  // the margins of 25 dimensions of nine frames
    options.threads = 2;
    auto first = discriminate(f.models, f.utterances, f.candidates, f.penalties, options);
    EXPECT_EQ(first.counted, 30);
    EXPECT_EQ(first.wrong, 30);
    EXPECT_LT(f.models[0].states[0].components[0].mean[0], 600);  // towards 490
    EXPECT_LT(f.models[1].states[0].components[0].mean[0], 400);  // away from 490
    EXPECT_EQ(f.models[2].states[0].components[0].mean[0], 800);  // never the rival
    EXPECT_EQ(f.models[3].states[0].components[0].mean[0], 0);     // silence stays

    int wrong = first.wrong;
    for (int round = 0; round < 5 && wrong > 0; ++round)
        wrong = discriminate(f.models, f.utterances, f.candidates, f.penalties, options).wrong;
    EXPECT_EQ(wrong, 0);
}

TEST(Discriminative, FillerOnlyLeavesTheWordsAsTrained)
{
    Fixture f;
    // Unknown words said where "A" sits: "A" beats the filler on them.
    std::mt19937 random(4);
    for (auto& u : f.utterances)
        if (u.label == "A")
            u = synthetic_utterance("oov_a", { 600, 600, 600 }, random, Signs::Same);
    DiscriminativeOptions options;
    options.slope = 0.001;
    options.filler_only = true;
    auto done = discriminate(f.models, f.utterances, f.candidates, f.penalties, options);
    EXPECT_EQ(done.wrong, 30);
    EXPECT_EQ(f.models[0].states[0].components[0].mean[0], 600);
    EXPECT_EQ(f.models[1].states[0].components[0].mean[0], 400);
    EXPECT_LT(f.models[2].states[0].components[0].mean[0], 800);
}

TEST(Discriminative, SameModelsWhateverTheThreads)
{
    std::vector<std::vector<WordModel>> results;
    for (int threads : { 1, 3, 8 }) {
        Fixture f;
        DiscriminativeOptions options;
        options.slope = 0.02;
        options.threads = threads;
        discriminate(f.models, f.utterances, f.candidates, f.penalties, options);
        results.push_back(f.models);
    }
    for (size_t r = 1; r < results.size(); ++r)
        for (size_t m = 0; m < results[0].size(); ++m)
            EXPECT_EQ(results[r][m].states[0].components[0].mean,
                results[0][m].states[0].components[0].mean)
                << results[0][m].name;
}

} // namespace
} // namespace modeltool
