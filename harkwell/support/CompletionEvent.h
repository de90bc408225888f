#pragma once

// A manual-reset completion event on a Linux eventfd: once set it stays readable (poll reports
// POLLIN) until the descriptor is closed. Callers get their own descriptor (a duplicate) and
// close it after waiting.

namespace harkwell {

class CompletionEvent {
public:
    CompletionEvent();
    ~CompletionEvent();
    CompletionEvent(CompletionEvent const&) = delete;
    CompletionEvent& operator=(CompletionEvent const&) = delete;

    bool valid() const { return m_fd >= 0; }
    // A new descriptor for the caller; -1 when none can be made.
    int duplicate() const;
    void set();
    bool is_set() const;

private:
    int m_fd = -1;
};

} // namespace harkwell
