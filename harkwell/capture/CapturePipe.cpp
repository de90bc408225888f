/*
 * Passes bytes from a writer to a blocking reader through one file, written at m_size and read at
 * m_read_position, both guarded by m_lock. Writers signal m_wake to resume a waiting read; the
 * reader signals m_taken to release a writer held in wait_for_reader().
 */
#include "CapturePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace harkwell {

CapturePipe::CapturePipe(std::string path)
    : m_path(std::move(path))
{
    reset();
}

CapturePipe::~CapturePipe() { close(); }

bool CapturePipe::is_open() const
{
    std::lock_guard lock(m_lock);
    return m_fd >= 0;
}

void CapturePipe::reset()
{
    std::lock_guard lock(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_size = 0;
    m_read_position = 0;
    m_finished = false;
    m_cancelled = false;
    m_reader_stopped = false;
    m_taken.notify_all();
}

// The size and read position stay as they were, so size() still answers after closing.
void CapturePipe::close()
{
    std::lock_guard lock(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_taken.notify_all();
}

size_t CapturePipe::size() const
{
    std::lock_guard lock(m_lock);
    return m_size;
}

void CapturePipe::append(uint8_t const* bytes, size_t count)
{
    {
        std::lock_guard lock(m_lock);
        if (m_fd >= 0) {
            ssize_t const written = ::pwrite(m_fd, bytes, count, static_cast<off_t>(m_size));
            if (written > 0)
                m_size += static_cast<size_t>(written);
        }
        // Counted even when nothing was stored: the reader then wakes, finds no bytes and waits
        // again.
        ++m_updates;
    }
    m_wake.notify_all();
}

void CapturePipe::set_finished()
{
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
    }
    m_wake.notify_all();
}

void CapturePipe::cancel()
{
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    m_wake.notify_all();
    m_taken.notify_all();
}

// The caller must hold m_lock. A closed file, an empty backlog and a failed pread all give 0.
size_t CapturePipe::read_some(uint8_t* buffer, size_t count)
{
    if (m_fd < 0 || m_read_position >= m_size)
        return 0;
    ssize_t const got = ::pread(m_fd, buffer, std::min(count, m_size - m_read_position), static_cast<off_t>(m_read_position));
    if (got <= 0)
        return 0;
    m_read_position += static_cast<size_t>(got);
    return static_cast<size_t>(got);
}

bool CapturePipe::read(uint8_t* buffer, size_t count)
{
    std::unique_lock lock(m_lock);
    size_t got = read_some(buffer, count);
    // The marks are looked at only while bytes are short, so a read that the backlog can fill
    // succeeds even after cancel(). On false, the bytes that did come are in the buffer and count
    // as taken.
    while (got < count) {
        if (m_cancelled)
            return false;
        if (m_finished) {
            m_finished = false;
            return false;
        }
        // Noted under the lock that the wait releases, so an append cannot slip in between
        // unnoticed.
        uint64_t const seen = m_updates;
        m_taken.notify_all();
        m_wake.wait(lock, [&] { return m_updates != seen || m_finished || m_cancelled; });
        got += read_some(buffer + got, count - got);
    }
    m_taken.notify_all();
    return true;
}

void CapturePipe::wait_for_reader(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    m_taken.wait_for(lock, timeout, [&] {
        // Compares bytes with one frame of 16-bit samples: at 512 samples, a backlog of 1024 holds
        // the writer and 1023 lets it go.
        return m_fd < 0 || m_cancelled || m_reader_stopped
            || m_size - m_read_position < 2 * SAMPLES_PER_FRAME;
    });
}

void CapturePipe::reader_stopped()
{
    {
        std::lock_guard lock(m_lock);
        m_reader_stopped = true;
    }
    m_taken.notify_all();
}

bool PipeFrameSource::read_frame(int16_t* samples)
{
    uint8_t bytes[SAMPLES_PER_FRAME * 2];
    if (!m_pipe.read(bytes, sizeof bytes))
        return false;
    // Low byte first: 0x00, 0x80 becomes -32768.
    for (int i = 0; i < SAMPLES_PER_FRAME; ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return true;
}

} // namespace harkwell
