/*
 * Shapes a set of word models to one user's voice from recorded takes, and reads and writes the
 * files this needs. Each take is turned into feature vectors, with optional slowed or quickened
 * and noisy variants, and aligned to silence, word, silence. Every round gathers per-component
 * sums along those alignments, then moves the means from the original models towards them, so the
 * next round aligns with better models. Penalties are adjusted after the last round, in an order
 * that matters because the calibration measures the earlier changes. The caller's model set is
 * replaced only at the very end, so a failure leaves it as it was.
 */
#include "Adapter.h"

#include "Align.h"
#include "Frontend.h"
#include "ModelFile.h"
#include "Quantiser.h"
#include "WavFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace harkwell::adapt {

namespace {

namespace fs = std::filesystem;

// A take whose loudest sample stays below this (about -50 dB of full scale) holds no speech.
constexpr int SILENT_PEAK = 100;
// Fewer feature vectors than this (about 0.4 s) cannot hold silence, a word and silence.
constexpr size_t MIN_FEATURES = 8;

// Weighted sum of the frames given to one Gaussian component; sum / count is their mean. The count
// is a double because noisy copies may be added with a fractional weight.
struct ComponentStats {
    double count = 0;
    std::array<double, DIM> sum {};
};

// [model][state][component], shaped like the models.
using Stats = std::vector<std::vector<std::vector<ComponentStats>>>;

// Zeroed statistics with one entry per model, state and component, so the indices of an alignment
// path address them directly. The shape must come from the same models that are aligned and later
// passed to apply.
Stats empty_stats(std::vector<WordModel> const& models)
{
    Stats stats(models.size());
    for (size_t m = 0; m < models.size(); ++m) {
        stats[m].resize(models[m].states.size());
        for (size_t s = 0; s < models[m].states.size(); ++s)
            stats[m][s].resize(models[m].states[s].components.size());
    }
    return stats;
}

// The weight goes into both the count and the sum, so a frame of weight 0.5 pulls the mean half as
// hard as a full one without biasing it.
void add_frame(ComponentStats& stats, Vector const& x, double weight = 1)
{
    stats.count += weight;
    for (int d = 0; d < DIM; ++d)
        stats.sum[d] += weight * x[d];
}

// One rendering of a take, ready for alignment. noisy[c] belongs to options.noisy_copies[c], which
// the calibration relies on when it looks up the signal-to-noise ratio.
struct Prepared {
    int model = 0;
    size_t take = 0; // the take it comes from
    bool copy = false; // a tempo copy of that take
    std::vector<Vector> frames;
    std::vector<std::vector<Vector>> noisy; // the same frames of each noisy copy
};

// Runs the front end with the microphone transform and narrows each feature to float, the form the
// models score. Clean, tempo and noisy renderings all pass through here, so they are comparable.
std::vector<Vector> feature_vectors(std::vector<int16_t> const& samples, MicrophoneTransform const& transform)
{
    std::vector<Vector> out;
    for (auto const& f : compute_features(samples.data(), samples.size(), transform)) {
        Vector v;
        for (int d = 0; d < DIM; ++d)
            v[d] = float(f[d]);
        out.push_back(v);
    }
    return out;
}

// Root mean square of the samples; an empty range gives 0 instead of dividing by zero.
double rms(int16_t const* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// The level of the speech: blocks within 30 dB of the loudest, so pauses do not count.
double active_level(std::vector<int16_t> const& samples)
{
    constexpr size_t BLOCK = 256;
    // Only whole blocks are measured, so a tail shorter than BLOCK is left out. A recording with
    // no whole block falls back to the level of all its samples.
    std::vector<double> levels;
    for (size_t i = 0; i + BLOCK <= samples.size(); i += BLOCK)
        levels.push_back(rms(samples.data() + i, BLOCK));
    if (levels.empty())
        return rms(samples.data(), samples.size());
    double const top = *std::max_element(levels.begin(), levels.end());
    double sum = 0;
    int count = 0;
    for (double l : levels)
        if (l > top * 0.03) {
            // Powers are averaged, not levels. With block levels 1000, 800 and 20 the threshold is
            // 30, so the result is sqrt((1000000 + 640000) / 2), about 906. If every block is zero
            // none passes, and max(1, count) yields 0.
            sum += l * l;
            ++count;
        }
    return std::sqrt(sum / std::max(1, count));
}

// Unit noise of one noisy copy, long enough for any take: generated once and read from a
// different place for every take (generating it per take was half of the adaptation's time).
constexpr size_t NOISE_LENGTH = 1 << 16;

std::vector<double> noise_bank(NoisyCopy const& copy, uint32_t seed)
{
    // The state depends only on the seed, here the index of the noisy copy, so each run repeats
    // the same noise while the copies differ. The arithmetic relies on unsigned wrap-around.
    uint32_t state = 0x2545F491u + seed * 0x9E3779B9u;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits plus a half give a value strictly between 0 and 1, which keeps the
        // logarithm below finite.
        return (double(state >> 8) + 0.5) / double(1u << 24);
    };
    std::vector<double> noise(NOISE_LENGTH);
    // The filter memory lives outside the loop, because pink noise needs each sample to build on
    // the ones before it.
    double b0 = 0, b1 = 0, b2 = 0;
    // Samples are made two at a time, so NOISE_LENGTH must stay even or the last pair would write
    // past the end.
    for (size_t i = 0; i < noise.size(); i += 2) {
        // Gaussian pairs from two uniforms; pink through a three-pole approximation of 1/f.
        double const radius = std::sqrt(-2 * std::log(uniform()));
        double const angle = 2 * M_PI * uniform();
        double const pair[2] = { radius * std::cos(angle), radius * std::sin(angle) };
        for (int k = 0; k < 2; ++k) {
            double const white = pair[k];
            double& n = noise[i + size_t(k)];
            if (copy.pink) {
                b0 = 0.99765 * b0 + white * 0.0990460;
                b1 = 0.96300 * b1 + white * 0.2965164;
                b2 = 0.57000 * b2 + white * 1.0526913;
                n = b0 + b1 + b2 + white * 0.1848;
            } else {
                n = white;
            }
        }
    }
    return noise;
}

// `samples` with noise from `bank` (starting at `offset`) `snr_db` below `level`, the loudness
// of their speech (active_level).
std::vector<int16_t> with_noise(std::vector<int16_t> const& samples, double level,
    std::vector<double> const& bank, double snr_db, size_t offset)
{
    size_t const n = samples.size();
    // Reading wraps around the bank, so any offset and any take length work.
    auto noise = [&](size_t i) { return bank[(offset + i) % bank.size()]; };
    // The stretch actually used is measured, so the ratio holds for this take and the pink noise,
    // which has another level than the white, needs no scaling of its own.
    double noise_rms = 0;
    for (size_t i = 0; i < n; ++i)
        noise_rms += noise(i) * noise(i);
    noise_rms = std::sqrt(noise_rms / std::max<size_t>(1, n));
    // For level 1000 and snr_db 20 the noise is scaled to an rms of 1000 * 0.1 = 100. The floor on
    // noise_rms avoids a division by zero.
    double const scale = level * std::pow(10.0, -snr_db / 20) / std::max(noise_rms, 1e-9);
    // The output keeps the input's length, so a noisy copy can be read along the alignment path of
    // the clean take.
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = int16_t(std::clamp(std::lround(samples[i] + noise(i) * scale), -32768L, 32767L));
    return out;
}

// `samples` lasting `factor` times as long at the same pitch: overlap-add of windowed pieces,
// each piece taken where it best continues the output so far (WSOLA).
std::vector<int16_t> with_tempo(std::vector<int16_t> const& samples, double factor)
{
    constexpr int PIECE = 256; // 23 ms
    constexpr int HOP = PIECE / 2;
    constexpr int SEARCH = 64;
    size_t const n = samples.size();
    size_t const out_length = size_t(double(n) * factor);
    if (n < size_t(PIECE) * 2 || factor <= 0)
        return samples;
    // Windows half a piece apart add up to one, so overlapping pieces join without a ripple in
    // loudness.
    std::vector<double> window(PIECE);
    for (int i = 0; i < PIECE; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / PIECE);
    // The extra PIECE samples let the last piece run past out_length, so the loop below needs no
    // bounds check.
    std::vector<double> out(out_length + PIECE, 0.0);
    std::vector<double> norm(out_length + PIECE, 0.0);
    auto at = [&](long i) { return i >= 0 && size_t(i) < n ? double(samples[size_t(i)]) : 0.0; };
    long previous = 0; // where the last piece was taken from
    for (size_t o = 0; o < out_length; o += HOP) {
        // Output position o corresponds to input position o / factor. With factor 1.25, o = 1280
        // gives nominal 1024, and the piece is searched for between 960 and 1088.
        long const nominal = long(double(o) / factor);
        long best = nominal;
        if (o > 0) {
            // The natural continuation of the last piece, matched against candidates near nominal.
            double best_score = -1e300;
            for (long c = std::max(0L, nominal - SEARCH); c <= nominal + SEARCH; ++c) {
                // The score is a plain correlation over every second sample of the overlap, which
                // halves the work. On equal scores the earliest candidate stays.
                double score = 0;
                for (int i = 0; i < HOP; i += 2)
                    score += at(previous + HOP + i) * at(c + i);
                if (score > best_score) {
                    best_score = score;
                    best = c;
                }
            }
        }
        for (int i = 0; i < PIECE; ++i) {
            out[o + size_t(i)] += window[i] * at(best + i);
            norm[o + size_t(i)] += window[i];
        }
        // The next search continues from where this piece was really taken, not from its nominal
        // place; otherwise the waveforms would not line up.
        previous = best;
    }
    std::vector<int16_t> result(out_length);
    // Dividing by the summed windows restores the level at the start, where only one piece
    // contributes. The floor of 1e-3 keeps the first few samples from being blown up by a window
    // near zero.
    for (size_t i = 0; i < out_length; ++i)
        result[i] = int16_t(std::clamp(std::lround(out[i] / std::max(norm[i], 1e-3)), -32768L, 32767L));
    return result;
}

// Index of the first model with exactly this name, or -1. Callers must test for -1 before using it
// as an index.
int find_model(std::vector<WordModel> const& models, std::string const& name)
{
    for (size_t m = 0; m < models.size(); ++m)
        if (models[m].name == name)
            return int(m);
    return -1;
}

// Checks every take and renders it with its variants, in take order. The first unusable take fails
// the whole call and its index goes into the error; NO_TAKE marks an error that belongs to no
// single take.
Result<std::vector<Prepared>, AdaptError> prepare(std::vector<WordModel> const& models,
    MicrophoneTransform const& transform, std::vector<Take> const& takes, AdaptOptions const& options)
{
    if (takes.empty())
        return Result<std::vector<Prepared>, AdaptError>::failure(
            { AdaptError::NO_TAKE, "no takes to learn from" });
    std::vector<std::vector<double>> banks;
    for (size_t c = 0; c < options.noisy_copies.size(); ++c)
        banks.push_back(noise_bank(options.noisy_copies[c], uint32_t(c)));
    // Every take and variant of it hears another stretch of each copy's noise.
    auto noise_offset = [](size_t take, size_t variant) { return take * 7919 + variant * 30011; };
    // One rendering of take `take` as adaptation hears it: its frames and its first `copies`
    // noisy copies; variant 0 is the take itself, the others its tempo copies.
    auto hear = [&](std::vector<int16_t> const& samples, int model, size_t take, size_t variant,
                    size_t copies) {
        // Too few frames end the rendering before any noise is mixed. The caller sees this from
        // the size of p.frames and decides whether it is an error.
        Prepared p;
        p.model = model;
        p.take = take;
        p.copy = variant > 0;
        p.frames = feature_vectors(samples, transform);
        if (p.frames.size() < MIN_FEATURES)
            return p;
        double const level = active_level(samples);
        for (size_t c = 0; c < std::min(copies, options.noisy_copies.size()); ++c)
            p.noisy.push_back(feature_vectors(with_noise(samples, level, banks[c],
                                                  options.noisy_copies[c].snr_db, noise_offset(take, variant)),
                transform));
        return p;
    };
    std::vector<Prepared> prepared;
    for (size_t i = 0; i < takes.size(); ++i) {
        auto fail = [&](std::string what) {
            return Result<std::vector<Prepared>, AdaptError>::failure({ i, std::move(what) });
        };
        Take const& take = takes[i];
        // Silence and names starting with "oov" exist as models but are not words a user can
        // record, so they are refused like unknown names.
        int model = find_model(models, take.word);
        if (model < 0 || take.word == SILENCE_MODEL || take.word.rfind("oov", 0) == 0)
            return fail("\"" + take.word + "\" is not a word of the model file");
        int peak = 0;
        // The sample is widened to int before abs, so that -32768 becomes 32768 without
        // overflowing.
        for (int16_t s : take.samples)
            peak = std::max(peak, std::abs(int(s)));
        if (peak < SILENT_PEAK)
            return fail("the recording is silent");
        Prepared p = hear(take.samples, model, i, 0, options.noisy_copies.size());
        if (p.frames.size() < MIN_FEATURES)
            return fail("the recording is too short");
        prepared.push_back(std::move(p));
        for (size_t tempo = 0; tempo < options.tempo_copies.size(); ++tempo) {
            Prepared q = hear(with_tempo(take.samples, options.tempo_copies[tempo]), model, i, 1 + tempo,
                options.tempo_noisy_copies);
            // A tempo copy that comes out too short is dropped quietly, since the take itself has
            // already been accepted.
            if (q.frames.size() >= MIN_FEATURES)
                prepared.push_back(std::move(q));
        }
    }
    return prepared;
}

// Log-likelihood of frames [begin, end) under the path's states of `model`, or under silence.
double segment_score(WordModel const& model, std::vector<Vector> const& frames,
    std::vector<AlignedFrame> const& path, int begin, int end)
{
    // Only state likelihoods are added, as in silence_score, so the two sums can be compared.
    // Every frame in the range must lie on a path link that belongs to `model`.
    double sum = 0;
    for (int t = begin; t < end; ++t)
        sum += model.states[path[t].state].log_likelihood(frames[t]);
    return sum;
}

// Scores the frames under the first state of the silence model alone, the same state that receives
// the background statistics.
double silence_score(WordModel const& silence, std::vector<Vector> const& frames, int begin, int end)
{
    double sum = 0;
    for (int t = begin; t < end; ++t)
        sum += silence.states[0].log_likelihood(frames[t]);
    return sum;
}

// Moves the means of `adapted` to the prior (the original, shifted for speech models) weighed
// against the frames each component was given.
void apply(std::vector<WordModel>& adapted, std::vector<WordModel> const& original, Stats const& stats,
    std::array<double, STATIC_DIMENSIONS> const& shift, int silence, AdaptOptions const& options)
{
    for (size_t m = 0; m < adapted.size(); ++m) {
        bool speech = int(m) != silence;
        // tau is the weight of the prior, counted in frames. A negative oov_tau switches off
        // learning for those models in learn, and is raised to 0 here to keep the formula valid.
        double tau = !speech                        ? options.silence_tau
            : original[m].name.rfind("oov", 0) == 0 ? std::max(0.0, options.oov_tau)
                                                    : options.tau;
        for (size_t s = 0; s < adapted[m].states.size(); ++s)
            for (size_t c = 0; c < adapted[m].states[s].components.size(); ++c) {
                // The prior always comes from the original models, not from the last round, so the
                // rounds refine the alignment without adding up their shifts.
                auto const& prior = original[m].states[s].components[c].mean;
                auto& mean = adapted[m].states[s].components[c].mean;
                ComponentStats const& st = stats[m][s][c];
                for (int d = 0; d < DIM; ++d) {
                    double p = prior[d] + (speech && d < STATIC_DIMENSIONS ? shift[d] : 0.0);
                    // With tau 10, p 2.0 and 30 frames summing to 90, the mean becomes (20 + 90) /
                    // 40 = 2.75. A component without frames takes p itself, so speech models
                    // nobody recorded still follow the shift.
                    mean[d] = st.count > 0 ? (tau * p + st.sum[d]) / (tau + st.count) : p;
                }
            }
    }
}

// What one round of alignment gathers from the takes.
struct Pass {
    Stats stats;
    std::array<double, STATIC_DIMENSIONS> shift_sum {};
    AdaptReport report;
    std::map<int, AdaptedWord> words; // by model index, so in file order
};

// Carries the models through the rounds. learn only reads `adapted` and adds to the pass; apply
// changes it between rounds. `original` and `options` are references and must outlive the learner,
// and the two paths are buffers reused from take to take.
struct Learner {
    std::vector<WordModel> const& original;
    std::vector<WordModel> adapted;
    int silence = -1;
    int oov = -1;
    AdaptOptions const& options;
    std::vector<AlignedFrame> path;
    std::vector<AlignedFrame> oov_path;

