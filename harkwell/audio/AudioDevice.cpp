/*
 * Chooses between file devices and PortAudio from environment variables read at each call, so a
 * change affects the next device made and not one already in use.
 */
#include "AudioDevice.h"

#include "FileAudioDevice.h"
#include "PortAudioDevice.h"

#include <cstdlib>
#include <cstring>

namespace harkwell {

namespace {

char const* env(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

std::unique_ptr<CaptureDevice> make_capture_device()
{
    if (char const* files = env("HARKWELL_CAPTURE_FILES")) {
        // Only the exact text "0" or an empty or unset variable means real-time pace.
        char const* fast = env("HARKWELL_AUDIO_FAST");
        return make_file_capture_device(files, fast && std::strcmp(fast, "0") != 0);
    }
    return make_portaudio_capture_device();
}

std::unique_ptr<PlaybackDevice> make_playback_device()
{
    if (char const* dir = env("HARKWELL_PLAYBACK_DIR"))
        return make_file_playback_device(dir);
    return make_portaudio_playback_device();
}

} // namespace harkwell
