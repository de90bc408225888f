#pragma once

// The machine's model text, which the microphone and transform choices go by.

#include <string>

namespace machine {

// $AMBREL_DEVICE_MODEL (the override the application's device check also takes), else the
// firmware's product name, else a board's device-tree model; empty when none says. At most 260
// characters.
std::string machine_model();

} // namespace machine
