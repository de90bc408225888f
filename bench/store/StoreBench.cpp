// Walks the contents table of a 100,000-message Inbox the way the message list rebuilds:
// count the rows one fetch at a time, then fetch them again reading time and flags.
//   store_bench [MESSAGES]

#include "MessageStore.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace ambrel::store;

namespace {

void write_file(QByteArray const& path, QByteArray const& bytes)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::perror(path.constData());
    ::close(fd);
}

struct Walk {
    int rows = 0;
    double milliseconds = 0;
};

Walk rebuild(Table& table)
{
    QElapsedTimer timer;
    timer.start();
    Walk walk;
    (void)table.set_columns({ PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS });
    (void)table.seek_row(0);
    int count = 0;
    while (true) {
        auto rows = table.query_rows(1);
        if (!rows || rows->empty())
            break;
        ++count;
    }
    (void)table.seek_row(0);
    uint64_t checksum = 0;
    for (int i = 0; i < count; ++i) {
        auto rows = table.query_rows(1);
        if (!rows || rows->empty())
            break;
        checksum += rows->front()[3].as_time() + rows->front()[5].as_ulong();
        ++walk.rows;
    }
    walk.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    if (checksum == 0)
        std::printf("(no rows)\n");
    return walk;
}

struct Opened {
    std::unique_ptr<Session> session;
    std::unique_ptr<MsgStore> store;
    std::unique_ptr<Folder> inbox;
    std::unique_ptr<Table> table;
};

Opened open_inbox()
{
    Opened opened;
    opened.session = std::move(logon(MAPI_LOGON_FLAGS).value());
    auto stores = opened.session->get_msg_stores_table();
    auto row = (*stores)->query_rows(1)->front();
    opened.store = std::move(opened.session->open_msg_store(row[0].as_binary(), 0).value());
    auto id = opened.store->get_prop(PR_CE_IPM_INBOX_ENTRYID);
    opened.inbox = std::move(opened.store->open_folder(id->as_binary(), MAPI_MODIFY).value());
    opened.table = std::move(opened.inbox->get_contents_table().value());
    return opened;
}

void report(char const* what, Walk const& walk)
{
    std::printf("%-58s %7d rows %9.1f ms\n", what, walk.rows, walk.milliseconds);
}

} // namespace

int main(int argc, char** argv)
{
    int const messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    for (char const* variable : { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        qputenv(variable, (dir.path() + "/" + variable).toUtf8());
    QByteArray const root = (dir.path() + "/XDG_DATA_HOME/ambrel/Mail").toUtf8();
    for (char const* sub : { "cur", "new", "tmp" })
        QDir().mkpath(QString::fromUtf8(root + "/" + sub));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < messages; ++i) {
        QByteArray const n = QByteArray::number(i);
        QByteArray const bytes = "From: Sender " + n + " <sender" + n + "@example.org>\nTo: me@example.org\nSubject: Message " + n
            + "\nDate: Tue, 14 Nov 2023 22:13:20 +0000\nMessage-ID: <" + n + "@example.org>\n\nBody of message " + n + ".\n";
        QByteArray const unique = QByteArray::number(1600000000 + i * 60) + ".M" + n + "P1.bench";
        // As a synchronised Inbox looks: most mail seen, some not, the newest still in new/.
        QByteArray const path = i >= messages - messages / 100 ? "/new/" + unique : "/cur/" + unique + (i % 4 ? ":2,S" : ":2,");
        write_file(root + path, bytes);
    }
    std::printf("wrote %d messages in %.1f s\n", messages, double(timer.elapsed()) / 1000);

    if (initialize() != STORE_OK)
        return 1;
    {
        Opened cold = open_inbox();
        report("first walk (every file read once, cache filled)", rebuild(*cold.table));
        report("second walk, same table (nothing changed)", rebuild(*cold.table));
    }
    Walk fresh_best { 0, 1e9 };
    for (int run = 0; run < 3; ++run) {
        Opened fresh = open_inbox();
        Walk walk = rebuild(*fresh.table);
        if (walk.milliseconds < fresh_best.milliseconds)
            fresh_best = walk;
    }
    report("fresh session, warm cache file (best of 3)", fresh_best);
    Opened warm = open_inbox();
    (void)rebuild(*warm.table);
    Walk repeat_best { 0, 1e9 };
    for (int run = 0; run < 5; ++run) {
        write_file(root + "/new/" + QByteArray::number(1700000000 + run) + ".M" + QByteArray::number(run) + "P2.bench",
            "From: new@example.org\nSubject: new\n\nnew\n");
        Walk walk = rebuild(*warm.table);
        if (walk.milliseconds < repeat_best.milliseconds)
            repeat_best = walk;
    }
    report("rebuild after one new message arrived (best of 5)", repeat_best);
    Walk marked_best { 0, 1e9 };
    for (int run = 0; run < 3; ++run) {
        QByteArray const unique = QByteArray::number(1600000000 + (run + 5) * 60) + ".M" + QByteArray::number(run + 5) + "P1.bench";
        ::rename((root + "/cur/" + unique + ":2,S").constData(), (root + "/cur/" + unique + ":2,RS").constData());
        Walk walk = rebuild(*warm.table);
        if (walk.milliseconds < marked_best.milliseconds)
            marked_best = walk;
    }
    report("rebuild after another program marked one (best of 3)", marked_best);
    uninitialize();
    return 0;
}
