/*
 * Turns manifest lines into labelled feature vectors for training and scoring. read_manifest
 * parses the tab-separated entries, count_background_apart may swap the background clips among
 * them, and load_utterances reads the audio on several threads, computes the features and marks
 * where the speech lies. The threads share only an atomic index and write to separate slots, so
 * the results come out in manifest order whatever the number of threads.
 */
#include "Corpus.h"

#include <Frontend.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace modeltool {

namespace {

constexpr int SAMPLE_RATE = 11025;

// Empty fields between tabs are kept, but getline yields none after a final tab, so a line whose
// last column is empty comes out one field short.
std::vector<std::string> split_tabs(std::string const& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// Feature vector t describes frame t + 1 (the first vector consumes frames 0 to 2).
void mark_speech(Utterance& u, size_t sample_count, double lead, double trail)
{
    int frames = int(u.frames.size());
    long first_sample = std::lround(lead * SAMPLE_RATE);
    long end_sample = long(sample_count) - std::lround(trail * SAMPLE_RATE);
    // The begin is rounded down and the end up, so frames only partly filled with speech count as
    // speech. A lead of 0.5 s is 5512.5 samples, rounded to 5513 before the division.
    int begin = int(first_sample / harkwell::SAMPLES_PER_FRAME) - 1;
    int end = int((end_sample + harkwell::SAMPLES_PER_FRAME - 1) / harkwell::SAMPLES_PER_FRAME) - 1;
    // The clamps keep the range at one frame or more even when lead and trail together exceed the
    // recording; speech_end is exclusive.
    u.speech_begin = std::clamp(begin, 0, std::max(0, frames - 1));
    u.speech_end = std::clamp(end, u.speech_begin + 1, std::max(u.speech_begin + 1, frames));
}

} // namespace

// Appends to entries without clearing them. Lines with fewer than eight fields are passed over
// silently, and a false return means that the file could not be opened.
bool read_manifest(std::string const& path, std::vector<CorpusEntry>& entries)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto f = split_tabs(line);
        if (f.size() < 8)
            continue;
        CorpusEntry e;
        e.path = f[0];
        e.label = f[1];
        e.speaker = f[2] + ":" + f[3];
        e.text = f[4];
        e.condition = f[5];
        e.lead_seconds = std::atof(f[6].c_str());
        e.trail_seconds = std::atof(f[7].c_str());
        entries.push_back(std::move(e));
    }
    return true;
}

// With entries A, sil_d, B, sil_d and counted clips X, Y the result is A, X, Y, B. If
// background.tsv cannot be read, entries stay as they are.
void count_background_apart(std::string const& corpus_dir, std::vector<CorpusEntry>& entries)
{
    std::vector<CorpusEntry> counted;
    if (!read_manifest(corpus_dir + "/background.tsv", counted))
        return;
    std::vector<CorpusEntry> out;
    bool placed = false;
    for (auto& e : entries) {
        if (e.label != "sil_d") {
            out.push_back(std::move(e));
        } else if (!placed) {
            std::move(counted.begin(), counted.end(), std::back_inserter(out));
            placed = true;
        }
    }
    if (!placed)
        std::move(counted.begin(), counted.end(), std::back_inserter(out));
    entries = std::move(out);
}

std::vector<Utterance> load_utterances(std::string const& corpus_dir,
    std::vector<CorpusEntry> const& entries, harkwell::MicrophoneTransform const& transform,
    int threads, int& skipped, std::vector<CorpusEntry>* kept, int zero_every, int zero_samples)
{
    std::vector<Utterance> all(entries.size());
    // One char per entry rather than vector<bool>, whose neighbouring elements share bytes and
    // could not be written from several threads at once.
    std::vector<char> ok(entries.size(), 0);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            auto const& e = entries[i];
            auto wav = harkwell::read_wav(corpus_dir + "/" + e.path);
            if (!wav || !corpus_format(*wav) || wav->rate != SAMPLE_RATE)
                continue;
            std::vector<int16_t>& samples = wav->samples;
            // Taken before the zeros are appended, because the trail in the manifest is measured
            // from the end of the recording itself.
            size_t recorded = samples.size();
            // The index is that in entries, not among those kept: with zero_every 3, entries 0, 3
            // and 6 get the silence.
            if (zero_every > 0 && i % size_t(zero_every) == 0)
                samples.resize(samples.size() + size_t(zero_samples), 0);
            auto features = harkwell::compute_features(samples.data(), samples.size(), transform);
            if (features.size() < 3)
                continue;
            Utterance& u = all[i];
            u.label = e.label;
            u.frames.reserve(features.size());
            for (auto const& f : features) {
                Vector v;
                for (int d = 0; d < DIM; ++d)
                    v[d] = float(f[d]);
                u.frames.push_back(v);
            }
            if (e.label == "sil_d") {
                u.speech_begin = u.speech_end = 0;
            } else {
                // The first call, with the trim margin added to the trail, only serves to get
                // loud_end; the second sets the final speech range, so their order matters.
                mark_speech(u, recorded, e.lead_seconds, e.trail_seconds + CORPUS_TRIM_MARGIN);
                u.loud_end = u.speech_end;
                mark_speech(u, recorded, e.lead_seconds, e.trail_seconds);
            }
            ok[i] = 1;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    std::vector<Utterance> out;
    skipped = 0;
    if (kept)
        kept->clear();
    // Closes the gaps left by failed entries. out and kept grow together, so kept[i] describes the
    // returned utterance i.
    for (size_t i = 0; i < all.size(); ++i) {
        if (!ok[i]) {
            ++skipped;
            continue;
        }
        out.push_back(std::move(all[i]));
        if (kept)
            kept->push_back(entries[i]);
    }
    return out;
}

} // namespace modeltool
