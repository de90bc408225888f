// Failures a user meets: a wrong password, a closed port, a certificate nobody vouches for, a
// server that goes silent or dies in the middle of a sync. Each is a status and a reported
// event, never a hang, and the next good sync completes with nothing lost or duplicated.

#include "TransportFixture.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ambrel::testing;

namespace {

// Returns a listening socket that the caller must close, and its port in `port_out`. The port in
// the zeroed address is 0, so the kernel picks a free one. Clients can connect as soon as this
// returns, even before anyone calls accept, because the kernel queues them.
int listen_on_loopback(int& port_out)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 8);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose; it comes in network byte order.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_out = ntohs(address.sin_port);
    return fd;
}

// Returns a connected socket that the caller must close, or -1 when the connection fails, with
// nothing left open.
int connect_to_loopback(int port_number)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port_number));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Stands between the transport and Dovecot. After `limit` bytes from the server it either
// drops both connections (the server died) or stops passing anything on (the server hangs).
// With limit 0 it accepts and never answers at all.
class FaultyProxy {
public:
    enum class Mode { Cut, Stall };
    // With limit 0 the target is never connected to and the mode never looked at, so tests that
    // want a silent server pass 0 as the target.
    FaultyProxy(int target, size_t limit, Mode mode)
        : m_target(target)
        , m_limit(limit)
        , m_mode(mode)
    {
        // The listener is opened before the thread starts, so port() is valid once the constructor
        // returns and the thread never sees an unset descriptor.
        m_listener = listen_on_loopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    // The thread polls the listener, so it is joined before the listener is closed. Its polls last
    // at most 50 ms, which bounds the time it takes to notice m_stop.
    ~FaultyProxy()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    int port() const { return m_port; }

private:
    // Serves one connection at a time on the proxy's thread: while forward() runs, further clients
    // wait in the listen queue. Each connection gets the full limit anew, because the byte count
    // lives in forward().
    void run()
    {
        // Sockets that must look alive but silent. Closing them would show the client an end of
        // connection instead of a hang, so they stay open until the proxy is destroyed.
        std::vector<int> held;
        while (!m_stop) {
            // The short timeout lets the loop look at m_stop again when no client comes.
            pollfd entry { m_listener, POLLIN, 0 };
            if (poll(&entry, 1, 50) <= 0)
                continue;
            int client = accept(m_listener, nullptr, nullptr);
            if (m_limit == 0) {
                held.push_back(client);
                continue;
            }
            int server = connect_to_loopback(m_target);
            forward(client, server, held);
        }
        for (int fd : held)
            close(fd);
    }
    // Takes over both sockets: each way out either closes them or hands them to `held` for run()
    // to close. Only bytes from the server count towards the limit; what the client sends passes
    // freely.
    void forward(int client, int server, std::vector<int>& held)
    {
        size_t passed = 0;
        char buffer[4096];
        while (!m_stop) {
            pollfd entries[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
            if (poll(entries, 2, 50) <= 0)
                continue;
            if (entries[0].revents) {
                ssize_t n = read(client, buffer, sizeof buffer);
                // End of connection or an error on one side ends both, as the closes below the
                // loop do.
                if (n <= 0)
                    break;
                (void)!write(server, buffer, size_t(n));
            }
            if (entries[1].revents) {
                ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                // Cuts the last chunk so that no more than the limit goes through: with a limit of
                // 400000, 399000 passed and 4096 read, 1000 bytes go on. The subtraction cannot
                // wrap, since the loop is left as soon as `passed` reaches the limit.
                size_t const allowed = std::min(size_t(n), m_limit - passed);
                (void)!write(client, buffer, allowed);
                passed += allowed;
                if (passed >= m_limit) {
                    // Returns past the closes below, so both connections stay open with nobody
                    // reading or writing them.
                    if (m_mode == Mode::Stall) {
                        held.push_back(client);
                        held.push_back(server);
                        return;
                    }
                    break;
                }
            }
        }
        close(client);
        close(server);
    }

    int m_target;
    size_t m_limit;
    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    // Set by the destructor on the test's thread and read by the proxy's thread, hence atomic.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Gets a free port from the kernel and closes the listener at once, so that a connection to it is
// refused.
int closed_port()
{
    int port_number = 0;
    close(listen_on_loopback(port_number));
    return port_number;
}

// A line of account settings, ending in a newline so that further lines can be appended to it.
QByteArray port_line(int port_number)
{
    return "port = " + QByteArray::number(port_number) + "\n";
}

// How many messages holding `text` Postfix delivered to test@localhost, once one has come.
int arrivals(QByteArray const& text)
{
    QString const maildir = QString::fromLocal8Bit(qgetenv("TEST_MAILDIR"));
    int count = 0;
    // Polls for up to about ten seconds and stops after the first round that finds something.
    // Rounds that find nothing add 0, so no message is counted in two rounds.
    for (int attempt = 0; attempt < 100 && count == 0; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (char const* sub : { "/new", "/cur" }) {
            QDir dir(maildir + sub);
            for (QString const& name : dir.entryList(QDir::Files)) {
                QFile file(dir.filePath(name));
                // The condition adds 1 for a readable file that holds the text and 0 otherwise,
                // however often the text occurs in it.
                count += file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
            }
        }
    }
    return count;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test itself.
#define REQUIRE_SERVICES()                                                                                   \
    if (!services_running())                                                                                 \
    GTEST_SKIP() << "the test servers are not running (scripts/test starts them)"

} // namespace

TEST(TransportFaults, FailedConnectionsSayWhyAndLeaveNothingBehind)
{
    REQUIRE_SERVICES();
    // Declared ahead of the table because the last case takes its port, and alive until the test
    // ends so that the port stays open.
    FaultyProxy silent(0, 0, FaultyProxy::Mode::Stall);
    struct Case {
        char const* name;
        char const* type;
        QByteArray settings;
        bool wrong_password;
        OneStopStatus status;
        // A part of the text that the reported event must contain.
        char const* told;
    };
    Case const cases[] = {
        { "wrong password", "IMAP4", {}, true, ONESTOP_E_LOGIN, "refused the user name or password" },
        { "wrong password over POP3", "POP3", {}, true, ONESTOP_E_LOGIN,
            "refused the user name or password" },
        { "closed port", "IMAP4", port_line(closed_port()), false, ONESTOP_E_CONNECT, "cannot be reached" },
        { "certificate not trusted", "IMAP4", "ca_file =\n", false, ONESTOP_E_TLS, "not trusted" },
        { "certificate not trusted over STARTTLS", "POP3",
            port_line(port(110)) + "security = starttls\nca_file =\n", false, ONESTOP_E_TLS, "not trusted" },
        { "server never answers", "IMAP4", port_line(silent.port()) + "timeout = 1\n", false,
            ONESTOP_E_TIMEOUT, "did not answer" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new user and fixture for each case, so that the counts of events and local messages
        // below start from nothing.
        ServerUser const user = ServerUser::create("fault");
        user.deliver(message("waiting"));
        TransportFixture fixture;
        fixture.write_account(c.type, user, c.settings);
        ASSERT_EQ(fixture.start(c.type), ONESTOP_OK);
        EXPECT_EQ(fixture.connect(c.wrong_password ? "not the password" : user.password), c.status);
        // Counted before synchronize() is called, so this is about connect() alone: one failure,
        // one event.
        ASSERT_EQ(fixture.callback.events.size(), 1u);
        EXPECT_EQ(fixture.callback.events[0].status, c.status);
        EXPECT_TRUE(fixture.callback.events[0].text.contains(c.told))
            << fixture.callback.events[0].text.toStdString();
        // The text is meant for the user's eyes, so the password must not be in it.
        EXPECT_FALSE(fixture.callback.events[0].text.contains(user.password));
        // A failed connect leaves no session to work with. The message delivered above is still
        // waiting on the server, and the empty local folder checked after stop() shows that it was
        // not fetched.
        EXPECT_EQ(fixture.synchronize(), ONESTOP_E_NOT_CONNECTED);
        fixture.stop();
        EXPECT_TRUE(fixture.local_messages().empty());
        EXPECT_EQ(fixture.callback.blocks, 0);
    }
}

// Runs a complete sync for both protocols and both ways of securing the connection, with one
// waiting message as proof that the login led to a working session.
TEST(TransportFaults, StartTlsAndImplicitTlsBothLogIn)
{
    REQUIRE_SERVICES();
    struct Case {
        char const* type;
        // The protocol's usual port number, which port() turns into the one written to the
        // account.
        int port_offset;
        char const* security;
    };
    Case const cases[] = {
        { "IMAP4", 143, "starttls" },
        { "IMAP4", 993, "tls" },
        { "POP3", 110, "starttls" },
        { "POP3", 995, "tls" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.security);
        ServerUser const user = ServerUser::create("secure");
        user.deliver(message("secured"));
        TransportFixture fixture;
        fixture.write_account(
            c.type, user, port_line(port(c.port_offset)) + "security = " + c.security + "\n");
        ASSERT_EQ(fixture.start(c.type), ONESTOP_OK);
        ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
        EXPECT_EQ(fixture.synchronize(), ONESTOP_OK);
        fixture.stop();
        EXPECT_EQ(fixture.local_messages().size(), 1u);
    }
}

// Syncs twice with the same fixture, first through a proxy that fails partway and then directly.
// The second run therefore starts from the messages and state the first one left, which is where
// losses and duplicates would come from.
TEST(TransportFaults, ASyncCutShortIsCompletedByTheNextWithoutDuplicates)
{
    REQUIRE_SERVICES();
    struct Case {
        char const* name;
        char const* type;
        int port_offset;
        FaultyProxy::Mode mode;
        OneStopStatus status;
    };
    Case const cases[] = {
        { "server dies", "IMAP4", 993, FaultyProxy::Mode::Cut, ONESTOP_E_PROTOCOL },
        { "server stops answering", "IMAP4", 993, FaultyProxy::Mode::Stall, ONESTOP_E_TIMEOUT },
        // With DeleteAction on, so that the deletions a cut leaves undone are done by the next.
        { "POP3 server dies", "POP3", 995, FaultyProxy::Mode::Cut, ONESTOP_E_PROTOCOL },
        { "POP3 server stops answering", "POP3", 995, FaultyProxy::Mode::Stall, ONESTOP_E_TIMEOUT },
    };
    // Each message is padded with 3000 bytes, so 150 of them make more than 450000 bytes. That is
    // above the proxy's limit of 400000, so the fault strikes before all have arrived. Change the
    // count, the padding and the limit together.
    int constexpr COUNT = 150;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServerUser const user = ServerUser::create("cut");
        for (int i = 0; i < COUNT; ++i)
            user.deliver(message("message " + QByteArray::number(i)) + QByteArray(3000, 'x') + "\n");
        TransportFixture fixture;
        // Set before start() and for all cases, though only the POP3 cases check its effect, at
        // the end of the loop.
        fixture.callback.settings["DeleteAction"] = 1;
        {
            // Enough for the login and the first batch of messages, not for all of them.
            FaultyProxy proxy(port(c.port_offset), 400000, c.mode);
            // The account points at the proxy's port, and the short timeout keeps the stalling
            // cases from holding up the test.
            fixture.write_account(c.type, user, port_line(proxy.port()) + "timeout = 1\n");
            ASSERT_EQ(fixture.start(c.type), ONESTOP_OK);
            ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
            EXPECT_EQ(fixture.synchronize(), c.status);
            ASSERT_FALSE(fixture.callback.events.empty());
            // The last event is the one checked, so the transport may report others before the
            // fault.
            EXPECT_EQ(fixture.callback.events.back().status, c.status);
            fixture.stop();
        }
        // The count has to lie strictly between none and all. With 0 or 150 messages here, the
        // second sync would not be completing a partial one.
        size_t const first = fixture.local_messages().size();
        EXPECT_GT(first, 0u); // what arrived before the fault is kept
        EXPECT_LT(first, size_t(COUNT));

        // Writes the account again without the proxy's port and the short timeout, so this sync
        // goes straight to the server.
        fixture.write_account(c.type, user, {});
        ASSERT_EQ(fixture.start(c.type), ONESTOP_OK);
        ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
        EXPECT_EQ(fixture.synchronize(), ONESTOP_OK);
        fixture.stop();
        auto const local = fixture.local_messages();
        ASSERT_EQ(local.size(), size_t(COUNT));
        std::set<QByteArray> subjects;
        // Twenty characters hold "Subject: " (9), "message " (8) and up to three digits, enough
        // for 149. Shorter numbers take in a little of what follows and still differ from each
        // other. 150 files with 150 different subjects mean that none is missing and none is there
        // twice.
        for (auto const& [unique, bytes] : local)
            subjects.insert(bytes.mid(bytes.indexOf("Subject: "), 20));
        EXPECT_EQ(subjects.size(), size_t(COUNT));
        // No flags listed means no messages left in the server's mailbox, so the deletions were
        // finished too.
        if (QByteArray(c.type) == "POP3") {
            EXPECT_TRUE(user.flags().empty());
        }
    }
}

// Only the SMTP settings are broken here: connect() succeeds, and the failure shows in
// synchronize(), when the Outbox is to be sent. The second sync uses good settings on the same
// Outbox.
TEST(TransportFaults, SendingCutOffLeavesTheOutboxAsItWasAndTheNextSyncSendsEachMessageOnce)
{
    REQUIRE_SERVICES();
    FaultyProxy silent(0, 0, FaultyProxy::Mode::Stall);
    struct Case {
        char const* name;
        QByteArray settings;
        OneStopStatus status;
    };
    Case const cases[] = {
        { "closed port", "smtp_port = " + QByteArray::number(closed_port()) + "\n", ONESTOP_E_CONNECT },
        { "server never answers", "smtp_port = " + QByteArray::number(silent.port()) + "\ntimeout = 1\n",
            ONESTOP_E_TIMEOUT },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServerUser const user = ServerUser::create("sendfault");
        TransportFixture fixture;
        QByteArray const token = "cutoff-" + user.name.toUtf8();
        QString const outbox = fixture.local_maildir() + "/.Outbox";
        for (char const* sub : { "/cur", "/new", "/tmp" })
            QDir().mkpath(outbox + sub);
        // Gives the names "17000000one.local:2," and "17000000two.local:2,", two messages without
        // flags.
        for (QByteArray const which : { "one", "two" }) {
            QFile file(outbox + "/cur/17000000" + which + ".local:2,");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(message(which + " " + token, "Test <test@localhost>"));
        }
        // Writes the account anew on each call, so the faulty SMTP port is gone when the settings
        // are empty. It returns a status, which rules out ASSERT_EQ, so the steps use EXPECT_EQ
        // and go on after a failure.
        auto sync = [&](QByteArray const& settings) {
            fixture.write_account("IMAP4", user, settings);
            EXPECT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
            EXPECT_EQ(fixture.connect(user.password), ONESTOP_OK);
            OneStopStatus const status = fixture.synchronize();
            fixture.stop();
            return status;
        };
        EXPECT_EQ(sync(c.settings), c.status);
        ASSERT_FALSE(fixture.callback.events.empty());
        EXPECT_EQ(fixture.callback.events.front().status, c.status);
        // Both messages are still there and neither has a sent copy, so the next sync can treat
        // them as never sent.
        EXPECT_EQ(fixture.local_messages(".Outbox").size(), 2u);
        EXPECT_TRUE(fixture.local_messages(".Sent Items").empty());

        EXPECT_EQ(sync({}), ONESTOP_OK);
        EXPECT_TRUE(fixture.local_messages(".Outbox").empty());
        EXPECT_EQ(fixture.local_messages(".Sent Items").size(), 2u);
        // The newline ends the match at the end of the subject line, and the user's name in the
        // token keeps out messages from the other case. A count of 2 would mean that a message was
        // sent twice.
        for (QByteArray const which : { "one", "two" })
            EXPECT_EQ(arrivals("Subject: " + which + " " + token + "\n"), 1) << which.constData();
    }
}

TEST(TransportFaults, ShutDownFromAnotherThreadStopsAWaitingConnect)
{
    REQUIRE_SERVICES();
    FaultyProxy silent(0, 0, FaultyProxy::Mode::Stall);
    ServerUser const user = ServerUser::create("stop");
    TransportFixture fixture;
    // The timeout is far longer than the test should take, so that shut_down() is what ends the
    // wait and not the timeout.
    fixture.write_account("IMAP4", user, port_line(silent.port()) + "timeout = 600\n");
    ASSERT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
    std::atomic<bool> done { false };
    std::thread stopper([&] {
        // Until connect returns: a shut_down before connect began would be forgotten by it.
        while (!done) {
            fixture.handler->shut_down(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Blocks in the test's thread on a server that accepts and stays silent, while the other
    // thread calls shut_down() about every 50 ms.
    OneStopStatus const status = fixture.connect(user.password);
    // Must come before the join, since the stopper loops until it sees this.
    done = true;
    stopper.join();
    EXPECT_EQ(status, ONESTOP_E_ABORTED);
}

TEST(TransportFaults, NoPasswordGoesToAServerThatRefusesStartTls)
{
    REQUIRE_SERVICES();
    // An IMAP server that greets and refuses every command, recording what it was sent.
    int port_number = 0;
    // Opened before the thread starts, so the transport can connect at once and waits in the queue
    // until accept() is reached.
    int const listener = listen_on_loopback(port_number);
    // Written by the server's thread and read by the test only after the join, so it needs no
    // lock.
    std::string received;
    std::thread server([&] {
        int client = accept(listener, nullptr, nullptr);
        // Offers LOGIN but not STARTTLS, which tempts a client to go on without encryption.
        std::string const greeting = "* OK [CAPABILITY IMAP4rev1 LOGIN] ready\r\n";
        (void)!write(client, greeting.data(), greeting.size());
        char buffer[1024];
        // Ends when the client closes its side, or on a read error.
        for (;;) {
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
            // Each command is one line; the answer carries its tag.
            std::string const line = received.substr(received.rfind('\n', received.size() - 2) + 1);
            // The search for the line's start begins at the second last character, so it skips the
            // newline that ends the current command and finds the one before it. For the first
            // command there is none, and npos + 1 wraps to 0. "A1 STARTTLS\r\n" is thus answered
            // with "A1 BAD not here\r\n".
            std::string const answer = line.substr(0, line.find(' ')) + " BAD not here\r\n";
            (void)!write(client, answer.data(), answer.size());
        }
        close(client);
    });
    ServerUser const user = ServerUser::create("plain");
    TransportFixture fixture;
    fixture.write_account("IMAP4", user, port_line(port_number) + "security = starttls\n");
    ASSERT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
    EXPECT_EQ(fixture.connect(user.password), ONESTOP_E_INSECURE);
    // stop() goes before the join, because the server's thread reads until the client's side is
    // closed. The listener is closed last, when the thread no longer uses it.
    fixture.stop();
    server.join();
    close(listener);
    // Shows that the transport did ask for encryption; without this the two checks below would
    // also pass for a client that sent nothing.
    EXPECT_NE(received.find("STARTTLS"), std::string::npos) << received;
    EXPECT_EQ(received.find(user.password.toStdString()), std::string::npos) << received;
    // Not even the command may be sent. The greeting also contains this word, but `received` holds
    // only what came from the client.
    EXPECT_EQ(received.find("LOGIN"), std::string::npos) << received;
}
