// The transport library against mbsync (isync) on one Dovecot mailbox, in the same run: the first
// sync of MESSAGES messages into an empty Maildir, then a sync with nothing new (best of three).
// Our figures are the whole of connect + synchronize + disconnect, as mbsync's are its whole run;
// a sync with nothing new on a connection already open is printed as well. Before each run the
// bench waits until Dovecot has stopped rescanning the freshly written Maildir.
//   bench_transport [MESSAGES]     (default 10000; needs the test services' env.sh)

#include "OneStop.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

using namespace ambrel::transport;

namespace {

QString env(char const* name)
{
    return qEnvironmentVariable(name);
}

// Gives the transport handler the callback it needs while staying out of the timing: requests are
// accepted without any work, and only reported events are printed.
class QuietCallback final : public TransportCallback {
public:
    OneStopStatus query_interface(InterfaceId const&, void** object) override
    {
        *object = nullptr;
        return ONESTOP_E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the stack of Ours::run(). Its lifetime
    // is that scope, and release() must not delete it.
    uint32_t add_ref() override { return 2; }
    uint32_t release() override { return 1; }
    OneStopStatus request_sync(char16_t const*, uint32_t) override { return ONESTOP_OK; }
    OneStopStatus progress(char16_t const*, ProgressItem const* item) override
    {
        // An item may come without text, which keeps the previous one. fromUtf16 copies the
        // characters, so last does not depend on the item afterwards.
        if (item->text)
            last = QString::fromUtf16(item->text);
        return ONESTOP_OK;
    }
    OneStopStatus get_setting(char16_t const*, PropertyValue*) override { return ONESTOP_OK; }
    OneStopStatus reserved_first() override { return ONESTOP_OK; }
    OneStopStatus reserved_second() override { return ONESTOP_OK; }
    // Decodes the event through the handler, prints it, and then frees both the text and the event
    // here. Inside this class free means the member function below, the counterpart of allocate().
    // Without a handler the event is released unprinted.
    OneStopStatus report_event(TransportEvent* event) override
    {
        char16_t* text = nullptr;
        if (handler && handler->decode_event(event, &text) == ONESTOP_OK) {
            std::fprintf(stderr, "transport: %s\n", qPrintable(QString::fromUtf16(text)));
            free(text);
        }
        free(event);
        return ONESTOP_OK;
    }
    // Pairs with free() below: one uses malloc and the other std::free, so the two have to be
    // changed together.
    OneStopStatus allocate(uint32_t size, void** pointer) override
    {
        *pointer = std::malloc(size);
        return *pointer ? ONESTOP_OK : ONESTOP_E_OUTOFMEMORY;
    }
    OneStopStatus free(void* pointer) override
    {
        std::free(pointer);
        return ONESTOP_OK;
    }
    TransportHandler* handler = nullptr;
    QString last;
};

// The body and headers depend only on the index, so every run stores the same mail. The remainder
// spreads it over 97 senders: index 100 comes from sender 3.
QByteArray message(int index)
{
    QByteArray body;
    for (int line = 0; line < 30; ++line)
        body += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(index)
            + ", long enough to look like someone's mail text.\n";
    return "Return-Path: <sender" + QByteArray::number(index % 97) + "@example.org>\n" + "From: Sender "
        + QByteArray::number(index % 97) + " <sender" + QByteArray::number(index % 97) + "@example.org>\n"
        + "To: Bench <bench@localhost>\nSubject: Benchmark message " + QByteArray::number(index) + "\n"
        + "Date: Mon, 21 Dec 2026 10:00:00 +0000\nMessage-ID: <" + QByteArray::number(index)
        + ".bench@example.org>\n" + "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body;
}

// An IMAP command through curl; NOOP on the Inbox selects it.
bool curl_ok(QString const& user, QString const& password, QString const& request)
{
    // For NOOP the mailbox goes into the URL, which makes curl select it before sending the
    // command. STATUS names its mailbox itself, so the path stays empty.
    QString const mailbox = request == "NOOP" ? "INBOX" : "";
    QProcess curl;
    curl.start("curl",
        { "-s", "--cacert", env("TEST_CA"), "-u", user + ":" + password,
            QString("imaps://127.0.0.1:%1/%2").arg(env("TEST_PORT_BASE").toInt() + 993).arg(mailbox), "-X",
            request });
    curl.waitForFinished(600000);
    return curl.exitCode() == 0;
}

// For a while after its Maildir changed under it, Dovecot rescans the folder on every SELECT
// (300 ms for 10,000 files here); each client is timed only once that has passed.
void settle(QString const& user, QString const& password)
{
    // Tries a NOOP every half second until one takes less than 100 ms, for at most three minutes.
    // After that it prints a warning and returns, so the measurement goes on regardless.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 180000) {
        QElapsedTimer select;
        select.start();
        curl_ok(user, password, "NOOP");
        if (select.elapsed() < 100)
            return;
        usleep(500000);
    }
    std::fprintf(stderr, "Dovecot did not settle\n");
}

// Times the whole process from start to exit, with no limit on the wait. The clock is read before
// the exit code is examined, so reporting an error does not count.
double run_mbsync(QString const& config)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start("mbsync", { "-q", "-c", config, "bench" });
    process.waitForFinished(-1);
    double const ms = double(clock.nsecsElapsed()) / 1e6;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "mbsync failed: %s\n", process.readAllStandardError().constData());
    return ms;
}

