/*
 * Turns a corpus of labelled recordings into a model file: it parses the command line, loads the
 * input, trains the models, refines them if asked, tunes a penalty per model and writes the
 * result. TrainArguments carries the options through each stage, while TrainingInput holds the
 * loaded data and is emptied as the stages use it up. The stages share one numbering: the
 * vocabulary words in file order are models 0 to word_count - 1, the out-of-vocabulary model is
 * word_count and the silence follows. Scores, penalties and candidate lists are indexed by it.
 * Utterances and their corpus entries are matched by position too, so both lists have to keep the
 * same order.
 */
#include "TrainCommand.h"

#include "CommandLine.h"
#include "Corpus.h"
#include "DataFiles.h"
#include "Discriminative.h"
#include "Evaluator.h"
#include "Quantiser.h"
#include "SphinxPrior.h"
#include "Trainer.h"
#include "Tuner.h"

#include <Adapter.h>
#include <MicrophoneTransform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace modeltool {

// Nothing ties this text to the branches of parse_train(), so an option added there has to be
// added here by hand. The "usage: " in front comes from train_usage().
char const* const TRAIN_SYNOPSIS =
    "harkwell-modeltool train CORPUS OUTPUT.hmb [--vocabulary FILE] [--transform FILE]\n"
    "                          [--threads N] [--components N] [--silence-components N]\n"
    "                          [--oov-states N] [--oov-components N] [--oov-target RATE]\n"
    "                          [--background-target RATE] [--variance-floor SHARE]\n"
    "                          [--frames-per-state N] [--static-variance-scale S]\n"
    "                          [--whole-vocabulary] [--free-alignment] [--model-id N]\n"
    "                          [--exclude-speakers REGEX] [--tune-on-trained-speakers]\n"
    "                          [--oov-offset LOG_UNITS] [--oov-chains N]\n"
    "                          [--word-tail N] [--word-tail-weight W] [--loud-end]\n"
    "                          [--split-background-by-clip] [--oov-speaker-weight REGEX WEIGHT]\n"
    "                          [--keep-steady-noise-out] [--words-keep-oov]\n"
    "                          [--sphinx-prior DIR SHARE] [--sphinx-prior-cepstra N]\n"
    "                          [--sphinx-prior-absolute] [--sphinx-prior-moves-states]\n"
    "                          [--discriminative-rounds N] [--discriminative-speakers REGEX]\n"
    "                          [--discriminative-slope S] [--discriminative-margin LOG_UNITS]\n"
    "                          [--discriminative-smoothing E] [--discriminative-min-count N]\n"
    "                          [--discriminative-filler-only] [--discriminative-variances]\n"
    "                          [--discriminative-whole-vocabulary] [--discriminative-table NAME]\n";

