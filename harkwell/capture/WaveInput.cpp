#include "WaveInput.h"

#include "DiagnosticLog.h"

#include <algorithm>

namespace harkwell {

namespace {

constexpr int MMSYSERR_NOERROR = 0;
constexpr int MMSYSERR_INVALHANDLE = 5;

void log_stop_result(int result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        log_text("\nMMSYSERR_NOERROR\n");
        break;
    case MMSYSERR_INVALHANDLE:
        log_text("\nMMSYSERR_INVALHANDLE\n");
        break;
    default:
        break;
    }
}

} // namespace

WaveInput::WaveInput(CapturePipe& pipe, DeviceFactory factory)
    : m_pipe(pipe)
    , m_factory(factory)
    , m_buffer(2 * CAPTURE_BLOCK_BYTES)
{
}

WaveInput::~WaveInput() { stop_capture(); }

int WaveInput::block_count() const
{
    std::lock_guard lock(m_mutex);
    return m_block_count;
}

int WaveInput::blocks_completed() const
{
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void WaveInput::start_capture(size_t length)
{
    stop_capture();
    {
        std::lock_guard lock(m_mutex);
        m_length = length;
        m_stop_requested = false;
        m_recording_finished = false;
        m_ended = false;
        m_block_count = 0;
        m_completed = 0;
    }
    m_thread = std::thread(&WaveInput::capture_thread, this);
}

// Opens the device and queues the first two blocks, then waits for the end of the recording
// and closes the device (the completion waiter). The device object lives on this thread only.
void WaveInput::capture_thread()
{
    std::unique_ptr<CaptureDevice> device;
    {
        // A session stopped before this thread ran opens no device; and the device is made
        // under the lock, so once a stop has been requested no device is being made any more
        // (making one reads the environment, which the host may change after the session ends).
        std::lock_guard lock(m_mutex);
        if (m_stop_requested)
            return;
        device = m_factory();
        size_t const blocks = (m_length + CAPTURE_BLOCK_BYTES - 1) / CAPTURE_BLOCK_BYTES;
        m_block_count = static_cast<int>(std::max<size_t>(2, blocks));
        m_headers.assign(m_block_count, Header {});
        for (int i = 0; i < m_block_count; ++i) {
            size_t const start = size_t(i) * CAPTURE_BLOCK_BYTES;
            m_headers[i].offset = (i % 2) * CAPTURE_BLOCK_BYTES;
            // The block length is unsigned: a block wholly past the limit is a full block.
            m_headers[i].length = start <= m_length ? std::min(CAPTURE_BLOCK_BYTES, m_length - start) : CAPTURE_BLOCK_BYTES;
        }
        m_queue.clear();
        queue_header(0);
        queue_header(1);
        m_device_reset = false;
        m_completed = 0;
        m_stop_issued = false;
        m_open = true;
        m_recording = true;
    }
    // The fast file device waits for the decode loop, as a microphone's clock would make it.
    if (device)
        device->set_reader_wait([this] { m_pipe.wait_for_reader(std::chrono::milliseconds(100)); });
    if (!device || device->start([this](int16_t const* s, size_t n) { return on_samples(s, n); }) != 0) {
        {
            std::lock_guard lock(m_mutex);
            m_open = false;
            m_recording = false;
        }
        m_pipe.set_finished(); // no audio will come: let the decode loop end
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        m_finished_wake.wait(lock, [this] { return m_recording_finished; });
        m_recording_finished = false;
        log_text("\nRecording Done\n");
        reset_device();
        close_device();
    }
    device->stop();
}

bool WaveInput::on_samples(int16_t const* samples, size_t count)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < count && m_recording; ++i) {
        while (m_recording && !m_queue.empty() && m_headers[m_queue.front()].length == 0) {
            int const empty = m_queue.front();
            m_queue.pop_front();
            block_done(empty);
        }
        if (!m_recording || m_queue.empty())
            break; // no block to fill: the sample is lost, as with a starved driver
        Header& header = m_headers[m_queue.front()];
        uint8_t* at = m_buffer.data() + header.offset + header.recorded;
        at[0] = static_cast<uint8_t>(samples[i] & 0xFF);
        at[1] = static_cast<uint8_t>((uint16_t(samples[i]) >> 8) & 0xFF);
        header.recorded += 2;
        if (header.recorded - header.delivered >= CAPTURE_PIECE_BYTES)
            deliver(header);
        if (header.recorded >= header.length) {
            int const full = m_queue.front();
            m_queue.pop_front();
            block_done(full);
        }
    }
    return m_recording;
}

void WaveInput::queue_header(int header)
{
    m_headers[header].recorded = 0;
    m_headers[header].delivered = 0;
    m_queue.push_back(header);
}

// Hands the pipe what the block holds beyond what it already has, unless the recogniser stopped.
void WaveInput::deliver(Header& header)
{
    if (!m_stop_requested && header.recorded > header.delivered)
        m_pipe.append(m_buffer.data() + header.offset + header.delivered, header.recorded - header.delivered);
    header.delivered = header.recorded;
}

// The driver's "block returned" callback.
void WaveInput::block_done(int header)
{
    log_text("\nWIM_DATA handled\n");
    deliver(m_headers[header]);
    m_completed += 1;
    if (m_completed < m_block_count - 1 && !m_stop_requested) {
        queue_header(m_completed + 1);
    } else if (!m_stop_issued) {
        m_stop_issued = true;
        log_text("\nWaveInStop called\n");
        if (!m_device_reset)
            log_stop_result(stop_recording());
        signal_recording_finished();
    }
}

// Stops recording; the block being filled comes back with what it holds.
int WaveInput::stop_recording()
{
    if (!m_open)
        return MMSYSERR_INVALHANDLE;
    m_recording = false;
    if (!m_queue.empty() && m_headers[m_queue.front()].recorded > 0) {
        int const current = m_queue.front();
        m_queue.pop_front();
        block_done(current);
    }
    return MMSYSERR_NOERROR;
}

// Returns every queued block.
void WaveInput::reset_device()
{
    m_recording = false;
    std::deque<int> pending;
    pending.swap(m_queue);
    for (int header : pending)
        block_done(header);
}

void WaveInput::close_device()
{
    if (!m_open)
        return;
    m_open = false;
    log_text("\nWIM_CLOSE handled\n");
    if (!m_stop_requested)
        m_pipe.set_finished();
}

void WaveInput::signal_recording_finished()
{
    m_recording_finished = true;
    m_finished_wake.notify_all();
}

void WaveInput::stop_capture()
{
    end_capture();
    if (m_thread.joinable())
        m_thread.join();
}

void WaveInput::end_capture()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable() && !m_ended) {
            m_ended = true;
            log_timestamped("Aborted recording");
            m_stop_requested = true;
            if (stop_recording() == MMSYSERR_NOERROR) {
                m_device_reset = true;
                reset_device();
                close_device();
            }
            // The completion waiter may still wait: the recording is over either way.
            signal_recording_finished();
        }
    }
    // Only now, with the recording stopped, may a device that waits for the reader go on.
    if (m_thread.joinable())
        m_pipe.reader_stopped();
}

} // namespace harkwell
