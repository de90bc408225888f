#pragma once

// The corpus as the model tool sees it: the manifest written by tools/corpus/make-corpus, turned
// into feature vectors by the recogniser's own front end and microphone transform.

#include "Trainer.h"

#include <MicrophoneTransform.h>
#include <WavFile.h>

#include <string>
#include <vector>

namespace modeltool {

struct CorpusEntry {
    std::string path;       // relative to the corpus folder
    std::string label;      // model name: REPLY_ALL, oov_a, sil_d
    std::string speaker;    // engine and voice
    std::string text;
    std::string condition;  // clean, snr10, reverb, ...
    double lead_seconds = 0;
    double trail_seconds = 0;
};

// Corpus recordings are 16-bit mono PCM; other files are left out, not converted.
inline bool corpus_format(harkwell::WavData const& wav) { return wav.channels == 1 && wav.bits == 16; }

// Reads "train.tsv" or "heldout.tsv". Lines starting with '#' are comments. Returns false when
// the file cannot be read.
bool read_manifest(std::string const& path, std::vector<CorpusEntry>& entries);

// The background clips of held-out `entries` (read from heldout.tsv) become those of
// CORPUS/background.tsv, which no training or tuning reads, when the corpus has them: in the
// place of the first, so that every other entry keeps its position (and its page).
void count_background_apart(std::string const& corpus_dir, std::vector<CorpusEntry>& entries);

// Feature vectors of every entry, computed on `threads` threads. Entries whose audio cannot be
// read are left out (and counted in `skipped`). Every `zero_every`-th entry (0: none) gets
// `zero_samples` of digital silence appended, as a file capture device goes on after a file.
std::vector<Utterance> load_utterances(std::string const& corpus_dir,
    std::vector<CorpusEntry> const& entries, harkwell::MicrophoneTransform const& transform,
    int threads, int& skipped, std::vector<CorpusEntry>* kept = nullptr, int zero_every = 0,
    int zero_samples = 0);

// The corpus keeps this much audio after the last loud sample of the speech (its trim margin),
// and marks the speech as ending there.
inline constexpr double CORPUS_TRIM_MARGIN = 0.03;

} // namespace modeltool