namespace {

// The defaults here are what a run without options uses. Ranges are enforced in parse_train(), not
// here, so code that fills this struct in another way has to keep them itself.
struct TrainArguments {
    std::string corpus;
    std::string output;
    std::string vocabulary = "app/pages/vocabulary.txt";
    std::string transform;
    // hardware_concurrency() may return 0 when the number is unknown, hence the floor of one
    // thread.
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    int components = 10;
    int silence_components = 128;
    int oov_components = 24;
    int oov_states = 4;
    int oov_chains = 1;
    double oov_target = 0.03;
    // Added to the tuned out-of-vocabulary penalty: the margin natural voices need beyond the
    // synthetic voices the penalty is tuned on (measured with `oov-penalty`).
    double oov_offset = 0;
    double background_target = 0.02;
    double variance_floor = 0.01;
    double frames_per_state = 1.6;
    unsigned model_id = 20261221;
    // Factor on the variances of c1 .. c12 after training; exactly 1 leaves the models as trained.
    // A factor of 1.8 widens the standard deviation by about 1.34.
    double static_scale = 1.8;
    // Cleared by --whole-vocabulary, and then HeldOut::score() fills in no candidate lists. The
    // discriminative rounds have their own switch, discriminative_whole_vocabulary.
    bool page_lists = true;
    bool window_alignment = true;
    // Feature vectors after the marked speech a word may take in training.
    int word_tail = 1;
    // From 0 to 1, already rounded to 64ths by the parser.
    double word_tail_weight = 1;
    // The speech of a training file ends at its last loud sample, not the corpus's trim margin
    // after it.
    bool loud_end = false;
    // Speakers (engine:voice) left out of training and tuning, to measure models on them.
    std::string exclude_speakers;
    bool tune_on_trained_speakers = false;
    // Background clips alternate between the tuning and checking halves within each kind.
    bool split_background_by_clip = false;
    // Filled by --keep-steady-noise-out and --words-keep-oov, and handed to both callers of
    // tune_penalties(), so that the rounds and the final tuning follow the same rules.
    TuningRules rules;
    // Out-of-vocabulary training words of these speakers count `oov_speaker_weight` each: one
    // synthesiser's many unknown words should not be all that "unknown" means.
    std::string oov_weight_speakers;
    double oov_speaker_weight = 1;
    // PocketSphinx's acoustic model folder, whose static means the word states are drawn
    // towards, the prior counting prior_share of each component's frames.
    std::string sphinx_prior;
    // May be above 1. This and the three settings below reach the trainer only when sphinx_prior
    // names a folder.
    double prior_share = 0;
    int prior_cepstra = PRIOR_DIM;
    bool prior_level_from_data = true;
    bool prior_moves_state = false;
    // Rounds of discriminative refinement after training, each against penalties tuned anew.
    int discriminative_rounds = 0;
    std::string discriminative_speakers;  // only these speakers' utterances, when set
    bool discriminative_whole_vocabulary = false;  // every word a rival, not a page's
    std::string discriminative_table;  // a table of the corpus the rounds learn from as well
    DiscriminativeOptions discriminative;
};

// Returns 2, the status for a bad command line, so that the parser can end with a plain return of
// this call. A run that fails later gives 1.
int train_usage()
{
    std::fprintf(stderr, "usage: %s", TRAIN_SYNOPSIS);
    return 2;
}

// A weight in 64ths keeps every weighted sum of the integer features exact, so that training
// does not depend on the order in which the threads add them up.
double in_64ths(double weight)
{
    // For example 0.3 becomes 19 / 64 = 0.296875. A weight below 1 / 128 becomes 0, so a caller
    // that needs it above zero has to raise it afterwards.
    return std::round(weight * 64) / 64;
}

// The order of the lines becomes the order of the models, and with it the index of each word in
// scores and penalties. A file that cannot be opened gives an empty list, which the caller
// reports.
std::vector<std::string> read_word_names(std::string const& path)
{
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // getline() leaves the carriage return of a Windows line ending in place, and it would
        // become part of the name. Trimming comes before the test for an empty line, so that a
        // line of spaces alone is skipped as well.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // load_sphinx_prior() keys its map with the same conversion; the two have to agree for a
        // word to find its prior.
        names.push_back(harkwell::adapt::model_name(line));
    }
    return names;
}

// Commands are imperatives: the dictionary's first "read" is the past tense.
std::map<std::string, int> const PRONUNCIATION_VARIANTS = { { "read", 2 } };

// The prior of every vocabulary word the dictionary knows, by model name.
bool load_sphinx_prior(std::string const& folder, std::string const& vocabulary,
    int dynamic_range_db, std::map<std::string, std::vector<PriorSegment>>& out)
{
    // The model lives only for this call; what stays behind is the converted segments in `out`.
    SphinxModel model;
    std::string error;
    if (!model.load(folder, "", error)) {
        std::fprintf(stderr, "harkwell-modeltool: --sphinx-prior: %s\n", error.c_str());
        return false;
    }
    std::ifstream in(vocabulary);
    std::string line;
    int fallbacks = 0;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The lookup takes the whole vocabulary line, so "read" alone gets its second
        // pronunciation while a longer phrase that contains it keeps the first.
        auto variant = PRONUNCIATION_VARIANTS.find(line);
        auto phones
            = model.pronunciation(line, variant == PRONUNCIATION_VARIANTS.end() ? 1 : variant->second);
        auto segments = model.word_prior(phones, dynamic_range_db, &fallbacks);
        // One word without a pronunciation is reported and left without a prior, and the others go
        // on.
        if (segments.empty()) {
            std::fprintf(stderr, "harkwell-modeltool: --sphinx-prior: no pronunciation of \"%s\"\n",
                line.c_str());
            continue;
        }
        out[harkwell::adapt::model_name(line)] = std::move(segments);
    }
    std::fprintf(stderr, "harkwell-modeltool: sphinx prior for %zu words, %d phones without their context\n",
        out.size(), fallbacks);
    // A vocabulary in which no word got a prior fails the run, since the option would then have
    // nothing to work with.
    return !out.empty();
}

// c1 .. c12 of the feature vector; the rest are differences.
constexpr int STATIC_DIMENSIONS = 12;

// Digital silence appended after recordings (every other training file, every held-out file).
constexpr int ZERO_SAMPLES = 11025 / 2;

