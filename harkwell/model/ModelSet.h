#pragma once

// The in-memory model set: named hidden Markov models with Gaussian-mixture output densities.
// All scores are 32-bit log-probabilities in one unit (a whole setting unit is SCORE_UNIT of them).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace harkwell {

inline constexpr int MODEL_DIM = 25; // the front end's feature vector
inline constexpr int32_t SCORE_UNIT = 64; // one whole unit of a setting (beam, penalty)
inline constexpr int32_t SCORE_IMPOSSIBLE = -16777215; // a move or state that cannot be taken
inline constexpr int32_t SCORE_PRUNED = -33554430; // a state the beam has cut
inline constexpr int32_t SCORE_MAX_START = -67108863; // below every score: the start of a maximum
inline constexpr char const* SILENCE_MODEL = "sil_d";

struct Gaussian {
    int dim = MODEL_DIM;
    std::array<int32_t, MODEL_DIM> mean {};   // feature units
    std::array<int32_t, MODEL_DIM> weight {}; // scaled inverse variances
    int32_t gconst = 0;                       // score before the distance is subtracted
    int32_t offset = 0;                       // added to the distance
};

struct Mixture {
    std::vector<Gaussian> components;
};

struct Hmm {
    std::string name;              // a word, "sil_d", or a name beginning "oov"
    std::vector<Mixture> mixtures; // one per state; N = mixtures.size()
    std::vector<int32_t> entry;    // N: entering state i from the model's entry
    // N + 1 rows of N: trans[i][j] moves from state j to state i; trans[N][j] leaves from j.
    std::vector<std::vector<int32_t>> trans;
    int32_t penalty = 0; // added each time a path enters the model
    bool left_to_right = true;

    int states() const { return static_cast<int>(mixtures.size()); }
};

struct ModelSet {
    uint32_t identifier = 0;
    std::vector<Hmm> models; // file order
};

// gconst - (offset + dist) / 2, dist summing ((min(|x - mean|, 16383))^2 >> 12) x weight / 64.
int32_t gaussian_score(Gaussian const& gaussian, int32_t const* features);
// The largest component score (the first of equals), SCORE_IMPOSSIBLE without components.
int32_t mixture_score(Mixture const& mixture, int32_t const* features);

} // namespace harkwell
