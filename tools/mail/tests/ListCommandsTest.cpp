#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>

using ambrel::testing::StoreFixture;

namespace {

struct ToolRun {
    int status;
    QString out, err;
};

ToolRun run_tool(
    QStringList const& arguments, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(AMBREL_MAIL_TOOL, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

// The attachment's eight base64 characters include two of padding, which leaves 4 bytes: the size
// the attachments command is expected to print.
QByteArray const VOICE_MESSAGE = "From: bob@example.org\nTo: me@example.org\nSubject: Voice\nMIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
                                 "--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=Voice.wav\n"
                                 "Content-Transfer-Encoding: base64\n\nUklGRg==\n--b--\n";

TEST(MailToolList, ListsReadsMarksAndDeletes)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[ActiveSync]\nmaildir = " + root.toUtf8() + "\n");
    // No S after "2," in the Maildir name means unread; the voice message below carries the S and
    // counts as read.
    fixture.write_file(root, "", "cur/1798000000.M1P1.host:2,",
        StoreFixture::message("Ann Smith <ann@example.org>", "Re: lunch", "\n> Shall we?\nTel: 0123\n"));
    fixture.write_file(root, "", "cur/1798000100.M2P1.host:2,S", VOICE_MESSAGE);

    ToolRun list = run_tool({ "list" });
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << list.out.toStdString();
    // The list puts the later message first, so number 1 is the voice message and number 2 the one
    // from Ann. The numbers used further down rely on this.
    EXPECT_TRUE(lines[0].startsWith("1\tread\t"));
    EXPECT_TRUE(lines[0].endsWith("\tbob@example.org\tVoice"));
    EXPECT_TRUE(lines[1].startsWith("2\tnew\t"));
    EXPECT_TRUE(lines[1].endsWith("\tAnn Smith\tRe: lunch"));

    // The first listing moved the watermark: the unread message is no longer new.
    EXPECT_EQ(run_tool({ "summary" }).out, "You have 2 messages, no new messages and 1 unread message.\n");

    ToolRun header = run_tool({ "header", "1" });
    EXPECT_TRUE(header.out.startsWith("1st message.\nFrom bob@example.org.\nSubject Voice.\nReceived "))
        << header.out.toStdString();
    EXPECT_TRUE(header.out.contains(" A voice message is attached."));
    // The columns are the attachment's index, counted from 0, its size, its name and its kind.
    EXPECT_EQ(run_tool({ "attachments", "1" }).out, "0\t4\tVoice.wav\tvoice\n");
    EXPECT_EQ(run_tool({ "body", "2" }).out, "> Shall we?\nTel: 0123\n");
    // A quote marker is removed only after a line feed, and the body starts trimmed.
    EXPECT_EQ(run_tool({ "read", "2" }).out, "> Shall we?\nTel: [:pp -320]0[:pp -320]1[:pp -320]2[:pp -320]3[:pp -320][:pp 0]\n");

    EXPECT_EQ(run_tool({ "mark-read", "2" }).status, 0);
    // A separate process sees the change, so the mark was stored and not just held in memory.
    EXPECT_TRUE(run_tool({ "list" }).out.contains("2\tread\t"));
    EXPECT_EQ(run_tool({ "delete", "1" }).status, 0);
    EXPECT_EQ(run_tool({ "list" }).out.split('\n', Qt::SkipEmptyParts).size(), 1);
    // Deleting moves the message: it leaves the inbox list and turns up in Deleted Items.
    EXPECT_TRUE(run_tool({ "--folder", "Deleted Items", "list" }).out.endsWith("\tbob@example.org\tVoice\n"));

    // One message is left after the deletion, so 3 is out of range and the complaint names the
    // range 1 to 1. Status 2 is the one for usage errors.
    ToolRun bad = run_tool({ "body", "3" });
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains("give a message number from 1 to 1"));
}

TEST(MailToolList, ControlCharactersFromMailAreEscaped)
{
    // The file name ends in S, so the message is already read.
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[ActiveSync]\nmaildir = " + root.toUtf8() + "\n");
    // ESC, BEL and CR, raw in the body and encoded in the subject and the attachment's name.
    fixture.write_file(root, "", "cur/1798000000.M1P1.host:2,S",
        "From: Ann <ann@example.org>\nTo: me@example.org\nSubject: =?utf-8?q?a=1B[2Jb=07?=\nMIME-Version: "
        "1.0\n"
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nline\x1b[31m "
        "one\x07\r\n"
        "two\rthree\n--b\nContent-Type: text/plain\nContent-Disposition: attachment; "
        "filename*=utf-8''x%1B]0;t%07%0Dy.txt\n\nz\n--b--\n");
    ToolRun list = run_tool({ "list" });
    EXPECT_TRUE(list.out.endsWith("\tAnn\ta\\x1B[2Jb\\x07\n")) << list.out.toStdString();
    ToolRun body = run_tool({ "body", "1" });
    // The carriage return before a line feed disappears, while the lone one between "two" and
    // "three" is shown as \x0D.
    EXPECT_EQ(body.out, "line\\x1B[31m one\\x07\ntwo\\x0Dthree\n");
    ToolRun header = run_tool({ "header", "1" });
    EXPECT_TRUE(header.out.contains("Subject a\\x1B[2Jb\\x07\n")) << header.out.toStdString();
    ToolRun attachments = run_tool({ "attachments", "1" });
    // These checks ask only that no raw control byte gets through; they do not fix how the name is
    // written.
    EXPECT_FALSE(attachments.out.contains('\x1b'));
    EXPECT_FALSE(attachments.out.contains('\x07'));
    EXPECT_FALSE(attachments.out.contains('\r'));
    ToolRun rows = run_tool({ "rows" });
    EXPECT_FALSE(rows.out.contains('\x1b')) << rows.out.toStdString();
}

TEST(MailToolList, LargeListKeepsEveryLineDateAndTime)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[ActiveSync]\nmaildir = " + root.toUtf8() + "\n");
    // More than one block of output, over many days and minutes; every seventh message read.
    constexpr int MESSAGES = 1500;
    constexpr int64_t START = 1798000000, STEP = 17 * 60 + 13;
    for (int i = 0; i < MESSAGES; ++i) {
        QByteArray const name = "cur/" + QByteArray::number(START + i * STEP) + ".M" + QByteArray::number(i)
            + "P1.host:2," + (i % 7 == 0 ? "S" : "");
        fixture.write_file(root, "", name,
            StoreFixture::message("Ann Smith <ann@example.org>", "Note #" + QByteArray::number(i)));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", "UTC");
    environment.insert("LC_ALL", "C");
    for (bool const first : { true, false }) {
        char const* pass = first ? "first open" : "from the cache";
        ToolRun list = run_tool({ "list" }, environment);
        ASSERT_EQ(list.status, 0) << pass << list.err.toStdString();
        QStringList const lines = list.out.split('\n');
        ASSERT_EQ(lines.size(), MESSAGES + 1) << pass;
        EXPECT_TRUE(lines.back().isEmpty());
        for (int n = 1; n <= MESSAGES; ++n) {
            int const i = MESSAGES - n;
            QDateTime const time = QDateTime::fromSecsSinceEpoch(START + i * STEP, Qt::UTC);
            // The watermark of the first listing makes the unread messages not new afterwards.
            QString const state = i % 7 == 0 ? "read" : first ? "new" : "unread";
            QString const expected = QString("%1\t%2\t%3\t%4\tAnn Smith\tNote #%5")
                                         .arg(n)
                                         .arg(state, QLocale::c().toString(time.date(), QLocale::ShortFormat),
                                             time.toString("HH:mm"))
                                         .arg(i);
            ASSERT_EQ(lines[n - 1].toStdString(), expected.toStdString()) << pass;
        }
    }
}

} // namespace