// Reads one table of the corpus into `out` and `entries`, which callers index together: entries[i]
// has to describe out[i]. Both filters work on the listing, before any audio is read. Unreadable
// recordings are only counted; the load fails when the table cannot be read or no utterance is
// left.
bool load(std::string const& corpus, char const* manifest,
    harkwell::MicrophoneTransform const& transform, int threads, std::vector<Utterance>& out,
    std::vector<CorpusEntry>& entries, int zero_every, std::string const& exclude,
    std::set<std::string> const* trained_speakers = nullptr)
{
    std::vector<CorpusEntry> listed;
    if (!read_manifest(corpus + "/" + manifest, listed)) {
        std::fprintf(stderr, "harkwell-modeltool: cannot read %s/%s\n", corpus.c_str(), manifest);
        return false;
    }
    if (!exclude.empty()) {
        // The pattern is searched for anywhere in the speaker's name, so "flite" also matches a
        // longer name that contains it. std::regex throws on a malformed pattern, which is why the
        // parser checks it first.
        std::regex pattern(exclude);
        auto before = listed.size();
        std::erase_if(listed,
            [&](CorpusEntry const& e) { return std::regex_search(e.speaker, pattern); });
        std::fprintf(stderr, "harkwell-modeltool: %s: %zu utterances of /%s/ left out\n",
            manifest, before - listed.size(), exclude.c_str());
    }
    if (trained_speakers) {
        auto before = listed.size();
        // Background clips stay whatever their speaker, because the rule about unheard voices
        // concerns speech only.
        std::erase_if(listed, [&](CorpusEntry const& e) {
            return e.label != "sil_d" && trained_speakers->count(e.speaker);
        });
        std::fprintf(stderr, "harkwell-modeltool: %s: %zu utterances of trained speakers left out\n",
            manifest, before - listed.size());
    }
    int skipped = 0;
    out = load_utterances(corpus, listed, transform, threads, skipped, &entries, zero_every,
        ZERO_SAMPLES);
    std::fprintf(stderr, "harkwell-modeltool: %s: %zu utterances, %d unreadable\n", manifest,
        out.size(), skipped);
    return !out.empty();
}

// Accuracy per held-out speaker over all conditions, to show which voices are hard.
void report_speakers(std::vector<ScoredUtterance> const& scored,
    std::vector<CorpusEntry> const& entries, std::vector<double> const& penalties, int word_count)
{
    // Indices 0 to word_count inclusive, so the out-of-vocabulary model is among the rivals and a
    // word lost to it counts as a miss.
    std::vector<int> all(word_count + 1);
    for (int m = 0; m <= word_count; ++m)
        all[m] = m;
    std::map<std::string, std::pair<int, int>> by_speaker;
    for (size_t i = 0; i < scored.size(); ++i) {
        // Only vocabulary words are counted: background has a negative truth, and word_count and
        // above are not words.
        if (scored[i].truth < 0 || scored[i].truth >= word_count)
            continue;
        // The map starts a new speaker at { 0, 0 }. `entries` has to be the list the scores were
        // made from, in the same order.
        auto& [count, right] = by_speaker[entries[i].speaker];
        ++count;
        right += decide(scored[i], candidates_of(scored[i], all), penalties) == scored[i].truth;
    }
    std::fprintf(stderr, "modeltool: held-out words right per speaker\n");
    for (auto const& [speaker, c] : by_speaker)
        std::fprintf(stderr, "  %-28s %6.2f %% of %d\n", speaker.c_str(),
            100.0 * c.second / std::max(1, c.first), c.first);
}

// Everything training reads, each part failing with its own message before any work is done.
struct TrainingInput {
    std::vector<std::string> words;
    // Stays the neutral transform unless --transform names a file.
    harkwell::MicrophoneTransform transform = neutral_transform();
    std::map<std::string, std::vector<PriorSegment>> prior;
    // entries[i] describes utterances[i] from loading until train() appends round_only, which
    // brings no entries along. Anything that looks up a speaker has to run before that.
    std::vector<Utterance> utterances;
    std::vector<CorpusEntry> entries;
    // More files of the speakers the rounds learn from, kept out of training so that they teach
    // the decision only.
    std::vector<Utterance> round_only;
};

// Moves the end back to the last loud sound but keeps at least one feature vector of speech. With
// speech_begin 10, a loud_end of 42 gives 42, and a loud_end of 10 gives 11. Background has no
// speech to shorten and is left as it is.
void end_speech_at_last_loud_frame(std::vector<Utterance>& utterances)
{
    for (auto& u : utterances)
        if (u.label != "sil_d")
            u.speech_end = std::max(u.loud_end, u.speech_begin + 1);
}

