#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "DisplayView.h"
#include "EngineState.h"
#include "HotKeys.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"
#include "Notifier.h"
#include "Paths.h"
#include "ResourceLibrary.h"
#include "SpeechOutput.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

void ensure_application()
{
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

void write_file(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray read_file(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(char const* name, QByteArray const& value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, value);
    }
    QByteArray const& saved() const { return m_saved; }
    ~ScopedVariable()
    {
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }

private:
    char const* m_name;
    QByteArray m_saved;
};

class ShellTest : public ::testing::Test {
protected:
    ShellTest()
        : m_speech_out("AMBREL_SPEECH_OUT", environment.path("speech").toUtf8())
        , m_fast("AMBREL_AUDIO_FAST", "1")
        , m_library_dir("AMBREL_LIB_DIR", environment.path("lib").toUtf8())
    {
        ensure_application();
        // Only the resource library: the gain library is missing, as on a machine without it.
        QDir().mkpath(environment.path("lib"));
        QFile::link(QString::fromUtf8(m_library_dir.saved()) + "/" + ResourceLibrary::FILE_NAME,
            environment.path("lib/") + ResourceLibrary::FILE_NAME);
        page("start.html", "<html><body>Ambrel is ready.\n</body></html>\n");
        for (auto name : { "header.html", "duringrecord.html", "target.html", "navinbox.html", "afterok.html" })
            page(name, QByteArray("<html><body><!notalk>") + name + "<!talk></body></html>\n");
    }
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
    bool start()
    {
        parts = std::make_unique<AmbrelParts>();
        shell = std::make_unique<Application>(*parts);
        return shell->initialise();
    }
    // Delivers what is posted, including what the handlers post meanwhile.
    void pump()
    {
        for (int round = 0; round < 10; ++round)
            QCoreApplication::sendPostedEvents();
    }
    EngineState& state() { return shell->engine()->state(); }
    CommandBar& bar() { return shell->window()->command_bar(); }
    void post(int number) { shell->queue().post(number); }
    void key(int key, bool repeat)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(&shell->window()->display(), &press);
    }

    ambrel::testing::TestEnvironment environment;
    RecordingNotifier notices;
    std::unique_ptr<AmbrelParts> parts;
    std::unique_ptr<Application> shell;

private:
    ScopedVariable m_speech_out;
    ScopedVariable m_fast;
    ScopedVariable m_library_dir;
};

} // namespace

TEST_F(ShellTest, StartsWelcomesAndOpensTheStartPage)
{
    ASSERT_TRUE(start());
    // Without the gain library the user is told once, without caption, and start-up goes on.
    EXPECT_EQ(notices.notices(), (std::vector<Notice> { { "Failed to load library", "", NoticeIcon::None } }));
    MainWindow& window = *shell->window();
    EXPECT_EQ(window.windowTitle(), "Quillon Rediri");
    EXPECT_FALSE(shell->resources().version().isEmpty());
    EXPECT_EQ(bar().layout(), CommandBar::Layout::Normal);
    EXPECT_FALSE(bar().is_enabled(cmd::HALT_REPLY));
    EXPECT_TRUE(shell->hot_keys()->is_registered(HOT_KEY_ENTER));
    for (int id : { 1, 2, 5 })
        EXPECT_TRUE(shell->timer(id) && shell->timer(id)->isActive()) << id;
    EXPECT_EQ(shell->timer(3), nullptr);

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(environment.path("speech/speech-0001.wav")); }, 10000));
}

TEST_F(ShellTest, SecondStartBringsTheFirstForwardAndEnds)
{
    ASSERT_TRUE(start());
    QSignalSpy forward(shell->window(), &MainWindow::brought_forward);
    notices.clear();
    AmbrelParts second_parts;
    Application second(second_parts);
    EXPECT_FALSE(second.initialise());
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(notices.notices().empty());
    EXPECT_TRUE(forward.wait(5000));
    EXPECT_TRUE(shell->running());
}

TEST_F(ShellTest, MissingResourceLibraryEnds)
{
    ScopedVariable library_dir("AMBREL_LIB_DIR", environment.path("nothing").toUtf8());
    EXPECT_FALSE(start());
    EXPECT_EQ(notices.notices(),
        (std::vector<Notice> { { "Unable to find resource file!", "Quillon Rediri", NoticeIcon::Error } }));
    EXPECT_FALSE(shell->running());
}

TEST_F(ShellTest, SpeechStartFailureEnds)
{
    write_file(environment.path("file"), "not a folder");
    ScopedVariable speech_out("AMBREL_SPEECH_OUT", environment.path("file/speech").toUtf8());
    EXPECT_FALSE(start());
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text, "Error = 2\n\nExiting out of application");
    EXPECT_EQ(notices.notices()[0].caption, "Quillon Rediri");
    EXPECT_FALSE(shell->running());
}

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

    post(MSG_RESTART);
    pump();
    EXPECT_EQ(state().current_page, "header.html");
    EXPECT_TRUE(state().dialogue_active);
}

TEST_F(ShellTest, TimerOneCountsDownTheDelayedWordAndTheTitle)
{
    page("wait.html", "<html><body><!prompt=\"#target.html\"><!listentime=\"1\"></body></html>\n");
    page("links.html", "<html><body><!notalk><a href=\"target.html\">next</a><!talk></body></html>\n");
    ASSERT_TRUE(start());
    pump();
    shell->queue().post_text(MSG_DOCMD, "wait.html");
    pump();
    ASSERT_EQ(state().current_page, "wait.html");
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
    for (int tick = 1; tick < 8; ++tick)
        shell->on_timer(TIMER_TICK);
    EXPECT_EQ(shell->window()->windowTitle(), "next");
    shell->on_timer(TIMER_TICK);
    EXPECT_EQ(shell->window()->windowTitle(), "Quillon Rediri");
}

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
    EXPECT_FALSE(state().dialogue_active);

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
    Case const cases[] = {
        { "active, dialogue running", true, true, true, false, true },
        { "active, dialogue stopped", true, false, false, true, true },
        { "inactive", false, true, false, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        state().dialogue_active = c.dialogue;
        menus.set_menu_state(c.active);
        EXPECT_EQ(bar().is_enabled(cmd::PAUSE), c.pause);
        EXPECT_EQ(bar().is_enabled(cmd::RESTART), c.restart);
        EXPECT_EQ(bar().is_enabled(cmd::HELP), c.help);
        EXPECT_EQ(bar().is_enabled(cmd::LISTEN), c.active);
        // Dialogs this program does not have stay grey.
        EXPECT_FALSE(bar().is_enabled(cmd::OPTIONS));
        EXPECT_FALSE(bar().is_enabled(cmd::ABOUT));
        // No transport: Connect and Send/Receive stay grey.
        EXPECT_FALSE(bar().is_enabled(cmd::CONNECT));
    }
    menus.set_halt_reply(true);
    EXPECT_TRUE(bar().is_enabled(cmd::HALT_REPLY));
}
