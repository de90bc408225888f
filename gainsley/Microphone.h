#pragma once

// The library's one microphone: the family found at the first set-up, the user's settings saved
// then, and the rules of each family for applying the recogniser's settings and restoring.

#include "DeviceFamily.h"
#include "PulseSource.h"

#include <optional>

namespace gainsley {

class Microphone {
public:
    // Non-zero when something was changed (see gainsley.h).
    int set_up();
    int restore();

    // Only for tests: the family decided by the last set-up.
    Family family() const { return m_family; }

private:
    int set_up_registry(bool agc, int sensitivity);
    int restore_registry();
    int set_up_utility();
    int restore_utility();

    Family m_family = Family::None;
    bool m_decided = false;
    // The handheld settings as saved; -1 when nothing was saved or it could not be read.
    int m_saved_agc = -1;
    int m_saved_gain = -1;
    std::optional<PulseSource::Saved> m_saved_source;
};

Microphone& microphone();

} // namespace gainsley