// Small inputs are read before large ones, so that a mistyped path shows up before the corpus is
// loaded. Returns false at the first part that fails, which leaves `in` partly filled.
bool read_training_input(TrainArguments const& a, TrainingInput& in)
{
    in.words = read_word_names(a.vocabulary);
    if (in.words.empty()) {
        std::fprintf(stderr, "harkwell-modeltool: no words in %s\n", a.vocabulary.c_str());
        return false;
    }
    if (!a.transform.empty() && !harkwell::load_transform(a.transform, in.transform)) {
        std::fprintf(stderr, "harkwell-modeltool: %s is not a transform file\n",
            a.transform.c_str());
        return false;
    }
    // Read before the corpus, so that a wrong folder fails at once.
    if (!a.sphinx_prior.empty()
        && !load_sphinx_prior(a.sphinx_prior, a.vocabulary, in.transform.dynamic_range_db, in.prior))
        return false;
    if (!load(a.corpus, "train.tsv", in.transform, a.threads, in.utterances, in.entries, 2,
            a.exclude_speakers))
        return false;
    if (a.loud_end)
        end_speech_at_last_loud_frame(in.utterances);
    if (!a.oov_weight_speakers.empty()) {
        std::regex pattern(a.oov_weight_speakers);
        int weighted = 0;
        // Only utterances labelled "oov_a" are touched, so the same speaker's vocabulary words
        // keep their weight.
        for (size_t i = 0; i < in.utterances.size(); ++i)
            if (in.utterances[i].label == "oov_a"
                && std::regex_search(in.entries[i].speaker, pattern)) {
                // Replaces the weight rather than multiplying it. The parser has rounded it to
                // 64ths and kept it at 1 / 64 or more.
                in.utterances[i].weight = a.oov_speaker_weight;
                ++weighted;
            }
        std::fprintf(stderr, "harkwell-modeltool: %d out-of-vocabulary words of /%s/ count %g\n",
            weighted, a.oov_weight_speakers.c_str(), a.oov_speaker_weight);
    }
    // Without any rounds the table would go unused, so it is not read at all.
    if (a.discriminative_rounds > 0 && !a.discriminative_table.empty()) {
        std::vector<Utterance> extra;
        std::vector<CorpusEntry> entries;
        if (!load(a.corpus, a.discriminative_table.c_str(), in.transform, a.threads, extra,
                entries, 2, a.exclude_speakers))
            return false;
        // With no speaker pattern given this is an empty expression, and the test in the loop
        // skips it: every utterance of the table is then taken.
        std::regex pattern(a.discriminative_speakers);
        for (size_t i = 0; i < extra.size(); ++i) {
            if (!a.discriminative_speakers.empty()
                && !std::regex_search(entries[i].speaker, pattern))
                continue;
            // The entries of this table are dropped on return. The speaker filter is therefore
            // applied here, as nothing later could tell who spoke.
            in.round_only.push_back(std::move(extra[i]));
        }
        if (a.loud_end)
            end_speech_at_last_loud_frame(in.round_only);
    }
    return true;
}

// Returns the models with the words first, in the order of in.words. Call it once per input,
// because the prior is moved out of `in`. The utterances of round_only must not have been appended
// yet, or they would train the models as well.
std::vector<WordModel> train_models(TrainArguments const& a, TrainingInput& in)
{
    TrainingOptions options;
    options.threads = a.threads;
    options.word_components = a.components;
    options.silence_components = a.silence_components;
    options.oov_components = a.oov_components;
    options.oov_states = a.oov_states;
    options.oov_chains = a.oov_chains;
    options.variance_floor = a.variance_floor;
    options.frames_per_state = a.frames_per_state;
    options.window_alignment = a.window_alignment;
    options.word_tail = a.word_tail;
    options.word_tail_weight = a.word_tail_weight;
    // Without a prior folder the options keep their own defaults, so --sphinx-prior-cepstra and
    // its like have no effect alone.
    if (!a.sphinx_prior.empty()) {
        options.static_prior = std::move(in.prior);
        options.prior_share = a.prior_share;
        options.prior_cepstra = a.prior_cepstra;
        options.prior_level_from_data = a.prior_level_from_data;
        options.prior_moves_state = a.prior_moves_state;
    }
    Trainer trainer(in.words, options);
    std::vector<WordModel> models = trainer.train(in.utterances);
    // Done once training has finished, so the trainer's own alignments see the variances
    // unwidened, while refinement, tuning and the written file see the wide ones. The words, the
    // out-of-vocabulary model and the silence are widened alike, which keeps their scores
    // comparable.
    if (a.static_scale != 1.0) {
        // Wider static cepstra count for less against the dynamics, which differ less from
        // one speaker to the next.
        for (auto& m : models)
            for (auto& state : m.states)
                for (auto& g : state.components) {
                    // A static value 3 away from a mean with variance 2 costs 9 / (2 * 2) = 2.25
                    // in the exponent; with the variance at 3.6 it costs 1.25.
                    for (int d = 0; d < STATIC_DIMENSIONS; ++d)
                        g.variance[d] *= a.static_scale;
                    // Has to follow each change of a variance, so that what the component keeps
                    // ready for scoring matches its new values.
                    g.update_cache();
                }
    }
    return models;
}

