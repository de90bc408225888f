/*
 * Runs the built ambrel-say program as a separate process and checks what its caller can observe:
 * the exit status, both output streams and the WAV file. The tests go through run, which feeds
 * standard input, waits for the end and collects the results. They tell apart status 0 for
 * success, 2 for refused arguments and 1 for an output file that cannot be written.
 */
#include "AudioMeasure.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exit_code = -1;
    QString out, err;
};

ToolRun run(QStringList const& args, QByteArray const& input = {})
{
    QProcess process;
    process.start(AMBREL_SAY, args);
    process.write(input);
    // Closing the channel gives the tool an end of file; a tool that reads its input to the end
    // would otherwise wait until the time limit.
    process.closeWriteChannel();
    ToolRun result;
    // A tool that does not start or takes over a minute keeps exit_code at -1, which matches none
    // of the expected statuses; a crash gives -1 too.
    if (!process.waitForFinished(60000))
        return result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

TEST(SayTool, PreparePrintsTheSpokenBody)
{
    ToolRun r = run({ "--prepare" }, "  Hi,\r\n> > See you at 9.15am.\r\nTel: 01 2-3\r\n");
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    // The quote marks shrink to one space, 9.15am becomes "9 15 a m ", and the digits 0, 1 and 2
    // each get a pause in front, while the 3 after the hyphen does not.
    EXPECT_EQ(r.out.toStdString(),
        "Hi,\n See you at 9 15 a m \nTel: [:pp -320]0[:pp -320]1[:pp -320]2[:pp -320][:pp 0]-3\n");
    EXPECT_EQ(run({ "--prepare" }, "\n  \n").out.toStdString(), "This message has no body text.\n");
}

TEST(SayTool, SpeaksIntoAWavFile)
{
    QTemporaryDir dir;
    QString out = dir.filePath("hello.wav");
    ToolRun r = run({ "--voice", "ursula", "--rate", "200", "--out", out, "Hello", "from", "Ambrel." });
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    auto wav = ambrel::testing::read_wav(out.toStdString());
    EXPECT_EQ(wav.sample_rate, 22050);
    // Status 0 alone would also pass for an empty or silent file, so length, loudness and pitch
    // are measured.
    EXPECT_GT(wav.seconds(), 0.5);
    EXPECT_GT(ambrel::testing::rms(wav.samples.data(), wav.samples.size()), 500);
    EXPECT_GT(ambrel::testing::median_f0(wav), 150);
}

TEST(SayTool, BadArgumentsAreRefused)
{
    QTemporaryDir dir;
    QString out = dir.filePath("x.wav");
    QStringList const cases[] = {
        { "--voice", "Bob", "--out", out, "hi" },
        { "--pitch", "0", "--out", out, "hi" },
        { "--rate", "400", "--out", out, "hi" },
        { "--style", "loud", "--out", out, "hi" },
        { "hi" },
        { "--out", out },
        { "--out" },
    };
    for (auto const& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        ToolRun r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.startsWith("ambrel-say: "));
    }
    // The cases share one path, so a single check after the loop shows that no refused command
    // left a file there.
    EXPECT_FALSE(QFile::exists(out));
    ToolRun help = run({ "--help" });
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: ambrel-say"));
}

TEST(SayTool, UnwritableOutputFails)
{
    ToolRun r = run({ "--out", "/nonexistent-folder/x.wav", "hi" });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.err.isEmpty());
}
