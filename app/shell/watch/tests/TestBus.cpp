/*
 * Starts a dbus-daemon and answers on it as the notification service and the screen saver,
 * recording calls in public members that tests read directly. The service objects live in the
 * test's own thread, so their slots run only while the test processes events.
 */
#include "TestBus.h"

namespace ambrel::testing {

void NotificationServer::close(uint id, uint reason)
{
    open.remove(id);
    Q_EMIT NotificationClosed(id, reason);
}

uint NotificationServer::Notify(QString const&, uint, QString const&, QString const& summary,
    QString const& body, QStringList const&, QVariantMap const&, int timeout)
{
    // Ids start at 1 and follow the length of the history, so clearing `shown` starts them again.
    uint const id = uint(shown.size()) + 1;
    shown.append({ id, summary, body, timeout });
    open.insert(id);
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return { "body", "body-markup", "actions" };
}

uint ScreenSaver::Inhibit(QString const&, QString const&)
{
    // The first cookie is 101. The counter never falls, so a released cookie is not handed out
    // again.
    uint const cookie = uint(++requests) + 100;
    held.insert(cookie);
    return cookie;
}

void ScreenSaver::UnInhibit(uint cookie)
{
    held.remove(cookie);
}

TestBus::TestBus(Services services)
{
    // The distribution's session policy, listening in a folder of this test.
    m_daemon.start("dbus-daemon",
        { "--session", "--nofork", "--nopidfile", "--print-address=1",
            "--address=unix:dir=" + m_dir.path() });
    // The printed address is needed to connect. If it does not come within ten seconds, m_services
    // stays null and running() is false.
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
        return;
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    m_services = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "services"));
    if (services == NO_SERVICES)
        return;
    m_services->registerObject("/org/freedesktop/Notifications", &notifications,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    m_services->registerObject(
        "/org/freedesktop/ScreenSaver", &screen_saver, QDBusConnection::ExportAllSlots);
    // Names are claimed after the objects are registered, so a caller that finds a name also finds
    // its object.
    m_services->registerService("org.freedesktop.Notifications");
    m_services->registerService("org.freedesktop.ScreenSaver");
}

TestBus::~TestBus()
{
    // Qt keeps named connections for the whole process; dropping both names lets the next TestBus
    // connect to its own daemon.
    QDBusConnection::disconnectFromBus("services");
    QDBusConnection::disconnectFromBus("client");
    m_daemon.kill();
    m_daemon.waitForFinished();
}

QDBusConnection TestBus::client() const
{
    return QDBusConnection::connectToBus(m_address, "client");
}

} // namespace ambrel::testing