    // Aligns the take to silence, its word and silence with the models as adapted so far, and
    // adds its frames to the pass.
    Result<bool, AdaptError> learn(Pass& pass, Prepared const& p, size_t index, bool check)
    {
        using Failure = Result<bool, AdaptError>;
        WordModel const& word = adapted[p.model];
        WordModel const& sil = adapted[silence];
        if (align({ &sil, &word, &sil }, p.frames, &path) == IMPOSSIBLE)
            return Failure::failure({ index, "the recording does not align to " + word.name });
        // Links 0, 1 and 2 are leading silence, word and trailing silence, and the word is [begin,
        // end). For links 0 0 1 1 1 2, begin is 2 and end is 5.
        int begin = 0;
        while (path[begin].link == 0)
            ++begin;
        int end = begin;
        while (end < int(path.size()) && path[end].link == 1)
            ++end;
        // Where silence explains the word's frames better than the word, nothing was said.
        if (check && !p.copy
            && segment_score(word, p.frames, path, begin, end) <= silence_score(sil, p.frames, begin, end))
            return Failure::failure({ index, "no speech of " + word.name + " found in the recording" });
        for (int t = 0; t < int(path.size()); ++t) {
            AlignedFrame const& a = path[t];
            Vector const& x = p.frames[t];
            if (a.link == 1) {
                // The shift is measured from the original mean, not the adapted one, so it is the
                // whole distance from the original models and apply can add it to the prior
                // directly.
                auto const& mean = original[p.model].states[a.state].components[a.component].mean;
                for (int d = 0; d < STATIC_DIMENSIONS; ++d)
                    pass.shift_sum[d] += x[d] - mean[d];
                add_frame(pass.stats[p.model][a.state][a.component], x);
                ++pass.report.speech_frames;
            } else if (t != begin - 1 && t != end) {
                // Frames next to the word carry its edges in their differences.
                add_frame(pass.stats[silence][0][a.component], x);
                ++pass.report.background_frames;
            }
        }
        // Noisy copies feed the component sums only; the shift and the frame counts of the report
        // come from the clean rendering.
        learn_copies(pass, p.noisy, p.model, path);
        if (oov >= 0 && options.oov_tau >= 0) {
            // The out-of-vocabulary model hears the same voice, or it loses to every word.
            WordModel const& garbage = adapted[oov];
            // The out-of-vocabulary model needs a path of its own because its states differ from
            // the word's. If it cannot be aligned, the take still counts for its word.
            if (align({ &sil, &garbage, &sil }, p.frames, &oov_path) != IMPOSSIBLE) {
                for (int t = 0; t < int(oov_path.size()); ++t)
                    if (oov_path[t].link == 1)
                        add_frame(pass.stats[oov][oov_path[t].state][oov_path[t].component], p.frames[t]);
                learn_copies(pass, p.noisy, oov, oov_path, options.oov_copy_weight);
            }
        }
        // Tempo copies have added their statistics by now but are not takes of the user, so they
        // stay out of the per-word figures.
        if (p.copy)
            return true;
        AdaptedWord& w = pass.words[p.model];
        w.name = word.name;
        ++w.takes;
        w.frames += end - begin;
        return true;
    }

