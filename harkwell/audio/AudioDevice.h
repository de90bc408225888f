#pragma once

// The sound devices behind capture and playback, all in 16-bit mono samples at 11025 Hz.
// Real devices go through PortAudio; file devices stand in for them when asked by environment:
//   HARKWELL_CAPTURE_FILES  a folder (its *.wav files in name order), a list file (one WAV
//                           path a line, relative to the list's folder) or one .wav file: each
//                           capture plays the next file of the queue, then silence until stopped;
//   HARKWELL_AUDIO_FAST=1   file capture delivers as fast as it is taken, not at real-time pace;
//   HARKWELL_PLAYBACK_DIR   every playback is written to playback-NNNN.wav in that folder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace harkwell {

// Receives captured samples on the device's thread; returns false when it wants no more.
using SampleSink = std::function<bool(int16_t const* samples, size_t count)>;

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // Starts delivering samples to `sink`; 0 when started, non-zero when no device opened.
    virtual int start(SampleSink sink) = 0;
    // Stops delivery; when it returns the sink is no longer called.
    virtual void stop() = 0;
    // A device that is not paced by a clock (the fast file device) calls `wait` before each
    // chunk, so that it runs no further ahead of the listener than a microphone would. Set
    // before start().
    virtual void set_reader_wait(std::function<void()> wait) { (void)wait; }
};

class PlaybackDevice {
public:
    virtual ~PlaybackDevice() = default;
    // Plays the samples to the end: 0, or 1 when no device could play them.
    virtual int play(int16_t const* samples, size_t count) = 0;
};

std::unique_ptr<CaptureDevice> make_capture_device();
std::unique_ptr<PlaybackDevice> make_playback_device();

} // namespace harkwell
