/*
 * Runs the session and its advise sink against Maildir folders on disk and checks what reaches the
 * application. SessionFixture surrounds the session with recorders: a notifier for message boxes,
 * a window for posted messages, and a host for log entries, folder names, quits and the wait
 * cursor. A test typically writes the accounts file, calls open_session and then compares the
 * recorders with what it expects. Worker answers and posted window messages arrive through the
 * event loop, so tests that wait for them pump it under a deadline and fail instead of hanging.
 */
#include "MessageStoreSession.h"
#include "StoreAdviseSink.h"

#include "Notifier.h"
#include "Settings.h"
#include "Worker.h"
#include "StoreFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace ambrel;
using namespace ambrel::store;
using ambrel::testing::StoreFixture;

namespace {

QCoreApplication& application()
{
    // QCoreApplication refers to argc and argv for as long as it lives, so they are static like
    // the application itself. An existing instance is reused because a process may have only one.
    static int argc = 1;
    static char name[] = "session_tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// The main window: records the window messages it receives.
class Window : public QObject {
public:
    std::vector<int> messages;
    // Window messages are recorded by their event type number and reported as handled; the rest
    // goes on to QObject.
    bool event(QEvent* event) override
    {
        if (is_window_message(event)) {
            messages.push_back(int(event->type()));
            return true;
        }
        return QObject::event(event);
    }
};

// Records what the session tells the application.
struct RecordingHost final : SessionHost {
    void log(QString const& label, QString const& text) override { logged.emplace_back(label, text); }
    void folder_box(QString const& name) override { folders.push_back(name); }
    void quit(int code) override { quits.push_back(code); }
    // A balance and not a total: 1 while the wait cursor is up, and 0 again once each showing has
    // been matched by a hiding.
    void busy(bool on) override { busy_count += on ? 1 : -1; }
    std::vector<int> quits;
    std::vector<std::pair<QString, QString>> logged;
    std::vector<QString> folders;
    int busy_count = 0;
};

// Members are destroyed in reverse order, so the session goes before the host, window, notifier
// and store declared above it. Keep it below them: the host has to outlive the session.
struct SessionFixture {
    StoreFixture store;
    RecordingNotifier notices;
    Window window;
    RecordingHost host;
    MessageStoreSession session;
    std::vector<int>& quits = host.quits;
    std::vector<std::pair<QString, QString>>& log = host.logged;
    std::vector<QString>& folder_box = host.folders;

    SessionFixture()
    {
        application();
        // The host has to be set before open_session; with the default host, nothing would be
        // recorded.
        session.set_host(host);
    }
    // A Home account over the fixture's Maildir.
    void use_maildir(QByteArray const& more = {})
    {
        // `more` follows the maildir line, so keys in it belong to [Home] until it starts a header
        // of its own.
        store.write_accounts("[Home]\nmaildir = " + store.maildir().toUtf8() + "\n" + more);
    }
};

// The probe's answer as the application receives it: from the worker, on the event loop.
std::optional<bool> probe(MessageStoreSession& session)
{
    Worker worker;
    session.set_worker(&worker);
    std::optional<bool> answer;
    session.probe_connection([&answer](bool connected) { answer = connected; });
    // The 30 seconds exceed the 20 that the probe allows its whole transfer, so even a silent
    // server yields false before the loop gives up. An empty result therefore means that no answer
    // was delivered, which is not the same as false.
    for (QDeadlineTimer deadline(30000); !answer && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The worker ends with this function, so the session must not keep a pointer to it.
    session.set_worker(nullptr);
    return answer;
}

} // namespace

TEST(MessageStoreSession, FolderListIsDepthFirstWithDepths)
{
    SessionFixture f;
    // The dots separate levels: ".A.B.C" is C below B below A. ".Trash" does not appear under its
    // own name in the list expected below.
    for (QByteArray dir : { ".A", ".A.B", ".A.B.C", ".A.D", ".Zed", ".Trash" })
        f.store.make_folder(f.store.maildir(), dir);
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    std::vector<std::pair<QString, int>> listed;
    for (auto const& entry : f.session.folder_list())
        listed.emplace_back(entry.name, entry.depth);
    // The five standard folders come first. Then each folder is followed by its whole subtree, so
    // C, at depth 3, comes before D, its parent's sibling at depth 2.
    std::vector<std::pair<QString, int>> const expected {
        { "Inbox", 1 }, { "Outbox", 1 }, { "Drafts", 1 }, { "Sent Items", 1 }, { "Deleted Items", 1 },
        { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 2 }, { "Zed", 1 },
    };
    EXPECT_EQ(listed, expected);
    QString name;
    // Deleted Items is entry 4 and A is 5, so B is 6. The list ends at 9, which puts 99 out of
    // range.
    EXPECT_TRUE(f.session.folder_name(6, name));
    EXPECT_EQ(name, "B");
    EXPECT_FALSE(f.session.folder_name(NO_FOLDER, name));
    EXPECT_FALSE(f.session.folder_name(99, name));
    EXPECT_TRUE(f.notices.notices().empty());
}

TEST(MessageStoreSession, FolderListStopsAtItsRoom)
{
    SessionFixture f;
    // This makes 220 folders, more than the 200 the list has room for even before the standard
    // ones. Starting at 1000 keeps the numbers four digits long.
    for (int i = 0; i < FOLDER_LIST_ROOM + 20; ++i)
        f.store.make_folder(f.store.maildir(), ".F" + QByteArray::number(1000 + i));
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    EXPECT_EQ(int(f.session.folder_list().size()), FOLDER_LIST_ROOM);
}

TEST(MessageStoreSession, NoFolderSelectedOpensTheInboxQuietly)
{
    SessionFixture f;
    // An empty folder name means the Maildir itself, which is the Inbox. Each folder gets one
    // message, so a single subject tells which of them was opened.
    f.store.write_file(f.store.maildir(), "", "new/1700000000.M1P1.host", StoreFixture::message("a@example.org", "in the inbox"));
    f.store.write_file(f.store.maildir(), ".Work", "cur/1700000001.M1P1.host:2,S", StoreFixture::message("b@example.org", "at work"));
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    ASSERT_EQ(f.session.selected_folder(), NO_FOLDER);
    auto rows = StoreFixture::rows(*f.session.contents_table(), { PR_SUBJECT });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "in the inbox");
    EXPECT_TRUE(f.log.empty());
    EXPECT_TRUE(f.folder_box.empty());

    // The position is looked up by name, so the test does not depend on how many standard folders
    // come before Work. It stays -1 if Work is not listed.
    int work = -1;
    for (size_t i = 0; i < f.session.folder_list().size(); ++i)
        if (f.session.folder_list()[i].name == "Work")
            work = int(i);
    // Selecting only stores the index; the contents table follows when open_current_folder runs.
    f.session.set_selected_folder(work);
    ASSERT_EQ(f.session.open_current_folder(), STORE_OK);
    rows = StoreFixture::rows(*f.session.contents_table(), { PR_SUBJECT });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "at work");
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0], std::make_pair(QString("folder Work"), QString()));
    EXPECT_EQ(f.folder_box, std::vector<QString> { "Work" });
}

