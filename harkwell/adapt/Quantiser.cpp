/*
 * Converts word models between floating point, in nats, and the recogniser's integers, and writes
 * them to disk. Both directions walk a set the same way, model by model, state by state and
 * component by component, so names, model order and the layout of the transition rows carry over
 * unchanged. The small helpers come in pairs, one undoing the other up to rounding. Writing
 * quantises the whole set first, then loads the finished file again before it reports success.
 */
#include "Quantiser.h"

#include <ModelFile.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harkwell::adapt {

namespace {

// The largest weight for which (16383^2 >> 12) x weight still fits 32 bits.
constexpr int32_t MAX_WEIGHT = 32767;

int32_t score_units(double log_probability)
{
    // Infinities and NaN alike become the impossible score.
    if (!std::isfinite(log_probability))
        return harkwell::SCORE_IMPOSSIBLE;
    double v = std::round(log_probability * SCORE_PER_NAT);
    // The lower bound sits one above SCORE_IMPOSSIBLE, so a move that is merely very unlikely
    // never turns into a forbidden one. log(0.5) is -0.693 nats, times 64 is -44.36, stored as
    // -44.
    return int32_t(std::clamp(v, double(harkwell::SCORE_IMPOSSIBLE) + 1, 16777215.0));
}

harkwell::Gaussian quantise(Gaussian const& g)
{
    harkwell::Gaussian q;
    q.dim = harkwell::MODEL_DIM;
    for (int d = 0; d < DIM; ++d) {
        q.mean[d] = int32_t(std::lround(g.mean[d]));
        double weight = SCORE_PER_NAT * 262144.0 / g.variance[d];
        // A variance of 1000000 gives 16777216 / 1000000 = 16.8, stored as 17. The floor of 1
        // keeps a very wide dimension counting; variances of 512 and below end at MAX_WEIGHT.
        q.weight[d] = int32_t(std::clamp<long>(std::lround(weight), 1, MAX_WEIGHT));
    }
    // Reads the cached constant, so update_cache() must have run since the variances or the weight
    // last changed.
    q.gconst = score_units(g.constant);
    // The decoder truncates each square to a multiple of 4096; the offset adds back half a step.
    long offset = 0;
    for (int d = 0; d < DIM; ++d)
        offset += q.weight[d];
    // Adding 64 before the division rounds to nearest: 25 weights of 17 sum to 425, and 489 / 128
    // gives 3.
    q.offset = int32_t((offset + 64) / 128);
    return q;
}

double nats(int32_t score)
{
    // Back to minus infinity rather than a large finite number, so that score_units() restores the
    // same impossible score.
    return score <= harkwell::SCORE_IMPOSSIBLE ? IMPOSSIBLE : score / SCORE_PER_NAT;
}

Gaussian dequantise(harkwell::Gaussian const& q)
{
    Gaussian g;
    double normalisation = 0;
    for (int d = 0; d < DIM; ++d) {
        g.mean[d] = q.mean[d];
        // Inverts the weight formula: 17 becomes a variance of about 986895, which quantises to 17
        // again. The lower limit of 1 prevents a division by zero.
        g.variance[d] = SCORE_PER_NAT * 262144.0 / std::max<int32_t>(q.weight[d], 1);
        normalisation += std::log(2 * M_PI * g.variance[d]);
    }
    // update_cache() takes the normalisation off again and leaves gconst.
    g.log_weight = q.gconst / SCORE_PER_NAT + 0.5 * normalisation;
    g.update_cache();
    return g;
}

} // namespace

// The set's identifier has no place in the result; a caller who writes the models again must pass
// it along.
std::vector<WordModel> dequantise(harkwell::ModelSet const& set)
{
    std::vector<WordModel> models;
    for (auto const& h : set.models) {
        WordModel m;
        m.name = h.name;
        for (auto const& mixture : h.mixtures) {
            State state;
            for (auto const& q : mixture.components)
                state.components.push_back(dequantise(q));
            m.states.push_back(std::move(state));
        }
        for (int32_t e : h.entry)
            m.entry.push_back(nats(e));
        for (auto const& row : h.trans) {
            std::vector<double> r;
            for (int32_t v : row)
                r.push_back(nats(v));
            m.trans.push_back(std::move(r));
        }
        m.penalty = nats(h.penalty);
        m.left_to_right = h.left_to_right;
        models.push_back(std::move(m));
    }
    return models;
}

harkwell::ModelSet quantise(std::vector<WordModel> const& models, uint32_t identifier)
{
    harkwell::ModelSet set;
    set.identifier = identifier;
    for (auto const& m : models) {
        harkwell::Hmm h;
        h.name = m.name;
        for (auto const& state : m.states) {
            harkwell::Mixture mixture;
            for (auto const& g : state.components)
                mixture.components.push_back(quantise(g));
            h.mixtures.push_back(std::move(mixture));
        }
        for (double e : m.entry)
            h.entry.push_back(score_units(e));
        for (auto const& row : m.trans) {
            std::vector<int32_t> r;
            for (double v : row)
                r.push_back(score_units(v));
            h.trans.push_back(std::move(r));
        }
        h.penalty = score_units(m.penalty);
        h.left_to_right = m.left_to_right;
        set.models.push_back(std::move(h));
    }
    return set;
}

Result<void, ModelError> write_model_file(
    std::vector<WordModel> const& models, std::string const& path, uint32_t identifier)
{
    using R = Result<void, ModelError>;
    auto written = harkwell::write_model_file(path, quantise(models, identifier));
    if (!written) {
        std::fprintf(stderr, "harkwell-modeltool: cannot write %s: %s (offset %zu)\n", path.c_str(),
            written.status().what.c_str(), written.status().offset);
        return R::failure(written.status());
    }
    // The loaded set is not compared with the models; only whether the reader accepts the file
    // counts.
    auto check = harkwell::read_model_set(path);
    if (!check) {
        std::fprintf(stderr, "harkwell-modeltool: %s does not read back: %s (offset %zu)\n", path.c_str(),
            check.status().what.c_str(), check.status().offset);
        return R::failure(check.status());
    }
    return {};
}

} // namespace harkwell::adapt
