// No mail is lost while the store lists, marks and deletes and another process delivers.

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace ambrel::store;
using ambrel::testing::StoreFixture;

namespace {

// Runs the store against a second process on one Maildir and then counts the files on disk. In the
// first test a forked child delivers mail while the parent lists, toggles read flags and deletes;
// in the second, two children move the same messages to Deleted Items. Each message carries its
// tag as subject and body, so a file read back can be checked in full against body_of() of its own
// subject. The children report only through their exit codes, which the parent checks before it
// looks at the files.
constexpr int DELIVERIES = 500;
constexpr int EXISTING = 60;

QByteArray body_of(QByteArray const& tag) { return StoreFixture::message("sender@example.org", tag, tag + "\n"); }

// The child: delivers like a mail delivery agent (tmp/, then rename into new/), nothing else.
[[noreturn]] void deliver_all(QByteArray const& root)
{
    for (int i = 0; i < DELIVERIES; ++i) {
        // The counter and the process id keep the names apart: delivery 7 of process 42 is
        // 1700100000.D7P42.deliverer.
        QByteArray const unique = "1700100000.D" + QByteArray::number(i) + "P" + QByteArray::number(getpid()) + ".deliverer";
        QByteArray const bytes = body_of("delivered " + QByteArray::number(i));
        QByteArray const temporary = root + "/tmp/" + unique;
        int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // _exit() ends the child without running the exit handlers or flushing the stdio buffers
        // it inherited from the test process.
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            _exit(2);
        ::close(fd);
        // The rename is atomic within one file system, so a reader of new/ finds the whole message
        // or nothing.
        if (::rename(temporary.constData(), (root + "/new/" + unique).constData()) != 0)
            _exit(3);
        usleep(300); // spread the deliveries over many listing rounds
    }
    _exit(0);
}

// unique name -> (number of files, contents of the last)
std::map<QByteArray, std::pair<int, QByteArray>> files_by_unique(QString const& root)
{
    std::map<QByteArray, std::pair<int, QByteArray>> result;
    for (char const* sub : { "new", "cur" }) {
        for (QString const& name : QDir(root + "/" + sub).entryList(QDir::Files)) {
            QFile file(root + "/" + sub + "/" + name);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            // The flags are cut off, so 1700000000.E3.host in new/ and 1700000000.E3.host:2,S in
            // cur/ share one entry and would give a count of 2.
            auto& entry = result[name.section(":2,", 0, 0).toUtf8()];
            ++entry.first;
            entry.second = file.readAll();
        }
    }
    return result;
}

} // namespace

TEST(MaildirConcurrency, NoMailIsLostWhileAnotherProcessDelivers)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    for (int i = 0; i < EXISTING; ++i)
        fixture.write_file(root, "", "cur/1700000000.E" + QByteArray::number(i) + ".host:2,", body_of("existing " + QByteArray::number(i)));
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto table = inbox->get_contents_table();
    ASSERT_TRUE(table);
    // The loop below relies on this order: row[0] is the entry id, row[1] the subject, row[2] the
    // flags.
    ASSERT_EQ((*table)->set_columns({ PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_FLAGS }), STORE_OK);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        deliver_all(QFile::encodeName(root));

    std::set<QByteArray> deleted; // subjects
    int rounds = 0, status = 0;
    bool running = true;
    while (running || rounds < 5) {
        // With WNOHANG, waitpid() returns 0 while the child still runs. Once it has returned
        // anything else, the && keeps it from being called again, so `status` stays as the child
        // left it.
        running = running && waitpid(child, &status, WNOHANG) == 0;
        ++rounds;
        ASSERT_EQ((*table)->seek_row(0), STORE_OK);
        std::vector<Row> rows;
        for (;;) {
            // Rows are fetched one at a time, which lets deliveries fall between two fetches of
            // the same listing.
            auto fetched = (*table)->query_rows(1);
            ASSERT_TRUE(fetched);
            if (fetched->empty())
                break;
            rows.push_back(fetched->front());
        }
        ASSERT_FALSE(rows.empty());
        // Mark one message (any, delivered ones too) and delete one of the existing ones.
        Row const& mark = rows[size_t(rounds * 7919) % rows.size()];
        // The chosen row jumps about from round to round: with 60 rows, round 1 takes index 59 and
        // round 2 index 58, while a growing table shifts it further. A message that can't be
        // opened is passed over.
        if (auto message = store.open_message(mark[0].as_binary(), 0)) {
            // Flips the read bit and drops the others: a read message gives 0, an unread one
            // MSGFLAG_READ.
            uint32_t const toggled = (mark[2].as_ulong() & MSGFLAG_READ) ^ MSGFLAG_READ;
            EXPECT_EQ((*message)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, int32_t(toggled))), STORE_OK);
        }
        for (auto const& row : rows) {
            QByteArray subject = row[1].as_text().toUtf8();
            // At most one deletion in every third round, and never a delivered message, so all
            // deliveries must still be there at the end.
            if (subject.startsWith("existing") && !deleted.count(subject) && rounds % 3 == 0) {
                EXPECT_EQ(inbox->delete_messages({ row[0].as_binary() }), STORE_OK);
                deleted.insert(subject);
                break;
            }
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto files = files_by_unique(root);
    int delivered = 0, kept = 0;
    for (auto const& [unique, entry] : files) {
        EXPECT_EQ(entry.first, 1) << unique.toStdString() << " is there more than once";
        // 9 is the length of "Subject: "; the subject runs from there to the end of the line.
        QByteArray subject = entry.second.mid(entry.second.indexOf("Subject: ") + 9).split('\n').front();
        EXPECT_EQ(entry.second, body_of(subject)) << "contents changed: " << unique.toStdString();
        if (subject.startsWith("delivered")) {
            ++delivered;
        } else {
            ++kept;
            EXPECT_FALSE(deleted.count(subject)) << subject.toStdString() << " was deleted";
        }
    }
    EXPECT_EQ(delivered, DELIVERIES);
    EXPECT_EQ(kept, EXISTING - int(deleted.size()));
    // Without a single deletion the checks on deleted mail above would prove nothing.
    EXPECT_FALSE(deleted.empty());
    EXPECT_TRUE(QDir(root + "/tmp").entryList(QDir::Files).isEmpty());

    // And the store, looking again, lists each exactly once.
    ASSERT_EQ((*table)->seek_row(0), STORE_OK);
    int listed = 0;
    while (true) {
        auto fetched = (*table)->query_rows(100);
        ASSERT_TRUE(fetched);
        if (fetched->empty())
            break;
        listed += int(fetched->size());
    }
    EXPECT_EQ(listed, DELIVERIES + EXISTING - int(deleted.size()));
}

