#pragma once

// The callback object handed to a transport handler: reference counted, answering only the
// base interface, showing progress text, answering settings by name, turning reported events
// into the handler's own text, allocating what crosses the interface. It is called on the
// transport's thread; what it shows goes through the two functions it was made with, which
// post to the user-interface thread.

#include "Accounts.h"
#include "OneStop.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

namespace ambrel {

// The settings a transport may ask for, copied from the account when it connects.
struct CallbackSettings {
    QString user_name;
    uint32_t fetch_size = 0;
    uint8_t age_filter = 0;
    bool smtp_authenticate = false;
    bool include_original = false;
    bool indent_body = false;
    bool move_message = false;
    bool delete_action = false;

    static CallbackSettings from(AccountSettings const& account);
};

class TransportCallbackObject final : public transport::TransportCallback {
public:
    using TextSink = std::function<void(QString const&)>;
    // `status` shows a progress text, `box` a message box with the transport's text. The
    // count starts at 1, the maker's own reference.
    TransportCallbackObject(CallbackSettings settings, TextSink status, TextSink box);

    // The handler asked to decode events and to shut down; null before and after it lives.
    void set_handler(transport::TransportHandler* handler) { m_handler.store(handler); }
    // While quiet, reported events are kept for last_event() instead of shown. Turning it on
    // forgets the last one, so that a reason is never one of an earlier call.
    void set_quiet(bool quiet);
    QString last_event() const;
    uint32_t references() const { return m_references.load(); }

    transport::OneStopStatus query_interface(transport::InterfaceId const& id, void** object) override;
    uint32_t add_ref() override;
    uint32_t release() override;
    transport::OneStopStatus request_sync(char16_t const* account, uint32_t flags) override;
    transport::OneStopStatus progress(char16_t const* account, transport::ProgressItem const* item) override;
    transport::OneStopStatus get_setting(char16_t const* name, transport::PropertyValue* value) override;
    transport::OneStopStatus reserved_first() override;
    transport::OneStopStatus reserved_second() override;
    transport::OneStopStatus report_event(transport::TransportEvent* event) override;
    transport::OneStopStatus allocate(uint32_t size, void** pointer) override;
    transport::OneStopStatus free(void* pointer) override;

private:
    ~TransportCallbackObject() = default;

    CallbackSettings const m_settings;
    TextSink m_status;
    TextSink m_box;
    std::atomic<uint32_t> m_references { 1 };
    std::atomic<transport::TransportHandler*> m_handler { nullptr };
    std::atomic<bool> m_quiet { false };
    mutable std::mutex m_mutex;
    QString m_last_event;
};

} // namespace ambrel
