#pragma once

#include "AudioDevice.h"

#include <string>

namespace harkwell {

// Plays the next WAV file of the queue named by `source` (see AudioDevice.h), then silence.
std::unique_ptr<CaptureDevice> make_file_capture_device(std::string const& source, bool fast);
// Writes each playback to the next free playback-NNNN.wav in `dir`.
std::unique_ptr<PlaybackDevice> make_file_playback_device(std::string const& dir);

} // namespace harkwell
