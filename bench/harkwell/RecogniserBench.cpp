// Frames per second of the front end, of the search over 35 words of 8 states with 4 Gaussians
// each, and of both together; the real-time factor is frames per second over the 21.5 frames
// that make a second of audio.

#include "Decoder.h"
#include "Frontend.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace harkwell;

// The decimal constant forces a floating-point division; a whole-number result would distort the
// real-time factor.
constexpr double FRAMES_PER_SECOND_OF_AUDIO = 11025.0 / SAMPLES_PER_FRAME;
constexpr int WORDS = 35;
constexpr int STATES = 8;
constexpr int COMPONENTS = 4;

// Ten seconds of a gliding tone over noise.
std::vector<int16_t> recording()
{
    std::vector<int16_t> samples(110250);
    // A fixed seed gives the same samples in each run, so timings can be compared.
    uint32_t seed = 1;
    double phase = 0.0;
    for (size_t n = 0; n < samples.size(); ++n) {
        seed = seed * 1664525u + 1013904223u;
        // The pitch climbs from 300 towards 2300 Hz within each second and then drops back. Adding
        // up the phase keeps the wave continuous across that drop.
        phase += 2.0 * M_PI * (300.0 + 2000.0 * std::fmod(n / 11025.0, 1.0)) / 11025.0;
        // The noise lies between -512 and 511, so a sample stays within about 6512 either way and
        // fits 16 bits.
        samples[n] = static_cast<int16_t>(6000.0 * std::sin(phase) + ((seed >> 20) & 0x3FF) - 512);
    }
    return samples;
}

// Fills tables 0, 2, 4 and 6 with one value; the odd ones stay as constructed.
MicrophoneTransform plain_transform()
{
    MicrophoneTransform t;
    for (int segment = 0; segment < 4; ++segment)
        t.tables[2 * segment].fill(1024);
    return t;
}

// Makes a model with reproducible pseudo-random Gaussians. The seed is passed by reference and
// moves on, so successive models differ from each other but not from run to run.
Hmm model(std::string name, int states, int components, uint32_t& seed)
{
    Hmm hmm;
    hmm.name = std::move(name);
    hmm.mixtures.resize(states);
    for (auto& mixture : hmm.mixtures) {
        for (int c = 0; c < components; ++c) {
            Gaussian g;
            for (int d = 0; d < MODEL_DIM; ++d) {
                seed = seed * 1664525u + 1013904223u;
                // Means fall between -2000 and 1999, and the weights below between 8 and 39, so a
                // weight is never zero.
                g.mean[d] = static_cast<int32_t>((seed >> 16) % 4000) - 2000;
                g.weight[d] = 8 + static_cast<int32_t>(seed % 32);
            }
            g.gconst = -static_cast<int32_t>(seed % 500);
            mixture.components.push_back(g);
        }
    }
    // A path can enter at the first state only.
    hmm.entry.assign(states, SCORE_IMPOSSIBLE);
    hmm.entry[0] = 0;
    // Rows are the states reached, columns the states left, with one extra row for leaving the
    // model. A state can repeat or move to the next one, never skip: with 3 states, trans[2][1]
    // leads into the last and trans[3][2] out of it.
    hmm.trans.assign(states + 1, std::vector<int32_t>(states, SCORE_IMPOSSIBLE));
    for (int i = 0; i < states; ++i) {
        hmm.trans[i][i] = -40;
        if (i > 0)
            hmm.trans[i][i - 1] = -60;
    }
    hmm.trans[states][states - 1] = -60;
    return hmm;
}

// The word pointers point into the strings of names, so a Vocabulary must outlive their use and
// should be moved, not copied.
struct Vocabulary {
    ModelSet set;
    std::vector<std::string> names;
    std::vector<char const*> words;
};

Vocabulary vocabulary()
{
    Vocabulary v;
    uint32_t seed = 7;
    // The silence model is in the set but not among the words, as the decoder is given its name
    // separately. That makes 37 models for 36 names.
    v.set.models.push_back(model("sil_d", 3, COMPONENTS, seed));
    for (int w = 0; w < WORDS; ++w) {
        v.names.push_back("WORD_" + std::to_string(w));
        v.set.models.push_back(model(v.names.back(), STATES, COMPONENTS, seed));
    }
    v.set.models.push_back(model("oov_a", 4, COMPONENTS, seed));
    v.names.push_back("oov_a");
    // Pointers are taken only once names is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto const& name : v.names)
        v.words.push_back(name.c_str());
    // The list carries no length, so a null pointer marks its end.
    v.words.push_back(nullptr);
    return v;
}

// Takes the total frames over all iterations; the library divides by the time. At 2150 frames a
// second the real-time factor is about 100.
void report(benchmark::State& state, int64_t frames)
{
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(frames) / FRAMES_PER_SECOND_OF_AUDIO,
        benchmark::Counter::kIsRate);
}

void BM_Frontend(benchmark::State& state)
{
    auto const samples = recording();
    Frontend frontend;
    frontend.transform() = plain_transform();
    int64_t frames = 0;
    for (auto _ : state) {
        // Steps by whole frames and leaves out an incomplete one at the end, which would read past
        // the samples.
        for (size_t at = 0; at + SAMPLES_PER_FRAME <= samples.size(); at += SAMPLES_PER_FRAME) {
            benchmark::DoNotOptimize(frontend.frame_vector(samples.data() + at));
            ++frames;
        }
    }
    report(state, frames);
}
BENCHMARK(BM_Frontend);

void BM_Search(benchmark::State& state)
{
    auto const samples = recording();
    // Computed before the timed loop, so only the search is measured.
    auto const features = compute_features(samples.data(), samples.size(), plain_transform());
    Vocabulary v = vocabulary();
    // The models are moved out of v, but the names stay, so v.words remains valid for each reset.
    Decoder decoder(std::move(v.set), -40, -500, "sil_d", "sil_d");
    int64_t frames = 0;
    for (auto _ : state) {
        // Each pass is a new utterance: frame numbers restart at 0, so the earlier search must be
        // cleared first.
        decoder.reset(v.words.data());
        for (size_t f = 0; f < features.size(); ++f)
            decoder.step(features[f].data(), static_cast<int>(f));
        benchmark::DoNotOptimize(
            decoder.best_word(static_cast<int>(features.size()) - 1, Decision::OrTrailingSilence));
        // Released after the result has been taken, so traces do not pile up over the passes.
        decoder.release_traces();
        frames += static_cast<int64_t>(features.size());
    }
    report(state, frames);
}
BENCHMARK(BM_Search);

// A whole recognition: samples through the front end into the search.
void BM_Recognition(benchmark::State& state)
{
    auto const samples = recording();
    Vocabulary v = vocabulary();
    Decoder decoder(std::move(v.set), -40, -500, "sil_d", "sil_d");
    int64_t frames = 0;
    for (auto _ : state) {
        // Unlike in the search benchmark, the features are computed inside the loop, so their cost
        // counts in each pass.
        auto const features = compute_features(samples.data(), samples.size(), plain_transform());
        decoder.reset(v.words.data());
        for (size_t f = 0; f < features.size(); ++f)
            decoder.step(features[f].data(), static_cast<int>(f));
        benchmark::DoNotOptimize(
            decoder.best_word(static_cast<int>(features.size()) - 1, Decision::OrTrailingSilence));
        decoder.release_traces();
        frames += static_cast<int64_t>(features.size());
    }
    report(state, frames);
}
BENCHMARK(BM_Recognition);

} // namespace

BENCHMARK_MAIN();
