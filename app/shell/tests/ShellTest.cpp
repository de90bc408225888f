#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "DeviceCheck.h"
#include "DialogEngine.h"
#include "DisplayView.h"
#include "EngineState.h"
#include "HotKeys.h"
#include "IdleInhibitor.h"
#include "MailAdapters.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "MemoryWatch.h"
#include "Menus.h"
#include "Notifier.h"
#include "OptionsRecord.h"
#include "Paths.h"
#include "ResourceLibrary.h"
#include "Settings.h"
#include "RecogniserBinding.h"
#include "SpeechOutput.h"
#include "TestBus.h"
#include "TestEnvironment.h"
#include "TransportFixture.h"
#include "VoiceSetup.h"
#include "VoiceSetupDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace ambrel;

namespace {

// Widgets need a QApplication, not just a QCoreApplication. It is made once, shared by the tests
// of this process and not deleted; argc and argv are static because it keeps referring to them.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// Makes the parent folders and replaces an existing file. The file is closed on return, so the
// program can read it straight away. A failed open ends this helper and is recorded as a failure,
// but the calling test runs on.
void write_file(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file gives an empty array, so checks on a log that was not written fail with an empty
// text instead of stopping the test.
QByteArray read_file(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // The old value is taken in the initialiser list, before the body overwrites it. Several of
    // these may be nested on one name, as long as they are destroyed in reverse order; each then
    // restores what it found.
    ScopedVariable(char const* name, QByteArray const& value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, value);
    }
    QByteArray const& saved() const { return m_saved; }
    ~ScopedVariable()
    {
        // A null array means that the variable was not set at all, which differs from set but
        // empty. Putting back an empty value instead would leave a variable that was not there
        // before.
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object. The callers here
    // pass string literals.
    char const* m_name;
    QByteArray m_saved;
};

// The member order matters. environment comes first because the variables below take their paths
// from it, and parts comes before shell because the Application is built on a reference to it. The
// tests that need no shell use plain TEST instead.
class ShellTest : public ::testing::Test {
protected:
    ShellTest()
        : m_speech_out("AMBREL_SPEECH_OUT", environment.path("speech").toUtf8())
        , m_fast("AMBREL_AUDIO_FAST", "1")
        , m_library_dir("AMBREL_LIB_DIR", environment.path("lib").toUtf8())
        , m_capture("HARKWELL_CAPTURE_FILES", environment.path("capture").toUtf8())
        , m_capture_fast("HARKWELL_AUDIO_FAST", "1")
        , m_playback("HARKWELL_PLAYBACK_DIR", environment.path("playback").toUtf8())
        , m_recogniser_runtime("HARKWELL_RUNTIME_DIR", environment.path("harkwell").toUtf8())
        , m_recogniser_state("HARKWELL_STATE_DIR", environment.path("harkwell").toUtf8())
    {
        ensure_application();
        // The resource library and the recogniser: the gain library is missing, as on a machine
        // without it. The recogniser hears silence only and plays into files.
        QDir().mkpath(environment.path("lib"));
        QDir().mkpath(environment.path("capture"));
        // The saved value of AMBREL_LIB_DIR is the folder the test run was given. Linking two
        // libraries from it, rather than using the folder itself, lets a test add, replace or
        // leave out a library without touching the build.
        for (QString const& name : { QString(ResourceLibrary::FILE_NAME), QString("libharkwell.so") })
            QFile::link(QString::fromUtf8(m_library_dir.saved()) + "/" + name, environment.path("lib/") + name);
        // Listening on, as the installed start page sets it.
        page("start.html", "<html><body><!setopt=\"0,1\">Ambrel is ready.\n</body></html>\n");
        for (auto name :
            { "header.html", "duringrecord.html", "target.html", "navinbox.html", "afterok.html" })
            page(name, QByteArray("<html><body><!notalk>") + name + "<!talk></body></html>\n");
    }
    // The shell goes before the parts it refers to. Both go here, in the destructor body, because
    // the variables are declared last and would otherwise be restored first, leaving the shell to
    // shut down with the real folders and devices.
    ~ShellTest() override
    {
        shell.reset();
        parts.reset();
    }

    // A page in the user's pages folder, which the installed pages give way to.
    void page(QString const& name, QByteArray const& bytes)
    {
        write_file(user_data_dir() + "/pages/" + name, bytes);
    }
    // Returns what initialise() returns and keeps the shell even when that is false, so a test can
    // still ask it whether it is running. To start a second time, reset shell and then parts
    // first: assigning parts here would destroy the old ones under a living shell.
    bool start()
    {
        parts = std::make_unique<AmbrelParts>();
        shell = std::make_unique<Application>(*parts);
        return shell->initialise();
    }
    // Delivers what is posted, including what the handlers post meanwhile.
    void pump()
    {
        // Ten rounds let a chain of handlers that post to each other run out, while a chain
        // without end cannot hang the test. Posted events are all that is delivered: clock timers
        // do not fire here, so the tests can step them by hand with on_timer().
        for (int round = 0; round < 10; ++round)
            QCoreApplication::sendPostedEvents();
    }
    // The engine state itself, not a copy: tests write to it to arrange a situation as well as
    // read it. Like bar(), post() and key(), it needs a start() before it.
    EngineState& state() { return parts->dialog_engine()->arrange_state(); }
    CommandBar& bar() { return shell->window()->command_bar(); }
    void post(int number) { shell->queue().post(number); }
    // Sent straight to the display, so the key handler has run when this returns. What the handler
    // posts still waits for pump(). repeat marks the press as one the keyboard makes while the key
    // is held down.
    void key(int key, bool repeat)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(&shell->window()->display(), &press);
    }

    // The build's own library folder, which the test's folder links to.
    QString built_library_dir() const { return QString::fromUtf8(m_library_dir.saved()); }

    ambrel::testing::TestEnvironment environment;
    RecordingNotifier notices;
    std::unique_ptr<AmbrelParts> parts;
    std::unique_ptr<Application> shell;

private:
    ScopedVariable m_speech_out;
    ScopedVariable m_fast;
    ScopedVariable m_library_dir;
    ScopedVariable m_capture;
    ScopedVariable m_capture_fast;
    ScopedVariable m_playback;
    ScopedVariable m_recogniser_runtime;
    ScopedVariable m_recogniser_state;
};

} // namespace

