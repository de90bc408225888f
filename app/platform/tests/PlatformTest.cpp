/*
 * Tests the platform layer: window messages, background jobs, typed settings, path lookup and
 * notices. Message and worker tests first call app(), because Qt needs an application object to
 * deliver events, and then drive delivery by hand instead of running an event loop. Settings and
 * path tests start with a TestEnvironment, so they read and write under a temporary folder and
 * leave the process's environment as it was.
 */
#include "Notifier.h"
#include "Paths.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "WindowMessages.h"
#include "Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ambrel;
using ambrel::testing::TestEnvironment;

namespace {

// Built on first use and kept until the process ends. Qt keeps referring to argc and argv for as
// long as the application lives, so they are static as well.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    return application;
}

// Records the window messages it gets, in order of arrival, and passes other events on to QObject.
class Receiver : public QObject {
public:
    struct Seen {
        int number;
        QString text;
    };
    std::vector<Seen> seen;

protected:
    bool event(QEvent* event) override
    {
        if (is_window_message(event)) {
            auto* message = static_cast<WindowMessage*>(event);
            // The text is copied because the message still owns it and is destroyed after
            // delivery. A message without text must not be asked for it, so it is recorded with a
            // null string.
            seen.push_back({ message->number(), message->has_text() ? message->text() : QString() });
            return true;
        }
        return QObject::event(event);
    }
};

} // namespace

TEST(WindowMessages, PostedMessagesArriveInOrderWithTheirTexts)
{
    app();
    Receiver window;
    MessageQueue queue(&window);
    queue.post_text(MSG_WORD, "read");
    queue.post(MSG_LISTEN);
    queue.post_text(MSG_DOCMD, "header.html");
    // Delivers what is queued for this window now, on this thread. Qt deletes each event after
    // delivery, which brings the count of live texts back to 0 below.
    QCoreApplication::sendPostedEvents(&window);
    ASSERT_EQ(window.seen.size(), 3u);
    EXPECT_EQ(window.seen[0].number, MSG_WORD);
    EXPECT_EQ(window.seen[0].text, "read");
    EXPECT_EQ(window.seen[1].number, MSG_LISTEN);
    EXPECT_EQ(window.seen[2].text, "header.html");
    EXPECT_EQ(WindowMessage::texts_alive(), 0);
}

TEST(WindowMessages, RemovingARangeFreesTheTextsAndKeepsOtherMessages)
{
    app();
    Receiver window;
    MessageQueue queue(&window);
    for (int number = MSG_INIT; number <= MSG_TRAY; ++number)
        queue.post_text(number, QString("payload %1").arg(number));
    // QEvent::User is 1000, below MSG_INIT, so neither removal touches this event. The receiver
    // does not record it, and seen stays empty.
    QCoreApplication::postEvent(&window, new QEvent(QEvent::User));
    // The numbers 1025 to 1036 make twelve messages, each with a text.
    EXPECT_EQ(WindowMessage::texts_alive(), 12);

    // Takes out 1026, 1027 and 1028, so 12 - 3 = 9 texts remain; the call without arguments then
    // clears the full range.
    queue.remove_range(MSG_WORD, MSG_DOCMD);
    EXPECT_EQ(WindowMessage::texts_alive(), 9);
    queue.remove_range();
    EXPECT_EQ(WindowMessage::texts_alive(), 0);
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_TRUE(window.seen.empty());
}

TEST(WindowMessages, SendDeliversBeforeReturning)
{
    app();
    Receiver window;
    MessageQueue queue(&window);
    queue.send_text(MSG_WORD, "start.html");
    // No queued events are processed in between, so the message can only have come through the
    // direct call.
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].text, "start.html");
    EXPECT_STREQ(message_name(MSG_TTS_DONE), "MSG_TTS_DONE");
    // 1024 lies just below MSG_INIT, the first number with a name.
    EXPECT_STREQ(message_name(1024), "");
}

