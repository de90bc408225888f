#pragma once

// Recordings: raw PCM to WAV conversion and playback of raw or WAV files on a thread of their
// own, signalling a completion event when done.

#include "CompletionEvent.h"
#include "WaveOutput.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace harkwell {

// Moves the raw recording at `pcm_path` into a WAV file at `wav_path` (44-byte header) by way
// of `scratch_path`. A missing PCM file does nothing; afterwards the PCM file is gone.
void convert_pcm_to_wave(std::string const& pcm_path, std::string const& wav_path, std::string const& scratch_path);

// Copies `from` into `to` (replacing it) from byte `offset` on, in 1024-byte chunks; false when
// `from` cannot be opened.
bool copy_file_from(std::string const& from, std::string const& to, size_t offset);

// WAV files are played from this byte on.
inline constexpr size_t WAV_PLAYBACK_SKIP = 92;

class Playback {
public:
    Playback(WaveOutput& output, std::string scratch_path);
    ~Playback();

    // Starts playing `path` (a WAV file when is_wave is not 0) and returns the caller's own
    // descriptor of the playback's completion event, or -1 when none could be made. A playback
    // still running is waited for first.
    int start(std::string const& path, int is_wave, int reserved);

private:
    void run(std::string path, std::shared_ptr<CompletionEvent> event);

    WaveOutput& m_output;
    std::string m_scratch_path;
    std::mutex m_mutex;
    std::thread m_thread;
    std::shared_ptr<CompletionEvent> m_event;
    std::string m_path;
    int m_is_wave = 0;
    int m_reserved = 0;
};

} // namespace harkwell