TEST(MessageStoreSession, AccountProblemsAreKeptToBeSaidAndOnlyTheUsersOwnFoldersAreMade)
{
    struct Case {
        char const* name;
        QByteArray accounts; // MISSING stands for a folder that does not exist
        StoreCode code;
        char const* problem; // "" for none
        bool made;
    };
    // A missing folder is an error for a local account and is not created, but for an internet
    // account it is a local copy and is made. A missing server or an unknown type is reported
    // while the session still opens.
    Case const cases[] = {
        { "a mistyped local folder", "[Home]\nmaildir = MISSING\n", MAPI_E_NOT_FOUND,
            "of the account \"Home\" does not exist.", false },
        { "an internet account's local copy",
            "[Work]\nTYPE = IMAP4\nserver = imap.example.org\nmaildir = MISSING\n", STORE_OK, "", true },
        { "an internet account without a server", "[Work]\nTYPE = POP3\nmaildir = MISSING\n", STORE_OK,
            "Account \"Work\": no server is set, so it cannot connect.", true },
        { "an unknown type", "[Home]\nTYPE = IMAP5\nmaildir = EXISTING\n", STORE_OK,
            "Account \"Home\": the type \"IMAP5\" is neither POP3 nor IMAP4", false },
        { "a broken file", "[Home\n", MAPI_E_UNCONFIGURED, "line 1: an account header must end with", false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        // The path lies inside the existing Maildir, so only its last part is missing.
        QString const missing = f.store.maildir() + "/typo";
        QByteArray text = c.accounts;
        text.replace("MISSING", missing.toUtf8()).replace("EXISTING", f.store.maildir().toUtf8());
        f.store.write_accounts(text);
        EXPECT_EQ(f.session.open_session(&f.window), c.code);
        QStringList const problems = f.session.start_up_problems();
        // Each string contains the empty string, so a row without a problem has to be checked by
        // the list being empty.
        if (QByteArray(c.problem).isEmpty()) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join('|').toStdString();
        } else {
            ASSERT_EQ(problems.size(), 1) << problems.join('|').toStdString();
            EXPECT_TRUE(problems[0].contains(c.problem)) << problems[0].toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(missing), c.made);
        f.session.close_session();
    }
}

