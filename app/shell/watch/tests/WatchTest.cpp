#include "IdleInhibitor.h"
#include "MemoryWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <functional>
#include <gtest/gtest.h>

using namespace ambrel;

namespace {

void ensure_application()
{
    static int argc = 1;
    static char name[] = "shell_watch_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A notification service that remembers what it was asked to show.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString summary;
        QString body;
        int timeout;
    };
    QList<Shown> shown;
    QSet<uint> open;

    // Closes a notification as the user or the timeout does (2 dismissed, 1 expired).
    void close(uint id, uint reason)
    {
        open.remove(id);
        Q_EMIT NotificationClosed(id, reason);
    }

public Q_SLOTS:
    uint Notify(QString const&, uint, QString const&, QString const& summary, QString const& body,
        QStringList const&, QVariantMap const&, int timeout)
    {
        uint const id = uint(shown.size()) + 1;
        shown.append({ id, summary, body, timeout });
        open.insert(id);
        return id;
    }
    QStringList GetCapabilities() { return { "body", "body-markup", "actions" }; }

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
};

// A screen saver that counts the inhibitions it holds.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QSet<uint> held;
    int requests = 0;

public Q_SLOTS:
    uint Inhibit(QString const&, QString const&)
    {
        uint const cookie = uint(++requests) + 100;
        held.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie) { held.remove(cookie); }
};

// A private session bus of this test, with both services on a connection of their own.
class TestBus {
public:
    enum Services { WITH_SERVICES, NO_SERVICES };
    explicit TestBus(Services services = WITH_SERVICES)
    {
        ensure_application();
        // The distribution's session policy, listening in a folder of this test.
        m_daemon.start("dbus-daemon",
            { "--session", "--nofork", "--nopidfile", "--print-address=1",
                "--address=unix:dir=" + m_dir.path() });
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
        m_services->registerService("org.freedesktop.Notifications");
        m_services->registerService("org.freedesktop.ScreenSaver");
    }
    ~TestBus()
    {
        QDBusConnection::disconnectFromBus("services");
        QDBusConnection::disconnectFromBus("client");
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool running() const { return m_services && m_services->isConnected(); }
    QDBusConnection client() const { return QDBusConnection::connectToBus(m_address, "client"); }

    NotificationServer notifications;
    ScreenSaver screen_saver;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_services;
};

// Lets queued bus traffic reach both ends, where nothing more is to happen.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QTest::qWait(10);
}

// Waits for something that is to happen.
bool arrives(std::function<bool()> const& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

QString write_meminfo(QTemporaryDir const& dir, QByteArray const& available_line)
{
    QString const path = dir.path() + "/meminfo";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("MemTotal:        8000000 kB\nMemFree:          100000 kB\n" + available_line
            + "Buffers:            1000 kB\n");
    return path;
}

// The threshold as given for the handheld.
constexpr uint32_t HANDHELD_THRESHOLD_KB = 1536;

} // namespace

TEST(MemoryStatus, ReadsMemAvailableInBytes)
{
    QTemporaryDir dir;
    EXPECT_EQ(available_memory(write_meminfo(dir, "MemAvailable:    2048 kB\n")), 2048u * 1024);
    EXPECT_FALSE(available_memory(write_meminfo(dir, "")));
    EXPECT_FALSE(available_memory(dir.path() + "/missing"));
    EXPECT_TRUE(available_memory().has_value());
}