// The models an utterance is heard among: the words of a page that offers it, and "oov_a".
std::vector<int> page_models(std::vector<WordModel> const& models, int word_count,
    std::string const& label, std::map<std::string, int>& turns, size_t i)
{
    // Finds the page's words by name in the model list; a page word outside the vocabulary adds
    // nothing. If the page's words are models 3 and 7 and word_count is 40, the list is 3, 7, 40.
    // Callers pass one `turns` map through a whole pass over their utterances.
    std::vector<int> list;
    for (auto const& name : page_words(page_for(label, turns, i)))
        for (int m = 0; m < word_count; ++m)
            if (models[m].name == name)
                list.push_back(m);
    // The out-of-vocabulary model competes on every page. The silence, one index further, is not a
    // candidate.
    list.push_back(word_count);
    return list;
}

// The held-out utterances the penalties are tuned on, in a tuning and a checking half.
struct HeldOut {
    // These three lists run in parallel: entry and tuning flag i belong to utterance i.
    std::vector<Utterance> utterances;
    std::vector<CorpusEntry> entries;
    // True for the half the penalties are tuned on, false for the half they are checked on.
    std::vector<bool> tuning;

    // Scores the held-out set with the models as they are now, so it has to be called again after
    // the models change. Penalties are not needed here; they come in when the scores are decided
    // on.
    std::vector<ScoredUtterance> score(std::vector<WordModel> const& models, int word_count,
        TrainArguments const& a) const
    {
        auto scored = score_utterances(models, utterances, a.threads);
        // Each utterance is decided among the words of a page that offers it, as the
        // application listens: tuning on the whole vocabulary at once would set the
        // out-of-vocabulary penalty for lists three times longer than any page's.
        std::map<std::string, int> turns;
        // The `turns` map above is new for each call, so every scoring hands out pages from the
        // same starting point and the rounds can be compared with one another.
        for (size_t i = 0; i < scored.size(); ++i) {
            scored[i].condition = entries[i].condition;
            // The corpus names its clips of other people talking "babble".
            scored[i].steady = entries[i].label == "sil_d"
                && entries[i].speaker.find("babble") == std::string::npos;
            if (a.page_lists)
                scored[i].candidates = page_models(models, word_count, entries[i].label, turns, i);
        }
        return scored;
    }

    // Copies the scores, so that the caller can still report on the whole set.
    void split(std::vector<ScoredUtterance> const& scored, std::vector<ScoredUtterance>& tuning_set,
        std::vector<ScoredUtterance>& checking_set) const
    {
        // refine() passes the same two vectors in every round; without clearing, scores of earlier
        // models would pile up in them.
        tuning_set.clear();
        checking_set.clear();
        for (size_t i = 0; i < scored.size(); ++i)
            (tuning[i] ? tuning_set : checking_set).push_back(scored[i]);
    }
};

// Penalties are tuned on voices the models never heard, as their users' will be: held-out
// renditions of a training voice are too easy and set the out-of-vocabulary penalty too high.
bool load_held_out(TrainArguments const& a, TrainingInput const& in, HeldOut& held)
{
    // in.entries has to be still filled here, as it says which voices were trained on. Returning
    // false does not end the run: train() then writes the models without tuning them.
    std::set<std::string> trained;
    if (!a.tune_on_trained_speakers)
        for (auto const& e : in.entries)
            if (e.label != "sil_d")
                trained.insert(e.speaker);
    if (!load(a.corpus, "heldout.tsv", in.transform, a.threads, held.utterances, held.entries, 1,
            a.exclude_speakers, a.tune_on_trained_speakers ? nullptr : &trained))
        return false;
    // Penalties are tuned on every other held-out speaker and checked on the rest.
    std::vector<std::string> speakers;
    std::vector<bool> background;
    for (auto const& e : held.entries) {
        // Two lists in the order of the entries, since tuning_half() has to give back one flag per
        // held-out utterance.
        speakers.push_back(e.speaker);
        background.push_back(e.label == "sil_d");
    }
    held.tuning = tuning_half(speakers, background, a.split_background_by_clip);
    return true;
}

