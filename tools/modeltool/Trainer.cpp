/*
 * Trains hidden Markov word models with Gaussian mixture states from labelled utterances, by
 * segmental k-means. A first even split of the marked speech gives each state one Gaussian; passes
 * over the data then align each utterance to its best path, gather weighted statistics along it
 * and re-estimate means, variances, weights and transitions. Splitting the components between
 * rounds grows the mixtures. The variance floor, the optional prior means and the label index are
 * set once during initialisation and reused by the later passes, so initialisation must come
 * first. Worker threads only read the models while aligning; the models change after the workers'
 * statistics are merged.
 */
#include "Trainer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>

namespace modeltool {

namespace {

// A component needs this many frames to be re-estimated; lighter ones are dropped.
constexpr double MIN_COMPONENT_FRAMES = 8;
// Pseudo-count added to every allowed transition, so no allowed move becomes impossible.
constexpr double TRANSITION_PRIOR = 1.0;

// Weighted sums from which a mean and a per-dimension variance follow. They are purely additive,
// so statistics gathered by separate workers can be added together before anything is estimated.
struct ComponentStats {
    double count = 0;
    std::array<double, DIM> sum {};
    std::array<double, DIM> square {};
};

// One pass's statistics for one model, shaped like that model. Splitting or dropping components
// changes the shape, so a fresh object is built from the current models for each pass.
struct ModelStats {
    std::vector<std::vector<ComponentStats>> components;  // [state][component]
    // The first index is the state moved to and the second the state left; the last row, one past
    // the states, counts exits from the model.
    std::vector<std::vector<double>> trans;                // like WordModel::trans
    std::vector<double> entry;

    explicit ModelStats(WordModel const& m)
    {
        components.resize(m.states.size());
        for (size_t s = 0; s < m.states.size(); ++s)
            components[s].resize(m.states[s].components.size());
        trans.assign(m.trans.size(), std::vector<double>(m.states.size(), 0));
        entry.assign(m.states.size(), 0);
    }

