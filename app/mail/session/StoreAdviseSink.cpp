/*
 * Translates store events into a posted refresh or a request to quit, and manages its own lifetime
 * by reference count. The session passes in the quit function; without one, post_quit is used.
 */
#include "StoreAdviseSink.h"

#include "Notifier.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ambrel {

using namespace store;

// Queued, so the exit runs from the event loop and not inside the store's callback. Without an
// application object there is nothing to end.
void post_quit(int exit_code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [exit_code] { QCoreApplication::exit(exit_code); }, Qt::QueuedConnection);
}

StoreAdviseSink::StoreAdviseSink(MessageQueue queue, QuitFunction quit)
    : m_queue(queue)
    , m_quit(quit ? std::move(quit) : QuitFunction(post_quit))
{
}

uint32_t StoreAdviseSink::add_ref() { return ++m_references; }

uint32_t StoreAdviseSink::release()
{
    // The count is copied because `delete this` destroys m_references before the return.
    uint32_t left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

StoreCode StoreAdviseSink::query_interface(InterfaceId id, void** out)
{
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    if (id != InterfaceId::Unknown && id != InterfaceId::AdviseSink) {
        *out = nullptr;
        return MAPI_E_NO_INTERFACE;
    }
    // The caller receives a reference of its own and must release() it.
    add_ref();
    *out = static_cast<AdviseSink*>(this);
    return STORE_OK;
}

uint32_t StoreAdviseSink::on_notify(std::span<Notification const> notifications)
{
    for (Notification const& notification : notifications) {
        switch (notification.event_type) {
        case fnevNewMail:
            m_queue.post(MSG_REFRESH_STATUS, 0, 0);
            break;
        case fnevCriticalError:
            notify("Critical MAPI error - terminating");
            // A critical error exits with 1, the end of the shared session with 0.
            m_quit(1);
            break;
        case fnevExtended:
            notify("Shared session go bye-bye");
            m_quit(0);
            break;
        default:
            break;
        }
    }
    return 0;
}

} // namespace ambrel
