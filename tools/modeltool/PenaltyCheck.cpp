/*
 * Measures how the "oov_a" penalty trades recognised words against wrongly accepted ones, for the
 * speakers that match a pattern. check_oov_penalty gathers the entries of two manifests and
 * computes their features once, since the penalty plays no part in them. measure then decodes that
 * list at a given shift, working on its own copy of the models, so shifts count from the model's
 * own penalty and do not add up. lowest_shift drives measure over the out-of-vocabulary words
 * alone, and the shift it finds is measured again in full for printing.
 */
#include "PenaltyCheck.h"

#include "Corpus.h"
#include "Evaluator.h"

#include <Decoder.h>
#include <Frontend.h>
#include <ModelFile.h>
#include <WavFile.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

namespace modeltool {

namespace {

constexpr int BEAM = -500;
// The capture device goes on with digital silence after a recording, as in `evaluate`.
constexpr size_t TRAILING_ZERO_SAMPLES = 3 * 11025;

// The page is fixed when the list is built, so that an entry meets the same words at each shift
// and the figures differ through the penalty alone.
struct Heard {
    CorpusEntry entry;
    size_t page = 0;
    std::vector<harkwell::FeatureVector> features;
};

// A hit is a correct answer for words but an acceptance for oov, steady_background and babble.
struct Tally {
    int count = 0;
    int hits = 0;
    void add(bool hit)
    {
        ++count;
        hits += hit;
    }
    double percent() const { return 100.0 * hits / std::max(1, count); }
};

struct Figures {
    std::map<std::string, Tally> by_condition;
    Tally words, oov, steady_background, babble;
};

// Decodes `set` with the "oov_a" penalty moved by `shift` natural-log units; `only_oov` skips
// everything but the out-of-vocabulary words.
Figures measure(harkwell::ModelSet set, std::vector<Heard> const& heard, double shift,
    bool only_oov, PenaltyCheckOptions const& options)
{
    int const threads = options.threads;
    // set is a by-value copy, so the caller's models keep their penalty. Scores are integers,
    // hence the shift is scaled by SCORE_UNIT and rounded; this must be done before the workers
    // build their decoders from set.
    for (auto& m : set.models)
        if (m.name == "oov_a")
            m.penalty += int32_t(std::lround(shift * harkwell::SCORE_UNIT));
    // Sized in advance so that workers write to separate elements and need no lock. Entries left
    // out by only_oov keep an empty string.
    std::vector<std::string> results(heard.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        harkwell::Decoder decoder(set, harkwell::DEFAULT_OOV_PENALTY, BEAM, "sil_d", "sil_d");
        for (size_t i = next++; i < heard.size(); i = next++)
            if (!only_oov || heard[i].entry.label == "oov_a")
                results[i] = decode_session(decoder, page_words(heard[i].page), heard[i].features).result;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    // Runs after the join, on one thread, so lines follow the order of heard. The search passes
    // only_oov and therefore adds nothing to the dump.
    if (!only_oov && !options.dump.empty()) {
        std::ofstream out(options.dump, std::ios::app);
        for (size_t i = 0; i < heard.size(); ++i)
            out << shift << '\t' << heard[i].entry.path << '\t' << heard[i].entry.label << '\t'
                << heard[i].entry.condition << '\t' << heard[i].entry.speaker << '\t' << results[i]
                << '\n';
        if (!out)
            std::fprintf(stderr, "harkwell-modeltool: cannot write %s\n", options.dump.c_str());
    }
    Figures f;
    for (size_t i = 0; i < heard.size(); ++i) {
        auto const& e = heard[i].entry;
        // An empty string from a skipped entry would count as accepted here, but the only_oov
        // branch below leaves before using it.
        bool accepted = results[i] != "Timed Out" && results[i] != "OOV";
        if (e.label == "oov_a")
            f.oov.add(accepted);
        else if (only_oov)
            continue;
        else if (e.label == "sil_d")
            (e.speaker.find("babble") != std::string::npos ? f.babble : f.steady_background).add(accepted);
        else {
            f.by_condition[e.condition].add(results[i] == e.label);
            f.words.add(results[i] == e.label);
        }
    }
    return f;
}

void print(Figures const& f, char const* title, double penalty)
{
    std::printf("%s: oov_a penalty %.1f\n", title, penalty);
    for (auto const& [condition, t] : f.by_condition)
        std::printf("  %-8s %5d words  %6.2f %% right\n", condition.c_str(), t.count, t.percent());
    std::printf("  %-8s %5d words  %6.2f %% right\n", "all", f.words.count, f.words.percent());
    std::printf("  out-of-vocabulary words accepted %6.2f %% of %d\n", f.oov.percent(), f.oov.count);
    std::printf("  quiet room and steady noise accepted %d of %d, babble %d of %d\n",
        f.steady_background.hits, f.steady_background.count, f.babble.hits, f.babble.count);
}

} // namespace

std::optional<double> lowest_shift(
    std::function<double(double)> const& accepted, double target, double low, double high, double step)
{
    // Tries the shifts in rising order and stops at the first that meets the target. Multiplying
    // by i avoids the drift of repeated addition, and 1e-9 keeps high itself in reach: -20 to 40
    // in steps of 0.5 is up to 121 trials. The step must be positive.
    for (int i = 0; low + i * step <= high + 1e-9; ++i)
        if (accepted(low + i * step) <= target)
            return low + i * step;
    return std::nullopt;
}

int check_oov_penalty(std::string const& corpus, std::string const& model_path,
    harkwell::MicrophoneTransform const& transform, PenaltyCheckOptions const& options)
{
    auto models = harkwell::read_model_set(model_path);
    if (!models) {
        std::fprintf(stderr, "harkwell-modeltool: %s: %s (offset %zu)\n", model_path.c_str(),
            models.status().what.c_str(), models.status().offset);
        return 1;
    }
    // For display; the decoding uses the integer penalty in the models.
    double penalty = 0;
    for (auto const& m : models->models)
        if (m.name == "oov_a")
            penalty = double(m.penalty) / harkwell::SCORE_UNIT;
    std::vector<Heard> heard;
    for (char const* manifest : { "heldout.tsv", "unseen.tsv" }) {
        std::vector<CorpusEntry> entries;
        // Either manifest may be absent; the check goes on with the entries of the other.
        if (!read_manifest(corpus + "/" + manifest, entries))
            continue;
        if (std::string(manifest) == "heldout.tsv")
            count_background_apart(corpus, entries);
        std::map<std::string, int> turns;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Called before the speaker filter, so that turns advances for rejected entries too.
            // Held-out entries thus get the pages that evaluate gives them, whatever pattern is
            // set.
            size_t page = page_for(entries[i].label, turns, i);
            // Background clips are taken from heldout.tsv whoever their speaker is; other entries,
            // from both manifests, must match the pattern.
            if (entries[i].label == "sil_d" ? std::string(manifest) == "heldout.tsv"
                                            : options.speaker_matches(entries[i].speaker))
                heard.push_back({ entries[i], page, {} });
        }
    }
    std::atomic<size_t> next { 0 };
    auto load = [&] {
        for (size_t i = next++; i < heard.size(); i = next++) {
            auto wav = harkwell::read_wav(corpus + "/" + heard[i].entry.path);
            if (!wav || !corpus_format(*wav))
                continue;
            wav->samples.resize(wav->samples.size() + TRAILING_ZERO_SAMPLES, 0);
            heard[i].features
                = harkwell::compute_features(wav->samples.data(), wav->samples.size(), transform);
        }
    };
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < std::max(1, options.threads); ++t)
            pool.emplace_back(load);
        for (auto& t : pool)
            t.join();
    }
    // Entries whose recording could not be used still have empty features. They are removed after
    // the join, because erasing moves elements that the loaders address by index.
    std::erase_if(heard, [](Heard const& h) { return h.features.empty(); });
    Figures own = measure(*models, heard, 0, false, options);
    // Besides reporting a pattern that matches nothing, this keeps f.oov.count above zero in the
    // search below, which runs over the same list.
    if (own.oov.count == 0) {
        std::fprintf(
            stderr, "harkwell-modeltool: no out-of-vocabulary words of /%s/\n", options.speakers.c_str());
        return 1;
    }
    print(own, "the model's own penalty", penalty);
    auto needed = lowest_shift(
        [&](double shift) {
            Figures f = measure(*models, heard, shift, true, options);
            // A fraction, as oov_target is: 3 accepted of 40 give 0.075 and meet a target of 0.1,
            // while 5 of 40 give 0.125 and do not.
            return double(f.oov.hits) / f.oov.count;
        },
        options.oov_target, -20, 40, 0.5);
    if (needed) {
        std::printf("lowest shift for at most %.1f %% out-of-vocabulary words accepted: %+.1f\n",
            100 * options.oov_target, *needed);
        // The search decoded out-of-vocabulary words alone, so words and background need a full
        // pass at the shift it found.
        print(measure(*models, heard, *needed, false, options), "at that shift", penalty + *needed);
    } else {
        std::printf(
            "no shift up to +40 keeps out-of-vocabulary acceptance at %.1f %%\n", 100 * options.oov_target);
    }
    if (options.shift)
        print(measure(*models, heard, *options.shift, false, options), "at the given shift",
            penalty + *options.shift);
    // Status 1 also reports that no shift in the range met the target, although the figures were
    // printed.
    return needed ? 0 : 1;
}

} // namespace modeltool
