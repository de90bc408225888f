#pragma once

// Speaker adaptation of a model set from a few takes of known words: each take is aligned to
// silence, its word and silence with the models' own scoring; every model of speech moves by the
// shift of the static cepstra the takes share (the voice and the microphone), the words spoken
// move further towards their takes and noisy and faster copies of them (MAP, with the model as a
// prior worth `tau` frames), "oov_a" towards the same voice, and "sil_d" towards the background
// the takes carry. "oov_a" gains a fixed bonus, a word spoken whose penalty lies low among the
// words' penalties gains part of the difference, and a word whose noisy takes lose to "oov_a"
// gains what they lacked; transitions, variances and weights stay as they are.

#include "HarkwellResult.h"
#include "MicrophoneTransform.h"
#include "ModelSet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harkwell::adapt {

// c1 .. c12 lead the feature vector; the rest are differences, which the shift leaves alone.
inline constexpr int STATIC_DIMENSIONS = 12;

struct Take {
    std::string word; // a model name: REPLY_ALL
    std::vector<int16_t> samples; // 16-bit mono at 11025 Hz
};

// A copy of every take with noise added, learnt from as well: one quiet room teaches the words
// nothing about how the same voice sounds in noise.
struct NoisyCopy {
    bool pink = false; // else white
    double snr_db = 10; // against the loud part of the speech
};

// The defaults were tuned on the held-out voices of the synthesised corpus (one clean take per
// word): lower word weights and a stronger "oov_a" trade accuracy in noise against accepting
// words said outside the vocabulary.
struct AdaptOptions {
    double tau = 1; // prior weight of a word's means, in frames
    double silence_tau = 8; // the same for "sil_d"
    int passes = 2; // align and estimate again with the adapted models
    // White noise at 10 dB three times and at 5 dB twice (other noise each time), pink at 10, 5
    // and 15, white at 20.
    std::vector<NoisyCopy> noisy_copies = { { false, 10 }, { true, 10 }, { false, 5 }, { true, 5 },
        { false, 20 }, { false, 10 }, { false, 5 }, { false, 10 }, { true, 15 } };
    // Copies of every take spoken faster or slower (duration factors, the pitch kept), learnt
    // from as a take: one take teaches a word at one speed only.
    std::vector<double> tempo_copies = { 0.65, 0.75, 0.85, 0.95 };
    size_t tempo_noisy_copies = 7; // the first noisy copies, for each tempo copy
    // "oov_a" learns the takes too (it would lose to every word of the user otherwise), with its
    // own prior weight (< 0: it only takes the shift) and a frame of a noisy copy counting less.
    double oov_tau = 16;
    double oov_copy_weight = 0.5;
    double oov_penalty_gain = 1.5; // nats added to the penalty of models named "oov"
    // A word whose takes' noisy copies at most this many dB above the noise mostly lose to
    // "oov_a" gets the median of what they lacked added to its penalty, at most `calibrate_cap`
    // nats (-100: off). Short words full of consonants drown first.
    // A word spoken whose penalty lies below the median of the words' penalties gains this
    // share of the difference (0: none, 1: up to the median). Speaker-independent tuning held
    // down the words unknown words of other voices fell into; short words such as "next" then
    // drown in noise even in the user's own voice.
    double penalty_lift = 0.6;
    double calibrate_snr = 10;
    double calibrate_cap = 3;
};

// What went wrong, and with which take (NO_TAKE when with none of them).
struct AdaptError {
    static constexpr size_t NO_TAKE = size_t(-1);
    size_t take = NO_TAKE;
    std::string what;
};

struct AdaptedWord {
    std::string name;
    int takes = 0;
    int frames = 0; // speech frames its means learnt from
    double lift = 0; // nats added to its penalty towards the median of the words' penalties
    double bonus = 0; // nats added to its penalty: what its noisy takes lacked against "oov_a"
};

struct AdaptReport {
    std::vector<AdaptedWord> words; // in model file order
    std::array<double, STATIC_DIMENSIONS> shift {}; // feature units, added to every speech model
    int speech_frames = 0;
    int background_frames = 0;
};

// Adapts `models` in place. Fails, leaving them untouched, when there is no take, a take names
// no word model of the set, is silent or too short, or its word cannot be found in it.
Result<AdaptReport, AdaptError> adapt_models(ModelSet& models, MicrophoneTransform const& transform,
    std::vector<Take> const& takes, AdaptOptions const& options = {});

// Writes DIR/Decoder.hmb and DIR/transform.bin: both go to a fresh folder inside DIR first, are
// read back through the recogniser's own validation, and only then are renamed into place, so a
// failure leaves what DIR held. DIR is made when missing.
Result<bool, AdaptError> write_adapted(
    std::string const& dir, ModelSet const& models, MicrophoneTransform const& transform);

// The samples of a take's WAV file at 11025 Hz (other rates and channel counts are converted).
Result<std::vector<int16_t>, AdaptError> read_take(std::string const& path);

// A vocabulary entry as a model name: "reply all" is REPLY_ALL.
std::string model_name(std::string const& word);

} // namespace harkwell::adapt
