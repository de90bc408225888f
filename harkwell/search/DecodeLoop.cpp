/*
 * Steps the decoder frame by frame until a word is decided, a limit is passed, the source ends or
 * abort is set; the last three still ask for a final, looser decision. The word is always fetched
 * before release_traces, which wipes the traces that name it.
 */
#include "DecodeLoop.h"

namespace harkwell {

char const* decode(Decoder& decoder, FeatureSource& source, DecodeLimits const& limits, std::atomic<bool> const& abort)
{
    FeatureVector features;
    bool more = source.next(features);
    int frame = 0;
    while (more && !abort) {
        decoder.step(features.data(), frame);
        char const* candidate = nullptr;
        if (decoder.run_length(frame, Level::TrailingSilence) > limits.exit_limit)
            candidate = decoder.best_word(frame, Decision::CompletePath);
        if (limits.interval > 0 && (frame + 1) % limits.interval == 0)
            candidate = nullptr;
        if (candidate) {
            decoder.release_traces();
            return candidate;
        }
        // The test follows the step, so a limit of 40 stops after frame 41, the 42nd frame.
        if (frame > limits.frame_limit)
            break;
        if (decoder.run_length(frame, Level::LeadingSilence) > limits.lead_limit)
            break;
        more = source.next(features);
        ++frame;
    }
    char const* result = decoder.best_word(frame, Decision::OrTrailingSilence);
    decoder.release_traces();
    return result;
}

} // namespace harkwell