// The discriminative rounds, each against penalties tuned on the held-out set as it stands.
void refine(TrainArguments const& a, std::vector<WordModel>& models, int word_count,
    std::vector<Utterance> const& training, std::vector<bool> const& refine_on, HeldOut const& held)
{
    // An utterance that refine_on leaves out keeps an empty list. That is the only sign
    // discriminate() gets of it, because refine_on itself is not passed on.
    std::vector<std::vector<int>> candidates(training.size());
    std::map<std::string, int> turns;
    // Filled with 0 to word_count, so the out-of-vocabulary model is a rival here as well.
    std::vector<int> every(word_count + 1);
    std::iota(every.begin(), every.end(), 0);
    for (size_t i = 0; i < training.size(); ++i)
        if (refine_on[i])
            candidates[i] = a.discriminative_whole_vocabulary
                ? every : page_models(models, word_count, training[i].label, turns, i);
    // A copy, because the thread count is set on it and the arguments are constant.
    DiscriminativeOptions refine = a.discriminative;
    refine.threads = a.threads;
    std::vector<ScoredUtterance> tuning, checking;
    for (int r = 0; r < a.discriminative_rounds; ++r) {
        // The round before has changed the models, so both the scores and the penalties have to be
        // made afresh.
        held.split(held.score(models, word_count, a), tuning, checking);
        TuningResult t = tune_penalties(tuning, word_count, a.oov_target,
            a.background_target, a.rules);
        // The same offset as in tune(), added after tuning, so that the rounds learn against the
        // decision the finished models will face. The report below includes it.
        t.penalties[word_count] += a.oov_offset;
        report(checking, t.penalties, word_count, "held-out checking half, before a discriminative round");
        // Changes the models in place. The candidate lists stay valid from round to round, since
        // they hold only positions in the model list.
        auto done = discriminate(models, training, candidates, t.penalties, refine);
        std::fprintf(stderr, "modeltool: discriminative round %d: loss %.4f, %d of %d "
                             "training utterances beaten by a rival\n",
            r, done.loss, done.wrong, done.counted);
    }
}

// Sets every model's penalty from the held-out tuning half and reports both halves.
void tune(TrainArguments const& a, std::vector<WordModel>& models, int word_count,
    HeldOut const& held)
{
    // One scoring serves all the reports below, as they differ only in the penalties applied to
    // it.
    auto scored = held.score(models, word_count, a);
    std::vector<ScoredUtterance> tuning, checking;
    held.split(scored, tuning, checking);
    report(scored, std::vector<double>(word_count + 1, 0.0), word_count,
        "held-out, no penalties");
    // Sees the tuning half only, so that the report on the checking half shows how the penalties
    // carry over to other speakers.
    TuningResult tuned = tune_penalties(tuning, word_count, a.oov_target,
        a.background_target, a.rules);
    report(tuning, tuned.penalties, word_count, "held-out tuning half, tuned penalties");
    report(checking, tuned.penalties, word_count, "held-out checking half, tuned penalties");
    // Comes after the two reports on the halves, which thus show the tuned values alone. A
    // non-zero offset gets a report of its own.
    tuned.penalties[word_count] += a.oov_offset;
    if (a.oov_offset != 0)
        report(scored, tuned.penalties, word_count, "held-out, out-of-vocabulary offset added");
    // Includes word_count, the out-of-vocabulary model. The silence model behind it is not given a
    // penalty here.
    for (int m = 0; m <= word_count; ++m)
        models[m].penalty = tuned.penalties[m];
    report_speakers(scored, held.entries, tuned.penalties, word_count);
    // Any value of the variable, even an empty one, turns on the listings below. The penalties are
    // already set by then, so they do not affect the result.
    if (!std::getenv("MODELTOOL_DEBUG"))
        return;
    std::vector<double> no_oov(word_count + 1, 0.0);
    // So low a penalty takes the out-of-vocabulary model out of the decision, which shows how well
    // the words are told apart from one another.
    no_oov[word_count] = -1e9;
    report_speakers(scored, held.entries, no_oov, word_count);
    std::vector<ScoredUtterance> flite;
    for (size_t i = 0; i < scored.size(); ++i)
        if (held.entries[i].speaker.rfind("flite", 0) == 0)
            flite.push_back(scored[i]);
    report(flite, no_oov, word_count, "flite only, no oov");
    for (size_t i = 0; i < scored.size(); ++i) {
        auto const& u = scored[i];
        // A negative truth marks background; the listing shows what each such clip comes closest
        // to.
        if (u.truth >= 0)
            continue;
        // Starting from word 0 needs at least one word, which read_training_input() has made sure
        // of. On a tie the earlier word stays.
        int best = 0;
        for (int m = 0; m < word_count; ++m)
            if (u.scores[m] > u.scores[best])
                best = m;
        // Raw scores without penalties, relative to hearing silence only: a word at -1200 against
        // a silence of -1210 prints +10.0, a clip that fits the word better than silence.
        std::fprintf(stderr, "background %s %s: word %s %+.1f oov %+.1f vs silence\n",
            held.entries[i].path.c_str(), held.entries[i].speaker.c_str(),
            models[best].name.c_str(), u.scores[best] - u.silence_only,
            u.scores[word_count] - u.silence_only);
    }
}

