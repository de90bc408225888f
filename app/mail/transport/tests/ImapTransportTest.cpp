// IMAP4 synchronisation against the test Dovecot: first and later syncs, flags and deletions
// carried both ways.

#include "TransportFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ambrel::testing;

namespace {

// GTEST_SKIP returns from the function it is written in, so this has to stand in the test body
// itself; inside a helper it would leave only the helper.
#define REQUIRE_SERVICES()                                                                                   \
    if (!services_running())                                                                                 \
    GTEST_SKIP() << "the test servers are not running (scripts/test starts them)"

// One server user together with the local side that synchronises with it. The constructor writes
// the account file, so a test can deliver mail and call sync_once straight away.
struct ImapAccount {
    ServerUser user;
    TransportFixture fixture;

    explicit ImapAccount(QString const& label, QByteArray const& settings = {})
        : user(ServerUser::create(label))
    {
        fixture.write_account("IMAP4", user, settings);
    }
    // Each call is a whole session from start to stop. A failed ASSERT leaves only this method,
    // not the test that called it.
    void sync_once()
    {
        ASSERT_EQ(fixture.start("IMAP4"), ONESTOP_OK);
        ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
        ASSERT_EQ(fixture.synchronize(), ONESTOP_OK)
            << (fixture.callback.events.empty() ? "" : fixture.callback.events.back().text.toStdString());
        fixture.stop();
    }
};

// Finds a message by its subject, because the tests do not know the file names the sync chose. The
// line end in the search keeps "read" from matching "read here". An empty `folder` means the
// inbox, and an empty result means no such message.
QString local_file(TransportFixture const& fixture, QByteArray const& subject, QString const& folder = {})
{
    for (char const* sub : { "/cur/", "/new/" }) {
        QDir dir(fixture.local_maildir() + (folder.isEmpty() ? QString() : "/" + folder) + sub);
        for (QString const& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Subject: " + subject + "\n"))
                return dir.filePath(name);
        }
    }
    return {};
}

// Moves the times of a local folder's cur/ and new/ a minute back, as if it had been left alone
// since then, so that a sync may trust them.
void leave_alone(TransportFixture const& fixture, QString const& folder = {})
{
    for (char const* sub : { "/cur", "/new" }) {
        QByteArray const path
            = QFile::encodeName(fixture.local_maildir() + (folder.isEmpty() ? "" : "/" + folder) + sub);
        timespec const times[2] = { { time(nullptr) - 60, 0 }, { time(nullptr) - 60, 0 } };
        ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, 0), 0) << path.constData();
    }
}

// contains gives 0 or 1, so a message counts once however often the line occurs in it. A result of
// 2 therefore means two stored copies.
int count_with(std::map<QByteArray, QByteArray> const& messages, QByteArray const& subject)
{
    int count = 0;
    for (auto const& [unique, bytes] : messages)
        count += bytes.contains("Subject: " + subject + "\n");
    return count;
}

} // namespace

TEST(ImapTransport, FirstSyncFetchesEveryMessageAndLaterSyncsOnlyNewOnes)
{
    REQUIRE_SERVICES();
    ImapAccount account("imapfirst");
    for (QByteArray subject : { "one", "two", "three" })
        account.user.deliver(message(subject));
    account.sync_once();
    auto messages = account.fixture.local_messages();
    ASSERT_EQ(messages.size(), 3u);
    for (QByteArray subject : { "one", "two", "three" })
        EXPECT_EQ(count_with(messages, subject), 1) << subject.constData();
    EXPECT_TRUE(account.fixture.callback.events.empty());
    // Fetching does not mark anything read on the server.
    for (auto const& [uid, flags] : account.user.flags())
        EXPECT_FALSE(flags.contains("\\Seen")) << uid;

    // Nothing new was delivered, so a sync that forgot what it had already fetched would show here
    // as six messages instead of three.
    account.sync_once();
    EXPECT_EQ(account.fixture.local_messages().size(), 3u);
    account.user.deliver(message("four"));
    account.sync_once();
    messages = account.fixture.local_messages();
    EXPECT_EQ(messages.size(), 4u);
    EXPECT_EQ(count_with(messages, "four"), 1);
    // The counts belong to the last sync alone: 1 for "four", not 4 for the whole mailbox.
    EXPECT_TRUE(account.fixture.callback.progress_texts.last().startsWith("Received 1, sent 0"))
        << account.fixture.callback.progress_texts.last().toStdString();
}