struct Timing {
    double whole = 0; // connect + synchronize + disconnect
    double open_sync = 0; // a second synchronize on the open connection
};

struct Ours {
    OneStopFactoryFunction factory = nullptr;
    QString password;

    // One full session with a handler of its own, so every call pays for a new connection. The
    // clock is restarted around the second synchronize to keep it out of whole: 120 ms up to the
    // first sync, 8 ms for the second and 5 ms to disconnect give whole = 125 and open_sync = 8.
    Timing run()
    {
        QuietCallback callback;
        Timing timing;
        QElapsedTimer clock;
        clock.start();
        TransportHandler* handler = nullptr;
        factory(u"IMAP4", &handler);
        // Set before initialize(), so that an event reported from there on can already be decoded.
        callback.handler = handler;
        handler->initialize(&callback, u"Bench", nullptr);
        CredentialsBlock credentials(u"", password.toStdU16String());
        // The comma expression prints the message and then yields 1 as the exit status.
        if (handler->connect(0, credentials.record()) != ONESTOP_OK)
            std::exit((std::fprintf(stderr, "connect failed\n"), 1));
        SyncRequest request;
        // A failed sync is only reported; the timing is still returned and enters the table.
        if (handler->synchronize(&request) != ONESTOP_OK)
            std::fprintf(stderr, "synchronize failed\n");
        timing.whole = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        (void)handler->synchronize(&request);
        timing.open_sync = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        handler->disconnect(0);
        handler->release();
        timing.whole += double(clock.nsecsElapsed()) / 1e6;
        return timing;
    }
};

} // namespace

