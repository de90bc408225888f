#pragma once

// Turns store notifications into window messages for the main window: new mail refreshes the
// status line, a critical store error and the end of the shared store session end the
// application after their message boxes.

#include "MessageStore.h"
#include "WindowMessages.h"

#include <atomic>
#include <functional>

namespace ambrel {

class StoreAdviseSink final : public store::AdviseSink {
public:
    using QuitFunction = std::function<void(int exit_code)>;

    // The reference count starts at 1; the last release() deletes the sink.
    StoreAdviseSink(MessageQueue queue, QuitFunction quit);

    uint32_t add_ref() override;
    uint32_t release() override;
    store::StoreCode query_interface(store::InterfaceId id, void** out) override;
    // Handles the notifications in order; always returns 0.
    uint32_t on_notify(std::span<store::Notification const> notifications) override;

private:
    ~StoreAdviseSink() override = default;
    std::atomic<uint32_t> m_references { 1 };
    MessageQueue m_queue;
    QuitFunction m_quit;
};

// Posts the application's quit with `exit_code` (the default quit of the session).
void post_quit(int exit_code);

} // namespace ambrel
