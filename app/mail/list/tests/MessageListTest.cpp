/*
 * Tests the message list and its new-mail watermark against real Maildir folders. A test fills a
 * MailFixture with messages, opens the account and then builds a ListRig, which reads the
 * watermark as it is constructed; what the watermark file holds at that moment therefore decides
 * which messages count as new. Methods that return a code give 0 for success, and move_selection
 * gives 1 when the selection could not move. Tests that change the default locale or the TZ
 * variable put it back at their end, since both belong to the whole process.
 */
#include "MailFixture.h"
#include "MailTime.h"
#include "MessageList.h"
#include "Notifier.h"
#include "Paths.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ambrel;
using ambrel::testing::MailFixture;
using ambrel::testing::read_file;
using ambrel::testing::write_file;

namespace {

constexpr int64_t BASE_TIME = 1798000000; // late 2026

// Builds the file's expected content, low byte first: 0x030201 becomes 01 02 03 followed by five
// zero bytes.
QByteArray watermark_bytes(uint64_t value)
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// Turns Unix seconds into the list's time scale: 100-nanosecond steps, 10000000 to the second,
// counted from the FILETIME epoch and then shifted to local time.
uint64_t local_time_of(int64_t seconds)
{
    return utc_to_local_filetime(FILETIME_UNIX_EPOCH + uint64_t(seconds) * 10000000ULL);
}

// Adds `count` messages a minute apart, oldest first; `read` marks them read.
void add_messages(MailFixture& mail, int count, bool read = false, QString const& folder = {})
{
    // A higher number means a newer message, so in a list of `count` messages sorted newest first,
    // index i holds subject count - 1 - i.
    for (int i = 0; i < count; ++i) {
        mail.add_message(folder, MailFixture::message_text(QString("Sender %1 <s%1@example.org>").arg(i),
                                     QString("Subject %1").arg(i)),
            BASE_TIME + 60 * i, read ? "S" : "");
    }
}

// A list with itself as the screen, keeping the last status line for the checks. Construct it
// after the watermark file has been prepared, because later changes to the file do not reach the
// value in memory.
struct ListRig final : ListScreen {
    explicit ListRig(MailFixture& mail)
        : list(mail.session())
    {
        list.set_screen(*this);
        list.read_watermark();
    }
    void status_text(QString const& text) override { status = text; }
    MessageList list;
    QString status;
};

// With the watermark at 0 the three unread messages count as new and not as unread: a message goes
// into one count or the other. The newest was delivered at BASE_TIME + 120, which is what the file
// must hold afterwards.
TEST(Watermark, NoFileMakesEveryUnreadMessageNewAndIsWritten)
{
    MailFixture mail;
    add_messages(mail, 3);
    ASSERT_TRUE(mail.open());
    // Set up before the rig, so that a notice raised while the watermark is read would be recorded
    // too.
    RecordingNotifier notices;
    ListRig rig(mail);
    EXPECT_EQ(rig.list.rebuild(), 0);
    EXPECT_EQ(rig.list.count(), 3);
    EXPECT_EQ(rig.list.new_count(), 3u);
    EXPECT_EQ(rig.list.unread_count(), 0u);
    EXPECT_EQ(read_file(Watermark::default_file()), watermark_bytes(local_time_of(BASE_TIME + 120)));
    EXPECT_TRUE(notices.notices().empty());
    // The value in memory stays what was read at start-up.
    EXPECT_EQ(rig.list.watermark().value(), 0u);
}

TEST(Watermark, RebuildAtTheSameNewestTimeLeavesTheFileAlone)
{
    MailFixture mail;
    add_messages(mail, 3);
    ASSERT_TRUE(mail.open());
    QString const file = Watermark::default_file();
    ASSERT_TRUE(write_file(file, watermark_bytes(local_time_of(BASE_TIME + 120))));
    // The inode and the modification time together show whether the file was written: replacing it
    // by a rename changes the inode, writing in place changes the time.
    struct stat before {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &before), 0);

