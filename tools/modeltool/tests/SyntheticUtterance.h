#pragma once

// Synthetic training utterances for the trainer's tests: six background frames, a word of
// `pattern` segments of three frames each at one level, six background frames, with noise.

#include "Trainer.h"

#include <random>
#include <string>
#include <vector>

namespace modeltool {

enum class Signs { Same, Alternating };

// With Signs::Alternating every other dimension takes the level negated, so that patterns of
// one level still differ in shape.
inline Utterance synthetic_utterance(std::string label, std::vector<float> const& pattern,
    std::mt19937& random, Signs signs)
{
    std::normal_distribution<float> noise(0, 60);
    Utterance u;
    u.label = std::move(label);
    auto frame = [&](float level) {
        Vector v;
        for (int d = 0; d < DIM; ++d)
            v[d] = (signs == Signs::Alternating && d % 2 == 0 ? -level : level) + noise(random);
        u.frames.push_back(v);
    };
    for (int i = 0; i < 6; ++i)
        frame(0);
    u.speech_begin = int(u.frames.size());
    for (float level : pattern)
        for (int i = 0; i < 3; ++i)
            frame(level);
    u.speech_end = int(u.frames.size());
    for (int i = 0; i < 6; ++i)
        frame(0);
    if (u.label == "sil_d")
        u.speech_begin = u.speech_end = 0;
    return u;
}

} // namespace modeltool
