#pragma once

// Runs held-out utterances through the recogniser's own search with a written model file, as a
// listening session does: the page's words plus the global words and "oov_a", leading silence,
// the decision loop with its trailing-silence exit, and the final decision when audio ends.

#include "Corpus.h"

#include <Decoder.h>
#include <Frontend.h>

#include <map>
#include <string>
#include <vector>

namespace modeltool {

struct Decision {
    std::string result;  // a model name, "Timed Out" or "OOV"
    int frames = 0;      // feature vectors consumed
    int trailing_start = -1; // first feature vector of the trailing silence decided on, or -1
};

// Model names of the words a typical dialog page offers, global words included ("oov_a" not).
size_t page_count();
std::vector<std::string> page_words(size_t page);

// The page an utterance of `label` is heard on: one that offers its word, the pages taking turns
// per label (counted in `turns`); a label no page offers takes page `index` modulo the count.
size_t page_for(std::string const& label, std::map<std::string, int>& turns, size_t index);

// One session over the feature vectors (which already include any trailing digital silence).
// `words` are model names; "oov_a" is appended as the application does.
Decision decode_session(harkwell::Decoder& decoder, std::vector<std::string> const& words,
    std::vector<harkwell::FeatureVector> const& features);

// Decodes every held-out entry on a typical page that offers its word and prints accuracy per
// condition, the acceptance of out-of-vocabulary words and of background, and decoding time.
int evaluate(std::string const& corpus, std::string const& model_path,
    harkwell::MicrophoneTransform const& transform, int threads);

} // namespace modeltool
