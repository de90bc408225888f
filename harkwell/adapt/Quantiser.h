#pragma once

// Turns trained models into the recogniser's integer model set and writes the model file with
// the recogniser's own writer; turns a model set read from a file back into trained models.

#include "WordModel.h"

#include <ModelFile.h>
#include <ModelSet.h>

#include <string>
#include <vector>

namespace harkwell::adapt {

// Score units per natural-log unit: a setting of one whole unit (64 score units) is one nat.
inline constexpr double SCORE_PER_NAT = 64.0;

// Means rounded to feature units; weights = SCORE_PER_NAT x 2^18 / variance, so that the
// decoder's (a^2 >> 12) x weight / 64 is SCORE_PER_NAT x a^2 / variance; gconst carries the
// component weight and the normalisation; offset = sum(weight) / 128 puts back the half step of
// 4096 that the decoder's truncated squares lose on average. Log-probabilities and penalties in the
// score unit, impossible moves SCORE_IMPOSSIBLE.
harkwell::ModelSet quantise(std::vector<WordModel> const& models, uint32_t identifier);

// The models of an integer set in floating point, such that quantise() gives the same set back
// for files this quantiser wrote (transitions and penalties in nats, impossible moves IMPOSSIBLE).
std::vector<WordModel> dequantise(harkwell::ModelSet const& set);

// Writes the scrambled model file and reads it back. Fails (with a message) when it cannot be
// written or does not read back.
Result<void, ModelError> write_model_file(
    std::vector<WordModel> const& models, std::string const& path, uint32_t identifier);

} // namespace harkwell::adapt