namespace {

constexpr int RACED = 200;

// A child: its own session moves every message of the Inbox to Deleted Items, as fast as it
// can once `start` opens. Exits 0 when each move succeeded or found the message gone.
[[noreturn]] void delete_all(std::vector<QByteArray> const& ids, int start)
{
    char go = 0;
    // Nothing is ever written to the pipe. The read blocks until the last write end is closed and
    // then returns 0, so only a negative result is a failure.
    if (::read(start, &go, 1) < 0)
        _exit(4);
    auto session = logon(MAPI_LOGON_FLAGS);
    if (!session)
        _exit(5);
    auto stores = (*session)->get_msg_stores_table();
    auto row = (*stores)->query_rows(1);
    auto store = (*session)->open_msg_store(row->front()[0].as_binary(), 0);
    auto inbox = (*store)->open_folder((*store)->get_prop(PR_CE_IPM_INBOX_ENTRYID)->as_binary(), MAPI_MODIFY);
    auto trash
        = (*store)->open_folder((*store)->get_prop(PR_IPM_WASTEBASKET_ENTRYID)->as_binary(), MAPI_MODIFY);
    if (!inbox || !trash)
        _exit(6);
    for (QByteArray const& id : ids) {
        // One id per call, so that MAPI_E_NOT_FOUND speaks of this message alone: the other child
        // has moved it already.
        StoreCode code = (*inbox)->copy_messages({ id }, **trash, MESSAGE_MOVE);
        if (code != STORE_OK && code != MAPI_E_NOT_FOUND)
            _exit(7);
    }
    _exit(0);
}

} // namespace

TEST(MaildirConcurrency, TwoProcessesMovingTheSameMessagesLeaveOneCopyOfEach)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    for (int i = 0; i < RACED; ++i) {
        // Odd numbers lie in new/ without flags, even ones in cur/ marked seen:
        // new/1700000000.R3.host, cur/1700000000.R4.host:2,S.
        QByteArray const sub = i % 2 ? "new/" : "cur/";
        fixture.write_file(root, "",
            sub + "1700000000.R" + QByteArray::number(i) + ".host" + (i % 2 ? "" : ":2,S"),
            body_of("raced " + QByteArray::number(i)));
    }
    fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto table = inbox->get_contents_table();
    ASSERT_TRUE(table);
    std::vector<QByteArray> ids;
    // Collected before the fork, so both children work through the same ids in the same order and
    // meet on the same messages.
    for (auto const& row : StoreFixture::rows(**table, { PR_ENTRYID }))
        ids.push_back(row[0].as_binary());
    ASSERT_EQ(int(ids.size()), RACED);

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            // The child's own write end had to be closed first; while it was open, the read in
            // delete_all() would never see the end of the pipe.
            delete_all(ids, start[0]);
        }
    }
    ::close(start[0]);
    ::close(start[1]); // both start at once
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    EXPECT_TRUE(files_by_unique(root).empty());
    auto const trash = files_by_unique(root + "/.Deleted Items");
    std::map<QByteArray, int> copies; // subject -> files
    for (auto const& [unique, entry] : trash) {
        QByteArray subject = entry.second.mid(entry.second.indexOf("Subject: ") + 9).split('\n').front();
        // Summed by subject and not by unique name, since a second copy could lie there under
        // another name.
        copies[subject] += entry.first;
        EXPECT_EQ(entry.second, body_of(subject));
    }
    // The number of subjects shows that none was lost, the counts below that none was doubled.
    ASSERT_EQ(int(copies.size()), RACED);
    for (auto const& [subject, count] : copies)
        EXPECT_EQ(count, 1) << subject.toStdString() << " is in Deleted Items " << count << " times";
}
