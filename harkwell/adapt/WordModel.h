#pragma once

// Word models in floating point, as the trainer estimates them. Log-probabilities are natural
// logarithms; the quantiser turns them into the recogniser's integer score unit.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace harkwell::adapt {

inline constexpr int DIM = 25;
using Vector = std::array<float, DIM>;
inline constexpr double IMPOSSIBLE = -std::numeric_limits<double>::infinity();

struct Gaussian {
    std::array<double, DIM> mean {};
    std::array<double, DIM> variance {};
    double log_weight = 0;
    // Cached: log_weight - 0.5 * sum(log(2 pi variance)), 1 / variance, and the mean of what
    // the decoder's truncated squares leave out (half a step of 4096 per dimension).
    double constant = 0;
    std::array<double, DIM> inverse {};
    double truncation = 0;

    void update_cache()
    {
        double sum = 0;
        truncation = 0;
        for (int d = 0; d < DIM; ++d) {
            sum += std::log(2 * M_PI * variance[d]);
            inverse[d] = 1.0 / variance[d];
            truncation += QUANTUM / 2 * inverse[d];
        }
        constant = log_weight - 0.5 * sum;
    }

    // The decoder's distance: each difference clipped to 16383 and its square truncated to a
    // multiple of 4096; training and tuning see the same staircase.
    double log_likelihood(Vector const& x) const
    {
        double dist = truncation;
        for (int d = 0; d < DIM; ++d) {
            double a = std::min(std::fabs(x[d] - mean[d]), 16383.0);
            dist += std::floor(a * a / QUANTUM) * QUANTUM * inverse[d];
        }
        return constant - 0.5 * dist;
    }

    static constexpr double QUANTUM = 4096;
};

struct State {
    std::vector<Gaussian> components;

    // The decoder scores a state by its best component, not the sum: train the same way.
    double log_likelihood(Vector const& x, int* best = nullptr) const
    {
        double top = IMPOSSIBLE;
        int which = 0;
        for (size_t c = 0; c < components.size(); ++c) {
            double v = components[c].log_likelihood(x);
            if (v > top) {
                top = v;
                which = int(c);
            }
        }
        if (best)
            *best = which;
        return top;
    }
};

struct WordModel {
    std::string name;
    std::vector<State> states;
    // trans[i][j]: log-probability of moving from state j to state i; row N: leaving from j.
    std::vector<std::vector<double>> trans;
    std::vector<double> entry;
    double penalty = 0;
    bool left_to_right = true;

    int state_count() const { return int(states.size()); }
};

// A left-to-right model whose states may loop, step on, or skip one state.
inline WordModel make_left_to_right(std::string name, int state_count)
{
    WordModel m;
    m.name = std::move(name);
    m.states.resize(state_count);
    m.trans.assign(state_count + 1, std::vector<double>(state_count, IMPOSSIBLE));
    m.entry.assign(state_count, IMPOSSIBLE);
    m.entry[0] = std::log(0.9);
    if (state_count > 1)
        m.entry[1] = std::log(0.1);
    for (int j = 0; j < state_count; ++j) {
        m.trans[j][j] = std::log(0.5);
        if (j + 1 <= state_count)
            m.trans[j + 1][j] = std::log(0.4);
        if (j + 2 <= state_count)
            m.trans[j + 2][j] = std::log(0.1);
    }
    return m;
}

// Chains side by side in one model, each shaped like make_left_to_right(): a path enters the
// first (or second) state of one chain and leaves from its end. The states of each chain follow
// those of the one before, so the model stays left to right.
inline WordModel make_parallel_chains(std::string name, std::vector<int> const& chain_states)
{
    WordModel m;
    m.name = std::move(name);
    int n = 0;
    for (int c : chain_states)
        n += c;
    m.states.resize(n);
    m.trans.assign(n + 1, std::vector<double>(n, IMPOSSIBLE));
    m.entry.assign(n, IMPOSSIBLE);
    double const share = std::log(double(chain_states.size()));
    int first = 0;
    for (int count : chain_states) {
        m.entry[first] = std::log(count > 1 ? 0.9 : 1.0) - share;
        if (count > 1)
            m.entry[first + 1] = std::log(0.1) - share;
        for (int l = 0; l < count; ++l) {
            int j = first + l;
            m.trans[j][j] = std::log(0.5);
            m.trans[l + 1 < count ? j + 1 : n][j] = std::log(0.4);
            if (l + 2 <= count)
                m.trans[l + 2 < count ? j + 2 : n][j] = std::log(0.1);
        }
        first += count;
    }
    return m;
}

} // namespace harkwell::adapt