TEST_F(ShellTest, StartsWelcomesAndOpensTheStartPage)
{
    ASSERT_TRUE(start());
    // Without the gain library there is nothing to set up and nothing to tell.
    EXPECT_TRUE(notices.notices().empty());
    MainWindow& window = *shell->window();
    EXPECT_EQ(window.windowTitle(), "Quillon Rediri");
    EXPECT_FALSE(shell->resources().version().isEmpty());
    EXPECT_EQ(bar().layout(), CommandBar::Layout::Normal);
    EXPECT_FALSE(bar().is_enabled(cmd::HALT_REPLY));
    EXPECT_TRUE(shell->hot_keys()->is_registered(HOT_KEY_ENTER));
    // The loop goes over the timers that must be running after a plain start; timer 3 below must
    // not have been made at all.
    for (int id : { 1, 2, 5 })
        EXPECT_TRUE(shell->timer(id) && shell->timer(id)->isActive()) << id;
    EXPECT_EQ(shell->timer(3), nullptr);

    // Logging is turned on between start() and pump(). The welcome and the opening of the start
    // page are still waiting as posted events at this point, so both get into the log.
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    QString const log = QString::fromUtf8(read_file(SpeechOutput::log_path()));
    EXPECT_TRUE(log.contains("Say - Welcome to the Quillon Rediri application.\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("DOCMD - start.html\n"));
    EXPECT_EQ(state().current_page, "start.html");
    EXPECT_TRUE(window.display().toPlainText().contains("Ambrel is ready."));
    EXPECT_FALSE(window.display().tap_and_hold());
    for (int id : { cmd::PLAY, cmd::PAUSE_BUTTON, cmd::CONNECT, cmd::SEND_RECEIVE })
        EXPECT_FALSE(bar().is_enabled(id)) << id;
    // The welcome went through the speech engine into the file device.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(environment.path("speech/speech-0001.wav")); }, 10000));
}

// The account names a Maildir that does not exist. The start must go on, say so once and after the
// welcome, and leave the folder uncreated.
TEST_F(ShellTest, AccountProblemsAreSaidAfterTheWelcomeAndShown)
{
    QString const missing = environment.path("no such mail");
    write_file(config_dir() + "/accounts.conf", "[Home]\nmaildir = " + missing.toUtf8() + "\n");
    ASSERT_TRUE(start());
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    QString const problem = "The mail folder " + missing + " of the account \"Home\" does not exist.";
    QString const log = QString::fromUtf8(read_file(SpeechOutput::log_path()));
    // indexOf() gives -1 for a text that is absent. The welcome is therefore checked against 0,
    // and the problem against the position of the welcome, which proves both that it was said and
    // that it came later.
    qsizetype const welcome = log.indexOf("Say - Welcome to the Quillon Rediri application.\n");
    qsizetype const said = log.indexOf("Say - " + problem + "\n");
    EXPECT_GE(welcome, 0) << log.toStdString();
    EXPECT_GT(said, welcome) << log.toStdString();
    EXPECT_EQ(log.count(problem), 1);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(ShellTest, AfterListeningOffTheListenButtonTurnsItOnAgain)
{
    // listenoff.html is not among the pages the fixture writes, so the installed one is used here,
    // with its real text and commands.
    ASSERT_TRUE(start());
    pump();
    shell->queue().post_text(MSG_DOCMD, "listenoff.html");
    pump();
    ASSERT_EQ(state().current_page, "listenoff.html");
    EXPECT_EQ(state().listening_on, 0);
    // The page says "Press the Listen button": once it has been said, the button works.
    EXPECT_TRUE(QTest::qWaitFor([&] { pump(); return bar().is_enabled(cmd::LISTEN); }, 15000));
    shell->on_command(cmd::LISTEN);
    EXPECT_TRUE(QTest::qWaitFor([&] { pump(); return state().listening_on != 0; }, 15000));

    // The action key does the same.
    shell->queue().post_text(MSG_DOCMD, "listenoff.html");
    pump();
    ASSERT_EQ(state().listening_on, 0);
    // The page has just turned listening off a second time, so a value other than 0 after this can
    // come from the hot key alone and not from the button pressed earlier.
    shell->on_hot_key(HOT_KEY_ENTER);
    EXPECT_TRUE(QTest::qWaitFor([&] { pump(); return state().listening_on != 0; }, 15000));
}

// fitting_size() starts from the wanted size, or from 480 by 640 when that is unset or too small,
// and then cuts each side to the screen on its own. With nothing wanted on a 720 by 400 screen the
// width stays 480 and the height drops from 640 to 400. With no screen size nothing is cut. It is
// static, so no window is made.
TEST(MainWindowSize, TheWindowFitsTheScreen)
{
    struct Case {
        QSize wanted, available, expected;
    };
    Case const cases[] = {
        { {}, { 1920, 1080 }, { 480, 640 } },         // first start: the usual size
        { { 800, 900 }, { 1920, 1080 }, { 800, 900 } }, // the last size
        { {}, { 720, 400 }, { 480, 400 } },           // a small landscape screen
        { { 50, 50 }, { 1920, 1080 }, { 480, 640 } },   // a size too small to use
        { { 3000, 3000 }, { 1280, 720 }, { 1280, 720 } },
        { {}, {}, { 480, 640 } },                     // no screen
    };
    for (Case const& c : cases)
        EXPECT_EQ(MainWindow::fitting_size(c.wanted, c.available), c.expected) << c.wanted.width() << "x" << c.available.width();
}

TEST_F(ShellTest, TheWindowReopensAtItsLastSize)
{
    ASSERT_TRUE(start());
    pump();
    shell->window()->resize(400, 500);
    shell.reset();
    parts.reset();
    // The shared settings are dropped between the two starts, so that the size must come back from
    // what was saved and not from an object still in memory.
    Settings::reset_shared();
    ASSERT_TRUE(start());
    EXPECT_EQ(shell->window()->size(), QSize(400, 500));
}

TEST_F(ShellTest, InstalledGainLibraryThatDoesNotLoadIsReported)
{
    // The file is there but is no library. This must be told apart from the usual case in these
    // tests, where the file is absent and the start says nothing.
    write_file(environment.path("lib/libgainsley.so"), "not a shared library");
    ASSERT_TRUE(start());
    // The user is told once, without caption, and start-up goes on.
    EXPECT_EQ(
        notices.notices(), (std::vector<Notice> { { "Failed to load library", "", NoticeIcon::None } }));
    EXPECT_TRUE(shell->running());
}

// Two applications in one process stand for two starts by the user. The second must give up
// quietly, with false from initialise() and no notice, while the first goes on running.
TEST_F(ShellTest, SecondStartBringsTheFirstForwardAndEnds)
{
    ASSERT_TRUE(start());
    QSignalSpy forward(shell->window(), &MainWindow::brought_forward);
    notices.clear();
    // Declared before the second application, so that it is destroyed after it.
    AmbrelParts second_parts;
    Application second(second_parts);
    EXPECT_FALSE(second.initialise());
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(notices.notices().empty());
    // The request reaches the first application through the event loop, so the signal cannot be
    // expected at once; the spy runs the loop for up to five seconds.
    EXPECT_TRUE(forward.wait(5000));
    EXPECT_TRUE(shell->running());
}

TEST_F(ShellTest, MissingResourceLibraryEnds)
{
    // Overrides the value the fixture set. This local object is destroyed before the fixture, so
    // the fixture's value comes back first and the original one after it. The folder named here is
    // not created.
    ScopedVariable library_dir("AMBREL_LIB_DIR", environment.path("nothing").toUtf8());
    EXPECT_FALSE(start());
    EXPECT_EQ(notices.notices(),
        (std::vector<Notice> { { "Unable to find resource file!", "Quillon Rediri", NoticeIcon::Error } }));
    EXPECT_FALSE(shell->running());
}

TEST_F(ShellTest, SpeechStartFailureEnds)
{
    // A plain file is put where the speech folder's parent should be, so the folder cannot be made
    // and the speech output fails to start. The first line of the notice carries the error number.
    write_file(environment.path("file"), "not a folder");
    ScopedVariable speech_out("AMBREL_SPEECH_OUT", environment.path("file/speech").toUtf8());
    EXPECT_FALSE(start());
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text, "Error = 2\n\nExiting out of application");
    EXPECT_EQ(notices.notices()[0].caption, "Quillon Rediri");
    EXPECT_FALSE(shell->running());
}

TEST_F(ShellTest, RecogniserThatCannotBeBoundEnds)
{
    // An empty library means that no recogniser is linked, and a null install leaves
    // AMBREL_INSTALL_DIR as it is. The two cases must end with different texts: missing files in
    // the first, a damaged installation in the second.
    struct Case {
        char const* name;
        char const* library;
        char const* install;
        char const* text;
    };
    Case const cases[] = {
        { "no recogniser library", "", nullptr,
            "Important application files are missing!\nPlease reinstall the application" },
        { "no model or transform", "libharkwell.so", "empty",
            "Your application installation appears to be corrupt!\nPlease reinstall the application" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const lib = environment.path(QString("lib-%1").arg(c.name));
        QDir().mkpath(lib);
        // The resource library is linked in both cases. Without it the start would already end
        // with the notice about the resource file and not reach the recogniser. An empty name is
        // skipped, as it would link the folder itself.
        for (QString const& name : { QString(ResourceLibrary::FILE_NAME), QString(c.library) }) {
            if (!name.isEmpty())
                QFile::link(environment.path("lib/") + name, lib + "/" + name);
        }
        ScopedVariable library_dir("AMBREL_LIB_DIR", lib.toUtf8());
        QDir().mkpath(environment.path("empty"));
        // Optional, because one of the cases leaves the variable alone. When it is set, the end of
        // the loop body puts the old value back before the next case begins.
        std::optional<ScopedVariable> install;
        if (c.install)
            install.emplace("AMBREL_INSTALL_DIR", environment.path(c.install).toUtf8());
        Settings::reset_shared();
        notices.clear();
        EXPECT_FALSE(start());
        EXPECT_EQ(notices.notices(), (std::vector<Notice> { { c.text, "Quillon Rediri", NoticeIcon::Error } }));
        EXPECT_FALSE(shell->running());
        // The failed shell is taken down while this case's variables still hold, and before the
        // next start() replaces the parts it refers to.
        shell.reset();
        parts.reset();
    }
}

// The same message leads to two pages, chosen by reply_in_progress. The true case runs first, so
// the second round has to move from duringrecord.html to header.html and cannot pass on a page
// left standing.
TEST_F(ShellTest, ReplyHaltedChoosesItsPage)
{
    ASSERT_TRUE(start());
    pump();
    for (bool replying : { true, false }) {
        state().reply_in_progress = replying;
        post(MSG_REPLY_HALTED);
        pump();
        EXPECT_EQ(state().current_page, replying ? "duringrecord.html" : "header.html");
    }
}

TEST_F(ShellTest, RestartAndStopAll)
{
    ASSERT_TRUE(start());
    pump();
    state().dialogue_active = true;
    post(MSG_STOP_ALL);
    pump();
    EXPECT_FALSE(state().dialogue_active);
    EXPECT_EQ(state().current_page, "start.html");

    // The restart begins from a stopped conversation, so the flag found true below was set by the
    // restart itself.
    post(MSG_RESTART);
    pump();
    EXPECT_EQ(state().current_page, "header.html");
    EXPECT_TRUE(state().dialogue_active);
}

// Low memory is told through the desktop's notifications once, and stops the conversation; the
// desktop is kept awake while the conversation runs and not while it is paused or stopped.
TEST_F(ShellTest, ResourceWatchSpeaksToTheDesktop)
{
    ambrel::testing::TestBus bus;
    ASSERT_TRUE(bus.running());
    // Set before start(), so that the shell finds the test bus as its session bus and no message
    // reaches the real desktop.
    ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    ASSERT_TRUE(start());
    pump();
    EXPECT_EQ(shell->memory_watch()->threshold_kb(), MemoryWatch::DEFAULT_THRESHOLD_KB);

    state().dialogue_active = true;
    // A tick compares the conversation with what is held on the desktop. Active and not paused
    // gives one hold, paused gives none, and active again gives one anew. The calls travel over
    // the bus, so each result is awaited.
    shell->on_timer(TIMER_TICK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.screen_saver.held.size() == 1; }, 10000));
    parts->speech().set_paused(true);
    shell->on_timer(TIMER_TICK);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.screen_saver.held.isEmpty(); }, 10000));
    parts->speech().set_paused(false);
    shell->on_timer(TIMER_TICK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.screen_saver.held.size() == 1; }, 10000));

    // No machine has this much memory available.
    shell->memory_watch()->set_threshold_kb(UINT32_MAX);
    // The threshold is now 4294967295 KB, about 4 TiB, so this look at the memory finds too little
    // and stops the conversation.
    shell->on_timer(TIMER_RESOURCE_WATCH);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().dialogue_active; }, 10000));
    EXPECT_EQ(bus.notifications.shown.size(), 1);
    // The memory is still below the threshold at this second look. No further notification may
    // follow, and the tick after it must release the hold, as the conversation has stopped.
    shell->on_timer(TIMER_RESOURCE_WATCH);
    shell->on_timer(TIMER_TICK);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.screen_saver.held.isEmpty(); }, 10000));
    // A second notification would need time to cross the bus. The short wait gives it the chance
    // to arrive before the count is taken again.
    QTest::qWait(100);
    EXPECT_EQ(bus.notifications.shown.size(), 1);
    EXPECT_TRUE(notices.notices().empty());
}

TEST_F(ShellTest, TheMemoryThresholdIsASetting)
{
    // The file is written and the shared settings are dropped before start(), because the
    // threshold is checked straight after start-up without any further event.
    write_file(config_dir() + "/settings.ini", "[Watch]\nLowMemoryKB=1536\n");
    Settings::reset_shared();
    ASSERT_TRUE(start());
    EXPECT_EQ(shell->memory_watch()->threshold_kb(), 1536u);
}

// Two countdowns hang on the same tick: the word that a page says by itself when nobody answers,
// and the time an echo stays in the title. Calling on_timer() by hand makes both exact, however
// slow the machine is.
TEST_F(ShellTest, TimerOneCountsDownTheDelayedWordAndTheTitle)
{
    page("wait.html", "<html><body><!prompt=\"#target.html\"><!listentime=\"1\"></body></html>\n");
    page("links.html", "<html><body><!notalk><a href=\"target.html\">next</a><!talk></body></html>\n");
    ASSERT_TRUE(start());
    pump();
    shell->queue().post_text(MSG_DOCMD, "wait.html");
    pump();
    ASSERT_EQ(state().current_page, "wait.html");
    // A listentime of 1 comes to four ticks. The first three leave wait.html open, and the fourth,
    // after this loop, follows the prompt to target.html.
    for (int tick = 1; tick < 4; ++tick) {
        shell->on_timer(TIMER_TICK);
        pump();
        EXPECT_EQ(state().current_page, "wait.html") << tick;
    }
    shell->on_timer(TIMER_TICK);
    pump();
    EXPECT_EQ(state().current_page, "target.html");

    // An echo shows in the title for 8 ticks.
    shell->queue().post_text(MSG_DOCMD, "links.html");
    pump();
    shell->queue().post_text(MSG_WORD, "next");
    pump();
    EXPECT_EQ(shell->window()->windowTitle(), "next");
    // Seven ticks leave the echo in place; the eighth, below, puts the application's own title
    // back.
    for (int tick = 1; tick < 8; ++tick)
        shell->on_timer(TIMER_TICK);
    EXPECT_EQ(shell->window()->windowTitle(), "next");
    shell->on_timer(TIMER_TICK);
    EXPECT_EQ(shell->window()->windowTitle(), "Quillon Rediri");
}

// While listening is on, each tick moves the button to the next of the images 1, 2 and 3 and then
// back to 1, so four ticks give 1, 2, 3, 1. Once listening is off, the next tick sets image 0.
TEST_F(ShellTest, TimerOneAnimatesTheListenButton)
{
    ASSERT_TRUE(start());
    pump();
    state().listening_on = 1;
    std::vector<int> images;
    for (int tick = 0; tick < 4; ++tick) {
        shell->on_timer(TIMER_TICK);
        images.push_back(bar().listen_image());
    }
    EXPECT_EQ(images, (std::vector<int> { 1, 2, 3, 1 }));
    state().listening_on = 0;
    shell->on_timer(TIMER_TICK);
    EXPECT_EQ(bar().listen_image(), 0);
}

TEST_F(ShellTest, HeldEnterPausesOnce)
{
    ASSERT_TRUE(start());
    pump();
    // The Inbox is drawn directly, without going through its page, so that the key is pressed
    // while it shows. A result of 0 means success.
    ASSERT_EQ(shell->views()->draw_inbox(true), 0);
    ASSERT_TRUE(shell->views()->inbox_showing());
    state().dialogue_active = true;

    key(Qt::Key_Return, false);
    pump();
    EXPECT_FALSE(state().dialogue_active);
    EXPECT_TRUE(bar().is_checked(cmd::PAUSE_BUTTON));
    // The key repeats while it is held; a repeat would resume.
    for (int repeat = 0; repeat < 5; ++repeat)
        key(Qt::Key_Return, true);
    pump();
    // Five repeats are an odd number. If each one toggled the pause, they would end with the
    // conversation running, and this check would fail.
    EXPECT_FALSE(state().dialogue_active);

    // A fresh press, unlike a repeat, does resume: it sets the conversation going, opens
    // header.html and moves the check mark from the pause button to the play button.
    key(Qt::Key_Return, false);
    pump();
    EXPECT_TRUE(state().dialogue_active);
    EXPECT_EQ(state().current_page, "header.html");
    EXPECT_TRUE(bar().is_checked(cmd::PLAY));
}

