// The command-line tools as a user first meets them: --help and --version answer with status 0,
// and an error names the file and what is wrong with it.

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Each test starts the real executables from TOOLS_DIR as child processes through run, then checks
// the exit status and the two output streams in the Outcome. The fixture sees to it that a
// QCoreApplication exists and supplies the test environment whose paths the error cases use. A
// tool that is not in TOOLS_DIR is skipped without a failure, so a partial build still passes.
void ensure_application()
{
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static. The object is created once and shared by later tests.
    static int argc = 1;
    static char name[] = "tools_command_line_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

char const* const TOOLS[] = { "ambrel-say", "ambrel-transcript", "ambrel-pagecheck", "ambrel-mail",
    "harkwell-recognise", "harkwell-modeltool", "ambrel-setup", "ambrel-setup-hooks" };

// The defaults describe a tool that could not be started or did not finish in time.
struct Outcome {
    bool ran = false;
    int status = -1;
    QString out;
    QString err;
};

Outcome run(QString const& tool, QStringList const& arguments)
{
    Outcome outcome;
    QProcess process;
    process.start(QString(TOOLS_DIR) + "/" + tool, arguments);
    // Allows a minute for the tool to finish. After kill, the second wait lets the process end
    // before the QProcess is destroyed.
    if (!process.waitForStarted() || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    // False after a crash, when the exit code means nothing; the tests therefore assert ran before
    // they look at status.
    outcome.ran = process.exitStatus() == QProcess::NormalExit;
    outcome.status = process.exitCode();
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

class CommandLineTest : public ::testing::Test {
protected:
    CommandLineTest() { ensure_application(); }
    bool built(QString const& tool) const { return QFile::exists(QString(TOOLS_DIR) + "/" + tool); }

    ambrel::testing::TestEnvironment environment;
};

TEST_F(CommandLineTest, EveryToolAnswersHelpAndVersion)
{
    for (char const* tool : TOOLS) {
        SCOPED_TRACE(tool);
        if (!built(tool))
            continue;
        Outcome const help = run(tool, { "--help" });
        ASSERT_TRUE(help.ran);
        EXPECT_EQ(help.status, 0) << help.err.toStdString();
        // Leaving out the first letter accepts both "Usage: " and "usage: ".
        EXPECT_TRUE(help.out.contains(QString("sage: ") + tool)) << help.out.toStdString();
        Outcome const version = run(tool, { "--version" });
        ASSERT_TRUE(version.ran);
        EXPECT_EQ(version.status, 0) << version.err.toStdString();
        // An exact match: the tool's name, a space, the version and one newline, with nothing else
        // on standard output. The tools and this test must be built with the same TOOL_VERSION.
        EXPECT_EQ(version.out, QString("%1 %2\n").arg(tool, TOOL_VERSION));
    }
}

TEST_F(CommandLineTest, ErrorsNameTheFileAndTheReason)
{
    // Nothing here creates this path, so files named below it fail for want of their folder.
    QString const missing = environment.path("missing");
    QString const not_wav = environment.path("notes.wav");
    QFile file(not_wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("These are notes, not sound.\n");
    // Closing flushes the buffered text, so the child process finds it in the file.
    file.close();
    struct Case {
        char const* tool;
        QStringList arguments;
        int status;
        QStringList said; // on standard error
    };
    // The expected status differs by tool: ambrel-transcript answers a bad folder with 2, the
    // others here answer with 1. Each string in the last list must appear somewhere in standard
    // error, in any order.
    Case const cases[] = {
        { "harkwell-modeltool", { "transform", missing + "/transform.bin" }, 1,
            { missing + "/transform.bin", "No such file or directory" } },
        { "harkwell-modeltool", { "beep", missing + "/beep.pcm" }, 1,
            { missing + "/beep.pcm", "No such file or directory" } },
        { "harkwell-recognise", { not_wav }, 1, { not_wav, "not a WAV file" } },
        { "harkwell-recognise", { missing + ".wav" }, 1, { missing + ".wav", "not found" } },
        { "ambrel-pagecheck", { missing + ".html" }, 1, { missing + ".html", "No such file or directory" } },
        { "ambrel-transcript", { missing }, 2, { missing, "no such folder" } },
        { "ambrel-transcript", { environment.root() }, 2, { environment.root(), "no start.html" } },
        { "ambrel-say", { "--out", missing + "/hello.wav", "hello" }, 1,
            { missing + "/hello.wav", "No such file or directory" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tool + (" " + c.arguments.join(' ')).toStdString());
        if (!built(c.tool))
            continue;
        Outcome const outcome = run(c.tool, c.arguments);
        ASSERT_TRUE(outcome.ran);
        EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
        for (QString const& part : c.said)
            EXPECT_TRUE(outcome.err.contains(part)) << part.toStdString() << " in:\n"
                                                    << outcome.err.toStdString();
        // harkwell-recognise must refuse a bad file before it listens; had it gone on, the
        // time-out would show up as a result on standard output.
        EXPECT_FALSE(outcome.out.contains("Timed Out")) << outcome.out.toStdString();
    }
}

} // namespace