TEST(MessageStoreSession, ErrorBoxShowsTheSessionsDescriptionOrTheFixedTexts)
{
    SessionFixture f;
    struct Case {
        StoreCode code;
        char const* text;
    };
    // No session is open yet, so there is no store description to show and the fixed texts appear.
    // MAPI_E_NOT_FOUND has none and falls back to its number in hexadecimal.
    Case const fixed[] = {
        { MAPI_E_CALL_FAILED, "Call failed" },
        { MAPI_E_NO_INTERFACE, "Interface not supported" },
        { MAPI_E_NO_ACCESS, "Access denied" },
        { MAPI_E_NOT_ENOUGH_MEMORY, "Out of memory" },
        { MAPI_E_INVALID_PARAMETER, "Invalid parameter" },
        { MAPI_E_NOT_FOUND, "ErrNo 8004010F" },
    };
    for (auto const& c : fixed) {
        SCOPED_TRACE(c.text);
        f.notices.clear();
        f.session.report_store_error(c.code);
        ASSERT_EQ(f.notices.notices().size(), 1u);
        EXPECT_EQ(f.notices.notices()[0].text, c.text);
        EXPECT_EQ(f.notices.notices()[0].caption, "MAPI Error");
    }
    f.notices.clear();
    f.session.report_store_error(STORE_OK);
    EXPECT_TRUE(f.notices.notices().empty());

    // A failure the store describes: its text and component, not the fixed text.
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    std::unique_ptr<Folder> drafts;
    ASSERT_EQ(f.session.open_special_folder(PR_CE_IPM_DRAFTS_ENTRYID, drafts), STORE_OK);
    auto message = drafts->create_message();
    ASSERT_TRUE(message);
    // Kind 7 is none of To, Cc and Bcc, and the row has no address, so the store refuses it. The
    // code is one that has a fixed text above, "Invalid parameter", which shows that the store's
    // own description takes precedence.
    StoreCode code = (*message)->modify_recipients(MODRECIP_ADD, { Row { PropValue::of_long(PR_RECIPIENT_TYPE, 7) } });
    ASSERT_EQ(code, MAPI_E_INVALID_PARAMETER);
    f.notices.clear();
    f.session.report_store_error(code);
    ASSERT_EQ(f.notices.notices().size(), 1u);
    EXPECT_EQ(f.notices.notices()[0].text, "A recipient needs a kind (To, Cc, Bcc) and an address.");
    EXPECT_EQ(f.notices.notices()[0].caption, "Ambrel Maildir store");
}

TEST(MessageStoreSession, BrokenAccountsFileIsReportedWithItsLine)
{
    SessionFixture f;
    f.store.write_accounts("[Home]\nTYPE = IMAP4\nthis line is wrong\n");
    EXPECT_EQ(f.session.open_session(&f.window), MAPI_E_UNCONFIGURED);
    ASSERT_EQ(f.notices.notices().size(), 1u);
    EXPECT_TRUE(f.notices.texts()[0].contains("line 3")) << f.notices.texts()[0].toStdString();
    // The accounts are read before a store is opened, so a file that cannot be parsed leaves no
    // store behind.
    EXPECT_EQ(f.session.store(), nullptr);
}