TEST_F(ShellTest, NormalLayoutFollowsTheDialogue)
{
    ASSERT_TRUE(start());
    pump();
    Menus& menus = *shell->menus();
    struct Case {
        char const* name;
        bool active, dialogue;
        bool pause, restart, help;
    };
    // Help, Options, About and Listen follow the menu state alone. Pause needs the menu active and
    // the dialogue running; Restart needs it active and the dialogue stopped. So in the inactive
    // case Pause stays grey although the dialogue runs.
    Case const cases[] = {
        { "active, dialogue running", true, true, true, false, true },
        { "active, dialogue stopped", true, false, false, true, true },
        { "inactive", false, true, false, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before set_menu_state(), which works out the buttons from the state it finds at the
        // call.
        state().dialogue_active = c.dialogue;
        menus.set_menu_state(c.active);
        EXPECT_EQ(bar().is_enabled(cmd::PAUSE), c.pause);
        EXPECT_EQ(bar().is_enabled(cmd::RESTART), c.restart);
        EXPECT_EQ(bar().is_enabled(cmd::HELP), c.help);
        EXPECT_EQ(bar().is_enabled(cmd::LISTEN), c.active);
        // Options and About follow the menu state as Help does.
        EXPECT_EQ(bar().is_enabled(cmd::OPTIONS), c.help);
        EXPECT_EQ(bar().is_enabled(cmd::ABOUT), c.help);
        // No transport: Connect and Send/Receive stay grey.
        EXPECT_FALSE(bar().is_enabled(cmd::CONNECT));
    }
    // The last case left the menu inactive, yet the button for halting a reply can be enabled: it
    // has its own switch and does not follow the menu state.
    menus.set_halt_reply(true);
    EXPECT_TRUE(bar().is_enabled(cmd::HALT_REPLY));
}

namespace {

// The default local account's Maildir with messages written into it before the start.
class MailShellTest : public ShellTest {
protected:
    MailShellTest()
    {
        // inbox.html opens the Inbox and refreshes it, while show.html just refreshes it. A test
        // can therefore select a row and then use show.html to draw the page again around that
        // row.
        page("inbox.html",
            "<html><body><!nodisplay><!open_inbox><!upd_inbox><!notalk>Inbox<!talk></body></html>\n");
        page("show.html", "<html><body><!nodisplay><!upd_inbox><!notalk>Inbox<!talk></body></html>\n");
        page("message.html", "<html><body><!nodisplay><!showmsg><!notalk>Message<!talk></body></html>\n");
        page("readnewmailconf.html", "<html><body><!notalk>New mail<!talk></body></html>\n");
        // The empty name is the Inbox, which is the Maildir itself. The other folders lie inside
        // it with a leading dot, and each needs cur, new and tmp to be a Maildir.
        for (auto folder : { "", "/.Sent Items", "/.Drafts", "/.Outbox", "/.Deleted Items" }) {
            for (auto sub : { "/cur", "/new", "/tmp" })
                QDir().mkpath(maildir() + folder + sub);
        }
    }
    QString maildir() const { return user_data_dir() + "/Mail"; }
    // A message `minutes_ago` minutes before a fixed time, newest first in the list.
    QString add(QString const& folder, QString const& from, QString const& subject, int minutes_ago,
        QByteArray const& flags = "S", QByteArray const& body = "Hello.\n")
    {
        // A larger minutes_ago gives an earlier time and so a later row. With 5 it is 1797000000 -
        // 300 = 1796999700. The fixed base keeps the order the same on whatever day the tests run.
        int64_t const seconds = 1797000000 - 60 * minutes_ago;
        // Counts over the whole process, so two messages with the same time still get different
        // file names.
        static int counter = 0;
        // The name follows the Maildir form: the time, a unique part, then ":2," and the flags.
        // The default S marks the message as seen; empty flags make it unread. The file goes
        // straight into cur, as if a mail program had already noticed it.
        QString const dir = folder.isEmpty() ? maildir() : maildir() + "/." + folder;
        QString const path
            = QString("%1/cur/%2.M%3P1.test:2,%4").arg(dir).arg(seconds).arg(++counter).arg(QString(flags));
        QByteArray text = "From: " + from.toUtf8() + "\nTo: owner@example.org\nSubject: " + subject.toUtf8()
            + "\nDate: " + QDateTime::fromSecsSinceEpoch(seconds).toString(Qt::RFC2822Date).toUtf8()
            + "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body;
        write_file(path, text);
        return path;
    }
    // Opens a page or runs a command word the way the dialogue does, and delivers the events that
    // follow. What waits for speech, a sendmail command or a transport may still be going on when
    // this returns.
    void command(QString const& word)
    {
        shell->queue().post_text(MSG_DOCMD, word);
        pump();
    }
    QString page_source() const { return page_text(shell->window()->display().source_bytes()); }
    MailParts& mail() { return parts->mail_parts(); }
};

// The targets of the links in page order. The pattern wants the exact capitals and quotes of the
// links the program writes, so a link in a message's own text, written in small letters or
// escaped, is not counted.
QStringList links_of(QString const& html)
{
    QStringList targets;
    static QRegularExpression const link("<A HREF=\"([^\"]*)\">");
    auto it = link.globalMatch(html);
    while (it.hasNext())
        targets << it.next().captured(1);
    return targets;
}

} // namespace

// The newest message comes first, so the rows are Ann, Eve and Bob. The middle one carries markup
// in its sender and subject, which must be shown as text and must not become part of the page.
TEST_F(MailShellTest, InboxPageShowsTheFolderAroundTheSelection)
{
    add("", "Ann Example <ann@example.org>", "Lunch on Friday", 1);
    add("", "\"<b>Eve</b> & 100%\" <eve@example.org>", "50% off <a href=\"exit\">now</a>", 2, "");
    add("", "Bob <bob@example.org>", "", 3);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // Command words count the rows from 1 while the list counts from 0, so "select 2" gives
    // selection 1.
    command("select 2");
    command("show.html");
    ASSERT_TRUE(shell->views()->inbox_showing());
    EXPECT_EQ(mail().list.selection(), 1);

    QString const html = page_source();
    // The selected row has a neighbour on each side, so the page offers both "back" and "advance".
    // The link in Eve's subject is not among them, since it was escaped.
    EXPECT_EQ(links_of(html), (QStringList { "back", "beforeread.html", "advance" }));
    // The page shown is also written to a file, and both must hold the same text.
    EXPECT_EQ(QString::fromUtf8(read_file(full_path("InboxView.Html"))), html);
    QString const shown = shell->window()->display().toPlainText();
    EXPECT_TRUE(shown.contains("<b>Eve</b> & 100%")) << shown.toStdString();
    // Unread: the subject is cut after 25 characters.
    EXPECT_TRUE(shown.contains("50% off <a href=\"exit\">no...")) << shown.toStdString();
    // The cut is made before the escaping. "50% off " has 8 characters and the link tag 15, so
    // "no" brings it to 25. Cutting the escaped text instead could end in the middle of an entity.
    EXPECT_TRUE(html.contains("<B>50% off &lt;a href=&quot;exit&quot;&gt;no...</B>"));
    EXPECT_TRUE(html.contains("color=\"white\"><font size=\"2\" face=\"Tahoma\" color=\"black\">-</font>")
        || html.contains("color=\"black\"><font size=\"2\" face=\"Tahoma\" color=\"white\">-</font>"));
    EXPECT_TRUE(shell->window()->folder_strip_showing());
    EXPECT_EQ(shell->window()->folder_name(), "Inbox");
    EXPECT_TRUE(shell->window()->statusBar()->currentMessage().startsWith("Local: 3 items"));
    EXPECT_TRUE(shell->hot_keys()->is_registered(HOT_KEY_UP));
    EXPECT_TRUE(bar().is_enabled(cmd::CLOSE_INBOX));
}

TEST_F(MailShellTest, TapAndHoldSelectsTheRowUnderIt)
{
    for (int i = 0; i < 6; ++i)
        add("", QString("Sender %1 <s%1@example.org>").arg(i), QString("Subject %1").arg(i), i + 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    ASSERT_EQ(mail().list.selection(), 0);
    // Turned off after the Inbox was opened, so that the menu built by the tap below shows what is
    // grey without listening.
    state().listening_on = 0;

    // Tap and hold on the subject of the fourth row.
    DisplayView& display = shell->window()->display();
    // Finds the subject in the document and takes its place on the screen from there, so the test
    // does not depend on fonts or row heights. The point is in viewport coordinates, which is why
    // the event goes to the viewport.
    QTextCursor found = display.document()->find("Subject 3");
    ASSERT_FALSE(found.isNull());
    QPoint const point = display.cursorRect(found).center();
    QContextMenuEvent hold(QContextMenuEvent::Mouse, point, display.viewport()->mapToGlobal(point));
    QApplication::sendEvent(display.viewport(), &hold);
    pump();

    // Row 0 was selected before. The tap itself has to move the selection to the row under it, or
    // the menu would act on another message.
    EXPECT_EQ(mail().list.selection(), 3);
    EXPECT_TRUE(state().dialogue_active);
    EXPECT_EQ(state().current_page, "navinbox.html");
    QMenu* menu = shell->menus()->context_menu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text() + (action->isEnabled() ? "" : " (grey)");
    // Listening is off: no replies, while Forward stays.
    EXPECT_EQ(items,
        (QStringList { "Read Message", "Mark As Unread", "Reply (grey)", "Reply To All (grey)",
            "Forward", "Delete" }));
    // Menu actions are found by object name, which is "cmd" followed by the command number, and so
    // independently of the text shown.
    menu->findChild<QAction*>("cmd40008")->trigger();
    pump();
    EXPECT_EQ(state().current_page, "delconf.html");
}

// Replying needs both the Inbox and listening, editing is for Drafts, and Forward and Delete stay
// enabled throughout the cases. One message in each folder gives the buttons something to act on.
TEST_F(MailShellTest, ReplyItemsFollowListeningAndTheFolder)
{
    add("", "Ann <ann@example.org>", "In the Inbox", 1);
    add("Sent Items", "Owner <owner@example.org>", "Sent", 1);
    add("Drafts", "Owner <owner@example.org>", "Draft", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    command("message.html");
    ASSERT_TRUE(shell->views()->message_showing());
    ASSERT_EQ(bar().layout(), CommandBar::Layout::Message);
    bar().set_available(cmd::FORWARD, true);
    bar().set_available(cmd::EDIT_MESSAGE, true);
    bar().enable(cmd::FORWARD, true);
    Menus& menus = *shell->menus();

    // Selects the folder by its name, opens it and then rebuilds the list, which would otherwise
    // still show the folder before. A failed assertion in here leaves the lambda, not the test.
    auto open_folder = [&](QString const& name) {
        MessageStoreSession& session = mail().session;
        auto const& folders = session.folder_list();
        for (size_t i = 0; i < folders.size(); ++i) {
            if (folders[i].name == name)
                session.set_selected_folder(int(i));
        }
        ASSERT_EQ(session.open_current_folder(), 0);
        mail().list.reload_folder();
    };
    struct Case {
        char const* name;
        char const* folder;
        int listening;
        bool reply, edit;
    };
    Case const cases[] = {
        { "Inbox, listening on", "Inbox", 1, true, false },
        { "Inbox, listening off", "Inbox", 0, false, false },
        { "Sent Items", "Sent Items", 1, false, false },
        { "Drafts", "Drafts", 1, false, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The message page was opened from the Inbox, so the first two cases use what is already
        // open. From the third case on, each folder is opened in turn.
        if (QString(c.folder) != "Inbox")
            open_folder(c.folder);
        // Listening is set first, because set_menu_state() reads it when it decides about the
        // reply buttons.
        state().listening_on = c.listening;
        menus.set_menu_state(true);
        // One command can have several actions, and all of those for Reply must agree with each
        // other.
        for (QAction* reply : bar().actions_of(cmd::REPLY))
            EXPECT_EQ(reply->isEnabled(), c.reply);
        EXPECT_EQ(bar().is_enabled(cmd::REPLY_ALL), c.reply);
        EXPECT_TRUE(bar().is_enabled(cmd::FORWARD));
        EXPECT_EQ(bar().is_enabled(cmd::EDIT_MESSAGE), c.edit);
        EXPECT_TRUE(bar().is_enabled(cmd::DELETE));
    }
    menus.set_menu_state(false);
    EXPECT_FALSE(bar().is_enabled(cmd::DELETE));
    EXPECT_FALSE(bar().is_enabled(cmd::STOP));

    notices.clear();
    shell->on_command(cmd::REPLY_BUTTON);
    EXPECT_EQ(notices.notices(), (std::vector<Notice> { { "Need to init menu", "", NoticeIcon::None } }));
}

TEST_F(MailShellTest, NewMailPollAndNewMailMessage)
{
    add("", "Ann <ann@example.org>", "First", 5);
    QString const second = add("", "Bob <bob@example.org>", "Second", 4);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    ASSERT_EQ(mail().list.count(), 2);

    // Written behind the program's back, as another mail program would do it; the list still holds
    // two messages until the poll looks.
    add("", "Cy <cy@example.org>", "Third", 1);
    // Cleared first, so that the message number found afterwards can only have been put there by
    // this poll.
    state().after_speech = {};
    shell->on_timer(TIMER_NEW_MAIL);
    EXPECT_EQ(state().after_speech.number, MSG_NEW_MAIL);
    // The poll does not interrupt: it leaves the message to be handled after the current speech.
    // The test posts it itself and so need not wait for the speech to end.
    post(MSG_NEW_MAIL);
    pump();
    EXPECT_EQ(state().current_page, "readnewmailconf.html");

    // A message removed by another program: the list is rebuilt and the header read again.
    command("inbox.html");
    ASSERT_EQ(mail().list.count(), 3);
    ASSERT_TRUE(QFile::remove(second));
    // Set, so that the new reading of the header takes place in a running conversation. The count
    // must drop from three to two without any command from the user.
    state().dialogue_active = true;
    shell->on_timer(TIMER_NEW_MAIL);
    pump();
    EXPECT_EQ(mail().list.count(), 2);
    EXPECT_EQ(state().current_page, "header.html");
}

// A body read in sections, so that its reading does not end with the first one.
QByteArray long_body()
{
    // The sentence has 42 characters, so a paragraph has 8 * 42 + 2 = 338 and the four paragraphs
    // together have 1352.
    QByteArray const paragraph = QByteArray("Some words of a long letter that goes on. ").repeated(8) + "\n\n";
    return paragraph.repeated(4);
}

TEST_F(MailShellTest, TimerOneMarksTheMessageReadAfterItsCountdown)
{
    QString const path = add("", "Ann <ann@example.org>", "Unread", 1, "", long_body());
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    ASSERT_FALSE(mail().list.is_selected_read());
    command("readmsg");
    // The file audio device may have spoken the short body already; the reading is still on.
    shell->set_reading_in_progress(true);
    int const ticks = shell->mark_read_ticks();
    // With at least two ticks, the loop below runs at least once and really tests a moment before
    // the end of the countdown.
    ASSERT_GT(ticks, 1);
    // Runs one tick fewer than the countdown has. The message must still be unread then, and the
    // single tick after the checks marks it.
    for (int i = 1; i < ticks; ++i)
        shell->on_timer(TIMER_TICK);
    EXPECT_FALSE(mail().list.is_selected_read());
    shell->on_timer(TIMER_TICK);
    EXPECT_TRUE(mail().list.is_selected_read());
    // Marking a message read renames its file: ":2," becomes ":2,S". So the old path is gone, and
    // exactly one file with the new ending is there.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(maildir() + "/cur").entryList({ "*:2,S" }, QDir::Files).size(), 1);
}

TEST_F(MailShellTest, AShortMessageReadToItsEndIsReadBeforeTheCountdownEnds)
{
    // The body is short enough to be spoken at once. No tick is called by hand in this test.
    add("", "Ann <ann@example.org>", "Short", 1, "", "Hi.\n");
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    ASSERT_FALSE(mail().list.is_selected_read());
    command("readmsg");
    // No tick of the countdown: the end of the speech is what marks it.
    EXPECT_TRUE(QTest::qWaitFor([&] { pump(); return mail().list.is_selected_read(); }, 15000));
    // The countdown is cleared once the message has been marked, so it cannot run on into the next
    // reading.
    EXPECT_EQ(shell->mark_read_ticks(), 0);
}

// Bob's message is newer and so is row 0; Ann's is row 1. Reading starts on row 0, and the
// countdown has to stay with that message even after the selection has moved to row 1.
TEST_F(MailShellTest, TheCountdownMarksTheMessageBeingReadNotTheSelectedOne)
{
    add("", "Ann <ann@example.org>", "First", 2, "", long_body());
    add("", "Bob <bob@example.org>", "Second", 1, "", long_body());
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    mail().list.select(0);
    command("readmsg");
    shell->set_reading_in_progress(true);
    int const ticks = shell->mark_read_ticks();
    ASSERT_GT(ticks, 1);
    // The selection moves on while the reading goes on, as the arrow keys can move it.
    mail().list.select(1);
    for (int i = 0; i < ticks; ++i)
        shell->on_timer(TIMER_TICK);
    // Row 1 is selected now and must still be unread. Then the selection goes back to row 0, the
    // message that was being read, which must be marked.
    EXPECT_FALSE(mail().list.is_selected_read());
    mail().list.select(0);
    EXPECT_TRUE(mail().list.is_selected_read());

    // Reading the second message starts its own countdown rather than inheriting one.
    mail().list.select(1);
    command("readmsg");
    // Both bodies are the same, so the second reading must start with the same number of ticks as
    // the first one did. A countdown carried over would show a smaller number.
    EXPECT_EQ(shell->mark_read_ticks(), ticks);
}

namespace {

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A letter body of 48 MB.
QByteArray huge_letter_body()
{
    QByteArray const paragraph
        = QByteArray("All work and no play makes a long letter longer still. ").repeated(4) + "\n\n";
    return "Dear Ann, this letter is long.\n\n" + paragraph.repeated(48 * 1024 * 1024 / paragraph.size());
}

// Two seconds of 16-bit mono sound at `rate`, its samples a pattern that no other file holds.
// At the recogniser's own 11025 Hz the playback device plays the file as it is.
QByteArray two_second_wav(uint32_t rate = 8000)
{
    QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVEfmt ";
    auto le = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav += char((value >> (8 * i)) & 0xff);
    };
    le(16, 4), le(1, 2), le(1, 2), le(rate, 4), le(2 * rate, 4), le(2, 2), le(16, 2);
    wav += "data";
    le(4 * rate, 4);
    for (uint32_t i = 0; i < 4 * rate; ++i)
        wav += char((i * 7 + i / 251) & 0x7f);
    return wav;
}

// A 48 MB letter from Bob with `wav` attached as "greeting.wav", then "notes.txt".
QByteArray huge_letter_with_voice(QByteArray const& wav)
{
    return "From: Bob <bob@example.org>\nTo: owner@example.org\nSubject: A huge letter\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain; charset=utf-8\n\n"
        + huge_letter_body()
        + "\n--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=\"greeting.wav\"\n"
          "Content-Transfer-Encoding: base64\n\n"
        + wav.toBase64()
        + "\n--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"notes.txt\"\n\n"
          "Bring the plans.\n--b--\n";
}

// Whether the window stays alive: a 1 ms timer that asks the view to paint, counting its ticks
// and the paints.
struct WindowLiveness {
    explicit WindowLiveness(QAbstractScrollArea& view)
    {
        view.viewport()->installEventFilter(&counter);
        QObject::connect(&timer, &QTimer::timeout, [this, &view] {
            ++ticks;
            view.viewport()->update();
        });
        timer.start(1);
    }
    int ticks = 0;
    PaintCounter counter;
    QTimer timer;
};

} // namespace

TEST_F(MailShellTest, AHugeMessageIsReadOffTheWindowsThreadAndSpokenInTheSameOrder)
{
    QByteArray const body = huge_letter_body();
    add("", "Bob <bob@example.org>", "A huge letter", 1, "", body);
    ASSERT_TRUE(start());
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    command("inbox.html");
    auto spoken = [] { return QString::fromUtf8(read_file(SpeechOutput::log_path())); };
    DisplayView& display = shell->window()->display();

    // While the body is read, timers fire and the window paints.
    int ticks_before = -1, paints_before = -1;
    WindowLiveness alive(display);
    // The page with the body comes before the body is spoken.
    std::optional<bool> spoken_when_shown;
    QObject::connect(display.document(), &QTextDocument::contentsChanged, [&] {
        if (!spoken_when_shown && display.toPlainText().contains("Dear Ann")) {
            spoken_when_shown = spoken().contains("Say - Dear Ann");
            ticks_before = alive.ticks;
            paints_before = alive.counter.paints;
        }
    });
    command("beforeread.html");
    ASSERT_TRUE(shell->views()->message_showing());
    EXPECT_TRUE(display.toPlainText().contains("Opening the message..."))
        << display.toPlainText().left(400).toStdString();
    EXPECT_FALSE(spoken_when_shown.has_value());

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return spoken().contains("Say - Dear Ann, this letter is long."); }, 120000));
    ASSERT_TRUE(spoken_when_shown.has_value());
    EXPECT_FALSE(*spoken_when_shown);
    EXPECT_GE(ticks_before, 2);
    EXPECT_GE(paints_before, 1);
    QString const page = display.toPlainText();
    EXPECT_FALSE(page.contains("Opening the message..."));
    EXPECT_TRUE(page.contains("more characters, which are not shown.")) << page.right(300).toStdString();
    // The header first, then the body's first section only.
    QString const log = spoken();
    qsizetype const header = log.indexOf("A huge letter");
    EXPECT_GE(header, 0) << log.left(2000).toStdString();
    EXPECT_LT(header, log.indexOf("Say - Dear Ann"));
    EXPECT_LT(log.size(), 64 * 1024);
}

