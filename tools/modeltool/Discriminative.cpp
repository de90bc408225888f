/*
 * Performs one round of discriminative re-estimation. Worker threads align each utterance with its
 * own model and with its rivals, and collect weighted frame statistics for the own model and the
 * best rival in private accumulators, which are merged under a lock. The models are changed only
 * after the threads have joined, so all scores of a round come from the same models. The word
 * order in models matters: the last entry is taken as silence and the one before it as the filler.
 */
#include "Discriminative.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace modeltool {

namespace {

// Weighted sums over frames, from which mean and variance are derived; square stays zero unless
// variances are re-estimated.
struct Stats {
    double count = 0;
    std::array<double, DIM> sum {};
    std::array<double, DIM> square {};

    void add(Stats const& o)
    {
        count += o.count;
        for (int d = 0; d < DIM; ++d) {
            sum[d] += o.sum[d];
            square[d] += o.square[d];
        }
    }
};

// Per model, state and component: what the utterances' own models took (num) and what their
// rivals took (den).
struct Accumulator {
    std::vector<std::vector<std::vector<Stats>>> num, den;

    // Gives num and den the shape of the models with zeroed counts. The copy into num must come
    // before the move into den, which empties states.
    explicit Accumulator(std::vector<WordModel> const& models)
    {
        for (auto const& m : models) {
            std::vector<std::vector<Stats>> states;
            for (auto const& s : m.states)
                states.emplace_back(s.components.size());
            num.push_back(states);
            den.push_back(std::move(states));
        }
    }

    // The frames the path gives the chain's middle link (the model between the silences).
    static void add(std::vector<std::vector<std::vector<Stats>>>& to, int model,
        std::vector<AlignedFrame> const& path, std::vector<Vector> const& frames, double weight,
        bool squares)
    {
        for (size_t t = 0; t < path.size(); ++t) {
            if (path[t].link != 1)
                continue;
            Stats& s = to[model][path[t].state][path[t].component];
            s.count += weight;
            for (int d = 0; d < DIM; ++d)
                s.sum[d] += weight * frames[t][d];
            if (squares)
                for (int d = 0; d < DIM; ++d)
                    s.square[d] += weight * double(frames[t][d]) * frames[t][d];
        }
    }

    // Indexes o by this object's shape, so both must have been built from the same models.
    void merge(Accumulator const& o)
    {
        for (size_t m = 0; m < num.size(); ++m)
            for (size_t s = 0; s < num[m].size(); ++s)
                for (size_t c = 0; c < num[m][s].size(); ++c) {
                    num[m][s][c].add(o.num[m][s][c]);
                    den[m][s][c].add(o.den[m][s][c]);
                }
    }
};

} // namespace

