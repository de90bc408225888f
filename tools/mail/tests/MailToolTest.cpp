/*
 * Checks the accounts, folders and rows commands and the error exits by running the built tool as
 * a separate process. The fixture writes the account file and the mail on disk, and the tests
 * compare the tool's printed text with it. Encoded headers, a nested folder and an account with no
 * mail are covered along the way.
 */
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

using ambrel::testing::StoreFixture;

namespace {

struct ToolRun {
    int status;
    QString out, err;
};

// The child inherits the environment as it is at the time of the call, so the fixture must exist
// first. A timeout fails the test without stopping it.
ToolRun run(QStringList const& arguments)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(AMBREL_MAIL_TOOL, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

} // namespace

TEST(MailTool, ListsAccountsFoldersAndRows)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    // Home has no TYPE and is expected to print as Local. Work gets a Maildir of its own, in which
    // no mail is written.
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n[Work]\nTYPE = IMAP4\nmaildir = " + root.toUtf8() + "-work\n");
    fixture.write_file(root, "", "cur/1700000100.M1P1.host:2,S",
        StoreFixture::message("=?UTF-8?Q?Zo=C3=AB?= <zoe@example.org>", "=?ISO-8859-1?Q?caf=E9?="));
    fixture.write_file(root, "", "new/1700000200.M1P1.host", StoreFixture::message("bob@example.org", "second"));
    // Dots separate the levels: this one folder yields Projects at depth 1 and Ambrel at depth 2,
    // indented by two spaces.
    fixture.make_folder(root, ".Projects.Ambrel");

    ToolRun accounts = run({ "accounts" });
    EXPECT_EQ(accounts.status, 0) << accounts.err.toStdString();
    EXPECT_TRUE(accounts.out.startsWith("Home\tLocal\t" + root + "\tdefault\nWork\tIMAP4\t")) << accounts.out.toStdString();

    ToolRun folders = run({ "folders" });
    EXPECT_EQ(folders.out, "1 Inbox\n1 Outbox\n1 Drafts\n1 Sent Items\n1 Deleted Items\n1 Projects\n2   Ambrel\n");

    ToolRun rows = run({ "rows" });
    EXPECT_EQ(rows.status, 0);
    QStringList lines = rows.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << rows.out.toStdString();
    QStringList first = lines[0].split('\t');
    // Stops here on a wrong column count, since the indexes below would run past the end of the
    // list.
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0], QString::fromUtf8("Zoë"));
    EXPECT_EQ(first[1], QString::fromUtf8("café"));
    // The first file has the S mark and shows flag 0x1; the one in new/ is unread and shows 0x0.
    EXPECT_EQ(first[4], "0x1");
    EXPECT_TRUE(lines[1].startsWith("bob@example.org\tsecond\t"));
    EXPECT_TRUE(lines[1].endsWith("\t0x0"));

    ToolRun work = run({ "--account", "Work", "rows" });
    EXPECT_EQ(work.status, 0);
    // A folder without messages is a success with no output, not an error.
    EXPECT_TRUE(work.out.isEmpty());
}

TEST(MailTool, ErrorsPrintTheStoresTextAndFail)
{
    StoreFixture fixture;
    // The password stands on the second line of the file, which is the line number the message
    // must name.
    fixture.write_accounts("[Home]\npassword = secret\n");
    ToolRun broken = run({ "folders" });
    EXPECT_NE(broken.status, 0);
    EXPECT_TRUE(broken.err.contains("line 2: plain passwords are not accepted")) << broken.err.toStdString();

    fixture.write_accounts("[Home]\nmaildir = " + fixture.maildir().toUtf8() + "\n");
    ToolRun missing = run({ "--folder", "Nowhere", "rows" });
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(missing.err.contains("Nowhere"));
    ToolRun unknown = run({ "fly" });
    // An unknown command gives 2, the status for usage errors, where store failures give 1.
    EXPECT_EQ(unknown.status, 2);
}