TEST_F(MailShellTest, AHugeMessagesAttachmentsAreListedOffTheWindowsThread)
{
    QByteArray const wav = two_second_wav();
    write_file(add("", "Bob <bob@example.org>", "A huge letter", 1, "S", ""), huge_letter_with_voice(wav));
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    DisplayView& display = shell->window()->display();

    // The page waits for the attachments as for the body; timers fire and the window paints
    // while the file is parsed.
    int ticks_before = -1, paints_before = -1;
    WindowLiveness alive(display);
    QObject::connect(display.document(), &QTextDocument::contentsChanged, [&] {
        if (ticks_before < 0 && display.toPlainText().contains("greeting.wav")) {
            ticks_before = alive.ticks;
            paints_before = alive.counter.paints;
        }
    });
    command("message.html");
    ASSERT_TRUE(shell->views()->message_showing());
    EXPECT_TRUE(display.toPlainText().contains("Opening the message..."));
    EXPECT_FALSE(display.toPlainText().contains("greeting.wav"));

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !display.toPlainText().contains("Opening the message..."); }, 120000));
    EXPECT_GE(ticks_before, 2);
    EXPECT_GE(paints_before, 1);
    QString const page = display.toPlainText();
    EXPECT_TRUE(page.contains("Dear Ann")) << page.left(300).toStdString();
    // In the file's order, the voice message with how long it plays.
    qsizetype const voice = page.indexOf("greeting.wav (2 s, 32K)");
    EXPECT_GE(voice, 0) << page.right(300).toStdString();
    EXPECT_GT(page.indexOf("notes.txt (1K)"), voice) << page.right(300).toStdString();
    EXPECT_TRUE(page_source().contains("playreceived"));
    // What saving and playing an attachment work on is this message's list.
    AttachmentList const& current = mail().reader.current_attachments();
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].file_name, "greeting.wav");
    EXPECT_EQ(current[1].file_name, "notes.txt");
    EXPECT_EQ(mail().reader.voice_attachment_number(), current[0].number);
    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    EXPECT_EQ(mail().reader.save_attachment(current[0].number, saved), store::STORE_OK);
    EXPECT_EQ(saved.data(), wav);
}

