// The real ambrel program as the system runs it: offscreen, with the file audio devices, ended
// by a signal or unable to start.

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Makes the one application object of the test process and leaves it until the process ends. argc
// and argv are static because QCoreApplication keeps referring to them after this function has
// returned.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "shell_program_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A file that is missing or cannot be opened reads as empty, so a caller that polls a log not yet
// written just finds no match.
QByteArray read_file(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One run of the program in a fresh environment.
bool saved_options(QString const& path)
{
    QSettings saved(path, QSettings::IniFormat);
    for (QString const& key : saved.allKeys()) {
        // The keys come as group and name joined by a slash, so the suffix finds OptionWord1 under
        // whatever group holds it.
        if (key.endsWith("/OptionWord1"))
            return true;
    }
    return false;
}

// The member order counts: environment is built first, so variables copies the process environment
// as it stands after that, and ambrel is destroyed first, which ends a child still running before
// environment goes. Tests may change variables until start().
class Program {
public:
    Program()
    {
        ensure_application();
        QDir().mkpath(environment.path("capture"));
        variables.insert("QT_QPA_PLATFORM", "offscreen");
        variables.insert("AMBREL_SPEECH_OUT", environment.path("speech"));
        variables.insert("AMBREL_AUDIO_FAST", "1");
        variables.insert("HARKWELL_CAPTURE_FILES", environment.path("capture"));
        variables.insert("HARKWELL_AUDIO_FAST", "0");
        variables.insert("HARKWELL_PLAYBACK_DIR", environment.path("playback"));
        variables.insert("HARKWELL_STATE_DIR", environment.path("harkwell"));
    }
    void start(QStringList const& arguments = { "--offscreen", "--log" })
    {
        // The same Program can be started again, as the signal test does three times. A log left
        // by the run before would make wait_for_start_page() return at once.
        QFile::remove(log_path());
        ambrel.setProcessEnvironment(variables);
        ambrel.start(AMBREL_PROGRAM, arguments);
        ASSERT_TRUE(ambrel.waitForStarted());
    }
    // Waits until the first page has opened, which is when the conversation runs.
    bool wait_for_start_page()
    {
        // 600 rounds of up to 100 ms give the program about a minute. The loop ends early if it
        // exits, and waitForFinished() serves as both the pause and the way QProcess learns of an
        // exit, since no event loop runs here.
        for (int round = 0; round < 600 && ambrel.state() == QProcess::Running; ++round) {
            if (read_file(log_path()).contains("DOCMD - start.html"))
                return true;
            ambrel.waitForFinished(100);
        }
        return false;
    }
    bool finish()
    {
        if (ambrel.waitForFinished(60000))
            return true;
        // A program that hangs is killed and waited for, so the failure is reported and a later
        // start() finds the QProcess idle.
        ambrel.kill();
        ambrel.waitForFinished();
        return false;
    }
    QString log_path() const { return environment.path("state/ambrel/AmbrelMailLog.txt"); }
    QString settings_path() const { return environment.path("config/ambrel/settings.ini"); }

    ambrel::testing::TestEnvironment environment;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    QProcess ambrel;
};

TEST(ProgramTest, EndsInOrderOnTerminationSignals)
{
    Program program;
    auto& ambrel = program.ambrel;
    QString const settings_path = program.settings_path();
    for (int number : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(number);
        program.start();
        ASSERT_TRUE(program.wait_for_start_page()) << ambrel.readAllStandardError().toStdString();
        // What start-up wrote goes, so that only the shutdown can write the options again.
        ASSERT_TRUE(QFile::remove(settings_path));
        ASSERT_EQ(::kill(pid_t(ambrel.processId()), number), 0);
        ASSERT_TRUE(program.finish());
        // A signal left to its default action would show as CrashExit. A normal exit with status 0
        // means that the program took the signal and left through its own shutdown.
        EXPECT_EQ(ambrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ambrel.exitCode(), 0) << ambrel.readAllStandardError().toStdString();
        EXPECT_TRUE(saved_options(settings_path)) << read_file(settings_path).toStdString();
    }
}

// Started from the build tree with no folder variables, as a developer runs it, the program
// finds the build tree's data and libraries.
TEST(ProgramTest, TheBuildTreeRunsWithoutFolderVariables)
{
    Program program;
    // The variables go from the child's copy; the test process keeps its own.
    program.variables.remove("AMBREL_INSTALL_DIR");
    program.variables.remove("AMBREL_LIB_DIR");
    program.start();
    ASSERT_TRUE(program.wait_for_start_page()) << program.ambrel.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(program.ambrel.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.finish());
    EXPECT_EQ(program.ambrel.exitCode(), 0) << program.ambrel.readAllStandardError().toStdString();
}

// A start that cannot go on ends with a failure status and names the cause on standard error,
// after the box, and in the diagnostic log.
TEST(ProgramTest, FailedStartsEndWithAStatusAndTheCause)
{
    QString const lib = QString::fromLocal8Bit(qgetenv("AMBREL_LIB_DIR"));
    // arrange prepares folders and variables before the start. Both box, the text of the message
    // box, and each entry of cause are then looked for on standard error.
    struct Case {
        char const* name;
        std::function<void(Program&)> arrange;
        QString box;
        QStringList cause;
    };
    Case const cases[] = {
        { "resource library missing",
            [](Program& test) { test.variables.insert("AMBREL_LIB_DIR", test.environment.path("empty")); },
            "Unable to find resource file!", { "resource library", "/empty/libQuillonRediriResources.so" } },
        { "recogniser library missing",
            [lib](Program& test) {
                // This folder holds the resource library but no recogniser, so the start gets past
                // the failure of the case above and stops at the next library.
                QDir().mkpath(test.environment.path("resources-only"));
                QFile::link(lib + "/libQuillonRediriResources.so",
                    test.environment.path("resources-only/libQuillonRediriResources.so"));
                test.variables.insert("AMBREL_LIB_DIR", test.environment.path("resources-only"));
            },
            "Important application files are missing!",
            { "recogniser library", "/resources-only/libharkwell.so" } },
        { "configured transform moved",
            [](Program& test) {
                QDir().mkpath(test.environment.path("config/ambrel"));
                QFile file(test.settings_path());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("[VoiceConfig]\nTransferFile="
                    + test.environment.path("moved/transform.bin").toUtf8() + "\n");
            },
            "Important application files are missing!",
            { "moved/transform.bin does not exist", "TransferFile", "settings.ini" } },
        { "no sound output",
            [](Program& test) {
                // A plain file stands where a parent folder is needed, so file/speech cannot be
                // created, whatever rights the test runs with.
                QFile file(test.environment.path("file"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                test.variables.insert("AMBREL_SPEECH_OUT", test.environment.path("file/speech"));
            },
            "Error = 2", { "error 2", "no sound output device" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Program test;
        // The arrangement has to come before start(), which hands variables to the child.
        c.arrange(test);
        test.start({ "--offscreen" });
        ASSERT_TRUE(test.finish());
        QString const errors = QString::fromLocal8Bit(test.ambrel.readAllStandardError());
        EXPECT_EQ(test.ambrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(test.ambrel.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.box)) << errors.toStdString();
        for (QString const& part : c.cause)
            EXPECT_TRUE(errors.contains(part)) << part.toStdString() << " in\n" << errors.toStdString();
    }
}

// The log is emptied when the window is made; a failure after that is written into it.
TEST(ProgramTest, FailureAfterTheWindowIsLogged)
{
    Program program;
    auto& environment = program.environment;
    auto& ambrel = program.ambrel;
    QString const settings_path = program.settings_path();
    QString const log_path = program.log_path();
    QDir().mkpath(environment.path("config/ambrel"));
    QFile settings(settings_path);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[VoiceConfig]\nTransferFile=" + environment.path("moved.bin").toUtf8() + "\n");
    // Closed by hand because the QFile lives to the end of the test; bytes still in its buffer
    // would not reach the program.
    settings.close();
    // No --log is given here, yet the cause must be in the log.
    program.start({ "--offscreen" });
    ASSERT_TRUE(program.finish());
    EXPECT_EQ(ambrel.exitCode(), 1);
    QString const log = QString::fromUtf8(read_file(log_path));
    EXPECT_TRUE(log.contains("Failed - the transform " + environment.path("moved.bin") + " does not exist"))
        << log.toStdString();
}

} // namespace
