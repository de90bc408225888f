/*
 * Viterbi search over a chain of models laid end to end as one row of states. Each frame's scores
 * come from those of the frame before, and every reachable cell keeps the state it came from and
 * the component that scored best. After the last frame the best exit of the last link picks the
 * end state, and the stored origins are followed backwards to give one AlignedFrame per frame.
 * Entry, transition and exit costs count, the models' penalties do not.
 */
#include "Align.h"

#include <algorithm>

namespace harkwell::adapt {

double align(std::vector<WordModel const*> const& chain, std::vector<Vector> const& frames,
    std::vector<AlignedFrame>* path, SpeechWindow const* window)
{
    std::vector<int> first; // index of each link's first state in the composite
    int total = 0;
    for (auto const* m : chain) {
        first.push_back(total);
        total += m->state_count();
    }
    int frame_count = int(frames.size());
    if (frame_count == 0 || total == 0)
        return IMPOSSIBLE;
    // next needs no clearing between frames: a closed or unreachable cell is written as
    // IMPOSSIBLE, so nothing from two frames back survives the swap.
    std::vector<double> score(total, IMPOSSIBLE), next(total);
    std::vector<int> back(size_t(frame_count) * total, -1);
    std::vector<int> component(size_t(frame_count) * total, 0);

    for (int t = 0; t < frame_count; ++t) {
        for (size_t k = 0; k < chain.size(); ++k) {
            WordModel const& m = *chain[k];
            int n = m.state_count();
            // Best exit of the previous link at the previous frame.
            double exit_score = IMPOSSIBLE;
            // A link is entered from the previous link's states one frame earlier, so every link
            // takes at least one frame and fewer frames than links gives IMPOSSIBLE.
            int exit_from = -1;
            if (t == 0 && k == 0) {
                exit_score = 0;
            } else if (t > 0 && k > 0) {
                WordModel const& p = *chain[k - 1];
                for (int j = 0; j < p.state_count(); ++j) {
                    double v = score[first[k - 1] + j] + p.trans[p.state_count()][j];
                    if (v > exit_score) {
                        exit_score = v;
                        exit_from = first[k - 1] + j;
                    }
                }
            }
            // Outside the speech window only the silence around the word may take frames.
            bool closed = window && k > 0 && k + 1 < chain.size() && (t < window->begin || t >= window->end);
            for (int i = 0; i < n; ++i) {
                if (closed) {
                    next[first[k] + i] = IMPOSSIBLE;
                    continue;
                }
                double best = exit_score + m.entry[i];
                int from = exit_from;
                if (t > 0) {
                    for (int j = 0; j < n; ++j) {
                        double v = score[first[k] + j] + m.trans[i][j];
                        if (v > best) {
                            best = v;
                            from = first[k] + j;
                        }
                    }
                }
                int cell = t * total + first[k] + i;
                if (best == IMPOSSIBLE) {
                    next[first[k] + i] = IMPOSSIBLE;
                    continue;
                }
                int which = 0;
                next[first[k] + i] = best + m.states[i].log_likelihood(frames[t], &which);
                back[cell] = from;
                component[cell] = which;
            }
        }
        std::swap(score, next);
    }
    // The path must also leave the last link after the last frame, so ending in a state with no
    // exit move does not count.
    WordModel const& last = *chain.back();
    double best = IMPOSSIBLE;
    int end = -1;
    for (int j = 0; j < last.state_count(); ++j) {
        double v = score[first.back() + j] + last.trans[last.state_count()][j];
        if (v > best) {
            best = v;
            end = first.back() + j;
        }
    }
    if (end < 0 || !path)
        return best;
    path->assign(frame_count, {});
    for (int t = frame_count - 1; t >= 0; --t) {
        // The link is the last one starting at or before the state: with first = {0, 3, 11}, end =
        // 5 gives link 1, state 2.
        int link = int(std::upper_bound(first.begin(), first.end(), end) - first.begin()) - 1;
        (*path)[t] = { link, end - first[link], component[size_t(t) * total + end] };
        end = back[size_t(t) * total + end];
        if (t > 0 && end < 0)
            return IMPOSSIBLE;
    }
    return best;
}

} // namespace harkwell::adapt