TEST_F(MailShellTest, AnInboxShowingAHugeMessageIsDrawnAtOnceAndCountsItsAttachmentsWhenIn)
{
    add("", "Ann <ann@example.org>", "A short note", 1);
    write_file(add("", "Bob <bob@example.org>", "A huge letter", 2, "S", ""),
        huge_letter_with_voice(two_second_wav()));
    ASSERT_TRUE(start());
    pump();
    DisplayView& display = shell->window()->display();
    WindowLiveness alive(display);
    QRegularExpression const counted("2/\\d+Mb");
    int ticks_when_counted = -1, paints_when_counted = -1;
    QObject::connect(display.document(), &QTextDocument::contentsChanged, [&] {
        if (ticks_when_counted < 0 && display.toPlainText().contains(counted)) {
            ticks_when_counted = alive.ticks;
            paints_when_counted = alive.counter.paints;
        }
    });
    command("inbox.html");
    // Drawn at once: the big row with its size, its count still to come.
    QString const drawn = display.toPlainText();
    EXPECT_TRUE(drawn.contains("A huge letter")) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains(QRegularExpression("(^|[^/\\d])\\d+Mb"))) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains(counted)) << drawn.toStdString();
    // A message page listing the current attachments waits for the last row's, as they would
    // have been read with it.
    std::optional<QStringList> listed;
    mail().view_facts.shown_attachments(false, [&listed](std::vector<AttachmentItem> items) {
        listed.emplace();
        for (AttachmentItem const& item : items)
            *listed << item.name;
    });
    EXPECT_FALSE(listed.has_value());

    ASSERT_TRUE(QTest::qWaitFor([&] { return display.toPlainText().contains(counted); }, 120000));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, (QStringList { "greeting.wav", "notes.txt" }));
    EXPECT_GE(ticks_when_counted, 2);
    EXPECT_GE(paints_when_counted, 1);
    EXPECT_TRUE(QString::fromUtf8(read_file(full_path("InboxView.Html"))).contains(counted));
    // As the rows' reading through the store leaves it: the last row's list is the current one.
    AttachmentList const& current = mail().reader.current_attachments();
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].file_name, "greeting.wav");
    EXPECT_EQ(current[1].file_name, "notes.txt");
    EXPECT_EQ(mail().reader.voice_attachment_number(), current[0].number);
}

TEST_F(MailShellTest, TheHeaderOfAHugeMessageSaysItsVoiceMessageInItsPlace)
{
    page("opened.html", "<html><body><!nodisplay><!open_inbox><!notalk>Opened<!talk></body></html>\n");
    page("sayheader.html", "<html><body><!nodisplay>Before.\n<!say_header>\nAfter.\n</body></html>\n");
    write_file(add("", "Bob <bob@example.org>", "A huge letter", 1, "S", ""),
        huge_letter_with_voice(two_second_wav()));
    ASSERT_TRUE(start());
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    command("opened.html");
    auto spoken = [] { return QString::fromUtf8(read_file(SpeechOutput::log_path())); };
    WindowLiveness alive(shell->window()->display());

    // The page is spoken whole once the file has been read elsewhere; the window lives meanwhile.
    command("sayheader.html");
    EXPECT_FALSE(spoken().contains("Before.")) << spoken().toStdString();
    int ticks_when_spoken = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!spoken().contains("After."))
                return false;
            ticks_when_spoken = alive.ticks;
            return true;
        },
        120000));
    EXPECT_GE(ticks_when_spoken, 2);
    QString const log = spoken();
    qsizetype const before = log.indexOf("Before.");
    qsizetype const from = log.indexOf("From Bob.");
    qsizetype const voice = log.indexOf("A voice message is attached.");
    EXPECT_GE(before, 0) << log.toStdString();
    EXPECT_LT(before, from) << log.toStdString();
    EXPECT_LT(from, log.indexOf("Subject A huge letter.")) << log.toStdString();
    EXPECT_LT(log.indexOf("Subject A huge letter."), voice) << log.toStdString();
    EXPECT_LT(voice, log.indexOf("After.")) << log.toStdString();
    EXPECT_EQ(state().current_page, "sayheader.html");
}

TEST_F(MailShellTest, PlayingAHugeMessagesVoiceAttachmentPlaysItsBytes)
{
    page("opened.html", "<html><body><!nodisplay><!open_inbox><!notalk>Opened<!talk></body></html>\n");
    page("sayheader.html", "<html><body><!nodisplay>Before.\n<!say_header>\nAfter.\n</body></html>\n");
    QByteArray const wav = two_second_wav(11025);
    write_file(add("", "Bob <bob@example.org>", "A huge letter", 1, "S", ""), huge_letter_with_voice(wav));
    ASSERT_TRUE(start());
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    command("opened.html");
    command("sayheader.html");
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return read_file(SpeechOutput::log_path()).contains("A voice message is attached."); }, 120000));

    QString const playback = environment.path("playback");
    auto played
        = [&playback] { return QDir(playback).entryList({ "playback-*.wav" }, QDir::Files, QDir::Name); };
    qsizetype const played_before = played().size();
    QString const voice = full_path("Voice.wav");
    QFile::remove(voice);
    WindowLiveness alive(shell->window()->display());
    command("playreceived");
    EXPECT_FALSE(QFile::exists(voice));
    int ticks_when_saved = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (QFileInfo(voice).size() != wav.size())
                return false;
            ticks_when_saved = alive.ticks;
            return true;
        },
        120000));
    EXPECT_GE(ticks_when_saved, 2);
    EXPECT_EQ(read_file(voice), wav);
    ASSERT_TRUE(QTest::qWaitFor([&] { return played().size() > played_before; }, 30000));
    // The device leaves out the first 92 bytes of a WAV file it plays as it is.
    EXPECT_EQ(read_file(playback + "/" + played().back()).mid(44), wav.mid(92));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return state().current_page.compare("MsgPlayQuery.html", Qt::CaseInsensitive) == 0; }, 30000))
        << state().current_page.toStdString();
}

// Writes two pictures into the working folder for a person to look at. The test checks that they
// could be saved and that the page text is right, not what the pictures look like.
TEST_F(MailShellTest, ScreenshotsOfTheInboxAndAMessage)
{
    add("", "Ann Example <ann@example.org>", "Lunch on Friday", 1);
    add("", "Bob Builder <bob@example.org>", "The quarterly figures you asked me for last week", 2, "");
    add("", "\"<b>Eve</b>\" <eve@example.org>", "<a href=\"exit\">Click</a> 100%", 3);
    add("", "Dora <dora@example.org>", "", 4, "");
    add("", "Maximilian Oberhausen-Ritter <max@example.org>", "Re: Re: Plans", 5);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    command("select 2");
    command("show.html");
    MainWindow& window = *shell->window();
    // A fixed size keeps the pictures comparable from run to run.
    window.resize(360, 480);
    QImage const inbox = window.grab().toImage();
    EXPECT_TRUE(inbox.save("inbox.png"));

    command("message.html");
    ASSERT_TRUE(shell->views()->message_showing());
    QImage const message = window.grab().toImage();
    EXPECT_TRUE(message.save("message.png"));
    QString const html = page_source();
    // Row 2 was selected above, so the message shown is Bob's, with the name alone and without the
    // address.
    EXPECT_TRUE(html.contains("Sender : Bob Builder<br>\nReceived: "));
    EXPECT_TRUE(html.contains("Hello.<br>\n") || html.contains("Hello."));
}