DiscriminativeRound discriminate(std::vector<WordModel>& models,
    std::vector<Utterance> const& utterances, std::vector<std::vector<int>> const& candidates,
    std::vector<double> const& penalties, DiscriminativeOptions const& options)
{
    int const silence = int(models.size()) - 1;
    // Stays -1 for labels that match no word or filler. The search stops before silence, so
    // background clips fall in this group and are skipped below.
    std::vector<int> truth(utterances.size(), -1);
    for (size_t i = 0; i < utterances.size(); ++i)
        for (int m = 0; m < silence; ++m)
            if (models[m].name == utterances[i].label)
                truth[i] = m;

    std::mutex lock;
    Accumulator total(models);
    DiscriminativeRound round;
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        Accumulator mine(models);
        DiscriminativeRound r;
        std::vector<AlignedFrame> own_path, rival_path, path;
        for (size_t i = next++; i < utterances.size(); i = next++) {
            int own = truth[i];
            // Files without rivals are not in this round: no alignment spent on them.
            if (own < 0 || candidates[i].empty())
                continue;
            auto const& u = utterances[i];
            double own_score = align({ &models[silence], &models[own], &models[silence] },
                                   u.frames, &own_path)
                + penalties[own];
            if (own_score == IMPOSSIBLE)
                continue;
            int rival = -1;
            double rival_score = IMPOSSIBLE;
            for (int m : candidates[i]) {
                if (m == own)
                    continue;
                double v = align({ &models[silence], &models[m], &models[silence] }, u.frames,
                               &path)
                    + penalties[m];
                // rival stays -1 when no other candidate scores above IMPOSSIBLE, and the
                // utterance is then not counted. The swap keeps the best path so far without
                // copying it.
                if (v > rival_score) {
                    rival_score = v;
                    rival = m;
                    rival_path.swap(path);
                }
            }
            if (rival < 0)
                continue;
            // Positive when the rival wins or loses by less than the margin. With slope 0.1, d = 0
            // gives a loss of 0.5 and d = 10 gives 0.73.
            double d = rival_score - own_score + options.margin;
            double loss = 1 / (1 + std::exp(-options.slope * d));
            ++r.counted;
            r.loss += loss;
            r.wrong += rival_score > own_score;
            // In 256ths, so that the sums are exact whatever order the threads add them in and
            // the models come out the same bytes every time.
            double weight = std::round(1024 * loss * (1 - loss) * u.weight) / 256;
            // The weight is four times loss * (1 - loss), scaled by the utterance's own weight: 1
            // at d = 0, 201/256 at d = 10, both for u.weight 1. Far from the boundary it rounds to
            // 0, as at d = 80 with slope 0.1, where 0.34 becomes 0; such an utterance still counts
            // in the loss.
            if (weight == 0)
                continue;
            Accumulator::add(mine.num, own, own_path, u.frames, weight, options.variances);
            Accumulator::add(mine.den, rival, rival_path, u.frames, weight, options.variances);
        }
        // Each thread gets here once, after its last utterance, so the lock is not contended
        // during the alignments.
        std::lock_guard<std::mutex> guard(lock);
        total.merge(mine);
        round.loss += r.loss;
        round.wrong += r.wrong;
        round.counted += r.counted;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, options.threads); ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();

    for (int m = options.filler_only ? silence - 1 : 0; m < silence; ++m)
        for (size_t s = 0; s < models[m].states.size(); ++s)
            for (size_t c = 0; c < models[m].states[s].components.size(); ++c) {
                Stats const& n = total.num[m][s][c];
                Stats const& k = total.den[m][s][c];
                // A component that no weighted frame reached is left untouched.
                if (k.count == 0 && n.count == 0)
                    continue;
                Gaussian& g = models[m].states[s].components[c];
                // D is the weight of the old parameters in the new ones. With smoothing 2,
                // min_count 20, n.count 30 and k.count 15, D is 30 and norm 45; an old mean of 1,
                // own frames averaging 2 and rival frames averaging 0 then give (60 - 0 + 30) / 45
                // = 2.
                double D = std::max(options.smoothing * k.count, options.min_count);
                double norm = n.count - k.count + D;
                std::array<double, DIM> mean;
                for (int d = 0; d < DIM; ++d)
                    mean[d] = (n.sum[d] - k.sum[d] + D * g.mean[d]) / norm;
                if (options.variances)
                    for (int d = 0; d < DIM; ++d) {
                        // The second moment is blended like the mean, with variance plus squared
                        // mean standing for the old model; the new mean squared is then taken off.
                        double second = (n.square[d] - k.square[d]
                                            + D * (g.variance[d] + g.mean[d] * g.mean[d]))
                            / norm;
                        double v = second - mean[d] * mean[d];
                        // A variance may shrink only so far in one round.
                        g.variance[d] = std::max(v, 0.5 * g.variance[d]);
                    }
                // Assigned only now because the variance step above still needs the old mean. The
                // cache is updated last, once both are final.
                g.mean = mean;
                g.update_cache();
            }
    // Turns the sum into a mean; with nothing counted the loss stays 0 instead of dividing by
    // zero.
    if (round.counted)
        round.loss /= round.counted;
    return round;
}

} // namespace modeltool