TEST(Worker, JobsRunElsewhereAndRepliesArriveOnTheWorkersThread)
{
    app();
    struct Reply {
        std::thread::id ran_on;
        int value;
    };
    // Jobs and handlers hold references to these locals. They are declared outside the worker's
    // block so that its destructor has joined every thread before they go.
    std::atomic<bool> release { false };
    std::vector<Reply> replies;
    std::vector<std::thread::id> handled_on;
    {
        Worker worker;
        // The first job holds on until the test lets it go; the second one still gets through.
        worker.run<Reply>(
            [&release] {
                // Waits for the second job's handler to set release. If jobs ran one after
                // another, this wait would never end.
                while (!release.load())
                    QThread::msleep(1);
                return Reply { std::this_thread::get_id(), 1 };
            },
            [&](Reply reply) {
                replies.push_back(reply);
                handled_on.push_back(std::this_thread::get_id());
            });
        worker.run<Reply>(
            [] {
                return Reply { std::this_thread::get_id(), 2 };
            },
            [&](Reply reply) {
                replies.push_back(reply);
                handled_on.push_back(std::this_thread::get_id());
                release.store(true);
            });
        // Exactly 2 even if the second job has already finished, because the count falls only when
        // a reply is handled and no events have been processed yet.
        EXPECT_EQ(worker.pending(), 2);
        // Replies are handled only while this thread processes events, so the loop itself drives
        // the delivery.
        while (worker.pending() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // A job still running when the worker goes is waited for; its reply is dropped.
        release.store(false);
        // With release back at false, the check after the block proves that this job ran. Its
        // handler cannot, since no events are processed before the worker goes.
        worker.run<Reply>(
            [&release] {
                release.store(true);
                return Reply { std::this_thread::get_id(), 3 };
            },
            [&](Reply reply) { replies.push_back(reply); });
    }
    // Would deliver the third reply if it were still queued; replies must stay at two entries.
    QCoreApplication::processEvents();
    EXPECT_TRUE(release.load());
    ASSERT_EQ(replies.size(), 2u);
    // The second job's reply comes first because the first job was held until that reply had been
    // handled.
    EXPECT_EQ(replies[0].value, 2);
    EXPECT_EQ(replies[1].value, 1);
    for (size_t i = 0; i < replies.size(); ++i) {
        // The job must have run on another thread, while its handler ran on this one.
        EXPECT_NE(replies[i].ran_on, std::this_thread::get_id());
        EXPECT_EQ(handled_on[i], std::this_thread::get_id());
    }
}

TEST(Settings, MissingKeyAndMissingValueAreFailures)
{
    TestEnvironment env;
    Settings settings(env.path("config/ambrel/settings.ini"));
    // Nothing has been written yet, so the key itself is missing. Once the write below has made
    // the key, an absent value in it gives MissingValue instead.
    EXPECT_EQ(settings.read_dword("Options", "OptionWord1").status(), SettingsStatus::MissingKey);
    ASSERT_TRUE(settings.write_dword("Options", "OptionWord1", 0x35, CreateKey::IfMissing));
    EXPECT_EQ(settings.read_dword("Options", "HeaderOption").status(), SettingsStatus::MissingValue);
    EXPECT_EQ(settings.read_dword("Options", "OptionWord1").value(), 0x35u);
}

TEST(Settings, WritingIntoAMissingKeyFailsUnlessAskedToCreateIt)
{
    TestEnvironment env;
    Settings settings(env.path("config/ambrel/settings.ini"));
    EXPECT_EQ(settings.write_dword("Options", "HeaderOption", 2).status(), SettingsStatus::WriteFailed);
    // The refused write must not leave an empty key behind.
    EXPECT_FALSE(settings.key_exists("Options"));
    EXPECT_TRUE(settings.write_dword("Options", "HeaderOption", 2, CreateKey::IfMissing));
    // The key exists by now, so the default CreateKey::No is enough.
    EXPECT_TRUE(settings.write_dword("Options", "PlaybackOption", 1));
}

TEST(Settings, TypedValuesSurviveARestartAndTypesAreChecked)
{
    TestEnvironment env;
    QString const file = env.path("config/ambrel/settings.ini");
    // The explicit length keeps the zero bytes; without it the array would end at the first one
    // and hold a single byte.
    QByteArray const owner("Z\0o\0e\0\0\0", 8);
    {
        Settings settings(file);
        ASSERT_TRUE(settings.write_string("VoiceConfig", "TransferFile", "/data/transf_i19.bin", CreateKey::IfMissing));
        ASSERT_TRUE(settings.write_binary("Owner", "Owner", owner, CreateKey::IfMissing));
        // The largest 32-bit value, which would not survive a detour through a signed int.
        ASSERT_TRUE(settings.write_dword("Options", "MsgVoiceRate", 4294967295u, CreateKey::IfMissing));
    }
    // A new object on the same file plays the part of a restart; the block above has already
    // destroyed the first one.
    Settings reread(file);
    EXPECT_EQ(reread.read_string("VoiceConfig", "TransferFile").value(), "/data/transf_i19.bin");
    EXPECT_EQ(reread.read_binary("Owner", "Owner").value(), owner);
    EXPECT_EQ(reread.read_dword("Options", "MsgVoiceRate").value(), 4294967295u);
    // The value exists but is a path, not a number, so the answer is WrongType and not
    // MissingValue.
    EXPECT_EQ(reread.read_dword("VoiceConfig", "TransferFile").status(), SettingsStatus::WrongType);
    EXPECT_EQ(reread.read_binary("VoiceConfig", "TransferFile").status(), SettingsStatus::WrongType);
}

TEST(Settings, CopyMissingValuesKeepsWhatTheUserHas)
{
    TestEnvironment env;
    Settings defaults(env.path("defaults.ini"));
    ASSERT_TRUE(defaults.write_dword("Options", "HeaderOption", 1, CreateKey::IfMissing));
    ASSERT_TRUE(defaults.write_dword("Options", "PlaybackOption", 1, CreateKey::IfMissing));
    Settings user(env.path("user.ini"));
    ASSERT_TRUE(user.write_dword("Options", "HeaderOption", 4, CreateKey::IfMissing));
    // Only PlaybackOption is missing from the user's key, so one value is copied and HeaderOption
    // keeps its 4.
    EXPECT_EQ(user.copy_missing_values(defaults, "Options"), 1);
    EXPECT_EQ(user.read_dword("Options", "HeaderOption").value(), 4u);
    EXPECT_EQ(user.read_dword("Options", "PlaybackOption").value(), 1u);
}

TEST(Paths, NamesResolveToTheFolderOfTheirKind)
{
    TestEnvironment env;
    // The trailing slash is deliberate: install_dir() must return the folder without it.
    qputenv("AMBREL_INSTALL_DIR", env.path("install/").toUtf8());
    QString const install = env.path("install");
    QString const state = env.path("state/ambrel");
    EXPECT_EQ(install_dir(), install);
    EXPECT_EQ(full_path("Decoder.hmb"), install + "/Decoder.hmb");
    EXPECT_EQ(full_path("start.html"), install + "/pages/start.html");
    EXPECT_EQ(full_path("AmbrelMailLog.txt"), state + "/AmbrelMailLog.txt");
    EXPECT_EQ(full_path("Voice.wav"), state + "/Voice.wav");
    // A full path inside the installation folder comes back unchanged.
    EXPECT_EQ(full_path(install + "/pages/x.html"), install + "/pages/x.html");
    // TestEnvironment makes only the parent "state" folder, so the calls above must have created
    // this one.
    EXPECT_TRUE(QDir(state).exists());
}

TEST(Paths, AmbrelsFoldersAndFilesArePrivate)
{
    using ambrel::testing::file_mode;
    TestEnvironment env;
    EXPECT_EQ(file_mode(state_dir()), 0700);
    EXPECT_EQ(file_mode(user_data_dir()), 0700);
    EXPECT_EQ(file_mode(runtime_dir()), 0700);
    EXPECT_EQ(state_dir(), env.path("state/ambrel"));

    // Missing parents are made private too; a folder left open by an earlier run is narrowed.
    ASSERT_TRUE(make_private_dir(env.path("a/b/c")));
    // One call had to create all three levels, so each is checked and not just the last.
    for (char const* folder : { "a", "a/b", "a/b/c" })
        EXPECT_EQ(file_mode(env.path(folder)), 0700) << folder;
    ASSERT_TRUE(QDir().mkdir(env.path("open")));
    // Gives mode 0705, so the call below has to take rights away from an existing folder.
    ASSERT_TRUE(QFile::setPermissions(env.path("open"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    ASSERT_TRUE(make_private_dir(env.path("open")));
    EXPECT_EQ(file_mode(env.path("open")), 0700);
    // A regular file under the wanted name cannot become a folder, so the call has to fail.
    ASSERT_TRUE(ambrel::testing::write_file(env.path("plain"), "x"));
    EXPECT_FALSE(make_private_dir(env.path("plain")));

    QFile file(env.path("a/log.txt"));
    ASSERT_TRUE(open_private_file(file, QIODevice::WriteOnly | QIODevice::Append));
    file.write("one\n");
    file.close();
    // Reopening with Append must keep the first line; the Truncate further down must empty the
    // file.
    ASSERT_TRUE(open_private_file(file, QIODevice::WriteOnly | QIODevice::Append));
    file.write("two\n");
    file.close();
    EXPECT_EQ(file_mode(file.fileName()), 0600);
    EXPECT_EQ(ambrel::testing::read_file(file.fileName()), "one\ntwo\n");
    ASSERT_TRUE(open_private_file(file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    file.close();
    EXPECT_EQ(ambrel::testing::read_file(file.fileName()), "");
    // Its folder does not exist, and the open must report failure.
    QFile nowhere(env.path("missing/x.txt"));
    EXPECT_FALSE(open_private_file(nowhere, QIODevice::WriteOnly));
}

TEST(Paths, UserPagesOverrideInstalledOnes)
{
    TestEnvironment env;
    qputenv("AMBREL_INSTALL_DIR", env.path("install").toUtf8());
    QDir().mkpath(env.path("data/ambrel/pages"));
    // An empty file is enough, since the lookup depends on the page being there and not on its
    // content. Only start.html is made; header.html falls back to the installed path, although no
    // such file exists there either.
    QFile page(env.path("data/ambrel/pages/start.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    EXPECT_EQ(full_path("start.html"), env.path("data/ambrel/pages/start.html"));
    EXPECT_EQ(full_path("header.html"), env.path("install/pages/header.html"));
}

TEST(Paths, NamesThatLeaveTheirFolderResolveToNothing)
{
    TestEnvironment env;
    // Steps to a parent with either kind of slash, a subfolder, an empty name and a lone dot.
    // "a..b.html" would stay in its folder but is refused too.
    for (char const* name : { "../start.html", "sub/start.html", "..\\x.html", "a..b.html", "", "." }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(full_path(name).isEmpty());
    }
}

TEST(Notifier, RecordingNotifierCapturesBoxesAndRestoresThePrevious)
{
    std::vector<Notice> outer;
    // The previous notifier is kept and put back at the end; otherwise later notices would reach a
    // lambda whose reference to outer has gone stale.
    auto previous = set_notifier([&](Notice const& n) { outer.push_back(n); });
    {
        // Takes over from the outer notifier for this block only; its destructor puts that one
        // back.
        RecordingNotifier recorder;
        notify("Node stack underflow", "Error", NoticeIcon::Error);
        ASSERT_EQ(recorder.notices().size(), 1u);
        EXPECT_EQ(recorder.notices()[0], (Notice { "Node stack underflow", "Error", NoticeIcon::Error }));
    }
    notify("Missing Link");
    set_notifier(std::move(previous));
    // One entry shows both that the recorder kept its notice to itself and that the outer notifier
    // was restored.
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0].text, "Missing Link");
}
