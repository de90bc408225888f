// Send/Receive on an IMAP account through the installed transport library, against the Dovecot
// of scripts/test-services (source its env.sh first). A new server user gets `messages` messages;
// the first Send/Receive fetches them all, the second finds nothing new. Printed per run: the
// time from the command to "Done." and the longest gap between two ticks of a 5 ms timer on the
// user-interface thread meanwhile, which is how long the window would have stood still.
//
// Usage: bench_connect [messages]   (default 500)

#include "MailConnection.h"
#include "MessageStoreSession.h"
#include "TransportFixture.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace ambrel;
using namespace ambrel::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Receives the connection's status texts and stops the clock at either closing text. Failure
// counts as an end too, so a run that cannot synchronise is printed with its outcome and does not
// wait for "Done." forever.
struct TimingHost final : ConnectionHost {
    void say(QString const& text) override
    {
        if (text == "Done." || text == "Unable to synchronise.") {
            finished = Clock::now();
            outcome = text;
        }
    }
    // The zero time point means that the run is still going; main() resets it before each run and
    // polls it.
    Clock::time_point finished {};
    QString outcome;
};

// Converts to floating-point milliseconds, so fractions survive: 1500 microseconds give 1.5.
double milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A count that is not a number reads as 0 and, like a negative one, is raised to 1.
    int const messages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    if (!services_running()) {
        std::fprintf(stderr, "bench_connect: source the test services' env.sh first\n");
        return 2;
    }
    TestEnvironment environment;
    ServerUser const user = ServerUser::create("bench");
    // The index and the user name make each Message-ID distinct, and each body is 2000 characters,
    // so the load grows evenly with the count.
    for (int i = 0; i < messages; ++i) {
        user.deliver("From: Test <test@localhost>\nTo: " + user.name.toUtf8()
            + "@localhost\nSubject: Message " + QByteArray::number(i) + "\nMessage-ID: <"
            + QByteArray::number(i) + "." + user.name.toUtf8() + "@localhost>\n\n" + QByteArray(2000, 'x')
            + "\n");
    }
    QString const script = environment.path("pass.sh");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    // The account settings take a command that prints the password, not the password itself, hence
    // this small script.
    file.write("#!/bin/sh\necho " + user.password.toUtf8() + "\n");
    // It must be closed before it is run: the text has to be on disk, and Linux refuses to execute
    // a file that is open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Opening a file does not create its folders, so they are made first.
    QDir().mkpath(environment.path("config/ambrel"));
    QFile accounts(environment.path("config/ambrel/accounts.conf"));
    if (!accounts.open(QIODevice::WriteOnly))
        return 2;
    // TRANSPORT_PATH is joined to the literals around it, so it must be a string literal itself.
    accounts.write("[Bench]\nTYPE = IMAP4\nDLL = " TRANSPORT_PATH "\nserver = 127.0.0.1\nport = "
        + QByteArray::number(port(993)) + "\nsecurity = tls\nsmtp_port = " + QByteArray::number(port(25))
        + "\nsmtp_security = starttls\nuser = " + user.name.toUtf8()
        + "\npassword_command = " + script.toUtf8() + "\nca_file = " + test_ca().toUtf8()
        + "\nmaildir = " + environment.path("mail").toUtf8() + "\n");
    // Flushes the settings before the session loads them below.
    accounts.close();

    QObject window;
    MessageStoreSession session;
    if (session.open_session(&window) != 0)
        return 2;
    session.load_account_settings(session.open_store_index());
    Worker worker;
    TimingHost host;
    // Declared after the session, worker and host it works with, so it is destroyed before them.
    MailConnection connection(session, worker);
    connection.set_host(host);

    std::printf("Send/Receive of %d messages on 127.0.0.1 (IMAP over TLS)\n", messages);
    for (char const* run : { "first sync", "nothing new" }) {
        // Starting from now, not from the first tick, lets a stall right after the command count
        // as well.
        Clock::time_point last_tick = Clock::now();
        Clock::duration longest {};
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            Clock::time_point const now = Clock::now();
            // The gap includes the timer's own interval, so an idle window shows about 5 ms, not
            // 0; a 40 ms block shows as 40 ms or a little more.
            longest = std::max(longest, now - last_tick);
            last_tick = now;
        });
        // Cleared before the command is given; the time left by the first run would end the second
        // at once.
        host.finished = {};
        Clock::time_point const start = Clock::now();
        ticks.start();
        connection.send_receive_command();
        while (host.finished == Clock::time_point {})
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ticks.stop();
        std::printf("%-12s %9.1f ms to \"%s\", longest wait of the event loop %6.1f ms\n", run,
            milliseconds(host.finished - start), qPrintable(host.outcome), milliseconds(longest));
        // The closing text can come before the connection is down. Waiting until it is idle and
        // disconnected makes the second run pay for its own connection, as the first did.
        while (connection.busy() || connection.transport_connected())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Messages may lie in either Maildir folder, so both are counted. Since the second run should
    // fetch nothing, the sum should equal the number delivered.
    QDir local(environment.path("mail/cur"));
    std::printf("local Inbox holds %lld messages\n",
        static_cast<long long>(local.entryList(QDir::Files).size()
            + QDir(environment.path("mail/new")).entryList(QDir::Files).size()));
    return 0;
}
