#pragma once

// The capture half of the wave device. Captured audio is accounted in 8192-byte blocks, two in
// flight at a time. With a recording limit of `length` bytes there are
// block_count = max(2, ceil(length / 8192)) blocks, and capture stops once block_count - 1 of
// them have come back: at most block_count - 1 full blocks and what the last one holds at the
// stop reach the pipe. A block does not wait to be full before its audio moves on: each 1024-byte
// piece (one frame) goes to the pipe as soon as it is captured, so the decode loop hears speech
// as it arrives. Pieces captured after the recogniser's stop are discarded.

#include "AudioDevice.h"
#include "CapturePipe.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace harkwell {

inline constexpr size_t CAPTURE_BLOCK_BYTES = 8192;
inline constexpr size_t CAPTURE_PIECE_BYTES = 1024;

class WaveInput {
public:
    using DeviceFactory = std::unique_ptr<CaptureDevice> (*)();

    // Captures from the device of the moment (see AudioDevice.h) unless told otherwise.
    explicit WaveInput(CapturePipe& pipe, DeviceFactory factory = make_capture_device);
    ~WaveInput();
    WaveInput(WaveInput const&) = delete;
    WaveInput& operator=(WaveInput const&) = delete;

    // Starts the capture thread with a recording limit in bytes and returns at once. When no
    // device can be opened the pipe is marked finished, so the session still ends.
    void start_capture(size_t length);
    // Ends capture on behalf of the recogniser; when it returns, every capture thread is done.
    void stop_capture();
    // Ends capture as stop_capture() does, at once: nothing captured after it reaches the pipe,
    // and the capture thread closes the device by itself. stop_capture() then only waits for it.
    void end_capture();

    int block_count() const;
    int blocks_completed() const;

private:
    struct Header {
        size_t offset = 0;
        size_t length = 0;
        size_t recorded = 0;
        size_t delivered = 0; // bytes already handed to the pipe
    };

    void capture_thread();
    bool on_samples(int16_t const* samples, size_t count);
    void deliver(Header& header);
    void block_done(int header);
    void queue_header(int header);
    int stop_recording();
    void reset_device();
    void close_device();
    void signal_recording_finished();

    CapturePipe& m_pipe;
    DeviceFactory m_factory;
    mutable std::mutex m_mutex; // the driver's state below
    std::condition_variable m_finished_wake;
    std::thread m_thread;
    std::vector<uint8_t> m_buffer;
    std::vector<Header> m_headers;
    std::deque<int> m_queue;
    size_t m_length = 0;
    int m_block_count = 0;
    int m_completed = 0;
    bool m_open = false;
    bool m_recording = false;
    bool m_stop_requested = false;
    bool m_stop_issued = false;
    bool m_device_reset = false;
    bool m_recording_finished = false;
    bool m_ended = false; // end_capture() has run for this capture
};

} // namespace harkwell
