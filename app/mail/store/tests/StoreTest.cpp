#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace ambrel::store;
using ambrel::testing::StoreFixture;

namespace {

QStringList files_in(QString const& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

std::vector<QString> texts(std::vector<Row> const& rows, size_t column)
{
    std::vector<QString> result;
    for (auto const& row : rows)
        result.push_back(row[column].as_text());
    return result;
}

} // namespace

TEST(MaildirStore, LocalAccountIsCreatedWithItsFiveSpecialFolders)
{
    StoreFixture fixture;
    MsgStore& store = fixture.open_store();
    EXPECT_EQ(store.get_prop(PR_DISPLAY_NAME)->as_text(), "Local");
    QString const root = fixture.environment().path("data/ambrel/Mail");
    for (char const* dir : { "cur", "new", "tmp", ".Outbox/cur", ".Drafts/new", ".Sent Items/tmp", ".Deleted Items/cur" })
        EXPECT_TRUE(QFileInfo(root + "/" + dir).isDir()) << dir;
    auto top = fixture.open_folder(PR_IPM_SUBTREE_ENTRYID);
    auto rows = StoreFixture::rows(**top->get_hierarchy_table(), { PR_ENTRYID, PR_DISPLAY_NAME });
    EXPECT_EQ(texts(rows, 1), (std::vector<QString> { "Inbox", "Outbox", "Drafts", "Sent Items", "Deleted Items" }));
    for (uint32_t tag : { PR_CE_IPM_INBOX_ENTRYID, PR_CE_IPM_DRAFTS_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID }) {
        auto folder = fixture.open_folder(tag);
        ASSERT_TRUE(folder);
        QString name = folder->get_props(std::vector<uint32_t> { PR_DISPLAY_NAME })->front().as_text();
        EXPECT_EQ(name, tag == PR_CE_IPM_INBOX_ENTRYID ? "Inbox" : tag == PR_CE_IPM_DRAFTS_ENTRYID ? "Drafts" : "Deleted Items");
    }
}

// The layout mbsync and Dovecot write: Maildir++ subfolders, modified UTF-7 names, mail in new/
// and in cur/ with info flags.
TEST(MaildirStore, ReadsAMaildirAsMbsyncAndDovecotLayItOut)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "new/1700000300.M1P2.host", StoreFixture::message("Ann <ann@example.org>", "new one"));
    fixture.write_file(root, "", "cur/1700000100.M1P2.host,S=300,W=310:2,S", StoreFixture::message("bob@example.org", "seen"));
    fixture.write_file(root, "", "cur/1700000200_0.123.host,U=7,FMD5=ab:2,RS", StoreFixture::message("Cy <cy@example.org>", "replied"));
    fixture.write_file(root, ".Sent", "cur/1700000000.1_1.host,U=1:2,S", StoreFixture::message("me@example.org", "sent"));
    fixture.make_folder(root, ".Trash");
    fixture.make_folder(root, ".Archive.2023");
    fixture.make_folder(root, ".Archive.2023.Q4");
    fixture.make_folder(root, ".Caf&AOk-");

    MsgStore& store = fixture.open_store("Home");
    EXPECT_FALSE(QFileInfo(root + "/.Sent Items").exists()) << "the existing Sent folder plays the part";
    EXPECT_FALSE(QFileInfo(root + "/.Deleted Items").exists());

    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(),
        { PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(texts(rows, 1), (std::vector<QString> { "seen", "replied", "new one" }));
    EXPECT_EQ(texts(rows, 0), (std::vector<QString> { "bob@example.org", "Cy", "Ann" }));
    EXPECT_EQ(rows[0][3].as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ(rows[1][3].as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ(rows[2][3].as_ulong() & MSGFLAG_READ, 0u);
    EXPECT_EQ(unix_from_file_time(rows[0][2].as_time()), 1700000100);

    auto sent = fixture.folder_named("Sent Items");
    ASSERT_TRUE(sent);
    EXPECT_EQ(StoreFixture::rows(**sent->get_contents_table(), { PR_SUBJECT }).size(), 1u);
    auto trash = fixture.open_folder(PR_IPM_WASTEBASKET_ENTRYID);
    EXPECT_EQ(trash->get_props(std::vector<uint32_t> { PR_DISPLAY_NAME })->front().as_text(), "Deleted Items");
    EXPECT_TRUE(fixture.folder_named(QString::fromUtf8("Café")));
    EXPECT_TRUE(fixture.folder_named("Q4"));
    (void)store;
}

TEST(MaildirStore, MarkingReadRenamesTheFileAndKeepsTheEntryIdentifier)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "new/1700000300.M1P2.host", StoreFixture::message("ann@example.org", "one"));
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID });
    ASSERT_EQ(rows.size(), 1u);
    QByteArray const id = rows[0][0].as_binary();
    auto message = store.open_message(id, 0);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, MSGFLAG_READ)), STORE_OK);
    EXPECT_EQ(files_in(root + "/cur"), QStringList { "1700000300.M1P2.host:2,S" });
    EXPECT_TRUE(files_in(root + "/new").isEmpty());

    auto again = store.open_message(id, 0);
    ASSERT_TRUE(again) << "the identifier survives the flag change";
    EXPECT_EQ((*again)->get_prop(PR_MESSAGE_FLAGS)->as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ((*again)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, 0)), STORE_OK);
    EXPECT_EQ(files_in(root + "/cur"), QStringList { "1700000300.M1P2.host:2," });
    rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID, PR_MESSAGE_FLAGS });
    EXPECT_EQ(rows[0][0].as_binary(), id);
    EXPECT_EQ(rows[0][1].as_ulong() & MSGFLAG_READ, 0u);
}
