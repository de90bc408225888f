#pragma once

// Where synthesised speech goes: a sound card through PortAudio, or a folder that receives each
// utterance as a numbered WAV file. A device pulls samples from the playback queue at its own
// pace from the moment it is opened until it is closed.

#include <QString>

#include <memory>

namespace ambrel {

class PlaybackQueue;

// Start-up codes of the speech engine and its audio device, as the multimedia layer gives them.
enum TtsStatus : int {
    TTS_OK = 0,
    TTS_ERROR = 1,             // unspecified failure
    TTS_BAD_DEVICE = 2,        // no such device (none installed)
    TTS_DEVICE_BUSY = 4,       // the device is in use by another program
    TTS_NO_DRIVER = 6,         // no audio system
    TTS_INVALID_PARAMETER = 11 // the device refuses the format
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Starts playing from `queue` (mono 16-bit at `sample_rate`). Returns a TtsStatus.
    virtual int open(PlaybackQueue& queue, int sample_rate) = 0;
    // Stops pulling; safe to call when not open.
    virtual void close() = 0;
};

// Writes each utterance to "speech-NNNN.wav" in `folder`, numbered after the files already
// there. Paced at real time unless `fast`, so that pause, resume and discard act on audio that
// is still to come, as with a sound card.
std::unique_ptr<AudioDevice> make_file_audio_device(QString const& folder, bool fast);
// The default output of the sound system.
std::unique_ptr<AudioDevice> make_portaudio_device();
// The device the user chose: the file device when $AMBREL_SPEECH_OUT names a folder (faster than
// real time when $AMBREL_AUDIO_FAST is 1), else when the "Speech" / "OutputFolder" setting does
// ("Speech" / "FastOutput" 1 for fast), else the sound card.
std::unique_ptr<AudioDevice> make_speech_audio_device();

} // namespace ambrel