TEST(MemoryWatch, WarnsOnceBelowTheThresholdOnly)
{
    TestBus bus;
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    struct Case {
        char const* name;
        QByteArray line;
        bool warns;
    };
    Case const cases[] = {
        { "1.4 MB available", "MemAvailable:    1433 kB\n", true },
        { "exactly 1.5 MB available", "MemAvailable:    1536 kB\n", false },
        { "plenty available", "MemAvailable:  900000 kB\n", false },
        { "no MemAvailable line", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        bus.notifications.shown.clear();
        int stops = 0;
        MemoryWatch watch(bus.client(), [&stops] { ++stops; });
        watch.set_threshold_kb(HANDHELD_THRESHOLD_KB);
        watch.set_meminfo_file(write_meminfo(dir, c.line));
        watch.check_memory();
        if (c.warns) {
            ASSERT_TRUE(arrives([&] { return stops == 1; }));
        }
        settle();
        // A minute later the notification is still shown, so nothing more happens.
        watch.check_memory();
        settle();
        ASSERT_EQ(bus.notifications.shown.size(), c.warns ? 1 : 0);
        EXPECT_EQ(stops, c.warns ? 1 : 0);
        if (c.warns) {
            EXPECT_EQ(bus.notifications.shown[0].summary, "Quillon Rediri");
            EXPECT_TRUE(bus.notifications.shown[0].body.contains("less than 1.5MB"));
            EXPECT_EQ(bus.notifications.shown[0].timeout, 20000);
        }
    }
}

TEST(MemoryWatch, WarnsAgainOnlyAfterTheNotificationIsClosed)
{
    TestBus bus;
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    int stops = 0;
    MemoryWatch watch(bus.client(), [&stops] { ++stops; });
    watch.set_meminfo_file(write_meminfo(dir, "MemAvailable:    1000 kB\n"));
    EXPECT_EQ(watch.threshold_kb(), MemoryWatch::DEFAULT_THRESHOLD_KB);
    for (uint reason : { 2u /* dismissed */, 1u /* expired */ }) {
        SCOPED_TRACE(reason);
        watch.check_memory();
        ASSERT_TRUE(arrives([&] { return !bus.notifications.open.isEmpty(); }));
        uint const id = *bus.notifications.open.begin();
        watch.check_memory();
        settle();
        EXPECT_EQ(bus.notifications.open.size(), 1);
        // Another program's notification closing changes nothing.
        bus.notifications.close(id + 1000, reason);
        settle();
        watch.check_memory();
        settle();
        EXPECT_EQ(bus.notifications.open.size(), 1);
        bus.notifications.close(id, reason);
        EXPECT_TRUE(arrives([&] { return !watch.warning_shown(); }));
    }
    watch.check_memory();
    EXPECT_TRUE(arrives([&] { return stops == 3; }));
    EXPECT_EQ(bus.notifications.shown.size(), 3);
}

TEST(IdleInhibitor, HeldOnlyWhileAsked)
{
    TestBus bus;
    ASSERT_TRUE(bus.running());
    {
        IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
        inhibitor.set_held(true);
        inhibitor.set_held(true);
        ASSERT_TRUE(arrives([&] { return bus.screen_saver.held.size() == 1; }));
        settle();
        EXPECT_EQ(bus.screen_saver.requests, 1);
        // Paused: released, and held again on resuming.
        inhibitor.set_held(false);
        EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.isEmpty(); }));
        inhibitor.set_held(true);
        EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.size() == 1; }));
    }
    EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.isEmpty(); }));
}

TEST(IdleInhibitor, ReleasedWhenPausedBeforeTheServiceAnswered)
{
    TestBus bus;
    ASSERT_TRUE(bus.running());
    IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
    inhibitor.set_held(true);
    inhibitor.set_held(false);
    ASSERT_TRUE(arrives([&] { return bus.screen_saver.requests == 1; }));
    EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.isEmpty(); }));
}

TEST(ResourceWatch, WithoutASessionBusNothingHappens)
{
    ensure_application();
    QTemporaryDir dir;
    QDBusConnection none
        = QDBusConnection::connectToBus(QString("unix:path=%1/no-bus").arg(dir.path()), "none");
    ASSERT_FALSE(none.isConnected());
    int stops = 0;
    MemoryWatch watch(none, [&stops] { ++stops; });
    watch.set_meminfo_file(write_meminfo(dir, "MemAvailable:    10 kB\n"));
    watch.check_memory();
    IdleInhibitor inhibitor(none, "Quillon Rediri", "conversation");
    inhibitor.set_held(true);
    settle();
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(watch.warning_shown());
    QDBusConnection::disconnectFromBus("none");
}

TEST(ResourceWatch, WithoutTheServicesNothingHappens)
{
    TestBus bus(TestBus::NO_SERVICES);
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    int stops = 0;
    MemoryWatch watch(bus.client(), [&stops] { ++stops; });
    watch.set_meminfo_file(write_meminfo(dir, "MemAvailable:    10 kB\n"));
    watch.check_memory();
    IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
    inhibitor.set_held(true);
    settle();
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(watch.warning_shown());
    inhibitor.set_held(false);
}

#include "WatchTest.moc"
