#pragma once

// Viterbi training of whole-word models: segmental k-means initialisation, then alternating
// forced alignment through leading silence, the word and trailing silence, and re-estimation
// with hard assignment of each frame to its best component (the decoder scores a state by its
// best component too). Components are added by splitting the heaviest ones.

#include "Align.h"
#include "SphinxPrior.h"

#include <map>
#include <string>
#include <vector>

namespace modeltool {

using namespace harkwell::adapt;

struct Utterance {
    std::string label;           // a word model name, "oov_a", or "sil_d" for a background clip
    std::vector<Vector> frames;  // feature vectors of the recogniser's front end
    int speech_begin = 0;        // first and one-past-last feature vector of the speech
    int speech_end = 0;
    int loud_end = 0;            // first feature vector after the last loud sample of the speech
    double weight = 1;           // how much each of its frames counts in training
};

struct TrainingOptions {
    int word_components = 6;
    int oov_components = 32;
    int oov_states = 4;
    // More than one: "oov_a" holds this many chains side by side, one per length class of the
    // out-of-vocabulary training words (equal shares), each as long as its class's median word
    // asks (frames_per_state, min_states, max_states), instead of one chain of oov_states.
    int oov_chains = 1;
    int silence_components = 16;
    double variance_floor = 0.01;   // share of the global variance no component goes below
    double frames_per_state = 1.6;  // word states = median speech frames / this
    int min_states = 3;
    int max_states = 14;
    int threads = 8;
    bool window_alignment = true;   // words keep to the marked speech (and a frame each side)
    // Feature vectors after the marked speech the word may still take (with window_alignment).
    // The first of them still has the word's last frame in its differences; left to silence, it
    // teaches "sil_d" the word's fall, and the session's trailing silence starts a frame sooner.
    int word_tail = 1;
    // How much a frame the word takes after the marked speech counts in its statistics.
    double word_tail_weight = 1;
    // Per word model, the senones of a prior for its static cepstra (SphinxPrior.h): each word
    // state's prior is its equal share of the word's time, and every component's c1 .. c12 are
    // re-estimated as if the prior were prior_share of the component's frames more (MAP; 0 and
    // words without a prior train as before).
    std::map<std::string, std::vector<PriorSegment>> static_prior;
    double prior_share = 0;
    int prior_cepstra = PRIOR_DIM;  // the prior draws c1 .. c(this) only
    // The prior moved as a whole so that over the word states it has the training speech's
    // mean: the prior knows the shape of the words, not the level of our corpus's voices.
    bool prior_level_from_data = true;
    // The prior moves each state's mean, its components with it, instead of drawing every
    // component to the one prior mean.
    bool prior_moves_state = false;
    bool verbose = true;
};

class Trainer {
public:
    Trainer(std::vector<std::string> word_names, TrainingOptions options);

    // Trains "sil_d", one model per word name and "oov_a" on the utterances. Returns the models
    // in that order: words first, then "oov_a", then "sil_d".
    std::vector<WordModel> train(std::vector<Utterance> const& utterances);

private:
    void initialise(std::vector<Utterance> const& utterances);
    double iterate(std::vector<Utterance> const& utterances, bool split_after, int round);
    int model_index(std::string const& label) const;
    void place_prior(std::vector<std::vector<double>> const& counts,
        std::vector<std::vector<StaticMean>> const& data_means);
    void report_prior_fit(char const* what, std::vector<std::vector<double>> const& counts,
        std::vector<std::vector<StaticMean>> const& data_means) const;

    std::vector<std::string> m_names;
    TrainingOptions m_options;
    std::vector<WordModel> m_models;  // words, oov_a, sil_d
    std::map<std::string, int> m_index;
    std::array<double, DIM> m_floor {};
    // The chains of "oov_a": the longest speech (frames) of each length class and the first state.
    std::vector<int> m_oov_longest;
    std::vector<int> m_oov_first;
    // The prior mean of every state of every word model that has one (c1 .. c12).
    std::vector<std::vector<StaticMean>> m_prior;
};

} // namespace modeltool