    ListRig rig(mail);
    EXPECT_EQ(rig.list.rebuild(), 0);
    // The newest message is exactly at the watermark and is already not new, so a message has to
    // be later than the watermark to count as new.
    EXPECT_EQ(rig.list.new_count(), 0u);
    EXPECT_EQ(rig.list.unread_count(), 3u);
    struct stat after {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(Watermark, FileErrorsAreShownAndTheListStillWorks)
{
    MailFixture mail;
    add_messages(mail, 2);
    ASSERT_TRUE(mail.open());
    QString const file = Watermark::default_file();
    {
        // A short file: the bytes that arrived are the low-order part.
        ASSERT_TRUE(write_file(file, QByteArray("\x01\x02\x03", 3)));
        RecordingNotifier notices;
        Watermark watermark(file);
        watermark.read();
        EXPECT_EQ(watermark.value(), 0x030201u);
        ASSERT_EQ(notices.notices().size(), 1u);
        EXPECT_EQ(notices.notices()[0], (Notice { "Reading watermark", "File Error" }));
    }
    {
        // A folder where the file should be: it cannot be created.
        QFile::remove(file);
        // A folder at this path stops the new file from being put there. The old file has to go
        // first, since mkpath cannot make a folder over it.
        QDir().mkpath(file);
        RecordingNotifier notices;
        ListRig rig(mail);
        EXPECT_EQ(rig.list.rebuild(), 0);
        EXPECT_EQ(rig.list.count(), 2);
        // Exactly one notice: reading the watermark in the rig's constructor must stay quiet here,
        // and the failed save reports once.
        ASSERT_EQ(notices.notices().size(), 1u);
        EXPECT_EQ(notices.notices()[0], (Notice { "Creating watermark", "File Error" }));
    }
}

TEST(MessageList, RepliesAreRefusedInTheUsersOwnAndThrownAwayFolders)
{
    struct Case {
        char const* folder;
        bool refused;
    };
    Case const cases[] = { { "Outbox", true }, { "Drafts", true }, { "Deleted Items", true },
        { "Sent Items", true }, { "Inbox", false }, { "Archive", false } };
    for (auto const& c : cases)
        EXPECT_EQ(replies_allowed_in(c.folder), !c.refused) << c.folder;
}

// The status line shows the window of 25 while count() gives all 30. The selection stays inside
// the window, so its last index is 24, which holds subject 29 - 24 = 5.
TEST(MessageList, WindowOfTwentyFiveNewestFirst)
{
    MailFixture mail;
    add_messages(mail, 30);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    rig.list.update_status();
    EXPECT_EQ(rig.status, "ActiveSync: 25 items, 30 New, 0 Unread");
    EXPECT_EQ(rig.list.count(), 30);
    for (int i = 1; i < rig.list.count(); ++i)
        EXPECT_GT(rig.list.entries()[size_t(i - 1)].time, rig.list.entries()[size_t(i)].time);
    EXPECT_EQ(rig.list.subject().value_or({}), "Subject 29");

    // A move that is too long still succeeds as far as it can go; the next one starts at the end,
    // cannot move and returns 1.
    EXPECT_EQ(rig.list.move_selection(100), 0);
    EXPECT_EQ(rig.list.selection(), 24);
    EXPECT_EQ(rig.list.move_selection(1), 1);
    EXPECT_EQ(rig.list.selection(), 24);
    EXPECT_EQ(rig.list.subject().value_or({}), "Subject 5");
}

// Twenty messages are fewer than the window holds, so here the list's own end, index 19, is the
// limit.
TEST(MessageList, MoveSelectionAtTheEndsAndPageTop)
{
    MailFixture mail;
    add_messages(mail, 20);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);

    EXPECT_EQ(rig.list.move_selection(-3), 1);
    EXPECT_EQ(rig.list.selection(), 0);
    rig.list.select(1);
    // From index 1 a move by -3 is cut to a move by -1, which counts as done, unlike the same move
    // from index 0 above.
    EXPECT_EQ(rig.list.move_selection(-3), 0);
    EXPECT_EQ(rig.list.selection(), 0);

    rig.list.select(6);
    rig.list.set_page_top(0);
    // Going from 6 to 7 is expected to take the page top from 0 to 8 as well.
    EXPECT_EQ(rig.list.move_selection(1), 0);
    EXPECT_EQ(rig.list.selection(), 7);
    EXPECT_EQ(rig.list.page_top(), 8);