TEST_F(MailShellTest, ArrowKeysAndTheScrollBarMoveTheSelection)
{
    for (int i = 0; i < 10; ++i)
        add("", QString("Sender %1 <s%1@example.org>").arg(i), QString("Subject %1").arg(i), i + 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    key(Qt::Key_Down, false);
    // A held key does not move the selection on: the first press goes from 0 to 1 and the repeat
    // leaves it there. The next two presses go to 2 and back to 1.
    key(Qt::Key_Down, true);
    EXPECT_EQ(mail().list.selection(), 1);
    key(Qt::Key_Down, false);
    key(Qt::Key_Up, false);
    EXPECT_EQ(mail().list.selection(), 1);

    QScrollBar& scroll = shell->window()->inbox_scroll_bar();
    // Ten messages make the positions 0 to 9, one for each row.
    EXPECT_EQ(scroll.maximum(), 9);
    // A page step from row 1 ends on the last row, and the bar and the list must agree on it.
    scroll.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(mail().list.selection(), 9);
    EXPECT_EQ(scroll.value(), 9);
    scroll.triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(mail().list.selection(), 0);
    // Once the scrolling settles, the header of the selected message is read again.
    shell->views()->settle_tick(MailViews::SETTLE_DELAY_MS);
    // The reading of the header is posted, not done within the settling, so it needs this to run.
    pump();
    EXPECT_EQ(state().current_page, "header.html");

    // The message page gives the arrow keys back.
    command("message.html");
    EXPECT_FALSE(shell->hot_keys()->is_registered(HOT_KEY_DOWN));
}

TEST_F(MailShellTest, TappedLinksAndTheTrayMenu)
{
    for (int i = 0; i < 3; ++i)
        add("", QString("Sender %1 <s%1@example.org>").arg(i), QString("Subject %1").arg(i), i + 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // Emits the signal a tap would cause. "advance 2" moves two rows, from 0 to 2, which is the
    // last of the three messages.
    Q_EMIT shell->window()->display().anchorClicked(QUrl("advance 2"));
    // The tap is echoed ("Navigating forwards") and runs when the echo has been spoken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().current_page == "header.html"; }, 20000));
    EXPECT_EQ(mail().list.selection(), 2);

    // Paused in the Inbox: the tray menu offers Restart and greys Pause.
    command("show.html");
    // Stopped by hand, so that the tray menu is built for a paused conversation. The menu looks at
    // this flag when it opens.
    state().dialogue_active = false;
    // Stands for the pen leaving the tray icon, so no real tray is needed.
    shell->queue().post(MSG_TRAY, 0, Application::PEN_UP);
    pump();
    QMenu* tray = shell->menus()->tray_menu();
    ASSERT_NE(tray, nullptr);
    QStringList items;
    for (QAction* action : tray->actions())
        items << action->text() + (action->isEnabled() ? "" : " (grey)");
    EXPECT_EQ(items, (QStringList { "Restore", "Restart", "Pause (grey)" }));
    // The action must do what its text says: the conversation runs again, from header.html.
    tray->findChild<QAction*>("cmd40047")->trigger();
    pump();
    EXPECT_TRUE(state().dialogue_active);
    EXPECT_EQ(state().current_page, "header.html");
}

TEST_F(MailShellTest, AccountDropDownSwitchesAccounts)
{
    QString const work = environment.path("work-mail");
    for (auto sub : { "/cur", "/new", "/tmp" })
        QDir().mkpath(work + sub);
    // The first account keeps the default Maildir, where add() writes, and the second gets an
    // empty one. The message counts, 1 and 0, then tell which account is open.
    write_file(config_dir() + "/accounts.conf",
        "[Home]\nmaildir = " + maildir().toUtf8() + "\n[Work]\nmaildir = " + work.toUtf8() + "\n");
    add("", "Ann <ann@example.org>", "Home mail", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    QMenu* accounts = bar().menu_of(cmd::ACCOUNTS);
    ASSERT_NE(accounts, nullptr);
    ASSERT_EQ(accounts->actions().size(), 2);
    EXPECT_TRUE(accounts->actions()[0]->isChecked());
    EXPECT_EQ(mail().list.count(), 1);

    // The current account again: nothing happens.
    state().dialogue_active = true;
    shell->on_command(cmd::FIRST_ACCOUNT);
    EXPECT_TRUE(state().dialogue_active);

    // The menu commands are numbered on from FIRST_ACCOUNT in the order of the accounts, so adding
    // 1 gives the account with store index 1.
    shell->on_command(cmd::FIRST_ACCOUNT + 1);
    pump();
    EXPECT_EQ(mail().session.open_store_index(), 1);
    EXPECT_EQ(mail().list.count(), 0);
    EXPECT_FALSE(accounts->actions()[0]->isChecked());
    EXPECT_TRUE(accounts->actions()[1]->isChecked());
    EXPECT_EQ(shell->window()->folder_name(), "Inbox");
    EXPECT_EQ(state().current_page, "header.html");
}

TEST_F(MailShellTest, ASlowSendmailCommandLeavesTheWindowAndSpeechRunning)
{
    // The command takes the message, then waits until the test lets it go (or half a minute).
    QString const release = environment.path("release");
    QString const script = environment.path("slow-sendmail.sh");
    // The script copies the message from its input into the first argument and then looks every
    // 0.05 seconds for the second, up to 600 times, which is about 30 seconds. If that file does
    // not come it ends with status 3, so a broken test cannot leave the command running for good.
    write_file(script,
        "#!/bin/sh\ncat > \"$1\"\ni=0\nwhile [ ! -e \"$2\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); "
        "done\n"
        "[ -e \"$2\" ] || { echo never released >&2; exit 3; }\n");
    QString const sent = environment.path("sent.eml");
    // The command line gives the script both paths: the copy of the message first and the release
    // file second.
    write_file(config_dir() + "/accounts.conf",
        "[Home]\nmaildir = " + maildir().toUtf8() + "\nsendmail = sh " + script.toUtf8() + " " + sent.toUtf8()
            + " " + release.toUtf8() + "\n");
    page("afterreplysend.html", "<html><body><!notalk>Sent<!talk></body></html>\n");
    add("", "Ann <ann@example.org>", "Lunch", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    command("replysend");
    auto files
        = [&](char const* folder) { return QDir(maildir() + "/." + folder + "/cur").entryList(QDir::Files); };

    // While the command runs the reply waits in the Outbox and the conversation waits for it,
    // but posted events, timers and speech go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(sent); }, 20000));
    // The copy exists, so the command is now running and waiting. The reply must be in the Outbox
    // at this moment and not yet in Sent Items.
    EXPECT_EQ(files("Outbox").size(), 1);
    EXPECT_TRUE(files("Sent Items").isEmpty());
    EXPECT_EQ(state().current_page, "inbox.html");
    bool timer_fired = false;
    // A timer with no delay needs a running event loop. It would not fire if the program waited
    // for the command in a blocking call.
    QTimer::singleShot(0, shell.get(), [&] { timer_fired = true; });
    post(MSG_REFRESH_STATUS);
    // The number of speech files before the sentence; it has to grow while the command still runs.
    auto const spoken = QDir(environment.path("speech")).entryList(QDir::Files).size();
    parts->speech().speak("Still here.", SpeechStyle::help);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return timer_fired && QDir(environment.path("speech")).entryList(QDir::Files).size() > spoken;
        },
        20000));
    // The release file is not there yet, so what was seen above did happen during the command and
    // not after it.
    EXPECT_FALSE(QFile::exists(release)) << "the command is still running";
    EXPECT_TRUE(files("Sent Items").isEmpty());

    // Once it has ended the reply is in Sent Items, and then the follow-up page opens.
    write_file(release, "");
    // The page opens last. Once it is there, the move from the Outbox to Sent Items must be
    // complete, and the two checks below need no wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().current_page == "afterreplysend.html"; }, 20000));
    EXPECT_EQ(files("Sent Items").size(), 1);
    EXPECT_TRUE(files("Outbox").isEmpty());
}

TEST_F(ShellTest, TheStartPageWaitsForTheProbeWhileTheWindowTimersAndSpeechRun)
{
    // The probe asks a page server that takes the request and says nothing until the test lets it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(Settings::user().write_string("Network", "ProbeAddress",
        QString("http://127.0.0.1:%1/").arg(silent.serverPort()), CreateKey::IfMissing));
    page("start.html", "<html><body><!setopt=\"0,1\">Ambrel is ready.\n<!say_connect>\n</body></html>\n");
    ASSERT_TRUE(start());
    shell->on_command(cmd::TOGGLE_LOGGING);
    pump();
    QTcpSocket* request = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (request = silent.hasPendingConnections() ? silent.nextPendingConnection() : request); },
        20000));
    DialogEngine& engine = *parts->dialog_engine();
    ASSERT_TRUE(engine.waiting());
    MainWindow& window = *shell->window();
    EXPECT_FALSE(window.display().toPlainText().contains("Ambrel is ready."));

    // Meanwhile the window paints, timers fire and speech plays; a command waits for the page.
    PaintCounter counter;
    window.installEventFilter(&counter);
    window.update();
    bool timer_fired = false;
    QTimer::singleShot(0, shell.get(), [&] { timer_fired = true; });
    shell->queue().post_text(MSG_DOCMD, "target.html");
    auto const spoken = QDir(environment.path("speech")).entryList(QDir::Files).size();
    parts->speech().speak("Still here.", SpeechStyle::help);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return timer_fired && counter.paints > 0
                && QDir(environment.path("speech")).entryList(QDir::Files).size() > spoken;
        },
        20000));
    EXPECT_TRUE(engine.waiting());
    EXPECT_EQ(state().current_page, "start.html");

    // The answer opens the page, then what waited runs.
    request->write("HTTP/1.0 204 No Content\r\n\r\n");
    request->disconnectFromHost();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            pump();
            return state().current_page == "target.html";
        },
        30000));
    window.removeEventFilter(&counter);
    QString const log = QString::fromUtf8(read_file(SpeechOutput::log_path()));
    qsizetype const welcome = log.indexOf("Say - Welcome to the Quillon Rediri application.\n");
    qsizetype const page = log.indexOf("Say - Ambrel is ready.\nYou are connected.\n");
    qsizetype const next = log.indexOf("DOCMD - target.html");
    EXPECT_GE(welcome, 0) << log.toStdString();
    EXPECT_GT(page, welcome) << log.toStdString();
    EXPECT_GT(next, page) << log.toStdString();
}

TEST_F(MailShellTest, AFailedSendmailCommandIsShownBeforeTheFollowUpPage)
{
    // This command reads the whole message, writes a reason to its error output and ends with
    // status 3.
    write_file(config_dir() + "/accounts.conf",
        "[Home]\nmaildir = " + maildir().toUtf8()
            + "\nsendmail = sh -c \"cat > /dev/null; echo no route to host >&2; exit 3\"\n");
    page("afterreplysend.html", "<html><body><!notalk>Sent<!talk></body></html>\n");
    page("afterreplyheld.html", "<html><body><!notalk>Held<!talk></body></html>\n");
    add("", "Ann <ann@example.org>", "Lunch", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // The page showing when each box comes up.
    std::vector<std::pair<QString, QString>> boxes;
    // Notes each box together with the page open at that moment. If the box came after the
    // follow-up page, the second value would be that page and not inbox.html.
    NotifierFunction const previous = set_notifier(
        [&](Notice const& notice) { boxes.emplace_back(notice.text, state().current_page); });
    command("replysend");
    // Not sent: the page says the reply waits in the Outbox, not that it went.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().current_page == "afterreplyheld.html"; }, 20000));
    // Put back before the assertions, which may leave the test early: the lambda refers to local
    // variables and must not be called after they are gone.
    set_notifier(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].first.contains("no route to host")) << boxes[0].first.toStdString();
    EXPECT_EQ(boxes[0].second, "inbox.html");
    // The reply is not lost: it stays in the Outbox as one file.
    EXPECT_EQ(QDir(maildir() + "/.Outbox/cur").entryList(QDir::Files).size(), 1);
}

TEST_F(MailShellTest, AReplyTheSendmailCommandTookIsSentEvenWhenSentItemsCannotFileIt)
{
    write_file(config_dir() + "/accounts.conf",
        "[Home]\nmaildir = " + maildir().toUtf8() + "\nsendmail = sh -c \"cat > /dev/null\"\n");
    page("afterreplysend.html", "<html><body><!notalk>Sent<!talk></body></html>\n");
    page("afterreplyfailed.html", "<html><body><!notalk>Not kept<!talk></body></html>\n");
    add("", "Ann <ann@example.org>", "Lunch", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // A plain file where Sent Items was.
    QDir(maildir() + "/.Sent Items").removeRecursively();
    write_file(maildir() + "/.Sent Items", "not a folder");
    command("replysend");
    EXPECT_TRUE(QTest::qWaitFor([&] { return state().current_page == "afterreplysend.html"; }, 20000))
        << state().current_page.toStdString();
    // The filing failure has its box.
    EXPECT_EQ(notices.notices().size(), 1u);
}

namespace {

// An internet account over the test transport library, which records its calls.
class TransportShellTest : public MailShellTest {
protected:
    TransportShellTest()
        : m_transport_log("AMBREL_TEST_TRANSPORT_LOG", environment.path("transport.log").toUtf8())
    {
        page("afterreplysend.html", "<html><body><!notalk>Sent<!talk></body></html>\n");
        page("afterreplyheld.html", "<html><body><!notalk>Held<!talk></body></html>\n");
        page("afterreplyfailed.html", "<html><body><!notalk>Not kept<!talk></body></html>\n");
    }
    void use_account(QByteArray const& name)
    {
        write_file(config_dir() + "/accounts.conf",
            "[" + name + "]\nTYPE = IMAP4\nDLL = " TEST_TRANSPORT_PATH "\nuser = me@example.org\nmaildir = "
                + maildir().toUtf8() + "\n");
    }
    QStringList transport_calls() const
    {
        return QString::fromUtf8(read_file(environment.path("transport.log"))).split('\n', Qt::SkipEmptyParts);
    }
    bool transport_released()
    {
        return QTest::qWaitFor(
            [&] { return !mail().connection.busy() && !mail().connection.transport_connected(); }, 30000);
    }
    // What Ambrel said in the help voice, from the diagnostic log.
    QStringList said() const
    {
        QStringList lines;
        for (QString const& line : QString::fromUtf8(read_file(SpeechOutput::log_path())).split('\n')) {
            if (line.contains("Say - "))
                lines << line.section("Say - ", 1);
        }
        return lines;
    }

private:
    ScopedVariable m_transport_log;
};

} // namespace

TEST_F(TransportShellTest, SendReceiveOnAnInternetAccountSpeaksEachStepAndConnectStaysPressed)
{
    use_account("Work");
    add("", "Ann <ann@example.org>", "Lunch", 1);
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // Brings the buttons up to date with the account now open, which, unlike a local one, has a
    // transport to connect.
    shell->menus()->set_menu_state(true);
    EXPECT_TRUE(bar().is_enabled(cmd::CONNECT));
    EXPECT_TRUE(bar().is_enabled(cmd::SEND_RECEIVE));
    shell->on_command(cmd::TOGGLE_LOGGING);

    shell->on_command(cmd::SEND_RECEIVE);
    ASSERT_TRUE(transport_released());
    // The pattern leaves out what the pages say and keeps the steps of the connection. Comparing
    // the whole list checks their order and that none is said twice.
    EXPECT_EQ(said().filter(QRegularExpression("server|Connected|receiving|Done|Disconnected")),
        (QStringList { "Connecting to mail server.", "Connected.", "Sending and receiving email messages.",
            "Done.", "Disconnected." }));
    // Send/Receive connected for itself and has disconnected again, so the Connect button must not
    // stay pressed.
    EXPECT_FALSE(bar().is_checked(cmd::CONNECT));

    // Clicked, the button toggles; it shows pressed only once connected.
    bar().actions_of(cmd::CONNECT).first()->trigger();
    // Triggering a checkable action flips its mark by itself. That must be undone until the
    // connection really stands, or the button would show a connection that may still fail.
    EXPECT_FALSE(bar().is_checked(cmd::CONNECT));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mail().connection.busy(); }, 30000));
    EXPECT_TRUE(bar().is_checked(cmd::CONNECT));
    // Working out the menu state again must not lose the mark.
    shell->menus()->set_menu_state(true);
    EXPECT_TRUE(bar().is_checked(cmd::CONNECT));
    // The same command now disconnects. The mark goes at once, although the transport may take
    // longer to finish.
    shell->on_command(cmd::CONNECT);
    EXPECT_FALSE(bar().is_checked(cmd::CONNECT));
    ASSERT_TRUE(transport_released());
    // One disconnect ended the Send/Receive and the other ended the connection made with the
    // button.
    EXPECT_EQ(transport_calls().filter("disconnect").size(), 2);
    EXPECT_TRUE(notices.notices().empty());
}

