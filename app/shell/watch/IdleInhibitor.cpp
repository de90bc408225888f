#include "IdleInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace ambrel {

namespace {

constexpr char SERVICE[] = "org.freedesktop.ScreenSaver";
constexpr char PATH[] = "/org/freedesktop/ScreenSaver";
constexpr char INTERFACE[] = "org.freedesktop.ScreenSaver";

void release(QDBusConnection& bus, uint cookie)
{
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "UnInhibit");
    call << cookie;
    // No answer is awaited: the service also drops what a closed connection held.
    bus.send(call);
}

} // namespace

IdleInhibitor::IdleInhibitor(QDBusConnection bus, QString application, QString reason, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_application(std::move(application))
    , m_reason(std::move(reason))
    , m_state(std::make_shared<State>())
{
}

IdleInhibitor::~IdleInhibitor()
{
    set_held(false);
}

void IdleInhibitor::set_held(bool held)
{
    State& state = *m_state;
    if (held == state.wanted)
        return;
    state.wanted = held;
    if (!m_bus.isConnected())
        return;
    if (!held) {
        if (state.cookie)
            release(m_bus, *state.cookie);
        state.cookie.reset();
        return;
    }
    // A request still on its way is released or kept when its answer comes.
    if (state.pending || state.cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Inhibit");
    call << m_application << m_reason;
    state.pending = true;
    // The answer may come after this object is gone; it is then released at once.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [shared = m_state, bus = m_bus](QDBusPendingCallWatcher* done) mutable {
            done->deleteLater();
            shared->pending = false;
            QDBusPendingReply<uint> const reply = *done;
            if (reply.isError())
                return;
            if (shared->wanted)
                shared->cookie = reply.value();
            else
                release(bus, reply.value());
        });
}

} // namespace ambrel
