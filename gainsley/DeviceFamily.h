#pragma once

// The machine families whose microphone the library knows how to set.

#include <string>
#include <string_view>

namespace gainsley {

enum class Family {
    None,
    A, // handheld settings in the registry: AGC on, sensitivity 15
    B, // handheld settings in the registry: AGC off, sensitivity 24
    C, // handheld settings through the maker's utility library: AGC on, gain 15
    SoundServer, // any machine whose capture goes through a sound server
};

// The handheld family of a model text, upper-cased first; None when no handheld matches.
Family handheld_family(std::string_view model_text);

// The machine's model: $AMBREL_DEVICE_MODEL, else the firmware's product name, else a board's
// device-tree model.
std::string machine_model();

} // namespace gainsley