TEST_F(TransportShellTest, AVoiceReplyIsSentOnlyWhenTheTransportTookIt)
{
    struct Case {
        char const* account;
        char const* page;
    };
    // The same reply goes once to an account that takes it and once to one that refuses it. Each
    // case makes a full start of its own, because the accounts are read when the shell starts.
    for (Case const c : { Case { "Work", "afterreplysend.html" }, Case { "Rejects", "afterreplyheld.html" } }) {
        SCOPED_TRACE(c.account);
        use_account(c.account);
        add("", "Ann <ann@example.org>", "Lunch", 1);
        ASSERT_TRUE(start());
        pump();
        shell->on_command(cmd::TOGGLE_LOGGING);
        command("inbox.html");
        command("replysend");
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().current_page == c.page; }, 30000));
        EXPECT_TRUE(transport_calls().contains("synchronize 36 zero"));
        // Nothing is shown in a box while the reply goes; the reason is spoken instead.
        EXPECT_TRUE(notices.notices().empty());
        bool const held = QString(c.page) == "afterreplyheld.html";
        EXPECT_EQ(said().contains("Your reply could not be sent. Transport says: 550 mailbox unavailable"), held);
        // With this transport one file remains in the Outbox in both cases, so it is the page and
        // the spoken reason that tell them apart.
        EXPECT_EQ(QDir(maildir() + "/.Outbox/cur").entryList(QDir::Files).size(), 1);
        // The shell is taken down before its folders are changed. Then the Outbox is emptied and
        // the call log removed, so that the next case counts its own reply and its own calls.
        shell.reset();
        parts.reset();
        QDir(maildir() + "/.Outbox/cur").removeRecursively();
        QDir().mkpath(maildir() + "/.Outbox/cur");
        QFile::remove(environment.path("transport.log"));
    }
}

TEST_F(TransportShellTest, AVoiceReplyTheStoreCannotKeepGoesToNoServerAndIsNotSaidToBeSent)
{
    use_account("Work");
    add("", "Ann <ann@example.org>", "Lunch", 1);
    ASSERT_TRUE(start());
    pump();
    shell->on_command(cmd::TOGGLE_LOGGING);
    command("inbox.html");
    // A plain file where the Outbox was: the reply cannot be moved there.
    QDir(maildir() + "/.Outbox").removeRecursively();
    write_file(maildir() + "/.Outbox", "not a folder");
    command("replysend");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().current_page == "afterreplyfailed.html"; }, 30000))
        << state().current_page.toStdString();
    EXPECT_TRUE(transport_calls().filter("synchronize").isEmpty());
    EXPECT_FALSE(said().filter("has been sent").size());
    // The store's box said why.
    EXPECT_EQ(notices.notices().size(), 1u);
}

namespace {

using ambrel::testing::port;
using ambrel::testing::ServerUser;
using ambrel::testing::services_running;
using ambrel::testing::test_ca;

// The message with `token` as Postfix delivered it into the test's Dovecot mailbox.
QByteArray delivered_to_test_mailbox(QByteArray const& token)
{
    QString const maildir = QString::fromLocal8Bit(qgetenv("TEST_MAILDIR"));
    QByteArray found;
    (void)QTest::qWaitFor(
        [&] {
            // A delivered message begins in new, and the server moves it to cur once a mail client
            // has looked at the folder, so both are searched.
            for (char const* sub : { "/new", "/cur" }) {
                QDir dir(maildir + sub);
                for (QString const& name : dir.entryList(QDir::Files)) {
                    QByteArray const bytes = read_file(dir.filePath(name));
                    // The token alone would also fit the message the reply answers. The start of
                    // the subject singles out the reply.
                    if (bytes.contains(token) && bytes.contains("Subject: Voicemail from"))
                        found = bytes;
                }
            }
            return !found.isEmpty();
        },
        20000);
    // Empty if nothing came within 20 seconds. The result of the wait is not used, so the caller
    // has to check for this.
    return found;
}

} // namespace

// The installed transport library against the test Dovecot and Postfix.
TEST_F(TransportShellTest, SendReceiveFetchesMailAndAVoiceReplyReachesTheServerAndSentItems)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    ServerUser const user = ServerUser::create("shell");
    // The time in milliseconds makes the token new in each run, so mail left by an earlier run
    // cannot be taken for this one.
    QByteArray const token = "lunch-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "-"
        + user.name.toUtf8();
    user.deliver("From: Test <test@localhost>\nTo: " + user.name.toUtf8() + "@localhost\nSubject: " + token
        + "\nDate: Mon, 21 Dec 2026 10:00:00 +0000\nMessage-ID: <" + token + "@localhost>\n\nSee you.\n");
    QString const script = environment.path("pass.sh");
    write_file(script, "#!/bin/sh\necho " + user.password.toUtf8() + "\n");
    // The account names the script itself as its password command, so the file has to be
    // executable.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The fixture links no transport library. This test adds the built one, under the name by
    // which the program finds it in its library folder.
    QFile::link(built_library_dir() + "/libambrel-transport.so",
        environment.path("lib/libambrel-transport.so"));
    // Mail is fetched over TLS and sent over a connection that changes to TLS after it opens. The
    // test authority's certificate is named so that the servers' certificates can be verified.
    write_file(config_dir() + "/accounts.conf",
        "[Remote]\nTYPE = IMAP4\nserver = 127.0.0.1\nport = " + QByteArray::number(port(993))
            + "\nsecurity = tls\nsmtp_port = " + QByteArray::number(port(25)) + "\nsmtp_security = starttls\n"
            + "user = " + user.name.toUtf8() + "\naddress = " + user.name.toUtf8() + "@localhost\n"
            + "password_command = " + script.toUtf8() + "\nca_file = "
            + test_ca().toUtf8() + "\nmaildir = " + maildir().toUtf8() + "\ntimeout = 10\n");
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    // Without this check a library that failed to load would show up much later, as a Send/Receive
    // that brings nothing.
    ASSERT_TRUE(mail().connection.transport_available());
    shell->on_command(cmd::TOGGLE_LOGGING);

    shell->on_command(cmd::SEND_RECEIVE);
    ASSERT_TRUE(transport_released());
    EXPECT_TRUE(said().contains("Done.")) << said().join(" | ").toStdString();
    ASSERT_EQ(mail().list.count(), 1);
    // The one message must be the one delivered above, known by the token in its subject.
    EXPECT_EQ(mail().list.subject().value_or(QString()), QString::fromUtf8(token));
    EXPECT_TRUE(notices.notices().empty());

    command("replysend");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().current_page == "afterreplysend.html"; }, 60000))
        << said().join(" | ").toStdString();
    QByteArray const reply = delivered_to_test_mailbox(token);
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_TRUE(reply.contains(user.name.toUtf8() + "@localhost"));
    // The reply has reached the server, so it must have left the Outbox, both cur and new, and be
    // filed once in Sent Items.
    EXPECT_EQ(QDir(maildir() + "/.Sent Items/cur").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(maildir() + "/.Outbox/cur").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(maildir() + "/.Outbox/new").entryList(QDir::Files).isEmpty());
}

// What the user meets when the real servers fail: the spoken failure of the step that failed and
// the transport's own words in a box, with the mail on both sides as it was.
TEST_F(TransportShellTest, ServerFaultsEndInTheSpokenFailureAndTheTransportsWords)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    QFile::link(
        built_library_dir() + "/libambrel-transport.so", environment.path("lib/libambrel-transport.so"));
    struct Case {
        char const* name;
        bool wrong_password;
        QByteArray settings;
        bool refused_message; // one message in the Outbox the server will not take
        char const* spoken;
        char const* shown;
    };
    Case const cases[] = {
        { "wrong password", true, {}, false, "Could not connect to mail server.",
            "refused the user name or password" },
        { "certificate not trusted", false, "ca_file =\n", false, "Could not connect to mail server.",
            "not trusted" },
        { "message refused", false, {}, true, "Unable to synchronise.", "nobody@localhost" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServerUser const user = ServerUser::create("shellfault");
        user.deliver("From: Test <test@localhost>\nTo: someone@localhost\nSubject: waiting\n\nHello.\n");
        QString const script = environment.path("pass.sh");
        write_file(script, "#!/bin/sh\necho " + (c.wrong_password ? "wrong" : user.password.toUtf8()) + "\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(config_dir() + "/accounts.conf",
            "[Remote]\nTYPE = IMAP4\nserver = 127.0.0.1\nport = " + QByteArray::number(port(993))
                + "\nsmtp_port = " + QByteArray::number(port(25)) + "\nsmtp_security = starttls\nuser = "
                + user.name.toUtf8() + "\naddress = " + user.name.toUtf8()
                + "@localhost\npassword_command = " + script.toUtf8() + "\nca_file = " + test_ca().toUtf8()
                + "\nmaildir = " + maildir().toUtf8() + "\ntimeout = 10\n" + c.settings);
        if (c.refused_message) {
            QDir().mkpath(maildir() + "/.Outbox/cur");
            write_file(maildir() + "/.Outbox/cur/1700000000.refused.local:2,",
                "From: " + user.name.toUtf8()
                    + "@localhost\nTo: nobody@localhost\nSubject: refused\n\nNo.\n");
        }
        ASSERT_TRUE(start());
        pump();
        command("inbox.html");
        shell->on_command(cmd::TOGGLE_LOGGING);
        shell->on_command(cmd::SEND_RECEIVE);
        ASSERT_TRUE(transport_released());
        QStringList const spoken = said();
        EXPECT_TRUE(spoken.contains(c.spoken)) << spoken.join(" | ").toStdString();
        EXPECT_FALSE(spoken.contains("Done."));
        ASSERT_FALSE(notices.notices().empty());
        EXPECT_TRUE(notices.notices().front().text.contains(c.shown))
            << notices.notices().front().text.toStdString();
        EXPECT_FALSE(notices.notices().front().text.contains(user.password));
        // Nothing lost: the refused message waits in the Outbox, the server keeps its mail.
        EXPECT_EQ(QDir(maildir() + "/.Outbox/cur").entryList(QDir::Files).size(), c.refused_message ? 1 : 0);
        EXPECT_EQ(user.flags().size(), 1u);
        shell.reset();
        parts.reset();
        notices.clear();
        QDir(maildir()).removeRecursively();
        QDir().mkpath(maildir() + "/cur");
        QDir().mkpath(maildir() + "/new");
        QDir().mkpath(maildir() + "/tmp");
    }
}

