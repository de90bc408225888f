#pragma once

// The out-of-vocabulary penalty checked on one speaker: the speaker's held-out words and
// out-of-vocabulary words and every background clip, decoded on pages through the recogniser's
// own search with the "oov_a" penalty moved, to find how far it must move for that voice.

#include <MicrophoneTransform.h>
#include <functional>
#include <optional>
#include <string>

namespace modeltool {

// The lowest shift in [low, high] (in `step`s from `low`) at which `accepted(shift)`, a share
// that falls as the shift rises, is at most `target`; none when even `high` accepts more.
std::optional<double> lowest_shift(
    std::function<double(double)> const& accepted, double target, double low, double high, double step);

struct PenaltyCheckOptions {
    std::string speakers; // the pattern as given, for messages
    std::function<bool(std::string const&)> speaker_matches; // engine:voice
    double oov_target = 0.1; // share of out-of-vocabulary words accepted
    std::optional<double> shift; // also measure this shift (natural-log units)
    int threads = 1;
    // Appends every file's result at each shift measured in full, a tab-separated line of
    // shift, path, label, condition, speaker and what was heard, when set.
    std::string dump;
};

// Prints the figures at the model's own penalty, at the lowest shift that meets the target on
// the speaker and at `shift`; reads heldout.tsv and unseen.tsv, the background clips from
// background.tsv where the corpus has it. Returns the exit status.
int check_oov_penalty(std::string const& corpus, std::string const& model_path,
    harkwell::MicrophoneTransform const& transform, PenaltyCheckOptions const& options);

} // namespace modeltool
