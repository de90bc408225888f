/*
 * Drives both watchers against a private bus and checks what reached the services as well as what
 * the watchers report. Calls and replies cross the bus asynchronously, so expected events are
 * awaited with arrives(), while settle() gives unwanted ones time to show up before a count is
 * checked. Each bus test first makes sure that an application object exists, since event
 * processing depends on it.
 */
#include "IdleInhibitor.h"
#include "MemoryWatch.h"
#include "TestBus.h"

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
using ambrel::testing::TestBus;

namespace {

void ensure_application()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "shell_watch_tests";
    static char* argv[] = { name, nullptr };
    // Only one instance may exist per process, so the first test to need it creates it and later
    // ones share it.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Lets queued bus traffic reach both ends, where nothing more is to happen.
void settle()
{
    // Twenty rounds of 10 ms process events for about 200 ms.
    for (int i = 0; i < 20; ++i)
        QTest::qWait(10);
}

// Waits for something that is to happen.
bool arrives(std::function<bool()> const& condition)
{
    // Returns as soon as the condition holds, and false after ten seconds.
    return QTest::qWaitFor(condition, 10000);
}

QString write_meminfo(QTemporaryDir const& dir, QByteArray const& available_line)
{
    // The path is the same for each call with one directory, so a new call replaces the earlier
    // contents. An empty available_line leaves the entry out.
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
    // The default path is the real /proc/meminfo, so this needs a system that provides
    // MemAvailable there.
    EXPECT_TRUE(available_memory().has_value());
}

TEST(MemoryWatch, WarnsOnceBelowTheThresholdOnly)
{
    ensure_application();
    TestBus bus;
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    struct Case {
        char const* name;
        QByteArray line;
        bool warns;
    };
    // The threshold of 1536 is 1.5 MB. 1433 / 1024 is about 1.4 and warns; 1536 / 1024 is exactly
    // 1.5 and does not, because the comparison is strict.
    Case const cases[] = {
        { "1.4 MB available", "MemAvailable:    1433 kB\n", true },
        { "exactly 1.5 MB available", "MemAvailable:    1536 kB\n", false },
        { "plenty available", "MemAvailable:  900000 kB\n", false },
        { "no MemAvailable line", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The bus is shared by all cases, so the history is cleared to count this case alone.
        bus.notifications.shown.clear();
        int stops = 0;
        MemoryWatch watch(bus.client(), [&stops] { ++stops; });
        watch.set_threshold_kb(HANDHELD_THRESHOLD_KB);
        watch.set_meminfo_file(write_meminfo(dir, c.line));
        watch.check_memory();
        if (c.warns) {
            // The callback is the last step of a warning, so once it has run the watch is already
            // in the Shown state.
            ASSERT_TRUE(arrives([&] { return stops == 1; }));
        }
        settle();
        // A minute later the notification is still shown, so nothing more happens.
        watch.check_memory();
        settle();
        // Stops the test on a wrong count, because element 0 is read below.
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
    ensure_application();
    TestBus bus;
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    int stops = 0;
    MemoryWatch watch(bus.client(), [&stops] { ++stops; });
    // 1000 kB is far below the default threshold of 131072 kB, so each check finds memory low and
    // only the state can hold a warning back.
    watch.set_meminfo_file(write_meminfo(dir, "MemAvailable:    1000 kB\n"));
    EXPECT_EQ(watch.threshold_kb(), MemoryWatch::DEFAULT_THRESHOLD_KB);
    // Each round ends with the state back at None, so the two rounds and the final check give
    // three warnings.
    for (uint reason : { 2u /* dismissed */, 1u /* expired */ }) {
        SCOPED_TRACE(reason);
        watch.check_memory();
        // The server records the notification before the watch has its reply, so the next check
        // may meet either Requested or Shown; both must refuse it.
        ASSERT_TRUE(arrives([&] { return !bus.notifications.open.isEmpty(); }));
        uint const id = *bus.notifications.open.begin();
        watch.check_memory();
        settle();
        EXPECT_EQ(bus.notifications.open.size(), 1);
        // Another program's notification closing changes nothing.
        bus.notifications.close(id + 1000, reason);
        settle();
        // Had the foreign id reset the state, this check would open a second notification.
        watch.check_memory();
        settle();
        EXPECT_EQ(bus.notifications.open.size(), 1);
        bus.notifications.close(id, reason);
        // The closing signal still has to cross the bus; a check made before it arrives would be
        // refused.
        EXPECT_TRUE(arrives([&] { return !watch.warning_shown(); }));
    }
    watch.check_memory();
    EXPECT_TRUE(arrives([&] { return stops == 3; }));
    EXPECT_EQ(bus.notifications.shown.size(), 3);
}

TEST(IdleInhibitor, HeldOnlyWhileAsked)
{
    ensure_application();
    TestBus bus;
    ASSERT_TRUE(bus.running());
    {
        IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
        inhibitor.set_held(true);
        // The repeated call returns early because the wanted state is unchanged, so the service
        // must count one request.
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
    // Leaving the block destroys the inhibitor. If the second answer had not arrived by then, the
    // shared state still gets the cookie released when it comes.
    EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.isEmpty(); }));
}

TEST(IdleInhibitor, ReleasedWhenPausedBeforeTheServiceAnswered)
{
    ensure_application();
    TestBus bus;
    ASSERT_TRUE(bus.running());
    IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
    inhibitor.set_held(true);
    // No events are processed between the two calls, so there is no cookie yet and this one sends
    // nothing. It only clears the wanted flag, and the answer's handler then releases the cookie.
    inhibitor.set_held(false);
    // Waiting for the request comes first, since `held` is also empty before anything has arrived.
    ASSERT_TRUE(arrives([&] { return bus.screen_saver.requests == 1; }));
    EXPECT_TRUE(arrives([&] { return bus.screen_saver.held.isEmpty(); }));
}

TEST(ResourceWatch, WithoutASessionBusNothingHappens)
{
    ensure_application();
    QTemporaryDir dir;
    // The directory is new and holds no socket, so the connection attempt fails.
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
    ensure_application();
    TestBus bus(TestBus::NO_SERVICES);
    ASSERT_TRUE(bus.running());
    QTemporaryDir dir;
    int stops = 0;
    MemoryWatch watch(bus.client(), [&stops] { ++stops; });
    watch.set_meminfo_file(write_meminfo(dir, "MemAvailable:    10 kB\n"));
    watch.check_memory();
    IdleInhibitor inhibitor(bus.client(), "Quillon Rediri", "conversation");
    inhibitor.set_held(true);
    // warning_shown() is true from the request until the error reply arrives, so the reply needs
    // time before the checks.
    settle();
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(watch.warning_shown());
    // An error reply leaves no cookie, so this changes the wanted flag without sending a release.
    inhibitor.set_held(false);
}
