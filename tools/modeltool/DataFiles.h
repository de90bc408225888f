#pragma once

// The small data files shipped beside the models: the neutral microphone transform and the
// listen beep.

#include <MicrophoneTransform.h>

#include <cstdint>
#include <vector>

namespace modeltool {

// Pass-through curves on every channel, with an absolute power floor and a dynamic range that
// keep faint background from shaping the cepstrum. The models are trained through it.
harkwell::MicrophoneTransform neutral_transform();
// The same with other floors (F1 absolute power floor, F4 dynamic range in dB, 0 = off).
harkwell::MicrophoneTransform neutral_transform(int absolute_floor, int dynamic_range_db);

// A short two-partial chime with soft edges: raw 16-bit samples at 11025 Hz.
std::vector<int16_t> listen_beep();

} // namespace modeltool
