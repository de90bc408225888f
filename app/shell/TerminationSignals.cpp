/*
 * Turns asynchronous signals into Qt signals by way of a pipe. on_signal() writes a byte, the
 * notifier wakes the event loop, and drain() emits received() for each byte read.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ambrel {

namespace {

constexpr int SIGNALS[] = { SIGTERM, SIGINT, SIGHUP };
// File-wide because a signal handler gets no object pointer. -1 means that no instance holds the
// pipe.
int s_pipe[2] = { -1, -1 };

// Only async-signal-safe calls here. A full pipe drops the byte: a close is already pending.
void on_signal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    int const saved = errno;
    unsigned char const byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t const written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // A second instance stops here without a notifier, so its destructor leaves the first one's
    // pipe alone. O_NONBLOCK keeps the handler from blocking and lets drain() end on an empty
    // pipe.
    if (s_pipe[0] >= 0 || ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : SIGNALS)
        sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The handlers go before the pipe, or a late signal would write to a closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : SIGNALS)
        sigaction(number, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void TerminationSignals::drain()
{
    // SIGTERM followed by SIGINT arrives as the bytes 15 and 2 and gives two emissions in one
    // pass.
    unsigned char bytes[16];
    ssize_t got;
    while ((got = ::read(s_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace ambrel