// The order of the steps matters: the models are trained before the extra utterances are appended,
// and the speakers are looked up while the entries still match. Returns 0 once the file is
// written, 1 when the input or the writing fails.
int train(TrainArguments const& a)
{
    TrainingInput in;
    if (!read_training_input(a, in))
        return 1;
    std::vector<WordModel> models = train_models(a, in);
    // The training utterances the discriminative rounds learn from.
    std::vector<bool> refine_on(in.utterances.size(), true);
    // Restricts the rounds, not the training before them, to the speakers that match.
    if (!a.discriminative_speakers.empty()) {
        std::regex pattern(a.discriminative_speakers);
        for (size_t i = 0; i < in.utterances.size(); ++i)
            refine_on[i] = std::regex_search(in.entries[i].speaker, pattern);
    }
    for (auto& u : in.round_only) {
        // The flag is appended together with the utterance, because refine() reads both lists at
        // the same index.
        in.utterances.push_back(std::move(u));
        refine_on.push_back(true);
    }
    in.round_only.clear();
    // The words come first in the model list; "oov_a" and the silence follow them.
    int const word_count = int(in.words.size());
    HeldOut held;
    if (load_held_out(a, in, held)) {
        // No longer needed once load_held_out() has collected the trained speakers, and shorter
        // than the utterances if any were appended.
        in.entries.clear();
        // Runs only with a held-out set, since each round needs penalties tuned on it.
        if (a.discriminative_rounds > 0)
            refine(a, models, word_count, in.utterances, refine_on, held);
        in.utterances.clear();
        tune(a, models, word_count, held);
    } else {
        // Not an error: the model file is still written, though the discriminative rounds are
        // skipped along with the tuning.
        std::fprintf(stderr, "harkwell-modeltool: no held-out set: penalties left at 0\n");
    }
    for (auto const& m : models)
        std::fprintf(stderr, "  %-14s states %2d penalty %7.1f\n", m.name.c_str(),
            m.state_count(), m.penalty);
    return write_model_file(models, a.output, a.model_id) ? 0 : 1;
}

