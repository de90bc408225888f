#pragma once

// One recording replayed through the recogniser's own front end, search and decode loop, off
// the clock and outside the library: which frame the session decides on, where the trailing
// silence it decided on began, and what the front end and the search cost on that frame. The
// library's session over the same audio gives the same frames, so the live figures can be taken
// apart frame by frame.

#include "Decoder.h"
#include "Frontend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ReplayedSession {
    std::string word; // the decision; empty for none
    int decision_frame = 0; // feature frame the decision was taken on
    int trailing_start = 0; // first feature frame of the trailing silence it ended with
    double frontend_ms = 0; // front end of the audio frame the decision waited for
    double search_ms = 0; // search step and decision on the deciding frame
};

class SessionReplay {
public:
    // Null when the model or the transform cannot be read.
    static std::unique_ptr<SessionReplay> load(std::string const& model, std::string const& transform);

    // `words` as the recogniser gets them (model names, "oov_a" last); `exit_limit` frames of
    // trailing silence as the session uses. The recording is followed by silence, as capture is.
    std::optional<ReplayedSession> replay(
        std::vector<int16_t> const& samples, std::vector<std::string> const& words, int exit_limit);

private:
    SessionReplay(harkwell::ModelSet models, harkwell::MicrophoneTransform const& transform);

    harkwell::Decoder m_decoder;
    harkwell::MicrophoneTransform m_transform;
};