TEST(StoreAdviseSink, TwoEventsInOneCallAreHandledInOrder)
{
    application();
    Window window;
    std::vector<QString> order;
    // The notifier captures locals by reference, so the previous one has to be put back before the
    // test returns. The checks in between are EXPECTs because a failing ASSERT would return early
    // and skip that.
    auto previous = set_notifier([&](Notice const& notice) {
        // The refresh was posted before the box: deliver what is queued, then record the box.
        QCoreApplication::sendPostedEvents(&window);
        for (int message : window.messages)
            order.push_back(QString("posted %1").arg(message));
        window.messages.clear();
        order.push_back("box " + notice.text);
    });
    // The sink's destructor is private, so it has to live on the heap; it is deleted by its last
    // release() and not by the test.
    auto* sink = new StoreAdviseSink(MessageQueue(&window), [&](int code) { order.push_back(QString("quit %1").arg(code)); });
    Notification const events[] = { { fnevNewMail, {}, {} }, { fnevCriticalError, {}, {} } };
    EXPECT_EQ(sink->on_notify(events), 0u);
    // The order shows the refresh posted before the error box opens, and the quit requested only
    // after the box has returned. A critical error quits with 1, the end of the shared session
    // below with 0.
    EXPECT_EQ(order, (std::vector<QString> { "posted 1031", "box Critical MAPI error - terminating", "quit 1" }));

    order.clear();
    // The second event adds nothing to `order`: a kind the sink does not handle is passed over
    // without stopping the call.
    Notification const gone[] = { { fnevExtended, {}, {} }, { 0x40, {}, {} } };
    sink->on_notify(gone);
    EXPECT_EQ(order, (std::vector<QString> { "box Shared session go bye-bye", "quit 0" }));

    void* out = nullptr;
    EXPECT_EQ(sink->query_interface(InterfaceId::Table, &out), MAPI_E_NO_INTERFACE);
    EXPECT_EQ(sink->query_interface(InterfaceId::AdviseSink, &out), STORE_OK);
    EXPECT_EQ(out, static_cast<AdviseSink*>(sink));
    // The count starts at 1. The refused query adds nothing and the successful one makes it 2, so
    // the releases return 1 and then 0. The second deletes the sink, and `sink` must not be used
    // after it.
    EXPECT_EQ(sink->release(), 1u);
    EXPECT_EQ(sink->release(), 0u);
    set_notifier(previous);
}

