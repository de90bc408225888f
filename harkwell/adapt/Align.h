#pragma once

// Forced alignment of feature vectors to a chain of models, scored as the decoder scores them.

#include "WordModel.h"

#include <vector>

namespace harkwell::adapt {

// The best path of `frames` through the chain of models (each entered once, in order). Fills
// `state_of` and `component_of` per frame with the model's position in the chain, its state and
// component; returns the path's log score, or IMPOSSIBLE when no path exists.
struct AlignedFrame {
    int link = 0;
    int state = 0;
    int component = 0;
};
// With `window`, the links between the first and the last may take only frames in
// [begin, end).
struct SpeechWindow {
    int begin = 0;
    int end = 0;
};
double align(std::vector<WordModel const*> const& chain, std::vector<Vector> const& frames,
    std::vector<AlignedFrame>* path, SpeechWindow const* window = nullptr);

} // namespace harkwell::adapt