TEST(ImapTransport, FlagsTravelBothWays)
{
    REQUIRE_SERVICES();
    ImapAccount account("imapflags");
    account.user.deliver(message("read here"));
    account.user.deliver(message("read there"));
    account.sync_once();

    // Read here: the local file gets S.
    QString const here = local_file(account.fixture, "read here");
    ASSERT_FALSE(here.isEmpty());
    // Everything before the last colon is kept and the flag part replaced, so a name ending in
    // ":2," now ends in ":2,S". The file goes to cur because Maildir keeps flagged messages there.
    ASSERT_TRUE(QFile::rename(here, here.section(':', 0, -2).replace("/new/", "/cur/") + ":2,S"));
    // Read and flagged there.
    account.user.imap("UID STORE 2 +FLAGS (\\Seen \\Flagged)");
    // This one sync has to push the change of UID 1 and pull the change of UID 2. UIDs follow the
    // order of delivery.
    account.sync_once();

    auto const server = account.user.flags();
    ASSERT_EQ(server.size(), 2u);
    EXPECT_TRUE(server.at(1).contains("\\Seen"));
    // Maildir writes its flag letters in alphabetical order, so flagged and seen together read FS.
    EXPECT_TRUE(local_file(account.fixture, "read there").endsWith(":2,FS"));

    // Unread there again, and nothing changed here: the local copy follows.
    account.user.imap("UID STORE 2 -FLAGS (\\Seen)");
    // Simply uniting both sides' flags would fail here: the local S would put \Seen back on the
    // server. The sync has to know which side changed since the last one.
    account.sync_once();
    EXPECT_TRUE(local_file(account.fixture, "read there").endsWith(":2,F"));
    EXPECT_TRUE(account.user.flags().at(1).contains("\\Seen"));
}

// The three messages get UIDs 1, 2 and 3 in order of delivery: 1 is deleted locally, 2 on the
// server, and 3 on neither side. DeleteAction may change only what becomes of UID 1.
TEST(ImapTransport, DeletionsTravelBothWaysAsDeleteActionSays)
{
    REQUIRE_SERVICES();
    struct Case {
        char const* name;
        QByteArray settings;
        bool removed_on_server;
    };
    Case const cases[] = {
        { "kept on the server", "DeleteAction = 0\n", false },
        { "removed from the server", "DeleteAction = 1\n", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ImapAccount account("imapdelete", c.settings);
        // The callback answers with the same value as the account's own line, so the two sources
        // agree in both cases.
        account.fixture.callback.settings["DeleteAction"] = c.removed_on_server ? 1 : 0;
        account.user.deliver(message("deleted here"));
        account.user.deliver(message("deleted there"));
        account.user.deliver(message("kept"));
        account.sync_once();
        ASSERT_EQ(account.fixture.local_messages().size(), 3u);

        ASSERT_TRUE(QFile::remove(local_file(account.fixture, "deleted here")));
        account.user.imap("UID STORE 2 +FLAGS (\\Deleted)");
        // \Deleted only marks UID 2; EXPUNGE is what takes it out of the mailbox, and the sync has
        // to notice that it is missing.
        account.user.imap("EXPUNGE");
        account.sync_once();

        auto const local = account.fixture.local_messages();
        EXPECT_EQ(local.size(), 1u);
        EXPECT_EQ(count_with(local, "kept"), 1);
        auto const server = account.user.flags();
        // UID 1 is the only message whose fate differs between the cases; UID 3 must survive in
        // both.
        EXPECT_EQ(server.count(1), c.removed_on_server ? 0u : 1u);
        EXPECT_EQ(server.count(3), 1u);
        // A message deleted only here is not fetched again.
        account.sync_once();
        EXPECT_EQ(account.fixture.local_messages().size(), 1u);
    }
}

TEST(ImapTransport, DeletingMovesToTheServersTrashWhenTrashMovesIsOn)
{
    REQUIRE_SERVICES();
    ImapAccount account("imaptrash");
    account.fixture.callback.settings["DeleteAction"] = 1;
    account.fixture.callback.settings["TrashMoves"] = 1;
    account.user.imap("CREATE Trash", "");
    account.user.deliver(message("binned"));
    account.sync_once();
    // The application moves a deleted message into Deleted Items.
    QString const file = local_file(account.fixture, "binned");
    ASSERT_FALSE(file.isEmpty());
    // QFile::rename does not create directories, so the target must exist before the move.
    QDir().mkpath(account.fixture.local_maildir() + "/.Trash/cur");
    ASSERT_TRUE(
        QFile::rename(file, account.fixture.local_maildir() + "/.Trash/cur/" + QFileInfo(file).fileName()));
    // The file has left the inbox but lies in the local trash under the same name. The sync must
    // move the server's copy as well, without leaving two messages in the trash.
    account.sync_once();

    EXPECT_TRUE(account.user.flags().empty());
    EXPECT_EQ(account.user.flags("Trash").size(), 1u);
    // The server's copy replaced the moved one: one message in the local trash.
    EXPECT_EQ(account.fixture.local_messages(".Trash").size(), 1u);
    EXPECT_TRUE(account.fixture.local_messages().empty());
}

TEST(ImapTransport, FetchSizeKeepsOnlyTheHeaderOfLargeMessagesAndAgeFilterSkipsOldOnes)
{
    REQUIRE_SERVICES();
    ImapAccount account("imaplimits");
    account.fixture.callback.settings["FetchSize"] = 1; // kilobytes
    account.fixture.callback.settings["AgeFilter"] = 3; // days
    // The 4000 byte body is well above the limit of 1 KB, while "small" stays below it.
    account.user.deliver(message("large", "someone@localhost") + QByteArray(4000, 'x') + "\n");
    account.user.deliver(message("small"));
    // The delivery time lies 30 days back (30 * 86400 seconds), far outside the 3 day filter.
    account.user.deliver(message("old"), {}, QDateTime::currentSecsSinceEpoch() - 30 * 86400);
    account.sync_once();
    auto const local = account.fixture.local_messages();
    EXPECT_EQ(count_with(local, "small"), 1);
    EXPECT_EQ(count_with(local, "old"), 0);
    // local_file matches the Subject line, so finding the file already proves that the header was
    // stored. The check for "xxxx" below then proves that the body was not.
    QString const large = local_file(account.fixture, "large");
    ASSERT_FALSE(large.isEmpty());
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("xxxx"));
}

