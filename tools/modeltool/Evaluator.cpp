/*
 * Decodes recorded utterances on several threads and prints how often the right word was heard,
 * how often other sounds were accepted, and how long the decisions took. evaluate reads the model
 * and manifest, gives each entry a page through page_for, and starts workers that draw entries
 * from a shared counter. A worker pads a recording with zeros, computes its features and hands
 * them to decode_session, which turns the decoder's answer into a Decision. Pages are given out
 * before the workers start, so thread timing cannot change them. The workers add to common tallies
 * under one mutex, and the tables are printed after the join.
 */
#include "Evaluator.h"

#include <DecodeLoop.h>
#include <ModelFile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

namespace modeltool {

namespace {

// Settings of a command session with the library's defaults: 10 s listening time.
constexpr int FRAME_LIMIT = 10 * 20;
constexpr int LEAD_LIMIT = 200;
constexpr int EXIT_LIMIT = 5;
constexpr int INTERVAL = 5;
constexpr int BEAM = -500;
// The file capture device goes on with digital silence after a recording, for up to the
// listening time; a session ends long before that.
constexpr int TRAILING_ZERO_SAMPLES = 3 * 11025;

char const* const GLOBAL_WORDS[] = { "HELP", "LISTENING_OFF", "GENERAL_HELP" };

// Word lists of typical dialog pages (model names); each page also offers the global words.
std::vector<std::vector<std::string>> const& pages()
{
    // A function-local static is built once even if several threads arrive together, and the
    // workers do come here through page_words. The order of the pages decides what page_for picks,
    // so moving one can change the printed figures.
    static std::vector<std::vector<std::string>> const list = {
        { "READ", "NEXT", "PREVIOUS", "FIRST", "LAST", "DELETE", "REPEAT", "EXIT" },
        { "YES", "NO", "CANCEL" },
        { "REPLY", "REPLY_ALL", "DELETE", "NEXT", "PREVIOUS", "REPEAT", "SAVE", "INBOX" },
        { "STOP", "CONTINUE", "REPEAT", "SKIP", "NEXT", "PREVIOUS" },
        { "ONE", "TWO", "THREE", "FOUR", "CANCEL" },
        { "RECORD", "PLAY", "SEND", "CANCEL", "ADD_MORE", "SAVE" },
        { "READ", "INBOX", "OPTIONS", "STATUS", "EXIT", "GOODBYE" },
    };
    return list;
}

// What right counts depends on the group: correct words in by_condition, by_speaker and words, but
// accepted clips in oov and background, where a low share is the good result.
struct Tally {
    int count = 0;
    int right = 0;
};

constexpr double FRAME_MS = 1000.0 * harkwell::SAMPLES_PER_FRAME / 11025;

// One past the last sample louder than a whisper, as the latency bench finds the end of speech.
size_t loud_end(std::vector<int16_t> const& samples)
{
    // Scanning from the back means a pause inside the word does not end it. If the last loud
    // sample has index 5119 the result is 5120; with nothing above 300 it is 0, and evaluate then
    // leaves the file out of the timing figures.
    for (size_t n = samples.size(); n > 0; --n)
        if (std::abs(samples[n - 1]) > 300)
            return n;
    return 0;
}

// How soon a clean word's end is taken as trailing silence: feature vector t holds audio frame
// t + 1, so trailing silence from vector A on (A the audio frame the speech ends in) is the
// earliest the models can give; each vector later is a frame (46 ms) more to wait.
struct Tail {
    std::map<int, int> late; // vectors after A -> files
    std::vector<double> waits; // end of speech to the deciding frame's completion, ms

