#pragma once

namespace modeltool {

// The train command's synopsis, as the tool's usage shows it.
extern char const* const TRAIN_SYNOPSIS;

// harkwell-modeltool train CORPUS OUTPUT.hmb [options of TRAIN_SYNOPSIS]
// Trains the word models on CORPUS/train.tsv, tunes their penalties on CORPUS/heldout.tsv and
// writes the model file. Returns the exit status: 0, 1 on bad input, 2 on a usage error.
int train_command(int argc, char** argv);

} // namespace modeltool
