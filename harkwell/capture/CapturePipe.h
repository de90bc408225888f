#pragma once

// The hand-over of captured audio from the capture side to the decode loop: a file that is also
// the raw recording of the session (16-bit mono samples at 11025 Hz, no header). Appends wake
// the reader; the finished mark tells it the recording has ended.

#include "Frontend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace harkwell {

class CapturePipe {
public:
    // Opens `path` emptied.
    explicit CapturePipe(std::string path);
    ~CapturePipe();
    CapturePipe(CapturePipe const&) = delete;
    CapturePipe& operator=(CapturePipe const&) = delete;

    std::string const& path() const { return m_path; }
    bool is_open() const;

    // Empties the file and clears both wake-ups and the cancel mark.
    void reset();
    void append(uint8_t const* bytes, size_t count);
    // Reads `count` bytes at the read position, waiting for appends. False when the recording
    // ended (or the wait was cancelled) before `count` bytes came; the finished mark is cleared.
    bool read(uint8_t* buffer, size_t count);
    void set_finished();
    // Ends any waiting read at once; used when a session is aborted.
    void cancel();
    // Waits until the reader has taken every whole frame appended so far, or the pipe is
    // cancelled, emptied or closed, or the reader has stopped, or `timeout` has passed.
    void wait_for_reader(std::chrono::milliseconds timeout);
    // The reader reads no more this session: writers need not wait for it (until reset()).
    void reader_stopped();
    // Closes the file, so the recording can be moved away; reset() reopens it.
    void close();
    size_t size() const;

private:
    size_t read_some(uint8_t* buffer, size_t count);

    std::string m_path;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_taken; // pulsed when the reader has taken bytes
    int m_fd = -1;
    size_t m_size = 0;
    size_t m_read_position = 0;
    uint64_t m_updates = 0; // the "update" wake-up, pulsed per append
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_reader_stopped = false;
};

// Frames of 512 samples from the pipe.
class PipeFrameSource final : public FrameSource {
public:
    explicit PipeFrameSource(CapturePipe& pipe)
        : m_pipe(pipe)
    {
    }
    bool read_frame(int16_t* samples) override;

private:
    CapturePipe& m_pipe;
};

} // namespace harkwell