    void add(int frames_late, double wait)
    {
        // Both end classes are open: a start 7 vectors late is stored as 3, one 4 vectors early as
        // -1. The mean lateness in print comes from these clamped values, while waits keeps the
        // exact times.
        ++late[std::clamp(frames_late, -1, 3)];
        waits.push_back(wait);
    }
    void print(char const* name)
    {
        // evaluate prints tails["all"] even if no word qualified for it, and this return keeps
        // total, a divisor below, above zero.
        if (waits.empty())
            return;
        // The median is read at index size / 2 and needs sorted values; with four waits it is the
        // third smallest.
        std::sort(waits.begin(), waits.end());
        int total = int(waits.size());
        double sum = 0;
        for (auto const& [frames, files] : late)
            sum += double(frames) * files;
        std::printf("  %-10s %5d  late by", name, total);
        for (int f = -1; f <= 3; ++f)
            std::printf(" %s%d: %5.1f %%", f == -1 ? "<=" : f == 3 ? ">=" : "", f,
                100.0 * late[f] / total);
        std::printf("  mean %.2f  wait median %.1f ms, mean %.1f\n", sum / total, waits[waits.size() / 2],
            std::accumulate(waits.begin(), waits.end(), 0.0) / total);
    }
};

} // namespace

size_t page_count()
{
    return pages().size();
}

std::vector<std::string> page_words(size_t page)
{
    // A copy, so that the global words can be added without changing the shared list. The page
    // must be below page_count().
    auto words = pages()[page];
    for (auto const* g : GLOBAL_WORDS)
        words.push_back(g);
    return words;
}

// The page an utterance is heard on: one that offers its word, taking turns.
size_t page_for(std::string const& label, std::map<std::string, int>& turns, size_t index)
{
    // DELETE is on pages 0 and 2, so its first three utterances go to 0, 2 and 0. HELP comes with
    // the global words and therefore takes its turn on all seven pages.
    std::vector<size_t> offering;
    for (size_t p = 0; p < pages().size(); ++p) {
        auto words = page_words(p);
        if (std::find(words.begin(), words.end(), label) != words.end())
            offering.push_back(p);
    }
    // Labels such as "oov_a" and "sil_d" are on no page. The index spreads them out, entry 9 going
    // to page 2 of seven, and turns stays untouched.
    if (offering.empty())
        return index % pages().size();
    return offering[size_t(turns[label]++) % offering.size()];
}

// The features of one recording, counting those the decode loop has taken.
class RecordedFeatures final : public harkwell::FeatureSource {
public:
    explicit RecordedFeatures(std::vector<harkwell::FeatureVector> const& features)
        : m_features(features)
    {
    }
    bool next(harkwell::FeatureVector& out) override
    {
        if (m_taken == m_features.size())
            return false;
        out = m_features[m_taken++];
        return true;
    }
    size_t taken() const { return m_taken; }

private:
    // Held by reference, so the vector must outlive this source; decode_session keeps both within
    // one call.
    std::vector<harkwell::FeatureVector> const& m_features;
    size_t m_taken = 0;
};

Decision decode_session(harkwell::Decoder& decoder, std::vector<std::string> const& words,
    std::vector<harkwell::FeatureVector> const& features)
{
    // The list holds pointers into the strings of words, which must stay unchanged while the
    // decoder works with them.
    std::vector<char const*> list;
    for (auto const& w : words)
        list.push_back(w.c_str());
    list.push_back("oov_a");
    // reset gets a bare pointer without a length, so a null entry marks the end of the list.
    list.push_back(nullptr);
    decoder.reset(list.data());
    static std::atomic<bool> const never_abort { false };
    RecordedFeatures source(features);
    char const* result
        = harkwell::decode(decoder, source, { INTERVAL, FRAME_LIMIT, LEAD_LIMIT, EXIT_LIMIT }, never_abort);
    Decision d;
    // Counts what the loop drew from the source, not features.size(): a decision made early leaves
    // the remaining vectors unread.
    d.frames = int(source.taken());
    // The run is counted back from the last vector taken: with 40 taken and a run of 6, the
    // trailing silence began at vector 34. Without a run the field stays -1.
    if (int const trailing = decoder.run_length(d.frames - 1, harkwell::Level::TrailingSilence); trailing > 0)
        d.trailing_start = d.frames - trailing;
    std::string name = result ? result : "";
    // No result and a silence model both end as "Timed Out". rfind at position 0 is a prefix test.
    // evaluate and the penalty check compare against these exact strings, so they must change
    // together.
    if (name.empty() || name.rfind("sil_", 0) == 0)
        d.result = "Timed Out";
    else if (name.rfind("oov", 0) == 0)
        d.result = "OOV";
    else
        d.result = name;
    return d;
}

int evaluate(std::string const& corpus, std::string const& model_path,
    harkwell::MicrophoneTransform const& transform, int threads)
{
    auto models = harkwell::read_model_set(model_path);
    if (!models) {
        std::fprintf(stderr, "harkwell-modeltool: %s: %s (offset %zu)\n", model_path.c_str(),
            models.status().what.c_str(), models.status().offset);
        return 1;
    }
    std::vector<CorpusEntry> entries;
    if (!read_manifest(corpus + "/heldout.tsv", entries)) {
        std::fprintf(stderr, "harkwell-modeltool: cannot read %s/heldout.tsv\n", corpus.c_str());
        return 1;
    }
    // Has to come before the pages are given out, because page is sized and filled from the
    // entries as this call leaves them.
    count_background_apart(corpus, entries);
    std::map<std::string, int> turns;
    std::vector<size_t> page(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        page[i] = page_for(entries[i].label, turns, i);

    // MODELTOOL_TRAILING_ZEROS overrides the digital silence after each file (in samples).
    char const* zeros_setting = std::getenv("MODELTOOL_TRAILING_ZEROS");
    size_t trailing_zeros = zeros_setting ? size_t(std::atol(zeros_setting)) : TRAILING_ZERO_SAMPLES;
    // MODELTOOL_DEBUG lists every file with what was heard, to stderr.
    bool const list_files = std::getenv("MODELTOOL_DEBUG") != nullptr;
    std::map<std::string, int> background_results;
    std::map<std::string, Tally> by_condition, by_speaker, background_kinds;
    Tally words, oov, background;
    std::map<std::string, Tail> tails; // by engine, "all" for every clean word
    double audio_seconds = 0, decode_seconds = 0;
    std::mutex lock;
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // decode_session resets the decoder for its own word list, so threads cannot share one.
        // Each worker keeps its decoder for all the recordings it takes.
        harkwell::Decoder decoder(*models, harkwell::DEFAULT_OOV_PENALTY, BEAM, "sil_d", "sil_d");
        // The atomic increment gives an index to a single worker, and a long recording does not
        // hold up the others.
        for (size_t i = next++; i < entries.size(); i = next++) {
            auto const& e = entries[i];
            auto wav = harkwell::read_wav(corpus + "/" + e.path);
            // A skipped recording enters no tally, so the percentages are shares of the files that
            // were decoded.
            if (!wav || !corpus_format(*wav))
                continue;
            std::vector<int16_t>& samples = wav->samples;
            // Taken before the zeros are appended, so that it is the length of the recording
            // itself.
            double seconds = samples.size() / 11025.0;
            size_t const speech_end = loud_end(samples);
            samples.resize(samples.size() + trailing_zeros, 0);
            auto features = harkwell::compute_features(samples.data(), samples.size(), transform);
            // The clock runs around decode_session alone; reading the file and computing features
            // are not part of the search time.
            auto start = std::chrono::steady_clock::now();
            Decision d = decode_session(decoder, page_words(page[i]), features);
            double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count();
            bool accepted = d.result != "Timed Out" && d.result != "OOV";
            // Taken after the decoding, so workers queue for the bookkeeping and not for the
            // search. It is held to the end of the iteration and covers the debug line as well as
            // the tallies.
            std::lock_guard<std::mutex> hold(lock);
            if (list_files)
                std::fprintf(stderr, "%s\t%s\t%s\t%s\t%s\n", e.path.c_str(), e.label.c_str(),
                    e.condition.c_str(), e.speaker.c_str(), d.result.c_str());
            // Counts the audio listened to: a decision after 30 vectors of a 2 s recording adds
            // 1.39 s. A session that ran on into the appended zeros adds no more than the
            // recording's own length.
            audio_seconds += std::min(seconds, d.frames * 512 / 11025.0);
            decode_seconds += spent;
            if (e.label == "oov_a") {
                ++oov.count;
                oov.right += accepted;
            } else if (e.label == "sil_d") {
                ++background.count;
                background.right += accepted;
                ++background_results[d.result];
                auto& kind = background_kinds[e.speaker];
                ++kind.count;
                kind.right += accepted;
            } else {
                auto& t = by_condition[e.condition];
                ++t.count;
                t.right += d.result == e.label;
                auto& s = by_speaker[e.speaker];
                ++s.count;
                s.right += d.result == e.label;
                ++words.count;
                words.right += d.result == e.label;
                if (e.condition == "clean" && d.result == e.label && speech_end > 0
                    && d.trailing_start >= 0) {
                    // The audio frame holding the last loud sample. With 512-sample frames a
                    // speech_end of 5120 gives frame 9; vector 9 holds frame 10, so a
                    // trailing_start of 9 is late by 0.
                    int const end_frame = int((speech_end - 1) / harkwell::SAMPLES_PER_FRAME);
                    // The deciding vector needs audio frames up to frames + 1.
                    double const wait = (d.frames + 2) * FRAME_MS - 1000.0 * double(speech_end) / 11025;
                    // With 512-sample frames, 20 vectors taken and speech ending at sample 5120,
                    // the wait is 22 frames or 1021.7 ms less 464.4 ms, which makes 557.3 ms.
                    tails["all"].add(d.trailing_start - end_frame, wait);
                    // The engine is the part of the speaker before the colon; a speaker without a
                    // colon is used whole.
                    tails[e.speaker.substr(0, e.speaker.find(':'))].add(d.trailing_start - end_frame, wait);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    // The lower bound of 1 makes an empty group print 0 % instead of dividing by zero.
    auto percent = [](Tally const& t) { return 100.0 * t.right / std::max(1, t.count); };
    std::printf("Held-out words recognised on their pages (page words + global words + oov_a):\n");
    for (auto const& [condition, t] : by_condition)
        std::printf("  %-8s %5d  %6.2f %%\n", condition.c_str(), t.count, percent(t));
    std::printf("  %-8s %5d  %6.2f %%\n", "all", words.count, percent(words));
    std::printf("Held-out words recognised per speaker:\n");
    for (auto const& [speaker, t] : by_speaker)
        std::printf("  %-28s %5d  %6.2f %%\n", speaker.c_str(), t.count, percent(t));
    std::printf("Out-of-vocabulary words accepted as a command: %6.2f %% of %d\n", percent(oov),
        oov.count);
    std::printf("Background clips accepted as a command:        %6.2f %% of %d\n",
        percent(background), background.count);
    std::printf("Background clips heard as:");
    for (auto const& [result, n] : background_results)
        std::printf(" %s %d", result.c_str(), n);
    std::printf("\n");
    for (auto const& [kind, t] : background_kinds)
        std::printf("  %-28s %5d  %6.2f %% accepted\n", kind.c_str(), t.count, percent(t));
    std::printf("Clean words heard right: trailing silence from the vector of the first frame after\n"
                "the speech (last sample louder than 300) on is late by 0; the wait runs to the\n"
                "completion of the audio the decision needed:\n");
    tails["all"].print("all");
    for (auto& [engine, tail] : tails)
        if (engine != "all")
            tail.print(engine.c_str());
    // decode_seconds adds up the time of all workers, so the ratio is per thread and does not
    // shrink as threads are added.
    std::printf("Search time per second of audio heard: %.4f s\n",
        decode_seconds / std::max(1e-9, audio_seconds));
    // The status says that the run was completed, whatever accuracy it printed.
    return 0;
}

} // namespace modeltool
