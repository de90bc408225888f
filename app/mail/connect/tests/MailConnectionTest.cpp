/*
 * Runs a MailConnection against an opened store session, a worker and a loadable test transport,
 * and compares what the user would see and hear with what the transport was asked to do. Each test
 * builds a ConnectFixture, which writes the accounts, opens the store and selects one account,
 * then issues commands and runs the Qt event loop until the connection settles. Two records carry
 * the evidence: the host's event list, filled by callbacks in this process, and a log file to
 * which the transport appends one line per call. Results that arrive later are compared only after
 * a wait, because a command returns while its work still runs.
 */
#include "MailConnection.h"

#include "MessageStoreSession.h"
#include "Notifier.h"
#include "Product.h"
#include "Settings.h"
#include "StoreFixture.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::StoreFixture;

namespace {

QCoreApplication& application()
{
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so all
    // three are static rather than locals.
    static int argc = 1;
    static char name[] = "connect_tests";
    static char* argv[] = { name, nullptr };
    // Qt permits one application object per process, so an existing one is reused. A new one is
    // created on the first call only and is not deleted.
    static QCoreApplication* app
        = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Records what the connection shows and says, and the boxes, in the order they came.
struct RecordingHost final : ConnectionHost {
    void status_text(QString const& text) override { events.push_back("status: " + text); }
    // Counted instead of added to events, so the exact comparisons of events do not depend on how
    // often the status is refreshed.
    void refresh_status() override { ++status_refreshes; }
    void connection_changed() override { ++changes; }
    void say(QString const& text) override
    {
        events.push_back("say: " + text);
        spoken.push_back(text);
    }
    void pause_conversation() override { ++pauses; }
    // Goes up for true and down for false. Balanced calls end at 0, which the tests check; a
    // missing busy(false) would leave 1.
    void busy(bool on) override { busy_depth += on ? 1 : -1; }
    // Stored among the texts so that a test can check its place, for instance after the sending
    // text and before "Done.".
    void refresh_to_newest() override { events.push_back("refresh"); }

    std::vector<QString> events;
    std::vector<QString> spoken;
    int status_refreshes = 0;
    int changes = 0;
    int pauses = 0;
    int busy_depth = 0;
};

// Members are destroyed in reverse order, so the connection goes before the host, the worker and
// the session it uses. Keep that order when adding members; log_path also needs the store to be
// built first.
struct ConnectFixture {
    StoreFixture store;
    QObject window;
    MessageStoreSession session;
    Worker worker;
    RecordingHost host;
    MailConnection connection { session, worker };
    NotifierFunction previous;
    QString log_path = store.environment().path("transport.log");

    // Accounts over the test transport, one per behaviour, and one local account; `lines` go
    // into each of the internet accounts.
    explicit ConnectFixture(QString const& account, QByteArray const& lines = {})
    {
        application();
        // The transport looks this variable up for every line it records, so it has to be set
        // before the library is first used.
        qputenv("AMBREL_TEST_TRANSPORT_LOG", log_path.toUtf8());
        QString const script = store.environment().path("pass.sh");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The expected connect lines end with what this script prints, without the newline that
        // echo adds.
        file.write("#!/bin/sh\necho s3cret\n");
        file.close();
        // password_command names the script itself, so it needs the execute permission. Closing
        // the file first puts its text on disk.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray accounts;
        // The test transport chooses its behaviour by these names; "Work" is one it does not treat
        // specially, so everything succeeds there.
        for (char const* name : { "Work", "Refuses", "Progress", "Rejects" }) {
            // AgeFilter is 0x103, or 259, and the connect test expects the transport to receive 3,
            // its low byte. The extra `lines` come last and so still belong to this account's
            // section.
            accounts += QByteArray("[") + name + "]\nTYPE = IMAP4\nDLL = " TEST_TRANSPORT_PATH "\n"
                + "user = me@example.org\npassword_command = " + script.toUtf8() + "\nFetchSize = 50\n"
                + "AgeFilter = 0x103\nSMTPAuthenticate = 1\nDeleteAction = 1\nserver = 127.0.0.1\nmaildir = "
                + store.environment().path(name).toUtf8() + "\n" + lines;
        }
        // Has a type, but its library does not exist, so loading must fail.
        accounts += "[Missing]\nTYPE = POP3\nDLL = libnot-a-transport.so\nmaildir = "
            + store.environment().path("missing").toUtf8() + "\n";
        // Without TYPE and DLL this is the local account, and it uses the fixture's own maildir.
        accounts += "[Home]\nmaildir = " + store.maildir().toUtf8() + "\n";
        // Written before the session opens, because select() looks the names up in the session's
        // accounts.
        store.write_accounts(accounts);
        EXPECT_TRUE(Settings::user().write_dword("InboxSettings", "MoveMessage", 1, CreateKey::IfMissing));
        EXPECT_EQ(session.open_session(&window), store::STORE_OK);
        select(account);
        connection.set_host(host);
        // Boxes go into the same list as status and spoken texts, as "box: caption: text", so
        // their order relative to those can be compared too.
        previous = set_notifier([this](Notice const& notice) {
            host.events.push_back("box: " + notice.caption + ": " + notice.text);
        });
    }
    ~ConnectFixture()
    {
        // The installed function points into this fixture and must not outlive it.
        set_notifier(previous);
        qunsetenv("AMBREL_TEST_TRANSPORT_LOG");
    }

    void select(QString const& account)
    {
        // indexOf gives -1 for an unknown name. A failed ASSERT leaves only this function, not the
        // test or constructor that called it, which carries on with the account selected before.
        int const index = session.accounts().names.indexOf(account);
        ASSERT_GE(index, 0);
        ASSERT_EQ(session.open_store(index), store::STORE_OK);
        session.load_account_settings(index);
    }

    // Runs the event loop until `done` holds, at most a generous while.
    bool wait_for(std::function<bool()> const& done)
    {
        // processEvents returns once the queue is empty, so the loop keeps asking `done` instead
        // of sleeping until an event. The last line asks once more, so a condition met in the
        // final pass still counts although the 30 seconds are over.
        QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Until no command or call runs and the transport is let go.
    bool wait_until_released()
    {
        // Both are needed: after a disconnect the transport is let go later, from a timer, when
        // the command itself has already ended.
        return wait_for([this] { return !connection.busy() && !connection.transport_connected(); });
    }

    // Runs the event loop for `ms`, waiting for nothing in particular.
    static void linger(int ms)
    {
        // Used to show that something does not happen, so the full time has to pass; wait_for()
        // could stop too early.
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Reads the log afresh on each call, so the number grows while the transport works.
    int synchronizations() const { return int(calls().filter("synchronize ").size()); }

    QStringList calls() const
    {
        // The file does not exist before the first recorded call, and that reads as no calls. The
        // transport closes the file after each line, so it can be read while the library is in
        // use.
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The calls other than the settings requests.
    QStringList operations() const
    {
        QStringList result;
        for (QString const& line : calls()) {
            if (!line.startsWith("setting "))
                result.append(line);
        }
        return result;
    }
};

TEST(MailConnection, SendReceiveWhileDisconnectedConnectsSynchronisesAndDisconnects)
{
    ConnectFixture f("Work");
    EXPECT_TRUE(f.connection.transport_available());
    // Returns with the work still running, so busy() is true right afterwards and nothing has been
    // let go yet.
    f.connection.send_receive_command();
    EXPECT_TRUE(f.connection.busy());
    ASSERT_TRUE(f.wait_until_released());

    EXPECT_EQ(f.host.spoken,
        (std::vector<QString> { "Connecting to mail server.", "Connected.",
            "Sending and receiving email messages.", "Done.", "Disconnected." }));
    // The whole list is compared, which fixes the order: the list is refreshed after the
    // synchronisation and before "Done." is said.
    EXPECT_EQ(f.host.events,
        (std::vector<QString> { "status: Connecting...", "say: Connecting to mail server.", "say: Connected.",
            "status: Sending and Receiving...", "say: Sending and receiving email messages.", "refresh",
            "say: Done.", "say: Disconnected." }));
    // "query 1 1" means both interface checks in the transport passed. "synchronize 36 zero" gives
    // the request's size and says its reserved words were all 0. "callback release 1" shows that
    // the transport gave its reference back and one other was left.
    EXPECT_EQ(f.operations(),
        (QStringList { "factory IMAP4", "initialize Work", "query 1 1",
            "connect 0 size 20 user me@example.org domain '' password s3cret",
            "capability Folders type 11 value 0", "capability SyncHierarchy type 11 value 0",
            "synchronize 36 zero", "shut_down 0", "disconnect 0", "release 0", "callback release 1" }));
    // Nothing of the transport ran on the user-interface thread.
    EXPECT_FALSE(f.calls().join('\n').contains("main thread"));
    EXPECT_FALSE(f.connection.is_connected());
    EXPECT_EQ(f.host.pauses, 1);
    EXPECT_EQ(f.host.busy_depth, 0);
    EXPECT_TRUE(f.connection.status_timer().isActive());
}

TEST(MailConnection, ConnectStaysConnectedUntilTheSecondConnect)
{
    ConnectFixture f("Work");
    f.connection.connect_command();
    // Waits for the command only. The transport stays connected here, so wait_until_released()
    // would run into its time limit.
    ASSERT_TRUE(f.wait_for([&] { return !f.connection.busy(); }));
    EXPECT_TRUE(f.connection.is_connected());
    EXPECT_TRUE(f.connection.transport_connected());
    EXPECT_EQ(f.host.spoken,
        (std::vector<QString> {
            "Connecting to mail server.", "Connected.", "Sending and receiving email messages.", "Done." }));
    EXPECT_FALSE(f.operations().contains("shut_down 0"));

    // The settings the transport asked for while connecting, by their exact names.
    QStringList const settings = f.calls().filter(QRegularExpression("^setting "));
    // The order is that of the transport's own list of names. "untouched" means the callback left
    // the value exactly as the transport had filled it in.
    EXPECT_EQ(settings,
        (QStringList { "setting ReturnAddress text me@example.org", "setting FetchSize long 50",
            "setting AgeFilter type 2 3", "setting SaveSent type 2 0", "setting SMSUnicode type 2 1",
            "setting SMTPAuthenticate type 2 1", "setting IncludeOriginal type 2 0",
            "setting IndentBody type 2 0", "setting AddLeading type 2 0", "setting TrashMoves type 2 1",
            "setting DeleteAction type 2 1", "setting LeadChar untouched", "setting SyncHierarchy untouched",
            "setting Unheard untouched" }));

    f.host.spoken.clear();
    f.connection.connect_command();
    // Holds without running the event loop: the connection counts as ended as soon as the command
    // returns, although the transport is still to be released.
    EXPECT_FALSE(f.connection.is_connected());
    EXPECT_EQ(f.host.spoken, (std::vector<QString> { "Disconnected." }));
    // Shut down at once; logged out and released when timer 7 has run.
    EXPECT_EQ(f.operations().last(), "shut_down 0");
    EXPECT_TRUE(f.connection.release_timer().isActive());
    ASSERT_TRUE(f.wait_until_released());
    // Compares the log from the shut-down onwards, so the order of the last four calls is fixed
    // without repeating the earlier ones.
    EXPECT_EQ(f.operations().mid(f.operations().indexOf("shut_down 0")),
        (QStringList { "shut_down 0", "disconnect 0", "release 0", "callback release 1" }));
}

TEST(MailConnection, ProgressWithBothBitsOnlyShowsItsText)
{
    ConnectFixture f("Progress");
    f.connection.send_receive_command();
    ASSERT_TRUE(f.wait_until_released());
    QStringList const calls = f.operations();
    int const both = int(calls.indexOf("after both bits"));
    int const only = int(calls.indexOf("after bit 4"));
    // indexOf gives -1 for a missing line, which would make the subscripts below invalid, so the
    // test ends here in that case. A distance of 2 leaves room for exactly one call between the
    // two marks.
    ASSERT_GT(both, 0);
    ASSERT_EQ(only, both + 2);
    // With both bits set, no shut-down came before the progress call returned.
    EXPECT_NE(calls[both - 1], "shut_down 0");
    // Bit 4 alone asks for the shut-down and shows nothing.
    EXPECT_EQ(calls[both + 1], "shut_down 0");
    auto const& events = f.host.events;
    EXPECT_NE(std::find(events.begin(), events.end(), "status: Fetching 1 of 2"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "status: not shown"), events.end());
}

TEST(MailConnection, FailedConnectShowsTheTransportsTextSpeaksTheFailureAndReleasesEverything)
{
    ConnectFixture f("Refuses");
    f.connection.send_receive_command();
    ASSERT_TRUE(f.wait_until_released());
    // The box carries the text the transport made from its own event. Neither "Connected." nor
    // "Disconnected." is said, because no connection came about.
    EXPECT_EQ(f.host.events,
        (std::vector<QString> { "status: Connecting...", "say: Connecting to mail server.",
            QString("box: ") + PRODUCT_NAME + ": Transport says: NO authentication failed",
            "say: Could not connect to mail server." }));
    // Compared with a successful run there is no "disconnect 0": after a refused login the handler
    // is shut down and released without logging out.
    EXPECT_EQ(f.operations(),
        (QStringList { "factory IMAP4", "initialize Refuses", "query 1 1",
            "connect 0 size 20 user me@example.org domain '' password s3cret", "shut_down 0", "release 0",
            "callback release 1" }));
    EXPECT_FALSE(f.connection.is_connected());
    EXPECT_GE(f.host.changes, 1);
    EXPECT_TRUE(f.connection.status_timer().isActive());
    EXPECT_EQ(f.host.busy_depth, 0);
}

TEST(MailConnection, TransportIsAvailableOnlyForInternetAccountsWhoseLibraryLoads)
{
    ConnectFixture f("Work");
    struct Case {
        char const* account;
        bool available;
    };
    // The same connection is asked each time and only the session's account changes, so the answer
    // has to follow the account selected at that moment.
    for (Case const c : { Case { "Work", true }, Case { "Missing", false }, Case { "Home", false } }) {
        SCOPED_TRACE(c.account);
        f.select(c.account);
        EXPECT_EQ(f.connection.transport_available(), c.available);
    }
    // A library that is not there fails the connection without a word from a transport.
    f.select("Missing");
    f.connection.send_receive_command();
    ASSERT_TRUE(f.wait_until_released());
    EXPECT_EQ(f.host.spoken,
        (std::vector<QString> { "Connecting to mail server.", "Could not connect to mail server." }));
}

TEST(MailConnection, SendingTheOutboxSaysNothingAndTellsWhyAMessageStayed)
{
    struct Case {
        char const* account;
        bool sent;
        char const* reason;
    };
    for (Case const c :
        { Case { "Work", true, "" }, Case { "Rejects", false, "Transport says: 550 mailbox unavailable" },
            Case { "Refuses", false, "Transport says: NO authentication failed" } }) {
        SCOPED_TRACE(c.account);
        ConnectFixture f(c.account);
        // Empty until the callback runs, which tells "no answer yet" from an answer of false.
        std::optional<std::pair<bool, QString>> outcome;
        f.connection.send_outbox([&](bool sent, QString const& reason) { outcome.emplace(sent, reason); });
        // Waits for the callback and for the command to end, since the checks below also look at
        // the released transport.
        ASSERT_TRUE(f.wait_for([&] { return outcome.has_value() && !f.connection.busy(); }));
        EXPECT_EQ(outcome->first, c.sent);
        // The reason is compared for failures only; what comes with a success is left open.
        if (!c.sent) {
            EXPECT_EQ(outcome->second, c.reason);
        }
        EXPECT_TRUE(f.host.spoken.empty());
        // The same login failure puts up a box after a send and receive command. Here its text
        // goes to the callback instead.
        EXPECT_TRUE(std::none_of(f.host.events.begin(), f.host.events.end(),
            [](QString const& event) { return event.startsWith("box: "); }));
        // The account was not connected beforehand, so the send connects for itself and lets the
        // transport go when it is done.
        EXPECT_FALSE(f.connection.transport_connected());
        EXPECT_TRUE(f.operations().endsWith("callback release 1"));
    }
}

TEST(MailConnection, ConnectedAccountLooksForNewMailQuietlyUntilDisconnected)
{
    // "Rejects" fails every synchronise with an event: the poll keeps it to itself as well.
    for (char const* account : { "Work", "Rejects" }) {
        SCOPED_TRACE(account);
        // 0.005 minutes times 60000 is 300 ms, so several polls fit into a short test.
        ConnectFixture f(account, "poll_minutes = 0.005\n");
        f.connection.connect_command();
        ASSERT_TRUE(f.wait_for([&] { return !f.connection.busy(); }));
        ASSERT_TRUE(f.connection.is_connected());
        EXPECT_EQ(f.connection.poll_timer().interval(), 300);
        // The connect command synchronises as well and leaves its own texts, and for "Rejects" its
        // failure. They are cleared so that what follows comes from polls only.
        f.host.events.clear();
        f.host.spoken.clear();
        // The synchronisations up to now form the baseline, and three more have to appear without
        // a further command.
        int const commanded = f.synchronizations();

        ASSERT_TRUE(f.wait_for([&] { return f.synchronizations() >= commanded + 3; }));
        EXPECT_TRUE(f.host.spoken.empty());
        // Status texts are allowed during a poll; boxes and a jump to the newest message are not.
        for (QString const& event : f.host.events) {
            EXPECT_FALSE(event.startsWith("box: ")) << event.toStdString();
            EXPECT_NE(event, "refresh");
        }
        EXPECT_FALSE(f.calls().join('\n').contains("main thread"));
        // The one pause belongs to the connect command, so the polls added none.
        EXPECT_EQ(f.host.pauses, 1);

        // Disconnecting while a poll may be running stops it and lets the transport go.
        f.connection.connect_command();
        EXPECT_EQ(f.host.spoken, (std::vector<QString> { "Disconnected." }));
        EXPECT_FALSE(f.connection.poll_timer().isActive());
        // polling() is asked as well, because wait_until_released() does not look at it and a poll
        // may be under way at this moment.
        ASSERT_TRUE(f.wait_for([&] {
            return !f.connection.busy() && !f.connection.polling() && !f.connection.transport_connected();
        }));
        int const after = f.synchronizations();
        // 1500 ms is five intervals of 300 ms, long enough for a timer still running to show
        // itself.
        ConnectFixture::linger(1500);
        EXPECT_EQ(f.synchronizations(), after);
        EXPECT_TRUE(f.operations().endsWith("callback release 1"));
        // Logged out exactly once, even when the disconnect met a running poll.
        EXPECT_EQ(f.operations().filter("disconnect 0").size(), 1);
    }
}

TEST(MailConnection, PollMinutesSetTheIntervalAndZeroTurnsPollingOff)
{
    struct Case {
        char const* text;
        int ms;
    };
    // An empty text, a word and a negative number give the default of five minutes, while 0 gives
    // 0, which means no polling. 0.0001 minutes would be 6 ms and is raised to 100 ms; 1e9 minutes
    // is held at one day. Spaces around the number do not matter.
    for (Case const c : { Case { "", 300000 }, Case { "2", 120000 }, Case { " 0.5 ", 30000 }, Case { "0", 0 },
             Case { "soon", 300000 }, Case { "-1", 300000 }, Case { "0.0001", 100 },
             Case { "1e9", 24 * 60 * 60000 } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(poll_interval_ms(c.text), c.ms);
    }
    ConnectFixture f("Work", "poll_minutes = 0\n");
    f.connection.connect_command();
    ASSERT_TRUE(f.wait_for([&] { return !f.connection.busy(); }));
    EXPECT_TRUE(f.connection.is_connected());
    EXPECT_FALSE(f.connection.poll_timer().isActive());
    f.connection.connect_command();
    ASSERT_TRUE(f.wait_until_released());
}

// A reply sent while a poll holds the transport waits for it instead of failing.
TEST(MailConnection, SendingTheOutboxDuringAPollWaitsForIt)
{
    // 0.002 minutes is 120 ms, so a poll starts soon after the connect has finished.
    ConnectFixture f("Work", "poll_minutes = 0.002\n");
    f.connection.connect_command();
    ASSERT_TRUE(f.wait_for([&] { return !f.connection.busy(); }));
    ASSERT_TRUE(f.wait_for([&] { return f.connection.polling(); }));
    std::optional<bool> sent;
    // No events are processed between seeing the poll and this call, so the request meets the
    // state just waited for.
    f.connection.send_outbox([&](bool ok, QString const&) { sent = ok; });
    ASSERT_TRUE(f.wait_for([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent);
    f.connection.connect_command();
    ASSERT_TRUE(f.wait_until_released());
}

} // namespace
