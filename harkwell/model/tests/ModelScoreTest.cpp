/*
 * Pins the integer arithmetic of the acoustic scores with hand-worked values: the clipped distance
 * of one Gaussian, the rounding of its halved offset, and the choice of the best component in a
 * mixture.
 */
#include "ModelSet.h"

#include <gtest/gtest.h>

namespace harkwell {
namespace {

Gaussian gaussian(int32_t gconst, int32_t offset, int32_t weight)
{
    Gaussian g;
    g.gconst = gconst;
    g.offset = offset;
    g.weight.fill(weight);
    return g;
}

TEST(GaussianScore, FollowsTheFixedPointDistance)
{
    std::array<int32_t, MODEL_DIM> x {};
    Gaussian g = gaussian(-100, 10, 0);
    g.weight[0] = 640;
    x[0] = 1000; // q = 1000000 >> 12 = 244; t = 244 x 640 = 156160; / 64 = 2440
    // The result is -100 - 2450 / 2 = -1325.
    EXPECT_EQ(gaussian_score(g, x.data()), -100 - (10 + 2440) / 2);
}

TEST(GaussianScore, DistanceIsClippedAt16383)
{
    Gaussian g = gaussian(0, 0, 0);
    g.weight[3] = 64;
    std::array<int32_t, MODEL_DIM> far {}, clip {}, below {};
    far[3] = 20000;
    clip[3] = -16383;
    below[3] = 16382;
    EXPECT_EQ(gaussian_score(g, far.data()), gaussian_score(g, clip.data()));
    // A weight of 64 cancels the division by 64, so 16383 squared >> 12 = 65528 and the score is
    // -32764. One step nearer, 16382 gives 65520 and -32760.
    EXPECT_EQ(gaussian_score(g, far.data()), -((16383 * 16383) >> 12) / 2);
    EXPECT_GT(gaussian_score(g, below.data()), gaussian_score(g, far.data()));
}

TEST(GaussianScore, ZeroWeightsScoreGconstMinusHalfTheOffset)
{
    struct Case {
        int32_t gconst, offset, expected;
    };
    // Halving rounds towards zero: -51 / 2 is -25, hence -75. A right shift would give -26 and
    // -74.
    Case const cases[] = {{-100, 51, -125}, {-100, -51, -75}, {2000, 0, 2000}};
    std::array<int32_t, MODEL_DIM> x {};
    x.fill(12345);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(gaussian_score(gaussian(c.gconst, c.offset, 0), x.data()), c.expected);
    }
}

TEST(MixtureScore, TakesTheBestComponentNotTheSum)
{
    std::array<int32_t, MODEL_DIM> x {};
    Mixture mixture;
    // Two components tie at -120, so adding their probabilities would score above -120.
    mixture.components = {gaussian(-300, 0, 0), gaussian(-120, 0, 0), gaussian(-120, 0, 0), gaussian(-500, 0, 0)};
    EXPECT_EQ(mixture_score(mixture, x.data()), -120);
    EXPECT_EQ(mixture_score(Mixture {}, x.data()), SCORE_IMPOSSIBLE);
    Mixture hopeless;
    hopeless.components = {gaussian(SCORE_IMPOSSIBLE - 5, 0, 0)};
    EXPECT_EQ(mixture_score(hopeless, x.data()), SCORE_IMPOSSIBLE);
}

} // namespace
} // namespace harkwell