    // The noisy copies keep the clean take's path; each frame goes to the best component of its
    // state.
    void learn_copies(Pass& pass, std::vector<std::vector<Vector>> const& copies, int model,
        std::vector<AlignedFrame> const& on, double weight = 1)
    {
        for (auto const& noisy : copies)
            for (int t = 0; t < int(on.size()) && t < int(noisy.size()); ++t) {
                if (on[t].link != 1)
                    continue;
                // The component is chosen afresh because noise can move a frame nearer to another
                // one than its clean twin; only the state is kept from the path.
                int which = 0;
                adapted[model].states[on[t].state].log_likelihood(noisy[t], &which);
                add_frame(pass.stats[model][on[t].state][which], noisy[t], weight);
            }
    }
};

} // namespace

// Turns a word into the form of a model name: "living room" becomes "LIVING_ROOM". The cast
// matters because toupper is undefined for negative char values.
std::string model_name(std::string const& word)
{
    std::string name = word;
    for (auto& c : name)
        c = c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

Result<AdaptReport, AdaptError> adapt_models(ModelSet& models, MicrophoneTransform const& transform,
    std::vector<Take> const& takes, AdaptOptions const& options)
{
    using Failure = Result<AdaptReport, AdaptError>;
    std::vector<WordModel> const original = dequantise(models);
    // The values follow the member order: the first `original` binds the reference, the second is
    // copied into `adapted`.
    Learner learner { original, original, find_model(original, SILENCE_MODEL), find_model(original, "oov_a"),
        options, {}, {} };
    if (learner.silence < 0)
        return Failure::failure({ AdaptError::NO_TAKE, "the model file has no silence model" });
    auto prepared = prepare(original, transform, takes, options);
    if (!prepared)
        return Failure::failure(prepared.status());

    Pass pass;
    // At least one round runs whatever options.passes says. The check for missing speech is made
    // in round 0 only, while the silence and word models are still the original ones.
    for (int round = 0; round < std::max(1, options.passes); ++round) {
        // Each round starts from empty sums, so frames are not counted twice and the report
        // describes the last round alone.
        pass = Pass { empty_stats(original), {}, {}, {} };
        for (size_t i = 0; i < prepared->size(); ++i)
            if (auto learnt = learner.learn(pass, (*prepared)[i], (*prepared)[i].take, round == 0); !learnt)
                return Failure::failure(learnt.status());
        // The average distance per speech frame; max(1, ...) keeps it at zero when no frame was
        // aligned to speech.
        for (int d = 0; d < STATIC_DIMENSIONS; ++d)
            pass.report.shift[d] = pass.shift_sum[d] / std::max(1, pass.report.speech_frames);
        apply(learner.adapted, original, pass.stats, pass.report.shift, learner.silence, options);
    }
    for (auto& m : learner.adapted)
        if (m.name.rfind("oov", 0) == 0)
            m.penalty += options.oov_penalty_gain;
    if (options.penalty_lift > 0) {
        // The speaker-independent penalties hold down the words that other voices' unknown
        // words fell into; a word now shaped on the user's own take has less of that to answer.
        std::vector<double> penalties;
        // The median is taken over the original word penalties, without silence and the \"oov\"
        // models. It exists because prepare has accepted at least one take of a word.
        for (size_t m = 0; m < original.size(); ++m)
            if (int(m) != learner.silence && original[m].name.rfind("oov", 0) != 0)
                penalties.push_back(original[m].penalty);
        auto middle = penalties.begin() + std::ptrdiff_t(penalties.size() / 2);
        std::nth_element(penalties.begin(), middle, penalties.end());
        for (auto& [model, w] : pass.words) {
            double& penalty = learner.adapted[size_t(model)].penalty;
            if (penalty < *middle) {
                // The penalty is added to a score, so a higher one favours the word. With
                // penalty_lift 0.5, a median of -4 and a penalty of -10, the lift is 3 and the
                // penalty becomes -7. Words already at the median or above are left alone.
                w.lift = options.penalty_lift * (*middle - penalty);
                penalty += w.lift;
            }
        }
    }
    // Measures, on the noisier copies, whether the out-of-vocabulary model still beats the
    // recorded word. This must follow the changes above, since the gaps include both models'
    // current penalties.
    if (learner.oov >= 0 && options.calibrate_snr > -100) {
        WordModel const& sil = learner.adapted[learner.silence];
        WordModel const& garbage = learner.adapted[learner.oov];
        std::map<int, std::vector<double>> lacking;
        std::vector<AlignedFrame> scratch;
        for (auto const& p : *prepared) {
            if (p.copy)
                continue; // the takes' own noisy copies are enough to tell
            WordModel const& word = learner.adapted[p.model];
            for (size_t c = 0; c < p.noisy.size(); ++c) {
                if (options.noisy_copies[c].snr_db > options.calibrate_snr)
                    continue;
                double w = align({ &sil, &word, &sil }, p.noisy[c], &scratch);
                double g = align({ &sil, &garbage, &sil }, p.noisy[c], &scratch);
                // A positive gap means the out-of-vocabulary model wins by that much. Copies where
                // either alignment is impossible give no gap.
                if (w != IMPOSSIBLE && g != IMPOSSIBLE)
                    lacking[p.model].push_back((g + garbage.penalty) - (w + word.penalty));
            }
        }
        for (auto& [model, gaps] : lacking) {
            std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
            // Gaps of -2, 5 and 9 give a median of 5; with calibrate_cap 4 the word gains 4. An
            // even number of gaps takes the upper of the middle two, and a median of zero or less
            // changes nothing.
            double median = gaps[gaps.size() / 2];
            if (median > 0) {
                double const bonus = std::min(median, options.calibrate_cap);
                learner.adapted[model].penalty += bonus;
                pass.words[model].bonus = bonus;
            }
        }
    }
    for (auto const& [index, w] : pass.words)
        pass.report.words.push_back(w);
    // The adapted set keeps the identifier of the set it replaces.
    uint32_t identifier = models.identifier;
    models = quantise(learner.adapted, identifier);
    return pass.report;
}

// Loads one recording as samples for a Take. Errors carry NO_TAKE because the position of the
// recording among the takes is not known here.
Result<std::vector<int16_t>, AdaptError> read_take(std::string const& path)
{
    using Failure = Result<std::vector<int16_t>, AdaptError>;
    // With an error code the file test returns false instead of throwing, so a path that cannot be
    // examined is also reported as no such file.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return Failure::failure({ AdaptError::NO_TAKE, "no such file" });
    auto samples = read_wav_mono_11025(path);
    if (!samples) {
        auto const& status = samples.status();
        return Failure::failure({ AdaptError::NO_TAKE,
            "not a WAV file of PCM samples (expected " + status.what + " at byte "
                + std::to_string(status.offset) + ")" });
    }
    return std::move(samples).value();
}

// Writes the model and its transform to a scratch folder, reads both back, and only then moves
// them into place, so a failed write or read-back leaves the existing files untouched.
Result<bool, AdaptError> write_adapted(
    std::string const& dir, ModelSet const& models, MicrophoneTransform const& transform)
{
    using Failure = Result<bool, AdaptError>;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return Failure::failure({ AdaptError::NO_TAKE, "cannot make " + dir + ": " + error.message() });
    // The scratch folder lies inside `dir` so that the renames stay on one file system. mkdtemp
    // replaces the X characters in place, hence the writable string.
    std::string pattern = (fs::path(dir) / ".adapt-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Failure::failure({ AdaptError::NO_TAKE, "cannot make a folder in " + dir });
    fs::path const scratch = pattern;
    // The message is built before this runs, so a text taken from `error` is complete before
    // remove_all overwrites the code.
    auto fail = [&](std::string what) {
        fs::remove_all(scratch, error);
        return Failure::failure({ AdaptError::NO_TAKE, std::move(what) });
    };
    fs::path const model_path = scratch / "Decoder.hmb";
    fs::path const transform_path = scratch / "transform.bin";
    auto written = write_model_file(model_path.string(), models);
    if (!written)
        return fail("cannot write the model file: " + written.status().what);
    {
        // The inner block closes the stream before the file is read back. Flushing first brings
        // out write errors that buffering would otherwise hide.
        std::string const bytes = transform_file_bytes(transform);
        std::ofstream out(transform_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush())
            return fail("cannot write the transform file");
    }
    auto check = read_model_set(model_path.string());
    if (!check)
        return fail("the written model file does not read back: " + check.status().what);
    MicrophoneTransform reread;
    if (!load_transform(transform_path.string(), reread))
        return fail("the written transform file does not read back");
    // The transform goes first, so the new Decoder.hmb appears only once its transform is in
    // place.
    for (auto const& name : { "transform.bin", "Decoder.hmb" }) {
        fs::rename(scratch / name, fs::path(dir) / name, error);
        if (error)
            return fail(std::string("cannot put ") + name + " in place: " + error.message());
    }
    // The result of this clean-up is not looked at: both files are already in place, so a leftover
    // folder does not turn success into failure.
    fs::remove_all(scratch, error);
    return true;
}

} // namespace harkwell::adapt
