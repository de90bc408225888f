/*
 * Scores each held-out utterance against the models once, then searches for penalties by deciding
 * again and again from the stored numbers. Every trial setting goes through count, which calls
 * decide per utterance and sorts the results by true class. The functions share one index layout:
 * words come first, oov_a sits at word_count, and -1 stands for background or silence. The scoring
 * step leaves the condition, candidates and steady fields at their defaults, so a caller that
 * wants them must fill them in before tuning or reporting.
 */
#include "Tuner.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <numeric>
#include <thread>

namespace modeltool {

namespace {

// "Accepted" means heard as a vocabulary word; a decision for oov_a is a rejection.
// steady_accepted is a subset of silence_accepted, not a further class.
struct Counts {
    int words = 0, words_right = 0;
    int oov = 0, oov_accepted = 0;
    int silence = 0, silence_accepted = 0;
    int steady_accepted = 0;
};

// A truth outside 0 to word_count, such as -1, is counted as background.
Counts count(std::vector<ScoredUtterance> const& set, std::vector<int> const& candidates,
    std::vector<double> const& penalties, int word_count)
{
    Counts c;
    for (auto const& u : set) {
        int d = decide(u, candidates_of(u, candidates), penalties);
        // With 6 words, decisions 0 to 5 are accepted, while 6 (oov_a) and -1 (silence) are not.
        bool accepted = d >= 0 && d < word_count;
        if (u.truth >= 0 && u.truth < word_count) {
            ++c.words;
            c.words_right += d == u.truth;
        } else if (u.truth == word_count) {
            ++c.oov;
            c.oov_accepted += accepted;
        } else {
            ++c.silence;
            c.silence_accepted += accepted;
            c.steady_accepted += accepted && u.steady;
        }
    }
    return c;
}

// An empty set gives rate 0, so a limit on a class with no utterances holds for any target that is
// not negative.
double rate(int part, int whole)
{
    return whole ? double(part) / whole : 0;
}

// The acceptance limits hold when neither out-of-vocabulary words nor background clips are
// accepted more often than their targets.
bool within_limits(Counts const& c, double oov_target, double background_target)
{
    return rate(c.oov_accepted, c.oov) <= oov_target
        && rate(c.silence_accepted, c.silence) <= background_target;
}

} // namespace

std::vector<ScoredUtterance> score_utterances(std::vector<WordModel> const& models,
    std::vector<Utterance> const& utterances, int threads)
{
    // The silence model is last, so its index is also the number of models that get a score.
    int silence = int(models.size()) - 1;
    std::vector<ScoredUtterance> out(utterances.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // The atomic counter hands each index to one thread, and out already has its full size, so
        // threads write to separate elements without a lock.
        for (size_t i = next++; i < utterances.size(); i = next++) {
            auto const& u = utterances[i];
            ScoredUtterance& s = out[i];
            s.truth = -1;
            // The loop stops before "sil_d", so background clips and unknown labels keep -1, while
            // "oov_a" gets its own index.
            for (int m = 0; m < silence; ++m)
                if (models[m].name == u.label)
                    s.truth = m;
            s.scores.resize(silence);
            for (int m = 0; m < silence; ++m)
                s.scores[m] = align({ &models[silence], &models[m], &models[silence] }, u.frames,
                    nullptr);
            s.silence_only = align({ &models[silence] }, u.frames, nullptr);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    // The workers hold references to locals of this function, so they must all finish before it
    // returns.
    for (auto& t : pool)
        t.join();
    return out;
}

// Silence is the starting score and a model must beat it strictly, so ties go to silence, then to
// the earlier candidate. With silence at -500 and a word at -495, a penalty of -4 gives -499 and
// the word wins; -6 gives -501 and the result is -1.
int decide(ScoredUtterance const& u, std::vector<int> const& candidates,
    std::vector<double> const& penalties)
{
    int best = -1;
    double top = u.silence_only;
    for (int m : candidates) {
        double v = u.scores[m] + penalties[m];
        if (v > top) {
            top = v;
            best = m;
        }
    }
    return best;
}

// Works in three stages: the out-of-vocabulary penalty alone, three sweeps over the single words,
// then a common shift of all words. The rates returned are measured on the same utterances that
// were tuned on.
TuningResult tune_penalties(std::vector<ScoredUtterance> const& tuning, int word_count,
    double oov_target, double background_target, TuningRules rules)
{
    std::vector<int> all(word_count + 1);
    std::iota(all.begin(), all.end(), 0);
    std::vector<double> penalties(word_count + 1, 0.0);
    auto counts = [&](std::vector<double> const& p) { return count(tuning, all, p, word_count); };
    // The out-of-vocabulary penalty: the lowest that keeps out-of-vocabulary acceptance within
    // its target, since every step up turns more vocabulary words into "OOV".
    auto tune_oov = [&] {
        // Raising this penalty can only take decisions away from words, so the first value that
        // fits is the lowest on the grid. The background limit of 1.0 switches that check off, as
        // no rate exceeds 1. If no value fits, the penalty stays at 100.
        for (double v = -100; v <= 100; v += 0.5) {
            penalties[word_count] = v;
            if (within_limits(counts(penalties), oov_target, 1.0))
                return;
        }
    };
    tune_oov();
    // Word penalties may not let more background through than the target, or than the
    // out-of-vocabulary penalty alone lets through when that is more.
    int steady_limit = INT_MAX;
    {
        // Measured once, while all word penalties are still 0, so later sweeps cannot loosen the
        // limits step by step.
        Counts c = counts(penalties);
        background_target = std::max(background_target, rate(c.silence_accepted, c.silence));
        if (rules.keep_steady_out)
            steady_limit = c.steady_accepted;
    }
    auto within = [&](Counts const& c, double background) {
        return within_limits(c, oov_target, background) && c.steady_accepted <= steady_limit;
    };
    // Moving one word's penalty changes what the others win, so the words are gone through again.
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (int m = 0; m < word_count; ++m) {
            Counts base = counts(penalties);
            double best_value = penalties[m];
            int best_right = base.words_right;
            // Tries 31 values around the current one. Only a strict gain in right words replaces
            // it, so equal gains keep the lowest value: from 80 right, 83 at +2 and 83 at +5
            // leaves +2.
            for (double v = penalties[m] - 15; v <= penalties[m] + 15; v += 1) {
                auto trial = penalties;
                trial[m] = v;
                Counts c = counts(trial);
                if (c.words_right > best_right && within(c, background_target)
                    && (!rules.words_keep_oov || c.oov_accepted <= base.oov_accepted)) {
                    best_right = c.words_right;
                    best_value = v;
                }
            }
            penalties[m] = best_value;
        }
        // The moved words may need another out-of-vocabulary penalty. The old one comes back if
        // the new one breaks the background or steady limit.
        double keep = penalties[word_count];
        tune_oov();
        if (!within(counts(penalties), background_target))
            penalties[word_count] = keep;
    }
    // Finally all words together: a background clip heard as a word costs as much as two
    // vocabulary words missed (in shares of their sets).
    {
        // For example, 190 of 200 words right and 3 of 100 clips accepted cost 0.05 + 0.06 = 0.11.
        auto trade = [&](std::vector<double> const& p) {
            Counts c = counts(p);
            return 1.0 - rate(c.words_right, c.words) + 2 * rate(c.silence_accepted, c.silence);
        };
        auto best = penalties;
        double best_cost = trade(penalties);
        for (int shift = 1; shift <= 20; ++shift) {
            // Each shift starts from the swept penalties, not from the best trial so far, so
            // shifts do not add up.
            auto trial = penalties;
            for (int m = 0; m < word_count; ++m)
                trial[m] -= shift;
            // Lowered words lose to oov_a more often, so its penalty may come down by up to 30 as
            // well, which wins some words back. If no value meets the target, it stays where it
            // was.
            for (double v = trial[word_count] - 30; v <= trial[word_count]; v += 0.5) {
                auto lowered = trial;
                lowered[word_count] = v;
                if (within_limits(counts(lowered), oov_target, 1.0)) {
                    trial = lowered;
                    break;
                }
            }
            double c = trade(trial);
            // Background is already priced into the cost, so its limit is off here; the
            // out-of-vocabulary target and the steady limit still apply.
            if (c < best_cost && within(counts(trial), 1.0)) {
                best_cost = c;
                best = trial;
            }
        }
        penalties = best;
    }
    TuningResult r;
    r.penalties = penalties;
    Counts c = counts(penalties);
    r.word_accuracy = rate(c.words_right, c.words);
    r.oov_accepted = rate(c.oov_accepted, c.oov);
    r.silence_accepted = rate(c.silence_accepted, c.silence);
    return r;
}

std::vector<bool> tuning_half(std::vector<std::string> const& speakers,
    std::vector<bool> const& background, bool background_by_clip)
{
    std::map<std::string, int> order;
    for (auto const& s : speakers)
        order[s] = 0;
    // The map iterates in name order, so numbering has to wait until all names are in. Speakers
    // bo, al, cy become al 0, bo 1, cy 2; al and cy then tune and bo checks.
    int next = 0;
    for (auto& [name, index] : order)
        index = next++;
    std::map<std::string, int> clips;
    std::vector<bool> tuning(speakers.size());
    // The clip counter moves only for background clips, so each speaker's first clip goes to
    // tuning, the second to checking, and so on.
    for (size_t i = 0; i < speakers.size(); ++i)
        tuning[i] = background_by_clip && background[i] ? clips[speakers[i]]++ % 2 == 0
                                                        : order[speakers[i]] % 2 == 0;
    return tuning;
}

void report(std::vector<ScoredUtterance> const& set, std::vector<double> const& penalties,
    int word_count, char const* title)
{
    std::vector<int> all(word_count + 1);
    std::iota(all.begin(), all.end(), 0);
    std::map<std::string, std::vector<ScoredUtterance>> by_condition;
    for (auto const& u : set)
        if (u.truth >= 0 && u.truth < word_count)
            by_condition[u.condition].push_back(u);
    std::fprintf(stderr, "modeltool: %s (whole vocabulary plus oov_a)\n", title);
    for (auto const& [condition, list] : by_condition) {
        Counts c = count(list, all, penalties, word_count);
        // The lists hold only vocabulary words, so c.words is the list size. What right, oov and
        // silence leave short of 100 % was heard as a wrong word.
        int as_oov = 0, as_silence = 0;
        for (auto const& u : list) {
            int d = decide(u, candidates_of(u, all), penalties);
            as_oov += d == word_count;
            as_silence += d < 0;
        }
        std::fprintf(stderr, "  %-8s %5d words  %6.2f %% right (%.2f %% oov, %.2f %% silence)\n",
            condition.c_str(), c.words, 100 * rate(c.words_right, c.words),
            100 * rate(as_oov, c.words), 100 * rate(as_silence, c.words));
    }
    Counts c = count(set, all, penalties, word_count);
    std::fprintf(stderr, "  all      %5d words  %6.2f %% right; oov accepted %.2f %% of %d; "
                         "background accepted %.2f %% of %d\n",
        c.words, 100 * rate(c.words_right, c.words), 100 * rate(c.oov_accepted, c.oov), c.oov,
        100 * rate(c.silence_accepted, c.silence), c.silence);
}

} // namespace modeltool
