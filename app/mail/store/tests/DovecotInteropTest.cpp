// A message the store writes, and its flag changes, as Dovecot serves the same Maildir over
// IMAP; and Dovecot's own changes as the store reads them.

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>

#include <curl/curl.h>
#include <unistd.h>

using namespace ambrel::store;
using ambrel::testing::StoreFixture;

namespace {

// Checks the store against a running Dovecot that serves the same Maildir, in both directions. The
// test writes a draft through the store and asks for it over IMAP with libcurl, clears the read
// flag in the store and asks again, then sets flags over IMAP and reads them back through the
// store and from the file name. After the store has written, the folder is handed to the mail user
// before the next IMAP command. The server, its certificate authority and the Maildir come from
// environment variables.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
    // libcurl takes any other number than the one it passed in as a write error and ends the
    // transfer.
    return size * count;
}

// Runs one IMAP command on `mailbox` and returns its untagged answers.
QByteArray imap(QByteArray const& mailbox, QByteArray const& command)
{
    QByteArray const base = qgetenv("TEST_PORT_BASE").isEmpty() ? QByteArray("31000") : qgetenv("TEST_PORT_BASE");
    // The port is the base plus 993, so the default base of 31000 gives 31993.
    QByteArray const url = "imaps://127.0.0.1:" + QByteArray::number(base.toInt() + 993) + "/" + mailbox;
    QByteArray const ca = qgetenv("TEST_CA");
    QByteArray answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, "test");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, "secret");
    // libcurl selects the mailbox named in the URL and then sends this command in place of its
    // own. With an empty mailbox nothing is selected, which suits the DELETE at the end of the
    // test.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << command.toStdString();
    return answer;
}

void give_to_mail_user(QString const& path)
{
    QProcess::execute("chown", { "-R", "mail:mail", path });
}

} // namespace

TEST(DovecotInterop, DovecotSeesWhatTheStoreWritesAndTheStoreSeesDovecotsFlags)
{
    if (qgetenv("TEST_CA").isEmpty() || qgetenv("TEST_MAILDIR").isEmpty())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // all of them are static for that reason.
    static int argc = 1;
    static char name[] = "dovecot";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);

    StoreFixture fixture;
    QString const maildir = QString::fromLocal8Bit(qgetenv("TEST_MAILDIR"));
    // This test's own folder plays every special role, so it touches nothing else of the Maildir.
    QByteArray const folder = "ambrel-interop-" + QByteArray::number(getpid()) + "-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    fixture.write_accounts("[Dovecot]\nmaildir = " + maildir.toUtf8() + "\ndrafts_folder = " + folder + "\nsent_folder = " + folder
        + "\ntrash_folder = " + folder + "\noutbox_folder = " + folder + "\n");
    QString const folder_path = maildir + "/." + QString::fromUtf8(folder);
    MsgStore& store = fixture.open_store();
    auto drafts = fixture.open_folder(PR_CE_IPM_DRAFTS_ENTRYID);
    ASSERT_TRUE(drafts);
    auto message = drafts->create_message();
    ASSERT_TRUE(message);
    QByteArray const subject = "interop " + folder;
    ASSERT_EQ((*message)->set_prop(PropValue::of_text(PR_SUBJECT, QString::fromUtf8(subject))), STORE_OK);
    ASSERT_EQ((*message)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, MSGFLAG_READ)), STORE_OK);
    give_to_mail_user(folder_path);

    QByteArray found = imap(folder, "SEARCH SUBJECT \"" + subject + "\"");
    // The folder is new and holds one message, so its sequence number is 1, which the FETCH and
    // STORE commands below rely on.
    EXPECT_TRUE(found.contains("* SEARCH 1")) << found.toStdString();
    QByteArray flags = imap(folder, "FETCH 1 (FLAGS)");
    EXPECT_TRUE(flags.contains("\\Seen")) << flags.toStdString();

    // The store clears the read flag; Dovecot sees it go.
    auto reopened = store.open_message((*message)->entry_id(), 0);
    ASSERT_TRUE(reopened);
    ASSERT_EQ((*reopened)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, 0)), STORE_OK);
    give_to_mail_user(folder_path);
    flags = imap(folder, "FETCH 1 (FLAGS)");
    EXPECT_FALSE(flags.contains("\\Seen")) << flags.toStdString();

    // Dovecot marks it seen and answered; the store reads the flags it wrote.
    imap(folder, "STORE 1 +FLAGS (\\Seen \\Answered)");
    // The entry id was made before the flag changes, so this open works only if the store finds
    // the file by something other than its full name.
    auto after = store.open_message((*message)->entry_id(), 0);
    ASSERT_TRUE(after) << "the message is found again under the name Dovecot gave it";
    EXPECT_EQ((*after)->get_prop(PR_MESSAGE_FLAGS)->as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ((*after)->get_prop(PR_SUBJECT)->as_text(), QString::fromUtf8(subject));
    QStringList names = QDir(folder_path + "/cur").entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    // Maildir flags are letters in ASCII order: R for answered, S for seen.
    EXPECT_TRUE(names[0].endsWith(":2,RS")) << names[0].toStdString();

    imap("", "DELETE \"" + folder + "\"");
    // Clears whatever the IMAP DELETE left of the folder on disk.
    QDir(folder_path).removeRecursively();
}