int main(int argc, char** argv)
{
    int const count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QString const services = env("TEST_SERVICES_DIR");
    if (services.isEmpty() || env("TEST_CA").isEmpty()) {
        std::fprintf(stderr, "source the env.sh of scripts/test-services/services.sh start DIR first\n");
        return 2;
    }
    QTemporaryDir work;
    // The process number gives each run a user, and so a mailbox, of its own.
    QString const user = QString("bench-%1").arg(getpid());
    QString const password = "bench-secret";
    QString const server_maildir = services + "/mail/" + user;

    // The server's mailbox, written straight into Dovecot's Maildir.
    QFile users(services + "/users");
    // Appending keeps the users already in the file. The {PLAIN} prefix tells Dovecot that the
    // password is stored as it is.
    if (!users.open(QIODevice::Append))
        return 1;
    users.write(QString("%1:{PLAIN}%2:8:8::%3/home/%1::\n").arg(user, password, services).toUtf8());
    users.close();
    for (char const* sub : { "/cur", "/new", "/tmp" })
        QDir().mkpath(server_maildir + sub);
    for (int i = 0; i < count; ++i) {
        QFile file(server_maildir + QString("/cur/%1.B%2.bench:2,").arg(1797800000 + i).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(message(i));
    }
    // The files were created under the bench's own account, so they are handed over to the mail
    // user, together with the directories.
    QProcess::execute("chown", { "-R", "mail:mail", server_maildir });
    // The new user may not be usable at once, so this tries up to 50 times with pauses of 0.1 s,
    // about five seconds plus the time curl takes, and stops at the first success.
    for (int attempt = 0; attempt < 50 && !curl_ok(user, password, "NOOP"); ++attempt)
        usleep(100000);
    // Dovecot indexes the folder once, before either client is timed.
    curl_ok(user, password, "STATUS INBOX (MESSAGES)");

    QString const port = QString::number(env("TEST_PORT_BASE").toInt() + 993);
    QString const mbsync_dir = work.path() + "/mbsync";
    QDir().mkpath(mbsync_dir);
    QFile config(work.path() + "/mbsyncrc");
    config.open(QIODevice::WriteOnly);
    // Pull and Create Near make this a one-way download that creates the local mailbox. SyncState
    // * keeps mbsync's state inside that mailbox, so it vanishes with the temporary folder. The
    // channel name must match the argument in run_mbsync().
    config.write(QString(
        "IMAPAccount bench\nHost localhost\nPort %1\nUser %2\nPass %3\nSSLType IMAPS\nCertificateFile %4\n\n"
        "IMAPStore remote\nAccount bench\n\nMaildirStore local\nPath %5/\nInbox %5/INBOX\n\n"
        "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n")
                     .arg(port, user, password, env("TEST_CA"), mbsync_dir)
                     .toUtf8());
    config.close();

    QDir().mkpath(work.path() + "/config/ambrel");
    QFile accounts(work.path() + "/config/ambrel/accounts.conf");
    accounts.open(QIODevice::WriteOnly);
    // The section name is the one passed to initialize() in Ours::run(). No password is written
    // here, since it is handed over with connect(). The maildir path is where the fetched messages
    // are counted at the end.
    accounts.write(QString(
        "[Bench]\nTYPE = IMAP4\nserver = localhost\nport = %1\nuser = %2\nca_file = %3\nmaildir = %4/ours\n")
                       .arg(port, user, env("TEST_CA"), work.path())
                       .toUtf8());
    accounts.close();
    // Set before the library is loaded, so neither its loading nor its later calls see the user's
    // own folders.
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (work.path() + "/data").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (work.path() + "/state").toLocal8Bit());

    QString const library
        = env("AMBREL_LIB_DIR").isEmpty() ? QString(AMBREL_BUILD_LIB_DIR) : env("AMBREL_LIB_DIR");
    // RTLD_NOW resolves all functions at load time, so a missing symbol fails here and no lookup
    // falls into a timed run.
    void* handle = dlopen((library + "/libambrel-transport.so").toLocal8Bit().constData(), RTLD_NOW);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    Ours ours { reinterpret_cast<OneStopFactoryFunction>(dlsym(handle, ONESTOP_FACTORY_NAME)), password };

    // Each client starts with an empty local Maildir of its own, and both wait for Dovecot first,
    // so going second brings no advantage from the server's rescan.
    settle(user, password);
    double const mbsync_first = run_mbsync(config.fileName());
    settle(user, password);
    double const ours_first = ours.run().whole;
    double mbsync_again = 1e18, ours_again = 1e18, ours_open = 1e18;
    // The clients take turns within each round, so a slow spell of the machine is likely to touch
    // both. The best of three is kept for each figure separately, so ours_again and ours_open may
    // come from different rounds.
    for (int i = 0; i < 3; ++i) {
        settle(user, password);
        mbsync_again = std::min(mbsync_again, run_mbsync(config.fileName()));
        settle(user, password);
        Timing const timing = ours.run();
        ours_again = std::min(ours_again, timing.whole);
        ours_open = std::min(ours_open, timing.open_sync);
    }
    // A check that both clients fetched the same mail. For mbsync, cur and new are added together,
    // since a message may lie in either.
    int const fetched = int(QDir(work.path() + "/ours/cur").entryList(QDir::Files).size());
    int const mbsync_fetched = int(QDir(mbsync_dir + "/INBOX/cur").entryList(QDir::Files).size()
        + QDir(mbsync_dir + "/INBOX/new").entryList(QDir::Files).size());

    std::printf("%d messages on Dovecot over IMAPS (localhost); milliseconds\n", count);
    std::printf("%-34s %10s %10s %8s\n", "", "ambrel", "mbsync", "ratio");
    // The ratio is our time over mbsync's, so a value below 1 means ambrel was faster: 500 ms
    // against 1000 ms prints 0.50.
    std::printf("%-34s %10.1f %10.1f %8.2f\n", "first sync (empty Maildir)", ours_first, mbsync_first,
        ours_first / mbsync_first);
    std::printf("%-34s %10.1f %10.1f %8.2f\n", "nothing new, best of 3", ours_again, mbsync_again,
        ours_again / mbsync_again);
    std::printf("%-34s %10.1f %10s\n", "nothing new, connection open", ours_open, "-");
    std::printf("messages in the local Maildir: ambrel %d, mbsync %d\n", fetched, mbsync_fetched);
    // The server's mailbox lies outside the temporary folder, so it has to be removed explicitly.
    QDir(server_maildir).removeRecursively();
    return 0;
}
