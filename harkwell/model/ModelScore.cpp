/*
 * Scores a feature vector against one Gaussian, and takes the best component of a mixture as its
 * score.
 */
#include "ModelSet.h"

#include <algorithm>
#include <cstdlib>

namespace harkwell {

namespace {

constexpr int64_t DISTANCE_CLIP = 16383;
// Keeps the search's sums inside 32 bits whatever a model file holds.
constexpr int64_t SCORE_LIMIT = int64_t(1) << 28;

} // namespace

int32_t gaussian_score(Gaussian const& gaussian, int32_t const* features)
{
    int64_t dist = 0;
    for (int d = 0; d < std::min(gaussian.dim, MODEL_DIM); ++d) {
        // Widened before subtracting, which could overflow 32 bits. The clip bounds each term:
        // 16383 squared, shifted by 12, is 65528.
        int64_t const a = std::min<int64_t>(std::llabs(int64_t(features[d]) - gaussian.mean[d]), DISTANCE_CLIP);
        int64_t const q = (a * a) >> 12;
        dist += q * gaussian.weight[d] / 64;
    }
    int64_t const score = gaussian.gconst - (gaussian.offset + dist) / 2;
    return static_cast<int32_t>(std::clamp(score, -SCORE_LIMIT, SCORE_LIMIT));
}

int32_t mixture_score(Mixture const& mixture, int32_t const* features)
{
    // Also the floor of the result: components that score lower still leave this value.
    int32_t best = SCORE_IMPOSSIBLE;
    for (Gaussian const& gaussian : mixture.components) {
        int32_t const score = gaussian_score(gaussian, features);
        if (score > best)
            best = score;
    }
    return best;
}

} // namespace harkwell