TEST(MessageStoreSession, StoreEventsReachTheMainWindow)
{
    SessionFixture f;
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    ASSERT_NE(f.session.advise_connection(), 0u);

    // New mail, as another program delivers it, seen through the file watcher.
    f.store.write_file(f.store.maildir(), "", "tmp/1700000500.M1P9.other", StoreFixture::message("x@example.org", "new"));
    // The message is written in full under tmp and then renamed into new, so the watcher does not
    // meet a half-written file.
    ASSERT_TRUE(QFile::rename(f.store.maildir() + "/tmp/1700000500.M1P9.other", f.store.maildir() + "/new/1700000500.M1P9.other"));
    QDeadlineTimer deadline(10000);
    while (f.window.messages.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(f.window.messages, std::vector<int> { MSG_REFRESH_STATUS });

    // A flag change is not new mail.
    f.window.messages.clear();
    ASSERT_TRUE(QFile::rename(f.store.maildir() + "/new/1700000500.M1P9.other", f.store.maildir() + "/cur/1700000500.M1P9.other:2,S"));
    // Asking the store directly avoids waiting for the watcher. sendPostedEvents then delivers
    // whatever was posted, so an empty list means that nothing was.
    f.session.store()->check_for_events();
    QCoreApplication::sendPostedEvents(&f.window);
    EXPECT_TRUE(f.window.messages.empty());

    // The Inbox becomes unreadable.
    ASSERT_TRUE(QDir(f.store.maildir() + "/cur").removeRecursively());
    // A plain file now stands where the folder was, so `cur` exists but cannot be listed. Opening
    // it for writing is enough to create it.
    QFile(f.store.maildir() + "/cur").open(QIODevice::WriteOnly);
    f.session.store()->check_for_events();
    EXPECT_EQ(f.notices.texts(), std::vector<QString> { "Critical MAPI error - terminating" });
    EXPECT_EQ(f.quits, std::vector<int> { 1 });

    // The Maildir is replaced by another program.
    ASSERT_TRUE(QDir().rename(f.store.maildir(), f.store.maildir() + ".old"));
    // The new Maildir has the same path as the old one, so the path being there does not show that
    // it is still the same store.
    f.store.make_folder(f.store.maildir(), "");
    f.session.store()->check_for_events();
    // The recording host does not end anything, so the earlier box and quit are still in the lists
    // and only the last entries count here.
    EXPECT_EQ(f.notices.texts().back(), "Shared session go bye-bye");
    EXPECT_EQ(f.quits.back(), 0);
}

TEST(MessageStoreSession, CloseSessionReleasesEverything)
{
    SessionFixture f;
    f.use_maildir();
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    // A refused identifier comes first, so that closing is also tried after a failed open.
    ASSERT_EQ(f.session.open_message(QByteArray("nonsense")), MAPI_E_INVALID_ENTRYID);
    f.session.close_session();
    EXPECT_EQ(f.session.store(), nullptr);
    EXPECT_EQ(f.session.session(), nullptr);
    EXPECT_EQ(f.session.contents_table(), nullptr);
    EXPECT_TRUE(f.session.folder_list().empty());
    EXPECT_EQ(f.session.accounts().count(), 0);
    // After closing, a call must come back with a code and not reach for the released store.
    EXPECT_EQ(f.session.open_current_folder(), MAPI_E_END_OF_SESSION);
}

TEST(MessageStoreSession, ThePasswordCommandRunsOnTheWorkerWhileEventsGoOn)
{
    SessionFixture f;
    // The command waits until the test lets it go (or half a minute), then prints the password.
    QString const release = f.store.environment().path("release");
    QString const script = f.store.environment().path("pass.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 600 turns of 0.05 seconds make the half minute; the limit keeps the script from running on
    // if the test fails before creating the file.
    file.write("i=0\nwhile [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\necho s3cret\n");
    file.close();
    f.use_maildir("password_command = sh " + script.toUtf8() + " " + release.toUtf8() + "\n");
    Worker worker;
    f.session.set_worker(&worker);
    ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
    f.session.load_account_settings(f.session.open_store_index());

    // The settings are loaded while the command runs, and the event loop goes on.
    EXPECT_EQ(f.session.account_settings().account_name, "Home");
    bool fired = false;
    // A zero timer fires only if this thread returns to its event loop, so `fired` shows that the
    // running command does not block it.
    QTimer::singleShot(0, [&] { fired = true; });
    for (QDeadlineTimer deadline(20000); !fired && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
    EXPECT_EQ(worker.pending(), 1);
    // The release file does not exist yet, so the command cannot have printed anything and the
    // field is still empty.
    EXPECT_TRUE(f.session.account_settings().password.isEmpty());

    // Opening the file for writing creates it, which is what the script is polling for.
    ASSERT_TRUE(QFile(release).open(QIODevice::WriteOnly));
    for (QDeadlineTimer deadline(20000); worker.pending() > 0 && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(f.session.account_settings().password, "s3cret");
    for (auto const& [label, text] : f.log)
        EXPECT_NE(label, "Account") << text.toStdString();
}

TEST(MessageStoreSession, WithoutAProbePageOnlyAnInternetAccountsOwnServerIsAsked)
{
    // The test Dovecot's POP3 port when the test services run; a closed port otherwise.
    QByteArray const base = qgetenv("TEST_PORT_BASE");
    // With a base of 20000 the port is 20110; without a base it is 1.
    QString const pop3 = base.isEmpty() ? QString("1") : QString::number(base.toInt() + 110);
    struct Case {
        char const* name;
        QByteArray account;
        QString address;
    };
    // IMAP4 without a `security` setting counts as TLS from the start, so the scheme gains an "s".
    // STARTTLS begins in plain text and keeps "pop3". The local account has no address at all.
    Case const cases[] = {
        { "a local account asks nobody", "", "" },
        { "IMAP over TLS", "TYPE = IMAP4\nserver = imap.example.org\nport = 993\n", "imaps://imap.example.org:993/" },
        { "POP3 with STARTTLS", "TYPE = POP3\nserver = 127.0.0.1\nsecurity = starttls\nport = " + pop3.toUtf8() + "\n",
            "pop3://127.0.0.1:" + pop3 + "/" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.use_maildir(c.account);
        ASSERT_EQ(f.session.open_session(&f.window), STORE_OK);
        f.session.load_account_settings(f.session.open_store_index());
        // Comparing the address contacts nobody, so the IMAP row needs no server.
        EXPECT_EQ(f.session.probe_address(), c.address);
        if (c.address.isEmpty()) {
            // An empty optional does not equal false, so a missing answer would fail here as well.
            EXPECT_EQ(probe(f.session), false);
        }
        // The server's greeting is enough: no login.
        if (c.address.startsWith("pop3://") && !base.isEmpty()) {
            EXPECT_EQ(probe(f.session), true);
        }
        f.session.close_session();
    }
}

TEST(MessageStoreSession, ProbeAnswersWhetherThePageCanBeFetched)
{
    SessionFixture f;
    // Listening without a port number lets the system pick a free one. Once the server is closed,
    // connections to that port are refused, and the page server started below can take it over.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    quint16 const port = closed.serverPort();
    closed.close();
    ASSERT_TRUE(Settings::user().write_string("Network", "ProbeAddress",
        QString("http://127.0.0.1:%1/").arg(port), CreateKey::IfMissing));
    int const& busy = f.host.busy_count;
    EXPECT_EQ(probe(f.session), false);
    EXPECT_EQ(busy, 0);

    QProcess server;
    server.start("python3", { "-m", "http.server", "--bind", "127.0.0.1", QString::number(port) });
    if (!server.waitForStarted(5000))
        GTEST_SKIP() << "python3 is not available";
    bool connected = false;
    // A started process is not yet a listening one, so the probe is repeated up to 50 times.
    // waitForFinished(100) serves as the pause between attempts and returns early if the server
    // exits.
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        connected = probe(f.session).value_or(false);
        if (!connected)
            server.waitForFinished(100);
    }
    EXPECT_TRUE(connected);
    server.kill();
    server.waitForFinished(5000);
}

TEST(MessageStoreSession, TheProbeWaitsOnTheWorkerWhileThisThreadRuns)
{
    // A page server that takes the request and says nothing until the test lets it.
    SessionFixture f;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(Settings::user().write_string("Network", "ProbeAddress",
        QString("http://127.0.0.1:%1/generate_204").arg(silent.serverPort()), CreateKey::IfMissing));
    Worker worker;
    f.session.set_worker(&worker);
    std::optional<bool> answer;
    f.session.probe_connection([&answer](bool connected) { answer = connected; });
    // This tests whether there is an answer, not what it says: probe_connection has returned while
    // the request is still open.
    EXPECT_FALSE(answer);
    EXPECT_EQ(f.host.busy_count, 1);

    QTcpSocket* request = nullptr;
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    // The server's connections arrive through the same event loop as the timer, so pumping it
    // serves both, and the loop ends only when both have happened.
    for (QDeadlineTimer deadline(20000); (!request || !fired) && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!request && silent.hasPendingConnections())
            request = silent.nextPendingConnection();
    }
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(answer) << "the server has said nothing yet";
    EXPECT_EQ(worker.pending(), 1);

    // Status 204 has no body, so the blank line completes the reply; for a page the probe asks
    // only that the transfer succeeds.
    request->write("HTTP/1.0 204 No Content\r\n\r\n");
    request->disconnectFromHost();
    for (QDeadlineTimer deadline(20000); !answer && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(answer, true);
    // The cursor is taken down before the answer is passed on, so the count is already 0 when the
    // loop sees the answer.
    EXPECT_EQ(f.host.busy_count, 0);
    // The worker is declared after the fixture and is destroyed first, so the session has to let
    // go of it here.
    f.session.set_worker(nullptr);
}