    // An index past the end is brought back to the last entry.
    rig.list.select(99);
    EXPECT_EQ(rig.list.selection(), 19);
}

// Reading a new message leaves the new count at 2, since that count goes by arrival and not by the
// read flag, and it must not take one from the unread count, which never held the message.
TEST(MessageList, MarkingANewMessageReadKeepsTheCounts)
{
    MailFixture mail;
    add_messages(mail, 2);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    ASSERT_TRUE(rig.list.is_selected_new());
    EXPECT_EQ(rig.list.mark_read(), 0);
    EXPECT_TRUE(rig.list.is_selected_read());
    EXPECT_EQ(rig.list.new_count(), 2u);
    EXPECT_EQ(rig.list.unread_count(), 0u);
    EXPECT_EQ(rig.status, "ActiveSync: 2 items, 2 New, 0 Unread");
    // The store keeps it: a later run sees the message read, and the other one no longer new.
    ListRig again(mail);
    // The first rig's rebuild has written the newest time, so this one reads a watermark that
    // covers both messages: none is new, and the one left unread now counts as unread.
    ASSERT_EQ(again.list.rebuild(), 0);
    EXPECT_TRUE(again.list.is_selected_read());
    EXPECT_EQ(again.list.new_count(), 0u);
    EXPECT_EQ(again.list.unread_count(), 1u);

    // Now that the message is no longer new, its read flag does move the unread count: 1 to 2 and
    // back to 1.
    EXPECT_EQ(again.list.mark_unread(), 0);
    EXPECT_FALSE(again.list.is_selected_read());
    EXPECT_EQ(again.list.unread_count(), 2u);
    EXPECT_EQ(again.list.mark_read(), 0);
    EXPECT_EQ(again.list.unread_count(), 1u);
}

// "ActiveSync" has 10 characters and fits. "Internet Mail" has 13 and is cut to its first 7 plus
// three dots, which makes 10 again.
TEST(MessageList, StatusLineCutsLongAccountNames)
{
    struct Case {
        char const* account;
        char const* status;
    };
    Case const cases[] = {
        { "ActiveSync", "ActiveSync: 1 items, 1 New, 0 Unread" },
        { "Internet Mail", "Interne...: 1 items, 1 New, 0 Unread" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.account);
        // A fixture for each case; a watermark left from the case before would make this message,
        // which has the same time, show as 0 New.
        MailFixture mail(std::vector<ambrel::testing::TestAccount> { { c.account, "" } });
        add_messages(mail, 1);
        ASSERT_TRUE(mail.open());
        ListRig rig(mail);
        rig.list.reload_folder();
        EXPECT_EQ(rig.status, c.status);
    }
}

TEST(MessageList, DeletingTheLastEntryMovesTheSelectionUp)
{
    MailFixture mail;
    add_messages(mail, 3);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    // Index 2 is the oldest message, "Subject 0". Once it is gone the last index is 1, so the
    // selection has to follow.
    rig.list.select(2);
    EXPECT_EQ(rig.list.delete_selected(), 0);
    EXPECT_EQ(rig.list.count(), 2);
    EXPECT_EQ(rig.list.selection(), 1);
    EXPECT_EQ(mail.files("").size(), 2);
    // Deleting moves the file: it has left the Inbox and turns up in Deleted Items with its
    // content.
    ASSERT_EQ(mail.files("Deleted Items").size(), 1);
    EXPECT_TRUE(read_file(mail.files("Deleted Items")[0]).contains("Subject 0"));
}

// One of the two messages disappears from Deleted Items and does not come back in the Inbox, so it
// was removed and not moved.
TEST(MessageList, DeletingInDeletedItemsIsForGood)
{
    MailFixture mail;
    add_messages(mail, 2, false, "Deleted Items");
    ASSERT_TRUE(mail.open());
    ASSERT_TRUE(mail.select_folder("Deleted Items"));
    ListRig rig(mail);
    rig.list.reload_folder();
    EXPECT_TRUE(rig.list.reply_not_allowed());
    EXPECT_EQ(rig.list.delete_selected(), 0);
    EXPECT_EQ(rig.list.count(), 1);
    EXPECT_EQ(mail.files("Deleted Items").size(), 1);
    EXPECT_EQ(mail.files("").size(), 0);
}

// The same move to Deleted Items as for a local account: one file stays in the Inbox and one
// arrives there.
TEST(MessageList, InternetAccountsMoveDeletedMail)
{
    MailFixture mail(std::vector<ambrel::testing::TestAccount> { { "Work", "IMAP4" } });
    add_messages(mail, 2);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    EXPECT_EQ(rig.list.delete_selected(), 0);
    EXPECT_EQ(mail.files("").size(), 1);
    EXPECT_EQ(mail.files("Deleted Items").size(), 1);
}

TEST(MessageList, SentItemsAreOrderedByLastModification)
{
    MailFixture mail;
    // Delivered in one order, modified in the other.
    for (int i = 0; i < 3; ++i) {
        // Delivery times rise by 0, 60 and 120 while modification times fall from 6000 through
        // 5940 to 5880. Sorting by delivery would put "Sent 2" first, sorting by modification puts
        // "Sent 0" first.
        mail.add_message("Sent Items", MailFixture::message_text("owner@example.org", QString("Sent %1").arg(i)),
            BASE_TIME + 60 * i, "S", BASE_TIME + 6000 - 60 * i);
    }
    ASSERT_TRUE(mail.open());
    ASSERT_TRUE(mail.select_folder("Sent Items"));
    ListRig rig(mail);
    rig.list.reload_folder();
    EXPECT_TRUE(rig.list.reply_not_allowed());
    ASSERT_EQ(rig.list.count(), 3);
    EXPECT_EQ(rig.list.subject().value_or({}), "Sent 0");
    rig.list.select(2);
    EXPECT_EQ(rig.list.subject().value_or({}), "Sent 2");
}

TEST(MessageList, RefreshInPlaceKeepsTheSelectedMessage)
{
    MailFixture mail;
    add_messages(mail, 5);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    rig.list.select(2);
    ASSERT_EQ(rig.list.subject().value_or({}), "Subject 2");

    // The late message takes index 0 and pushes the others down by one, so "Subject 2" has to be
    // found again at index 3.
    mail.add_message({}, MailFixture::message_text("late@example.org", "Newest"), BASE_TIME + 9999);
    rig.list.refresh_in_place();
    EXPECT_EQ(rig.list.count(), 6);
    EXPECT_EQ(rig.list.selection(), 3);
    EXPECT_EQ(rig.list.subject().value_or({}), "Subject 2");

    // Gone: the index is kept, within the list.
    for (QString const& file : mail.files(""))
        QFile::remove(file);
    // One message is left, so the kept index 3 is beyond the end and has to become 0.
    mail.add_message({}, MailFixture::message_text("a@example.org", "Only"), BASE_TIME);
    rig.list.refresh_in_place();
    EXPECT_EQ(rig.list.count(), 1);
    EXPECT_EQ(rig.list.selection(), 0);

    rig.list.refresh_to_newest();
    EXPECT_EQ(rig.list.selection(), 0);
}

TEST(MessageList, ReadersOfTheSelectedMessage)
{
    MailFixture mail;
    // Name and subject are encoded words in two charsets and encodings: =E9 is é in ISO-8859-1,
    // and the base64 text is UTF-8. Both have to reach the list decoded.
    mail.add_message({}, "From: =?ISO-8859-1?Q?Andr=E9?= <andre@example.org>\nTo: owner@example.org, b@example.org\n"
                         "Subject: =?UTF-8?B?Q2Fmw6k=?=\n\nbody\n",
        BASE_TIME);
    mail.add_message({}, "To: owner@example.org\nSubject: no sender\n\nbody\n", BASE_TIME - 60);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    EXPECT_TRUE(rig.list.has_sender_name());
    EXPECT_EQ(rig.list.sender_name().value_or({}), QString::fromUtf8("André"));
    EXPECT_EQ(rig.list.subject().value_or({}), QString::fromUtf8("Café"));
    // The header's comma-separated addresses come back each followed by a semicolon, the last one
    // included.
    EXPECT_EQ(rig.list.to_list().value_or({}), "owner@example.org;b@example.org;");
    EXPECT_EQ(rig.list.message_text_property(store::PR_SENDER_EMAIL_ADDRESS, 0).value_or({}), "andre@example.org");
    rig.list.select(1);
    EXPECT_FALSE(rig.list.has_sender_name());

    // The expected time is worked out by Qt in the machine's own zone, so the checks hold wherever
    // the test runs.
    QDateTime const local = QDateTime::fromSecsSinceEpoch(BASE_TIME - 60).toLocalTime();
    EXPECT_EQ(rig.list.local_time().date(), local.date());
    EXPECT_EQ(rig.list.local_time().time(), local.time());
    // The texts must follow the default locale of the moment: the same entry is asked for again
    // after each change, without a rebuild.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(rig.list.date_text(), local.date().toString("dd.MM.yy"));
    EXPECT_EQ(rig.list.time_text(), local.time().toString("HH:mm"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(rig.list.date_text(), local.date().toString("M/d/yy"));
    EXPECT_EQ(rig.list.time_text(), QLocale().toString(local.time(), "h:mm AP"));
    QLocale::setDefault(QLocale::system());
}

// Without messages there is nothing to save, so no watermark file appears. Moves return 1, but
// marking and deleting return 0 and show no notice: having nothing selected is not an error.
TEST(MessageList, EmptyFolderAnswersQuietly)
{
    MailFixture mail;
    ASSERT_TRUE(mail.open());
    RecordingNotifier notices;
    ListRig rig(mail);
    rig.list.open_inbox();
    EXPECT_EQ(rig.list.count(), 0);
    EXPECT_EQ(rig.status, "ActiveSync: 0 items, 0 New, 0 Unread");
    EXPECT_FALSE(QFile::exists(Watermark::default_file()));
    EXPECT_EQ(rig.list.move_selection(1), 1);
    EXPECT_EQ(rig.list.move_selection(-1), 1);
    rig.list.select(0);
    EXPECT_FALSE(rig.list.is_selected_read());
    EXPECT_FALSE(rig.list.is_selected_new());
    EXPECT_FALSE(rig.list.sender_name());
    EXPECT_TRUE(rig.list.date_text().isEmpty());
    EXPECT_EQ(rig.list.mark_read(), 0);
    EXPECT_EQ(rig.list.delete_selected(), 0);
    EXPECT_TRUE(notices.notices().empty());
}

TEST(MessageList, DownloadMarkAndStatus)
{
    MailFixture mail;
    add_messages(mail, 1);
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    ASSERT_EQ(rig.list.rebuild(), 0);
    EXPECT_EQ(rig.list.set_download_mark(true), 0);
    // The fallback is the value that would fail the check: 0 here and the set bits below, so a
    // status that cannot be read does not pass as the right one.
    EXPECT_EQ(rig.list.message_status().value_or(0) & DOWNLOAD_MARK_BITS, DOWNLOAD_MARK_BITS);
    EXPECT_EQ(rig.list.set_download_mark(false), 0);
    EXPECT_EQ(rig.list.message_status().value_or(DOWNLOAD_MARK_BITS) & DOWNLOAD_MARK_BITS, 0u);
}

} // namespace

TEST(MessageList, ARebuildNoticesAChangeOfTimeZone)
{
    QByteArray const saved = qgetenv("TZ");
    // qgetenv gives an empty result both for an unset and for an empty variable; this flag tells
    // them apart when the value is put back.
    bool const had = qEnvironmentVariableIsSet("TZ");
    MailFixture mail;
    add_messages(mail, 1); // BASE_TIME is 04:26:40 universal time
    ASSERT_TRUE(mail.open());
    ListRig rig(mail);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        char const* zone;
        char const* time;
    };
    // POSIX zone strings, so no time-zone data is needed; the sign is west of Greenwich.
    Case const cases[]
        = { { "UTC0", "04:26" }, { "JST-9", "13:26" }, { "EST5", "23:26" }, { "UTC0", "04:26" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.zone);
        qputenv("TZ", c.zone);
        // The rebuild alone has to notice the new zone; the test does not announce the change to
        // it. Ending on UTC0 again checks that the way back works too.
        ASSERT_EQ(rig.list.rebuild(), 0);
        EXPECT_EQ(rig.list.time_text(), c.time);
        EXPECT_EQ(rig.list.local_time().time().toString("HH:mm"), c.time);
    }
    QLocale::setDefault(QLocale::system());
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    (void)notice_time_zone_change();
}

// A command on one message reads the row count and the newest rows only; it finds the same
// messages, in the same order, as the whole list, also where local time runs backwards when
// summer time ends (the hour after it sorts before the hour before it).
TEST(MessageList, TheNewestOnlyAreTheWholeListsFirstEntries)
{
    QByteArray const saved = qgetenv("TZ");
    bool const had = qEnvironmentVariableIsSet("TZ");
    // Five hours behind universal time, with summer time from the second Sunday in March to the
    // first Sunday in November, which is 1 November in 2026.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    (void)notice_time_zone_change();
    constexpr int64_t FALL_BACK = 1793512800; // 2026-11-01 06:00 universal time, 02:00 EDT
    MailFixture mail;
    int64_t const times[] = {
        // a day and a half of mail an hour apart, then the last ten minutes of summer time,
        // two at the same second, then half an hour after the clocks went back
        FALL_BACK - 36 * 3600, FALL_BACK - 3 * 3600, FALL_BACK - 600, FALL_BACK - 300, FALL_BACK - 300,
        FALL_BACK - 60 };
    int subject = 0;
    // Numbers the messages in order of delivery and leaves each third one unread, so that the read
    // bit compared below differs between entries.
    auto add = [&](int64_t at) {
        mail.add_message({}, MailFixture::message_text("s@example.org", QString("S%1").arg(subject)), at,
            subject % 3 ? "S" : "");
        ++subject;
    };
    // Adds 33 messages, from 36 to 4 hours before the change. With the 5 single ones and the 30
    // after it there are 68.
    for (int64_t at = times[0]; at < times[1]; at += 3600)
        add(at);
    for (size_t i = 1; i < std::size(times); ++i)
        add(times[i]);
    for (int minute = 1; minute <= 30; ++minute)
        add(FALL_BACK + 60 * minute);
    auto subject_of = [](MessageList& list, int index) {
        auto row = list.fetch_entry_row(index);
        return row ? (*row)[2].as_text() : QString("(none)");
    };
    // Time, read bit and subject of the first entries.
    auto first_entries = [&](MessageList& list, int count) {
        // One string for each list, so that a mismatch prints the entries' times, read bits and
        // subjects.
        QStringList seen;
        for (int i = 0; i < count && i < int(list.entries().size()); ++i)
            seen << QString("%1 %2 %3")
                        .arg(list.entries()[size_t(i)].time)
                        .arg(list.entries()[size_t(i)].flags & store::MSGFLAG_READ)
                        .arg(subject_of(list, i));
        return seen.join(", ").toStdString();
    };
    QString const inbox = mail.folder_dir({});
    for (int pass = 0; pass < 3; ++pass) {
        // Fresh files; then the folder settled, its cache learning so; then read from the
        // cache alone.
        SCOPED_TRACE(pass);
        ASSERT_TRUE(mail.open());
        std::vector<std::string> newest_only;
        // These sizes end at different places: 1 at the last minute of summer time, 3 after the
        // two messages of the same second, 25 among the messages after the change and 40 back in
        // the hourly mail.
        for (int newest : { 1, 3, 25, 40 }) {
            ListRig some(mail);
            some.list.set_newest_only(newest);
            ASSERT_EQ(some.list.rebuild(), 0);
            // The count has to be the whole folder's 68, even though just the newest rows were
            // read.
            EXPECT_EQ(some.list.count(), subject);
            newest_only.push_back(first_entries(some.list, newest));
        }
        ListRig whole(mail);
        ASSERT_EQ(whole.list.rebuild(), 0);
        EXPECT_EQ(newest_only, (std::vector { first_entries(whole.list, 1), first_entries(whole.list, 3),
                                   first_entries(whole.list, 25), first_entries(whole.list, 40) }));
        // Summer time's last minute comes first.
        EXPECT_EQ(subject_of(whole.list, 0), QString("S%1").arg(subject - 31));
        for (char const* part : { "/cur", "/new" }) {
            // Sets access and modification time of both folder directories an hour back, so that
            // the next pass finds them unchanged for a while.
            struct timespec const past[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
            ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(inbox + part).constData(), past, 0), 0);
        }
    }
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    (void)notice_time_zone_change();
}
