#pragma once

// The capture source of the sound server (PulseAudio, or PipeWire's PulseAudio service): its
// volume read, set and put back through libpulse. Each call makes its own short connection, so
// nothing stays open between the library's set-up and restore.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gainsley {

class PulseSource {
public:
    struct Saved {
        std::string source;
        std::vector<uint32_t> volumes; // per channel, in the server's volume units
        std::vector<uint32_t> applied; // what the set-up put in their place
    };

    // The volume the recogniser wants: the source's unamplified level (100 %).
    static uint32_t recogniser_volume();

    // True when a sound server answers (it is never started for this).
    static bool available();
    // Saves the default source's volume and sets every channel to `volume`; nothing on failure.
    static std::optional<Saved> set_default_source(uint32_t volume);
    // Puts the saved volume back, unless the source's volume was changed since the set-up (the
    // user's newer choice is kept). True when the saved volume was written.
    static bool restore(Saved const& saved);
};

} // namespace gainsley