// Starts at argv[2], after the program and the command's name. Options and the two paths may come
// in any order, and a repeated option that takes one value keeps its last one.
int parse_train(int argc, char** argv)
{
    TrainArguments a;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves `i` past it. At the end of the line it returns false
        // and changes nothing.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        // Most branches test the name and value(v) together. When the value is missing the test
        // fails, no later branch matches, and the argument ends at the usage message. Their
        // numbers are read with atoi() or atof(), which give 0 for text, so the limits on counts
        // also catch words typed in place of numbers.
        std::string v;
        if (arg == "--vocabulary") {
            if (!value(a.vocabulary))
                return train_usage();
        } else if (arg == "--transform") {
            if (!value(a.transform))
                return train_usage();
        } else if (arg == "--threads" && value(v)) {
            a.threads = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--components" && value(v)) {
            a.components = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--silence-components" && value(v)) {
            a.silence_components = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--oov-states" && value(v)) {
            a.oov_states = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--oov-chains" && value(v)) {
            a.oov_chains = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--oov-components" && value(v)) {
            a.oov_components = std::max(1, std::atoi(v.c_str()));
        } else if (arg == "--variance-floor" && value(v)) {
            a.variance_floor = std::atof(v.c_str());
        } else if (arg == "--frames-per-state" && value(v)) {
            a.frames_per_state = std::max(0.5, std::atof(v.c_str()));
        } else if (arg == "--background-target" && value(v)) {
            a.background_target = std::atof(v.c_str());
        } else if (arg == "--oov-target" && value(v)) {
            a.oov_target = std::atof(v.c_str());
        } else if (arg == "--oov-offset" && value(v)) {
            a.oov_offset = std::atof(v.c_str());
        } else if (arg == "--static-variance-scale" && value(v)) {
            // A factor of 0 would leave variances of zero, which cannot be divided by; 0.1 is the
            // least allowed.
            a.static_scale = std::max(0.1, std::atof(v.c_str()));
        } else if (arg == "--word-tail" && value(v)) {
            a.word_tail = std::max(0, std::atoi(v.c_str()));
        } else if (arg == "--word-tail-weight") {
            // A missing value and one that is not a number both end as an empty optional, so one
            // test reports them together with a number out of range.
            auto const weight = value(v) ? number(v) : std::nullopt;
            if (!weight || *weight < 0 || *weight > 1) {
                std::fprintf(stderr, "harkwell-modeltool: --word-tail-weight WEIGHT (0 to 1)\n");
                return 2;
            }
            a.word_tail_weight = in_64ths(*weight);
        } else if (arg == "--loud-end") {
            a.loud_end = true;
        } else if (arg == "--discriminative-rounds" && value(v)) {
            a.discriminative_rounds = std::max(0, std::atoi(v.c_str()));
        } else if (arg == "--discriminative-slope" || arg == "--discriminative-margin"
            || arg == "--discriminative-smoothing" || arg == "--discriminative-min-count") {
            // Four options share this branch. The margin may be zero or negative, the other three
            // have to be above 0. The conditional expression below picks the field itself, not a
            // copy, so the assignment goes to the right one.
            auto const x = value(v) ? number(v) : std::nullopt;
            bool const margin = arg == "--discriminative-margin";
            if (!x || (!margin && *x <= 0)) {
                std::fprintf(stderr, "harkwell-modeltool: %s needs a number%s\n", arg.c_str(),
                    margin ? "" : " above 0");
                return 2;
            }
            (arg == "--discriminative-slope"       ? a.discriminative.slope
                : margin                           ? a.discriminative.margin
                : arg == "--discriminative-smoothing" ? a.discriminative.smoothing
                                                   : a.discriminative.min_count)
                = *x;
        } else if (arg == "--discriminative-variances") {
            a.discriminative.variances = true;
        } else if (arg == "--discriminative-speakers" && value(v)) {
            // Checked here because the expression is not built until the corpus has been loaded; a
            // typing error would otherwise stop the run only after that work.
            if (!valid_pattern(v, "--discriminative-speakers"))
                return 2;
            a.discriminative_speakers = v;
        } else if (arg == "--discriminative-table" && value(v)) {
            a.discriminative_table = v;
        } else if (arg == "--discriminative-whole-vocabulary") {
            a.discriminative_whole_vocabulary = true;
        } else if (arg == "--discriminative-filler-only") {
            a.discriminative.filler_only = true;
        } else if (arg == "--free-alignment") {
            a.window_alignment = false;
        } else if (arg == "--whole-vocabulary") {
            a.page_lists = false;
        } else if (arg == "--tune-on-trained-speakers") {
            a.tune_on_trained_speakers = true;
        } else if (arg == "--split-background-by-clip") {
            a.split_background_by_clip = true;
        } else if (arg == "--keep-steady-noise-out") {
            a.rules.keep_steady_out = true;
        } else if (arg == "--words-keep-oov") {
            a.rules.words_keep_oov = true;
        } else if (arg == "--oov-speaker-weight" && value(v)) {
            std::string w;
            // The second of two values: `v` already holds the pattern, so the weight is read into
            // a string of its own.
            if (!value(w) || std::atof(w.c_str()) <= 0) {
                std::fprintf(stderr, "harkwell-modeltool: --oov-speaker-weight REGEX WEIGHT (above 0)\n");
                return 2;
            }
            if (!valid_pattern(v, "--oov-speaker-weight"))
                return 2;
            a.oov_weight_speakers = v;
            // A weight such as 0.005 is above 0 yet rounds to 0 / 64, which would drop these words
            // altogether; the floor makes it 1 / 64.
            a.oov_speaker_weight = std::max(1.0 / 64, in_64ths(std::atof(w.c_str())));
        } else if (arg == "--sphinx-prior" && value(v)) {
            std::string text;
            // Read into `text`, as `v` holds the folder. Nothing is stored until the share has
            // been accepted.
            auto const share = value(text) ? number(text) : std::nullopt;
            if (!share || *share < 0) {
                std::fprintf(stderr, "harkwell-modeltool: --sphinx-prior DIR SHARE (0 or more)\n");
                return 2;
            }
            a.sphinx_prior = v;
            a.prior_share = *share;
        } else if (arg == "--sphinx-prior-moves-states") {
            a.prior_moves_state = true;
        } else if (arg == "--sphinx-prior-absolute") {
            a.prior_level_from_data = false;
        } else if (arg == "--sphinx-prior-cepstra" && value(v)) {
            // At least one cepstrum, and no more than the twelve a converted mean holds.
            a.prior_cepstra = std::clamp(std::atoi(v.c_str()), 1, PRIOR_DIM);
        } else if (arg == "--exclude-speakers" && value(v)) {
            if (!valid_pattern(v, "--exclude-speakers"))
                return 2;
            a.exclude_speakers = v;
        } else if (arg == "--model-id" && value(v)) {
            a.model_id = unsigned(std::strtoul(v.c_str(), nullptr, 10));
        } else if (!arg.empty() && arg[0] != '-') {
            // Anything that does not start with a dash is taken as a path, the corpus first and
            // the output second.
            positional.push_back(arg);
        } else {
            // Reached by unknown options, by an option whose value is missing and by an empty
            // argument.
            return train_usage();
        }
    }
    if (positional.size() != 2)
        return train_usage();
    a.corpus = positional[0];
    a.output = positional[1];
    return train(a);
}

} // namespace

int train_command(int argc, char** argv)
{
    return parse_train(argc, argv);
}

} // namespace modeltool