// While connected, mail delivered to the test Dovecot comes in by itself and reaches the user the
// way local new mail does; after disconnecting nothing more comes.
TEST_F(TransportShellTest, WhileConnectedNewMailArrivesWithoutACommandAndStopsAtDisconnect)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    ServerUser const user = ServerUser::create("poll");
    // The Message-ID is made from the subject and the user's name, so the two messages of this
    // test differ and neither can be taken for a copy of the other.
    auto message = [&](QByteArray const& subject) {
        return "From: Test <test@localhost>\nTo: " + user.name.toUtf8() + "@localhost\nSubject: " + subject
            + "\nDate: Mon, 21 Dec 2026 10:00:00 +0000\nMessage-ID: <" + subject + "." + user.name.toUtf8()
            + "@localhost>\n\nSee you.\n";
    };
    QString const script = environment.path("pass.sh");
    write_file(script, "#!/bin/sh\necho " + user.password.toUtf8() + "\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(
        built_library_dir() + "/libambrel-transport.so", environment.path("lib/libambrel-transport.so"));
    // A poll_minutes of 0.005 is 0.3 seconds, so new mail comes in within the time a test can
    // wait. No server for sending is given, as nothing is sent here.
    write_file(config_dir() + "/accounts.conf",
        "[Remote]\nTYPE = IMAP4\nserver = 127.0.0.1\nport = " + QByteArray::number(port(993))
            + "\nsecurity = tls\nuser = " + user.name.toUtf8() + "\npassword_command = " + script.toUtf8()
            + "\nca_file = " + test_ca().toUtf8() + "\nmaildir = " + maildir().toUtf8()
            + "\ntimeout = 10\npoll_minutes = 0.005\n");
    ASSERT_TRUE(start());
    pump();
    command("inbox.html");
    shell->on_command(cmd::TOGGLE_LOGGING);
    shell->on_command(cmd::CONNECT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mail().connection.busy(); }, 30000));
    ASSERT_TRUE(mail().connection.is_connected()) << said().join(" | ").toStdString();
    ASSERT_EQ(mail().list.count(), 0);
    // What had been said up to now. The comparison after the delivery shows that the arrival
    // itself was silent.
    QStringList const spoken = said();

    user.deliver(message("first-arrival"));
    // row_count() already sees the message that came in, while count() below still gives the
    // length of the list as it was last built.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mail().list.row_count() == 1; }, 30000));
    // Nothing was said and the list was left alone; the new-mail poll finds the message.
    EXPECT_EQ(said(), spoken);
    EXPECT_EQ(mail().list.count(), 0);
    state().after_speech = {};
    shell->on_timer(TIMER_NEW_MAIL);
    EXPECT_EQ(state().after_speech.number, MSG_NEW_MAIL);
    post(MSG_NEW_MAIL);
    pump();
    EXPECT_EQ(state().current_page, "readnewmailconf.html");
    EXPECT_TRUE(notices.notices().empty());

    shell->on_command(cmd::CONNECT);
    EXPECT_FALSE(mail().connection.is_connected());
    ASSERT_TRUE(transport_released());
    // A poll may be under way when the connection is given up. The second message must not be
    // delivered before that poll has ended, or it could still be fetched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mail().connection.polling(); }, 30000));
    user.deliver(message("after-disconnect"));
    // 1500 ms are five polling intervals of 300 ms, enough for a poll that had gone on to bring
    // the message in.
    QTest::qWait(1500);
    EXPECT_EQ(mail().list.row_count(), 1);
}

// Closing goes in two steps. close() frees the resources and the hot keys at once, but the shell
// counts as running until the window's own close event has been delivered by pump().
TEST_F(ShellTest, ClosingSavesTheOptionsAndEndsTheLoop)
{
    ASSERT_TRUE(start());
    pump();
    QSignalSpy finished(shell.get(), &Application::finished);
    shell->close();
    EXPECT_TRUE(shell->running()) << "the window goes once its close has been handled";
    EXPECT_FALSE(shell->resources().loaded());
    EXPECT_FALSE(shell->hot_keys()->is_registered(HOT_KEY_ENTER));
    pump();
    EXPECT_FALSE(shell->running());
    ASSERT_EQ(finished.size(), 1);
    // The first argument of the signal is the exit status.
    EXPECT_EQ(finished[0][0].toInt(), 0);
    EXPECT_TRUE(QString::fromUtf8(read_file(config_dir() + "/settings.ini")).contains("[Options]"));
}

// Follows the library through its states. Before load() a template is empty, after it the known
// numbers give content and an unknown one is still empty, and after free() the version is empty
// again. Asking at the wrong time gives an empty result, not a failure.
TEST_F(ShellTest, ResourceLibraryHoldsTemplatesAndBitmaps)
{
    ResourceLibrary library;
    EXPECT_TRUE(library.dialog_template(201).isEmpty());
    ASSERT_TRUE(library.load());
    EXPECT_TRUE(library.dialog_template(201).contains("AboutDialog"));
    // A strip of 13 pictures of 16 by 16 pixels, 208 by 16 in all.
    EXPECT_EQ(library.bitmap(107).size(), QSize(13 * 16, 16));
    EXPECT_FALSE(library.bitmap(101).isNull());
    EXPECT_TRUE(library.dialog_template(999).isEmpty());
    library.free();
    EXPECT_TRUE(library.version().isEmpty());
}

TEST_F(ShellTest, DisplayLoadsOnlyLocalPageFiles)
{
    page("picture.png",
        QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMI"
                               "QAAAABJRU5ErkJggg=="));
    // The same bytes lie inside and outside the pages folder. If the outer file is refused, it is
    // because of where it lies and not because of its content.
    write_file(environment.path("outside.png"), read_file(user_data_dir() + "/pages/picture.png"));
    DisplayView display;
    int const image = QTextDocument::ImageResource;
    EXPECT_TRUE(display.loadResource(image, QUrl("picture.png")).isValid());
    // Three ways out of the pages folder must each be refused: a network address, a relative path
    // that climbs upwards, and a full path to a file that does exist.
    EXPECT_FALSE(display.loadResource(image, QUrl("http://127.0.0.1:9/picture.png")).isValid());
    EXPECT_FALSE(display.loadResource(image, QUrl("../outside.png")).isValid());
    EXPECT_FALSE(display.loadResource(image, QUrl::fromLocalFile(environment.path("outside.png"))).isValid());

    QSignalSpy tapped(&display, &DisplayView::link_tapped);
    display.add_text("<html><a href=\"back 2\">back</a></html>");
    display.end_source();
    // The target is passed on whole, including the number, because it is a command word and not
    // the name of a file.
    Q_EMIT display.anchorClicked(QUrl("back 2"));
    ASSERT_EQ(tapped.size(), 1);
    EXPECT_EQ(tapped[0][0].toString(), "back 2");
    // Links are reported, never followed.
    EXPECT_TRUE(display.toPlainText().contains("back"));
}

TEST_F(MailShellTest, InstalledPagesLeadFromStartToTheInbox)
{
    // Only the installed pages, as a user would have them.
    QDir(user_data_dir() + "/pages").removeRecursively();
    add("", "Ann Example <ann@example.org>", "Lunch on Friday", 1, "");
    add("", "Bob <bob@example.org>", "Figures", 2);
    ASSERT_TRUE(start());
    pump();
    ASSERT_EQ(state().current_page, "start.html");
    EXPECT_EQ(state().listening_on, 1);
    // Taps the link as a user would. The Inbox opens later, so it is awaited.
    Q_EMIT shell->window()->display().anchorClicked(QUrl("navinbox.html"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->views()->inbox_showing(); }, 20000));
    EXPECT_EQ(state().current_page, "navinbox.html");
    // The first row is selected and has nothing before it, so there is no "back" link, unlike on a
    // page around a middle row.
    EXPECT_EQ(links_of(page_source()), (QStringList { "beforeread.html", "advance" }));
    EXPECT_TRUE(shell->window()->statusBar()->currentMessage().startsWith("Local: 2 items"));
}

// A number alone is not enough, as "191 WITHOUT THE MAKER" shows, and neither is the maker alone,
// as with the H2210. The texts here are in capitals; mixed case is tried through
// AMBREL_DEVICE_MODEL in the tests that follow.
TEST(DeviceCheck, SmallDevicesByModelText)
{
    struct Case {
        char const* model;
        bool small;
    };
    Case const cases[] = {
        { "IPAQ H1910", true },
        { "HP IPAQ 1915", true },
        { "POCKET PC 1930", true },
        { "IPAQ H1940", true },
        { "IPAQ H2210", false },
        { "191 WITHOUT THE MAKER", false },
        { "THINKPAD X220", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_small_device(c.model), c.small) << c.model;
}

TEST_F(ShellTest, SmallDeviceAndPowerTimer)
{
    ScopedVariable model("AMBREL_DEVICE_MODEL", "hp iPAQ h1940");
    // Both the model and this setting must be in place before start(), where the power timer is
    // made.
    write_file(config_dir() + "/settings.ini", "[Power]\nBattPowerOff=180\n");
    Settings::reset_shared();
    ASSERT_TRUE(start());
    EXPECT_TRUE(shell->small_device());
    QMenu* tools = bar().menu_of(cmd::TOOLS);
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->actions().first()->objectName(), "cmd42063");
    ASSERT_NE(shell->timer(TIMER_POWER), nullptr);
    // The timer runs at half of the configured time: 180 seconds give 90, which is 90000 ms.
    EXPECT_EQ(shell->timer(TIMER_POWER)->interval(), 90 * 1000);
}

// The first start of a small device asks by voice whether to learn the user's voice, once.
TEST_F(ShellTest, TheFirstStartOfASmallDeviceOffersTheRecognitionSetupOnce)
{
    ScopedVariable model("AMBREL_DEVICE_MODEL", "hp iPAQ h1940");
    // The loop is two starts in a row in the same environment. The first opens the offer and
    // clears the option, and the second must find it cleared and go to the usual page.
    for (char const* expected : { "voicesetup.html", "start.html" }) {
        SCOPED_TRACE(expected);
        ASSERT_TRUE(start());
        pump();
        EXPECT_EQ(state().current_page, expected);
        EXPECT_FALSE(parts->options().show_recognition_setup());
        // Closed in the regular way and not just destroyed, because closing is what saves the
        // options that the second start depends on.
        shell->close();
        pump();
        shell.reset();
        parts.reset();
    }
}

// The dialog shows the session and its buttons drive it; cancelling leaves everything as it was
// and the dialogue goes on.
TEST_F(ShellTest, TheRecognitionSetupDialogIsDrivenByItsButtons)
{
    ScopedVariable model("AMBREL_DEVICE_MODEL", "hp iPAQ h1940");
    ASSERT_TRUE(start());
    pump();
    shell->on_command(cmd::TOGGLE_LOGGING);
    ASSERT_FALSE(bar().actions_of(cmd::RECOGNITION_SETUP).isEmpty());
    EXPECT_TRUE(bar().is_enabled(cmd::RECOGNITION_SETUP));
    // Runs the command through its own action, so that the link between the button and the dialog
    // is tested as well.
    bar().actions_of(cmd::RECOGNITION_SETUP).first()->trigger();
    pump();
    VoiceSetupDialog* dialog = shell->voice_setup_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* word = dialog->findChild<QLabel*>("setupWord");
    auto* progress = dialog->findChild<QProgressBar*>("setupProgress");
    ASSERT_TRUE(word && progress && dialog->findChild<QProgressBar*>("setupLevel"));
    // The first word is shown with nothing done yet, and the bar ends at the size of the core
    // vocabulary, one step for each word.
    EXPECT_EQ(word->text(), "yes");
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(progress->maximum(), int(voice::core_vocabulary().size()));

    // Skipping counts as a step: the next word comes up and the progress goes from 0 to 1 without
    // anything having been recorded.
    dialog->findChild<QPushButton*>("setupSkip")->click();
    EXPECT_EQ(word->text(), "no");
    EXPECT_EQ(progress->value(), 1);
    dialog->findChild<QPushButton*>("setupCancel")->click();
    // Cancelling is not complete when the click returns; the session goes a little later, and the
    // dialog with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->voice_setup() == nullptr; }, 30000));
    pump();
    EXPECT_EQ(shell->voice_setup_dialog(), nullptr);
    // No voice folder was made and the recogniser does not use voice models, so nothing of the
    // cancelled session remains.
    EXPECT_FALSE(QDir(voice::RecogniserBinding::voice_dir()).exists());
    EXPECT_FALSE(parts->recogniser().uses_voice_models());
    // This first start had offered the set-up on its page; the dialogue goes on at the start.
    EXPECT_EQ(state().current_page, "start.html");
    QString const log = QString::fromUtf8(read_file(SpeechOutput::log_path()));
    EXPECT_TRUE(log.contains("Say - Please say: no\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Say - Set-up cancelled. Your voice settings are as they were.\n"))
        << log.toStdString();
}

TEST_F(ShellTest, ForgetMyVoiceRemovesTheVoiceFolderAndSaysSo)
{
    ScopedVariable model("AMBREL_DEVICE_MODEL", "hp iPAQ h1940");
    ASSERT_TRUE(start());
    pump();
    QString const voice = voice::RecogniserBinding::voice_dir();
    // The file lies in a folder below the voice folder, so the removal has to take in what is
    // inside. Its content does not matter here.
    write_file(voice + "/takes/take-00-1.wav", "RIFF");
    ASSERT_FALSE(bar().actions_of(cmd::FORGET_VOICE).isEmpty());
    bar().actions_of(cmd::FORGET_VOICE).first()->trigger();
    pump();
    EXPECT_FALSE(QDir(voice).exists());
    EXPECT_EQ(state().current_page, "voiceforgot.html");
}
