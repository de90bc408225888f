#pragma once

// Word penalties and the out-of-vocabulary penalty, tuned on held-out utterances. Each utterance
// is scored once against every model (best path through leading silence, the model and trailing
// silence) and against silence alone; a decision then only adds the penalties, so many penalty
// settings can be tried quickly.

#include "Trainer.h"

#include <string>
#include <vector>

namespace modeltool {

struct ScoredUtterance {
    int truth = -1;               // index of the true model, -1 for background
    std::string condition;
    std::vector<double> scores;   // per model except "sil_d", penalties not included
    double silence_only = IMPOSSIBLE;
    // The models it is heard among (a page's words and "oov_a"); empty for all of them.
    std::vector<int> candidates;
    // Background in which no one talks (a quiet room, steady noise): never to be heard as a word.
    bool steady = false;
};

// `models`: words, then "oov_a", then "sil_d" (as the trainer returns them).
std::vector<ScoredUtterance> score_utterances(std::vector<WordModel> const& models,
    std::vector<Utterance> const& utterances, int threads);

// The models `u` is heard among: its own candidates, else `all`.
inline std::vector<int> const& candidates_of(ScoredUtterance const& u, std::vector<int> const& all)
{
    return u.candidates.empty() ? all : u.candidates;
}

// The decision among `candidates` (model indices), -1 for none (silence wins), with `penalties`.
int decide(ScoredUtterance const& u, std::vector<int> const& candidates,
    std::vector<double> const& penalties);

struct TuningResult {
    std::vector<double> penalties;  // per model except "sil_d", in natural-log units
    double word_accuracy = 0;
    double oov_accepted = 0;
    double silence_accepted = 0;
};

// Sets the penalties of the words and of "oov_a": the out-of-vocabulary penalty as the lowest
// that accepts at most `oov_target` of the out-of-vocabulary utterances, then each word's
// penalty where most words are right without passing that target or letting more background
// through than `background_target` (or than the out-of-vocabulary penalty alone does); then
// all word penalties lowered together while background accepted costs more than words missed.
struct TuningRules {
    // No word penalty may let through more steady background than the out-of-vocabulary
    // penalty alone does (other people talking is still held to the background target).
    bool keep_steady_out = false;
    // A word penalty may not accept more out-of-vocabulary words than before it moved, rather
    // than anything within the target: the slack is what voices the tuning never heard lack.
    bool words_keep_oov = false;
};

TuningResult tune_penalties(std::vector<ScoredUtterance> const& tuning, int word_count,
    double oov_target, double background_target, TuningRules rules = {});

// Which held-out utterances tune the penalties (true) and which check them: every other speaker
// in name order. With `background_by_clip`, background clips (`background[i]`) alternate within
// each speaker instead, so that both halves hear every kind of background: split by speaker,
// each half hears only some of the noises.
std::vector<bool> tuning_half(std::vector<std::string> const& speakers,
    std::vector<bool> const& background, bool background_by_clip);

// Prints accuracy per condition, the out-of-vocabulary and background acceptance.
void report(std::vector<ScoredUtterance> const& set, std::vector<double> const& penalties,
    int word_count, char const* title);

} // namespace modeltool
