#pragma once

// Discriminative refinement of the word models and "oov_a" for the decision the decoder makes:
// each training utterance's own model (its word, or "oov_a" for an unknown word) against the best
// other model of the page it is heard on, penalties included. Utterances near the boundary (a
// sigmoid of the margin) pull their own model's components towards their frames and push the
// winning rival's away, in extended Baum-Welch form so that a component moves only as far as its
// counts allow. Silence is left as it is.

#include "Trainer.h"

#include <vector>

namespace modeltool {

struct DiscriminativeOptions {
    double slope = 0.1;       // of the sigmoid, per natural-log unit of margin
    double margin = 0;        // an utterance counts as near until it wins by this much
    double smoothing = 2;     // E: each component's denominator count times this is added
    double min_count = 20;    // and at least this many frames
    bool variances = false;   // re-estimate variances as well as means
    bool filler_only = false; // move "oov_a" alone, the words as trained
    int threads = 8;
};

struct DiscriminativeRound {
    double loss = 0;          // mean sigmoid loss over the counted utterances
    int wrong = 0;            // utterances whose rival beats their own model
    int counted = 0;
};

// One round over `utterances` (labels: word names, "oov_a"; background clips are skipped);
// `candidates[i]` are the model indices utterance i is heard among (its page and "oov_a");
// `penalties` per model except "sil_d". `models`: words, then "oov_a", then "sil_d".
DiscriminativeRound discriminate(std::vector<WordModel>& models,
    std::vector<Utterance> const& utterances, std::vector<std::vector<int>> const& candidates,
    std::vector<double> const& penalties, DiscriminativeOptions const& options);

} // namespace modeltool