TEST(ImapTransport, ChangesAfterAQuietSyncStillTravelBothWays)
{
    REQUIRE_SERVICES();
    struct Case {
        char const* name;
        std::function<void(ImapAccount&)> change;
        std::function<void(ImapAccount&)> check;
    };
    Case const cases[] = {
        { "read here",
            [](ImapAccount& account) {
                QString const file = local_file(account.fixture, "first");
                ASSERT_TRUE(QFile::rename(file, file.section(':', 0, -2).replace("/new/", "/cur/") + ":2,S"));
            },
            [](ImapAccount& account) { EXPECT_TRUE(account.user.flags().at(1).contains("\\Seen")); } },
        { "deleted here",
            [](ImapAccount& account) { ASSERT_TRUE(QFile::remove(local_file(account.fixture, "first"))); },
            [](ImapAccount& account) { EXPECT_EQ(account.user.flags().count(1), 0u); } },
        { "flagged there", [](ImapAccount& account) { account.user.imap("UID STORE 2 +FLAGS (\\Flagged)"); },
            [](ImapAccount& account) {
                EXPECT_TRUE(local_file(account.fixture, "second").endsWith(":2,F"));
            } },
        { "deleted there",
            [](ImapAccount& account) {
                account.user.imap("UID STORE 2 +FLAGS (\\Deleted)");
                account.user.imap("EXPUNGE");
            },
            [](ImapAccount& account) { EXPECT_TRUE(local_file(account.fixture, "second").isEmpty()); } },
        { "arrived there", [](ImapAccount& account) { account.user.deliver(message("third")); },
            [](ImapAccount& account) {
                EXPECT_EQ(count_with(account.fixture.local_messages(), "third"), 1);
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ImapAccount account("imapquiet");
        account.fixture.callback.settings["DeleteAction"] = 1;
        account.user.deliver(message("first"));
        account.user.deliver(message("second"));
        account.sync_once();
        // Two syncs with nothing new: the first finds the folder left alone and says so, the
        // second goes by what the first said.
        for (int quiet = 0; quiet < 2; ++quiet) {
            leave_alone(account.fixture);
            account.sync_once();
            EXPECT_TRUE(account.fixture.callback.progress_texts.last().startsWith("Received 0, sent 0."));
        }
        c.change(account);
        account.sync_once();
        c.check(account);
        EXPECT_LE(account.fixture.local_messages().size(), 3u);
    }
}

TEST(ImapTransport, SpecialFoldersMadeOrRemovedOnTheServerAreFoundByTheNextSync)
{
    REQUIRE_SERVICES();
    ImapAccount account("imapfolders");
    account.user.deliver(message("in the inbox"));
    account.sync_once();
    EXPECT_TRUE(account.fixture.local_messages(".Sent Items").empty());

    account.user.imap("CREATE Sent", "");
    account.user.deliver(message("sent elsewhere"), "Sent");
    account.sync_once();
    EXPECT_EQ(count_with(account.fixture.local_messages(".Sent Items"), "sent elsewhere"), 1);

    // A folder gone from the server does not stop the others.
    account.user.imap("DELETE Sent", "");
    account.user.deliver(message("new in the inbox"));
    account.sync_once();
    EXPECT_EQ(count_with(account.fixture.local_messages(), "new in the inbox"), 1);
    EXPECT_TRUE(account.fixture.callback.events.empty());
}