    // Both sides must have been built from the same model in the same shape, since the loops take
    // their bounds from this object alone.
    void add(ModelStats const& o)
    {
        for (size_t s = 0; s < components.size(); ++s)
            for (size_t c = 0; c < components[s].size(); ++c) {
                auto& a = components[s][c];
                auto const& b = o.components[s][c];
                a.count += b.count;
                for (int d = 0; d < DIM; ++d) {
                    a.sum[d] += b.sum[d];
                    a.square[d] += b.square[d];
                }
            }
        for (size_t i = 0; i < trans.size(); ++i)
            for (size_t j = 0; j < trans[i].size(); ++j)
                trans[i][j] += o.trans[i][j];
        for (size_t i = 0; i < entry.size(); ++i)
            entry[i] += o.entry[i];
    }
};

void add_frame(ComponentStats& stats, Vector const& x, double weight = 1)
{
    stats.count += weight;
    for (int d = 0; d < DIM; ++d) {
        stats.sum[d] += weight * x[d];
        stats.square[d] += weight * double(x[d]) * x[d];
    }
}

// Takes the variance as the mean square less the squared mean. The values 1 and 3 give count 2,
// sum 4 and square 10, hence mean 2 and variance 5 - 4 = 1. The count must not be zero. The floor
// also catches a difference that rounding has pushed to zero or below.
Gaussian estimate(ComponentStats const& s, std::array<double, DIM> const& floor)
{
    Gaussian g;
    for (int d = 0; d < DIM; ++d) {
        g.mean[d] = s.sum[d] / s.count;
        g.variance[d] = std::max(s.square[d] / s.count - g.mean[d] * g.mean[d], floor[d]);
    }
    return g;
}

// MAP of the static means: the prior counts `share` of the component's frames. The variances
// are the frames' spread around the mean the component ends with.
Gaussian estimate(ComponentStats const& s, std::array<double, DIM> const& floor,
    StaticMean const& prior, double share, int cepstra)
{
    Gaussian g = estimate(s, floor);
    // Only the leading static coefficients are pulled to the prior; the other dimensions keep the
    // plain estimate from above.
    for (int d = 0; d < std::min(cepstra, PRIOR_DIM); ++d) {
        double const data = s.sum[d] / s.count;
        // The share is relative to the data, so the pull is equally strong for 50 frames and for
        // 5000. With a data mean of 10, a prior of 4 and a share of 0.5, the mean becomes (10 + 2)
        // / 1.5 = 8.
        g.mean[d] = (data + share * prior[d]) / (1 + share);
        // This is the mean of (x - mean) squared, multiplied out. It equals the data's own
        // variance plus the squared shift: with a data mean of 10, a mean square of 109 and a new
        // mean of 8 it is 109 - 160 + 64 = 13, that is 9 + 4.
        double const spread = s.square[d] / s.count - 2 * g.mean[d] * data + g.mean[d] * g.mean[d];
        g.variance[d] = std::max(spread, floor[d]);
    }
    return g;
}

// Turns move counts into log probabilities. Moves marked IMPOSSIBLE are left out of both the total
// and the update, so the model keeps its topology however often it is re-estimated. A model that
// got no data ends up with equal probabilities over its allowed moves.
void normalise_transitions(WordModel& m, ModelStats const& stats)
{
    int n = m.state_count();
    // Each column holds the moves out of one state, the exit row included, and must sum to one.
    // Counts of 7 for staying and 1 for moving on, with no other move allowed, give a total of 10
    // and probabilities of 0.8 and 0.2.
    for (int j = 0; j < n; ++j) {
        double total = 0;
        for (int i = 0; i <= n; ++i)
            if (m.trans[i][j] != IMPOSSIBLE)
                total += stats.trans[i][j] + TRANSITION_PRIOR;
        for (int i = 0; i <= n; ++i)
            if (m.trans[i][j] != IMPOSSIBLE)
                m.trans[i][j] = std::log((stats.trans[i][j] + TRANSITION_PRIOR) / total);
    }
    double total = 0;
    for (int i = 0; i < n; ++i)
        if (m.entry[i] != IMPOSSIBLE)
            total += stats.entry[i] + TRANSITION_PRIOR;
    for (int i = 0; i < n; ++i)
        if (m.entry[i] != IMPOSSIBLE)
            m.entry[i] = std::log((stats.entry[i] + TRANSITION_PRIOR) / total);
}

// Splits the heaviest components of every state until each has `target` (or cannot grow).
void split_components(WordModel& m, int target)
{
    for (auto& state : m.states) {
        while (int(state.components.size()) < target) {
            // Taking the heaviest again after each split spreads the growth: from one component to
            // four the weights go 1, then 0.5 and 0.5, then 0.25, 0.5 and 0.25, then four times
            // 0.25.
            auto heaviest = std::max_element(state.components.begin(), state.components.end(),
                [](Gaussian const& a, Gaussian const& b) { return a.log_weight < b.log_weight; });
            Gaussian a = *heaviest;
            Gaussian b = a;
            for (int d = 0; d < DIM; ++d) {
                // The halves move a quarter of a deviation to either side; left identical, they
                // would score each frame alike and alignment could not tell them apart. A variance
                // of 16 gives a step of 1.
                double step = 0.25 * std::sqrt(a.variance[d]);
                a.mean[d] += step;
                b.mean[d] -= step;
            }
            // Halving the weight in the log domain keeps the state's total weight unchanged.
            a.log_weight -= std::log(2.0);
            b.log_weight = a.log_weight;
            a.update_cache();
            b.update_cache();
            *heaviest = a;
            // Appending may reallocate the vector and invalidate the iterator, so the first half
            // has to be written back before this.
            state.components.push_back(b);
        }
    }
}

} // namespace

Trainer::Trainer(std::vector<std::string> word_names, TrainingOptions options)
    : m_names(std::move(word_names))
    , m_options(options)
{
}

// Gives -1 for a label without a model, which callers use to skip the utterance. The index is
// filled during initialisation, so before that each label gives -1.
int Trainer::model_index(std::string const& label) const
{
    auto it = m_index.find(label);
    return it == m_index.end() ? -1 : it->second;
}

// Builds the floor, the model topologies, the label index, the optional priors and the first
// single-Gaussian states, in that order, as each step uses the ones before. Needs at least one
// frame in the utterances, because the global sums are divided by their count.
void Trainer::initialise(std::vector<Utterance> const& utterances)
{
    // Variance floor: a fraction of the global variance, and never so small that the integer
    // weights overflow.
    ComponentStats global;
    for (auto const& u : utterances)
        for (auto const& x : u.frames)
            add_frame(global, x);
    for (int d = 0; d < DIM; ++d) {
        double mean = global.sum[d] / global.count;
        double variance = global.square[d] / global.count - mean * mean;
        m_floor[d] = std::max(m_options.variance_floor * variance, 64.0 * 64.0);
        if (m_options.verbose)
            std::fprintf(stderr, "%s%.0f", d ? " " : "modeltool: feature deviations: ",
                std::sqrt(variance));
    }
    if (m_options.verbose)
        std::fprintf(stderr, "\n");

    // Lengths of the marked speech by label, in frames; they decide how many states a model gets.
    std::map<std::string, std::vector<int>> lengths;
    for (auto const& u : utterances)
        if (u.label != "sil_d")
            lengths[u.label].push_back(u.speech_end - u.speech_begin);
    m_models.clear();
    for (auto const& name : m_names) {
        auto& l = lengths[name];
        // Used for a word that has no utterances, so that it still gets a model.
        int median = 8;
        if (!l.empty()) {
            // Only the middle element needs to be in place, so a full sort is avoided. With an
            // even number of lengths this takes the upper of the two middle ones.
            std::nth_element(l.begin(), l.begin() + l.size() / 2, l.end());
            median = l[l.size() / 2];
        }
        int states = std::clamp(int(std::lround(median / m_options.frames_per_state)),
            m_options.min_states, m_options.max_states);
        m_models.push_back(make_left_to_right(name, states));
    }
    m_oov_longest.clear();
    m_oov_first.clear();
    auto& oov_lengths = lengths["oov_a"];
    // There are no more chains than utterances, so each length class holds at least one. With no
    // oov_a utterances this is 0 and the plain left-to-right model below is used.
    int chains = std::min<int>(std::max(1, m_options.oov_chains), int(oov_lengths.size()));
    if (chains > 1) {
        std::sort(oov_lengths.begin(), oov_lengths.end());
        std::vector<int> states;
        int first = 0;
        for (int c = 0; c < chains; ++c) {
            // Cuts the sorted lengths into classes of nearly equal size. Ten lengths in three
            // chains give the ranges 0 to 3, 3 to 6 and 6 to 10, ends excluded, with medians at
            // positions 1, 4 and 8.
            size_t begin = oov_lengths.size() * c / chains;
            size_t end = oov_lengths.size() * (c + 1) / chains;
            int median = oov_lengths[(begin + end) / 2];
            states.push_back(std::clamp(int(std::lround(median / m_options.frames_per_state)),
                m_options.min_states, m_options.max_states));
            // The last class is open-ended, so the search for a word's chain finds one for any
            // length.
            m_oov_longest.push_back(c + 1 == chains ? INT_MAX : oov_lengths[end - 1]);
            // The chains share one model's state numbering. Chains of 4, 6 and 9 states start at
            // states 0, 4 and 10.
            m_oov_first.push_back(first);
            first += states.back();
            if (m_options.verbose)
                std::fprintf(stderr, "modeltool: oov_a chain %d: words up to %d frames, %d states\n", c,
                    oov_lengths[end - 1], states.back());
        }
        m_models.push_back(make_parallel_chains("oov_a", states));
    } else {
        m_models.push_back(make_left_to_right("oov_a", m_options.oov_states));
    }
    WordModel silence = make_left_to_right("sil_d", 1);
    // A log probability of 0 is certainty: the single state is the only place to enter.
    silence.entry[0] = 0;
    m_models.push_back(silence);
    // Built once the model list is complete. The order is the words as given, then oov_a, then
    // sil_d; the prior code relies on the words coming first.
    m_index.clear();
    for (size_t i = 0; i < m_models.size(); ++i)
        m_index[m_models[i].name] = int(i);

    // Segmental k-means start: speech split evenly over the word's states, background to silence.
    std::vector<ModelStats> stats;
    for (auto& m : m_models) {
        // Each state gets its single component before the statistics are created, because they
        // copy their shape from the model.
        for (auto& s : m.states)
            s.components.assign(1, Gaussian {});
        stats.emplace_back(m);
    }
    int silence_index = model_index("sil_d");
    for (auto const& u : utterances) {
        int index = model_index(u.label);
        if (index < 0)
            continue;
        int frames = int(u.frames.size());
        for (int t = 0; t < frames; ++t) {
            bool speech = u.label != "sil_d" && t >= u.speech_begin && t < u.speech_end;
            if (!speech) {
                // Frames next to the speech carry its edges in their differences.
                if (u.label != "sil_d"
                    && (t == u.speech_begin - 1 || (t == u.speech_end && m_options.word_tail > 0)))
                    continue;
                add_frame(stats[silence_index].components[0][0], u.frames[t], u.weight);
                continue;
            }
            int n = m_models[index].state_count();
            int span = u.speech_end - u.speech_begin;
            int first = 0;
            if (u.label == "oov_a" && !m_oov_first.empty()) {
                // The chain of the word's length class.
                size_t c = 0;
                // A length equal to a class's longest stays in that class; only a longer one moves
                // on.
                while (c + 1 < m_oov_longest.size() && span > m_oov_longest[c])
                    ++c;
                first = m_oov_first[c];
                // The chain's state count is the distance to the next chain's start, or to the end
                // of the model for the last chain: with starts 0, 4 and 10 and 19 states in all,
                // the last chain has 9.
                n = (c + 1 < m_oov_first.size() ? m_oov_first[c + 1] : n) - first;
            }
            // Integer division spreads the frames evenly. Ten frames over four states give runs of
            // 3, 2, 3 and 2 frames. A word shorter than its chain skips states: two frames over
            // four states reach only states 0 and 2.
            int state = first + std::min(n - 1, (t - u.speech_begin) * n / std::max(span, 1));
            add_frame(stats[index].components[state][0], u.frames[t], u.weight);
        }
    }
    // One entry per model even when no prior is in use, since later code tests whether a model's
    // entry is empty to choose the plain estimate.
    m_prior.assign(m_models.size(), {});
    if (m_options.prior_share > 0) {
        std::vector<std::vector<double>> counts(m_models.size());
        std::vector<std::vector<StaticMean>> means(m_models.size());
        for (size_t i = 0; i < m_models.size(); ++i)
            for (auto const& state : stats[i].components) {
                auto const& c = state[0];
                counts[i].push_back(c.count);
                StaticMean mean {};
                for (int d = 0; d < PRIOR_DIM; ++d)
                    mean[d] = c.count > 0 ? c.sum[d] / c.count : 0;
                means[i].push_back(mean);
            }
        place_prior(counts, means);
    }
    for (size_t i = 0; i < m_models.size(); ++i) {
        for (size_t s = 0; s < m_models[i].states.size(); ++s) {
            auto const& c = stats[i].components[s][0];
            Gaussian g;
            // A state with a weighted count below 2 has too little data for a spread of its own
            // and starts from the global Gaussian instead.
            if (c.count >= 2 && !m_prior[i].empty())
                g = estimate(c, m_floor, m_prior[i][s], m_options.prior_share, m_options.prior_cepstra);
            else if (c.count >= 2)
                g = estimate(c, m_floor);
            else
                g = estimate(global, m_floor);
            // The only component of its state carries the whole weight, log 1.
            g.log_weight = 0;
            g.update_cache();
            m_models[i].states[s].components[0] = g;
        }
    }
}

// Fills the priors of the words that have one, then shifts them all by a single common offset.
// Other models keep an empty entry and are estimated from data alone.
void Trainer::place_prior(std::vector<std::vector<double>> const& counts,
    std::vector<std::vector<StaticMean>> const& data_means)
{
    // Each word state's prior, and the training speech's mean over the same states.
    double total = 0;
    StaticMean shift {};
    int words = 0;
    for (size_t i = 0; i < m_names.size(); ++i) {
        auto it = m_options.static_prior.find(m_models[i].name);
        if (it == m_options.static_prior.end() || it->second.empty())
            continue;
        ++words;
        int const n = m_models[i].state_count();
        for (int s = 0; s < n; ++s) {
            m_prior[i].push_back(state_prior(it->second, s, n));
            // Sums the gap between data and prior, weighted by frames. Gaps of 4 over 30 frames
            // and 8 over 10 frames give (120 + 80) / 40 = 5 after the division below.
            for (int d = 0; d < PRIOR_DIM; ++d)
                shift[d] += counts[i][s] * (data_means[i][s][d] - m_prior[i][s][d]);
            total += counts[i][s];
        }
    }
    // With no frames behind any prior state there is no level to measure, and the priors stay as
    // they were placed.
    if (total <= 0)
        return;
    for (auto& v : shift)
        v = m_options.prior_level_from_data ? v / total : 0;
    for (auto& states : m_prior)
        for (auto& mean : states)
            for (int d = 0; d < PRIOR_DIM; ++d)
                mean[d] += shift[d];
    if (!m_options.verbose)
        return;
    std::fprintf(stderr, "modeltool: prior on %d words, share %g; moved by", words,
        m_options.prior_share);
    for (double v : shift)
        std::fprintf(stderr, " %.0f", v);
    std::fprintf(stderr, "\n");
    report_prior_fit("the first state means", counts, data_means);
}

// How much of the spread of the word states' means (weighted by `counts`) the prior explains.
void Trainer::report_prior_fit(char const* what, std::vector<std::vector<double>> const& counts,
    std::vector<std::vector<StaticMean>> const& data_means) const
{
    double total = 0;
    StaticMean centre {}, residual {}, spread {};
    for (size_t i = 0; i < m_prior.size(); ++i)
        for (size_t s = 0; s < m_prior[i].size(); ++s) {
            total += counts[i][s];
            for (int d = 0; d < PRIOR_DIM; ++d)
                centre[d] += counts[i][s] * data_means[i][s][d];
        }
    for (auto& v : centre)
        v /= std::max(total, 1e-9);
    for (size_t i = 0; i < m_prior.size(); ++i)
        for (size_t s = 0; s < m_prior[i].size(); ++s)
            for (int d = 0; d < PRIOR_DIM; ++d) {
                double const e = data_means[i][s][d] - m_prior[i][s][d];
                double const v = data_means[i][s][d] - centre[d];
                residual[d] += counts[i][s] * e * e;
                spread[d] += counts[i][s] * v * v;
            }
    std::fprintf(stderr, "modeltool: prior's R2 on %s, c1 .. c12:", what);
    for (int d = 0; d < PRIOR_DIM; ++d)
        std::fprintf(stderr, " %.2f", spread[d] > 0 ? 1 - residual[d] / spread[d] : 0.0);
    std::fprintf(stderr, "\n");
}

// One alignment and re-estimation pass over all utterances. The score it returns belongs to the
// models as they were before this pass's update.
double Trainer::iterate(std::vector<Utterance> const& utterances, bool split_after, int round)
{
    int silence_index = model_index("sil_d");
    int threads = std::max(1, m_options.threads);
    // Each worker writes only to its own statistics, so accumulation needs no locks.
    std::vector<std::vector<ModelStats>> partial(threads);
    for (auto& p : partial)
        for (auto const& m : m_models)
            p.emplace_back(m);
    std::vector<double> log_total(threads, 0);
    std::vector<int> failures(threads, 0);
    std::atomic<size_t> next { 0 };

    auto work = [&](int worker) {
        auto& mine = partial[worker];
        std::vector<AlignedFrame> path;
        // The atomic counter hands each utterance to exactly one worker. Which worker that is can
        // vary between runs, so with several threads the floating-point sums may differ in their
        // last digits.
        for (size_t u = next++; u < utterances.size(); u = next++) {
            auto const& utt = utterances[u];
            int index = model_index(utt.label);
            if (index < 0)
                continue;
            std::vector<int> links;
            if (index == silence_index)
                links = { silence_index };
            else
                links = { silence_index, index, silence_index };
            std::vector<WordModel const*> chain;
            for (int l : links)
                chain.push_back(&m_models[l]);
            // The word may reach a frame before the marked speech and word_tail after it, no
            // further: a word model that learns to take background in wins on background later.
            SpeechWindow window { utt.speech_begin - 1, utt.speech_end + std::max(0, m_options.word_tail) };
            double score = align(chain, utt.frames, &path,
                m_options.window_alignment && index != silence_index ? &window : nullptr);
            // An utterance with no possible path adds nothing to the statistics or the score; it
            // is only counted.
            if (score == IMPOSSIBLE) {
                ++failures[worker];
                continue;
            }
            log_total[worker] += score;
            for (size_t t = 0; t < path.size(); ++t) {
                auto const& a = path[t];
                auto& ms = mine[links[a.link]];
                // Link 1 is the word. Its frames from the end of the marked speech onwards take
                // the tail weight for the Gaussians, while transitions below keep the full
                // utterance weight.
                double const w = a.link == 1 && int(t) >= utt.speech_end
                    ? utt.weight * m_options.word_tail_weight : utt.weight;
                add_frame(ms.components[a.state][a.component], utt.frames[t], w);
                // Moves are told apart by link, not by model. The first frame in a link counts as
                // an entry; a later one counts as a move from the previous frame's state, which
                // includes staying in place.
                bool entered = t == 0 || path[t - 1].link != a.link;
                if (entered)
                    ms.entry[a.state] += utt.weight;
                else
                    ms.trans[a.state][path[t - 1].state] += utt.weight;
                // The last frame of a link, or of the utterance, counts as an exit in the row past
                // the states.
                bool leaves = t + 1 == path.size() || path[t + 1].link != a.link;
                if (leaves)
                    ms.trans[ms.trans.size() - 1][a.state] += utt.weight;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w)
        pool.emplace_back(work, w);
    // All workers must have finished before their statistics are merged and the models are
    // changed.
    for (auto& t : pool)
        t.join();
    for (int w = 1; w < threads; ++w)
        for (size_t i = 0; i < m_models.size(); ++i)
            partial[0][i].add(partial[w][i]);

    double total = 0;
    int failed = 0;
    for (int w = 0; w < threads; ++w) {
        total += log_total[w];
        failed += failures[w];
    }

    for (size_t i = 0; i < m_models.size(); ++i) {
        WordModel& m = m_models[i];
        ModelStats const& s = partial[0][i];
        for (size_t st = 0; st < m.states.size(); ++st) {
            double state_count = 0;
            for (auto const& c : s.components[st])
                state_count += c.count;
            StaticMean state_mean {};
            if (!m_prior[i].empty() && m_options.prior_moves_state && state_count > 0)
                for (auto const& c : s.components[st])
                    for (int d = 0; d < PRIOR_DIM; ++d)
                        state_mean[d] += c.sum[d] / state_count;
            std::vector<Gaussian> kept;
            for (auto const& c : s.components[st]) {
                if (c.count < MIN_COMPONENT_FRAMES)
                    continue;
                // The priors stay as initialisation left them, so repeated passes pull towards the
                // same target and do not drift with the models.
                StaticMean prior = m_prior[i].empty() ? StaticMean {} : m_prior[i][st];
                // Moving the whole state: each component's own prior is where the state's shift
                // takes its mean, so the components keep their places around the state's mean.
                if (!m_prior[i].empty() && m_options.prior_moves_state)
                    for (int d = 0; d < PRIOR_DIM; ++d)
                        prior[d] += c.sum[d] / c.count - state_mean[d];
                Gaussian g = m_prior[i].empty()
                    ? estimate(c, m_floor)
                    : estimate(c, m_floor, prior, m_options.prior_share, m_options.prior_cepstra);
                g.log_weight = std::log(c.count / state_count);
                g.update_cache();
                kept.push_back(g);
            }
            // If no component had enough frames, the state keeps its previous ones, so it is not
            // left empty.
            if (!kept.empty())
                m.states[st].components = std::move(kept);
        }
        normalise_transitions(m, s);
        if (split_after) {
            int final_count = m.name == "sil_d" ? m_options.silence_components
                : m.name == "oov_a"             ? m_options.oov_components
                                                : m_options.word_components;
            // The limit doubles each round until the model's own final count stops it: for a final
            // count of 6 the targets are 2, 4 and 6. Splitting also makes up for components
            // dropped in this pass.
            split_components(m, std::min(final_count, 1 << (round + 1)));
        }
    }
    if (m_options.verbose)
        std::fprintf(stderr, "modeltool: round %d: log score per utterance %.1f, %d not aligned\n",
            round, total / double(std::max<size_t>(1, utterances.size() - failed)), failed);
    return total;
}

std::vector<WordModel> Trainer::train(std::vector<Utterance> const& utterances)
{
    initialise(utterances);
    int most = std::max({ m_options.word_components, m_options.oov_components,
        m_options.silence_components });
    int rounds = 0;
    // Finds how many doublings reach the largest mixture: a final count of 8 needs 3 rounds of
    // splitting, and so does 6.
    while ((1 << rounds) < most)
        ++rounds;
    // Each round but the last ends by splitting, and the passes after it let the new components
    // settle. For a largest mixture of 8 this makes 3 + 2 + 2 + 2 passes, plus the closing one
    // below.
    for (int round = 0; round <= rounds; ++round) {
        int passes = round == 0 ? 3 : 2;
        for (int pass = 0; pass < passes; ++pass)
            iterate(utterances, pass + 1 == passes && round < rounds, round);
    }
    iterate(utterances, false, rounds);
    if (m_options.verbose && m_options.prior_share > 0) {
        // The trained states' means (their components' weighted mean), each state counting one.
        std::vector<std::vector<double>> counts(m_models.size());
        std::vector<std::vector<StaticMean>> means(m_models.size());
        for (size_t i = 0; i < m_prior.size(); ++i)
            for (size_t s = 0; s < m_prior[i].size(); ++s) {
                StaticMean mean {};
                for (auto const& g : m_models[i].states[s].components)
                    for (int d = 0; d < PRIOR_DIM; ++d)
                        mean[d] += std::exp(g.log_weight) * g.mean[d];
                counts[i].push_back(1);
                means[i].push_back(mean);
            }
        report_prior_fit("the trained state means", counts, means);
    }
    // The caller gets a copy; the trainer keeps its own models.
    return m_models;
}

} // namespace modeltool
