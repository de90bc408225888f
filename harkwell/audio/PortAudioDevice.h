#pragma once

#include "AudioDevice.h"

namespace harkwell {

// The default input and output devices through PortAudio, converted to and from 11025 Hz
// when a device offers only other rates.
std::unique_ptr<CaptureDevice> make_portaudio_capture_device();
std::unique_ptr<PlaybackDevice> make_portaudio_playback_device();

} // namespace harkwell
