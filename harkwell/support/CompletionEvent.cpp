/*
 * Wraps a non-blocking eventfd as a one-way latch: set() adds one to its counter, nothing here
 * reads it back, and is_set() polls with a zero timeout.
 */
#include "CompletionEvent.h"

#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace harkwell {

CompletionEvent::CompletionEvent()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CompletionEvent::~CompletionEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The duplicate shares the same counter, so it sees set() too.
int CompletionEvent::duplicate() const { return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1; }

void CompletionEvent::set()
{
    uint64_t const one = 1;
    if (m_fd >= 0)
        (void)!::write(m_fd, &one, sizeof one);
}

bool CompletionEvent::is_set() const
{
    pollfd p {m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace harkwell
