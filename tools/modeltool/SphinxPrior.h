#pragma once

// A prior for the static cepstra of the word models from PocketSphinx's acoustic model of many
// human speakers (the sphinx3 files: feat.params, mdef, means, sendump, transition_matrices, and
// a pronouncing dictionary). Its senones' static means are converted into our front end's c1 ..
// c12 and laid end to end along each word's pronunciation, every senone for its expected time.
// Training only: nothing of it goes into the shipped data.

#include <MicrophoneTransform.h>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace modeltool {

inline constexpr int PRIOR_DIM = 12; // c1 .. c12 of our feature vector
using StaticMean = std::array<double, PRIOR_DIM>;

// One senone of a word's pronunciation: its converted mean and expected time (10 ms frames).
struct PriorSegment {
    StaticMean mean {};
    double frames = 0;
};

// The time-weighted mean of `segments` over the `state`-th of `state_count` equal parts.
StaticMean state_prior(std::vector<PriorSegment> const& segments, int state, int state_count);

class SphinxModel {
public:
    // Reads the model in `folder` and the dictionary `dictionary` (empty: cmudict-en-us.dict
    // in the folder or its parent). A binary mdef goes through pocketsphinx_mdef_convert. On
    // failure returns false and says why in `error`.
    bool load(std::string const& folder, std::string const& dictionary, std::string& error);

    int senone_count() const { return int(m_senones.size()); }
    // The mixture-weighted mean of a senone's static stream, as the model holds it (after the
    // batch mean normalisation: add cmn_init() for the speech's own level).
    std::array<double, 13> const& senone_mean(int senone) const { return m_senones[senone]; }
    std::array<double, 13> const& cmn_init() const { return m_cmn_init; }

    // The phones of the first pronunciation of `word` (lower case, words separated by spaces;
    // `variant` picks "word(2)" and so on for single words); empty when one is unknown.
    std::vector<std::string> pronunciation(std::string const& words, int variant = 1) const;
    // The senones and expected frames of a phone sequence spoken alone (silence either side),
    // with the word-position triphones; `fallbacks` counts phones taken context-free.
    std::vector<std::pair<int, double>> senone_path(
        std::vector<std::string> const& phones, int* fallbacks = nullptr) const;

    // c1 .. c12 of our front end for one of this model's static vectors (c0 .. c12 with the
    // normalisation's mean added back): the log filter energies the cepstra stand for, read at
    // our channels' centres, with our filters' widths and pre-emphasis, and the dynamic range
    // floor of the transform (0 for none).
    StaticMean to_frontend(std::array<double, 13> const& cepstrum, int dynamic_range_db) const;

    // A word's prior: its senones, each converted, with its expected time.
    std::vector<PriorSegment> word_prior(
        std::vector<std::string> const& phones, int dynamic_range_db, int* fallbacks = nullptr) const;

    static constexpr int CEPSTRA = 13;

private:
    bool read_params(std::string const& path, std::string& error);
    bool read_mdef(std::string const& path, std::string& error);
    bool read_means(std::string const& folder, std::string& error);
    bool read_transitions(std::string const& path, std::string& error);
    bool read_dictionary(std::string const& path, std::string& error);

    double m_lower_hz = 133.33;
    double m_upper_hz = 6855.5;
    int m_filters = 40;
    int m_lifter = 0;
    std::array<double, 13> m_cmn_init {};
    std::vector<std::array<double, 13>> m_senones;
    std::vector<int> m_senone_codebook; // the base phone of each senone
    std::vector<std::array<double, 3>> m_state_frames; // expected frames per tmat state
    struct Phone {
        int tmat = 0;
        std::array<int, 3> senones {};
    };
    std::map<std::string, Phone> m_phones; // "base left right position", "base" for the CI ones
    std::map<std::string, int> m_base_index;
    std::map<std::string, std::vector<std::string>> m_dictionary;
};

// Checks to_frontend() on real audio: LIST holds lines "WAV<TAB>MFC", a recording of ours and
// PocketSphinx's cepstra of the same audio at 16 kHz (pocketsphinx_batch -mfclogdir). Each of
// our feature vectors is paired with the mean of the 10 ms frames inside its frame, converted;
// prints per cepstrum how well the converted values predict ours on the loud frames.
int check_conversion(
    SphinxModel const& model, std::string const& list, harkwell::MicrophoneTransform const& transform);

} // namespace modeltool
