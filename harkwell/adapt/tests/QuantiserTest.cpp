// The integer form of a trained model scores as the trained model does, through the
// recogniser's own scoring and file reader.

#include "Quantiser.h"

#include <ModelFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <unistd.h>

namespace harkwell::adapt {
namespace {

// Mean and variance change with the dimension, so mixing up dimensions would show in the scores:
// mean 100 and deviation 150 give mean 200 and variance 45000 at d = 10. The cache is filled last
// because scoring and quantising both read it.
Gaussian make_gaussian(double mean, double deviation, double log_weight)
{
    Gaussian g;
    for (int d = 0; d < DIM; ++d) {
        g.mean[d] = mean + 10 * d;
        g.variance[d] = deviation * deviation * (1 + 0.1 * d);
    }
    g.log_weight = log_weight;
    g.update_cache();
    return g;
}

// State 0 has two components weighted 0.7 and 0.3, so the choice of the best one is tested too;
// state 1 has a single one of weight 1, log 0.
WordModel two_state_model(std::string name)
{
    WordModel m = make_left_to_right(std::move(name), 2);
    m.states[0].components = { make_gaussian(100, 150, std::log(0.7)),
        make_gaussian(-300, 90, std::log(0.3)) };
    m.states[1].components = { make_gaussian(0, 200, 0) };
    m.penalty = -12.5;
    return m;
}

TEST(Quantiser, IntegerScoresFollowTheTrainedLogLikelihood)
{
    WordModel m = two_state_model("READ");
    harkwell::ModelSet set = quantise({ m }, 7);
    ASSERT_EQ(set.models.size(), 1u);
    auto const& q = set.models[0];
    struct Case {
        char const* name;
        double shift;  // distance of the feature vector from the first component, in deviations
    };
    // Even the far case stays clear of the clip at 16383: twelve deviations are 1800 at dimension
    // 0 and about 3319 at dimension 24.
    Case const cases[] = { { "at the mean", 0 }, { "one deviation off", 1 }, { "three off", 3 },
        { "far off", 12 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Vector x;
        std::array<int32_t, DIM> xi;
        for (int d = 0; d < DIM; ++d) {
            double deviation = std::sqrt(m.states[0].components[0].variance[d]);
            // Rounded to whole numbers so that the float and integer vectors are the same point;
            // otherwise the cast below would cut off fractions and the two scorers would see
            // different input.
            x[d] = float(std::round(m.states[0].components[0].mean[d] + c.shift * deviation));
            xi[d] = int32_t(x[d]);
        }
        // Brought to score units to match mixture_score(). The tolerance is one percent plus one
        // nat: an expected -10000 may be off by 164.
        double expected = m.states[0].log_likelihood(x) * SCORE_PER_NAT;
        double got = harkwell::mixture_score(q.mixtures[0], xi.data());
        // Rounding of the weights and means leaves well under a nat per vector.
        EXPECT_NEAR(got, expected, 0.01 * std::fabs(expected) + SCORE_PER_NAT);
    }
}

TEST(Quantiser, TransitionsAndPenaltiesAreInTheScoreUnit)
{
    harkwell::ModelSet set = quantise({ two_state_model("READ") }, 7);
    auto const& q = set.models[0];
    // -12.5 nats are -800 units, and log(0.5) in the next check is -44.
    EXPECT_EQ(q.penalty, int32_t(std::lround(-12.5 * SCORE_PER_NAT)));
    EXPECT_EQ(q.trans[0][0], int32_t(std::lround(std::log(0.5) * SCORE_PER_NAT)));
    // A left-to-right model cannot move back.
    EXPECT_EQ(q.trans[0][1], harkwell::SCORE_IMPOSSIBLE);
    EXPECT_TRUE(q.left_to_right);
}

TEST(Quantiser, WrittenFileReadsBackThroughTheLibrary)
{
    // One state is the smallest model make_left_to_right() builds: it can only loop or leave.
    WordModel silence = make_left_to_right("sil_d", 1);
    silence.states[0].components = { make_gaussian(0, 100, 0) };
    auto dir = std::filesystem::temp_directory_path()
        / ("modeltool-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "Decoder.hmb").string();
    ASSERT_TRUE(write_model_file({ two_state_model("READ"), silence }, path, 4242));
    auto set = harkwell::read_model_set(path);
    ASSERT_TRUE(set);
    // The identifier is read by a separate call on the path, so this checks that it reached the
    // file itself.
    EXPECT_EQ(harkwell::read_model_id(path), 4242u);
    ASSERT_EQ(set->models.size(), 2u);
    EXPECT_EQ(set->models[0].name, "READ");
    EXPECT_EQ(set->models[1].name, "sil_d");
    EXPECT_EQ(set->models[0].mixtures[0].components.size(), 2u);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace harkwell::adapt
