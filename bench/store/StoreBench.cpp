// What a large Maildir costs ambrel-mail, against what the file system itself costs, measured in
// the same run for growing mailboxes. For each size a Maildir is seeded in a temporary folder
// (realistic header blocks, 10 % of the messages with a document attached, 2 % with a voice
// message), then each figure is the best of three runs of a child process:
//   ls -U cur new              the directory listing alone
//   head 8 KB of every file    open, read the first 8 KB, close, for every message once
//   first open                 ambrel-mail list without its header cache
//   list, summary              ambrel-mail list and summary with the cache
//   header/body/mark-read/delete N   one message's command; mark-read and delete both on a
//                              folder settled and read since, and right after a change
// with the peak memory (maxrss) of the child.
//   store_bench [--tool PATH] [--walks] [MESSAGES ...]      (default 1000 10000 100000)
//   store_bench --seed MAILDIR MESSAGES                      (only seeds)

#include "MessageStore.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace ambrel::store;

namespace {

// Replaces an existing file. A failed open or a short write is reported on stderr and the caller
// goes on, so seeding does not stop at one bad file.
void write_file(QByteArray const& path, QByteArray const& bytes)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::perror(path.constData());
    ::close(fd);
}

// The monotonic clock has no meaningful zero, so only differences between two calls are of use; in
// return, setting the system time cannot disturb a measurement.
double now_ms()
{
    timespec at {};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) * 1e3 + double(at.tv_nsec) / 1e6;
}

// Seeded messages: the header blocks that mailing lists and large providers write.
class Seeder {
public:
    // Everything random comes from this one generator, so a given seed yields the same mailbox
    // again from the same build.
    explicit Seeder(uint32_t seed)
        : m_random(seed)
    {
    }

    // Which headers appear depends on the index, while their words and lengths are drawn. The
    // draws form one sequence, so adding or removing a pick() or token() changes all messages that
    // follow, their attachment sizes included.
    QByteArray message(int index, bool attachment, bool voice)
    {
        QByteArray const n = QByteArray::number(index);
        QByteArray const from = pick(NAMES) + " <" + pick(USERS) + n + "@" + pick(DOMAINS) + ">";
        QByteArray subject = pick(SUBJECTS) + " #" + n;
        // Every seventh subject is replaced by a base64 encoded word with accented UTF-8 text, so
        // that listing has header decoding to do.
        if (index % 7 == 0)
            subject = "=?UTF-8?B?" + QByteArray("Résumé de la réunion n° " + n).toBase64() + "?=";
        QByteArray head;
        head += "Return-Path: <bounce-" + n + "@" + pick(DOMAINS) + ">\n";
        head += "Delivered-To: me@example.org\n";
        // Three folded Received headers, with the signature below, make the block as long as
        // delivered mail has it; a reader must get past them to reach From and Subject.
        for (int hop = 0; hop < 3; ++hop) {
            head += "Received: from mx" + QByteArray::number(hop) + "." + pick(DOMAINS) + " (mx"
                + QByteArray::number(hop) + "." + pick(DOMAINS) + " [192.0.2." + QByteArray::number(hop + 10)
                + "])\n\tby mail.example.org (Postfix) with ESMTPS id " + token(10)
                + "\n\tfor <me@example.org>; Tue, 14 Nov 2023 22:13:" + QByteArray::number(10 + hop)
                + " +0000 (UTC)\n";
        }
        // The tokens have only the length and look of hashes; nothing is signed.
        head += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=" + pick(DOMAINS)
            + "; s=s1;\n\th=from:to:subject:date:message-id; bh=" + token(44) + ";\n\tb=" + token(70)
            + "\n\t " + token(70) + "\n\t " + token(70) + "\n";
        head += "Authentication-Results: mail.example.org; dkim=pass; spf=pass smtp.mailfrom=" + pick(DOMAINS)
            + "\n";
        head += "From: " + from + "\nTo: Me <me@example.org>\n";
        if (index % 3 == 0)
            head += "Cc: " + pick(NAMES) + " <" + pick(USERS) + "@" + pick(DOMAINS) + ">, team@example.org\n";
        head += "Subject: " + subject + "\n";
        // Messages 0, 50, 100 and so on carry no Date header, so the mailbox also holds messages
        // whose time must come from elsewhere.
        if (index % 50 != 0)
            head += "Date: Tue, 14 Nov 2023 22:13:20 +0000\n";
        head += "Message-ID: <" + token(16) + "." + n + "@" + pick(DOMAINS) + ">\n";
        if (index % 4 == 0)
            head += "List-Id: <list" + QByteArray::number(index % 13)
                + ".example.org>\nList-Unsubscribe: <https://example.org/u/" + token(24) + ">\n";
        head += "MIME-Version: 1.0\n";
        QByteArray const text = body_text(index);
        // The head is still open here: each of the two returns adds its own Content-Type and the
        // blank line that ends the headers.
        if (!attachment && !voice)
            return head + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                + text;
        // "=_" cannot occur inside base64 data, so the boundary is never mistaken for attachment
        // content.
        QByteArray const boundary = "=_b" + token(12);
        QByteArray const name = voice ? "Voice.wav" : "report-" + n + ".pdf";
        QByteArray const type = voice ? "audio/wav" : "application/pdf";
        // Voice messages get 40000 to 119999 bytes, documents 20000 to 199999, before base64 adds
        // a third.
        int const size = voice ? 40000 + int(m_random() % 80000) : 20000 + int(m_random() % 180000);
        QByteArray data(size, '\0');
        for (char& byte : data)
            byte = char(m_random());
        QByteArray encoded = data.toBase64();
        QByteArray lines;
        // mid() stops at the end of the data, so the last line may be shorter. 40000 bytes encode
        // to 53336 characters: 701 lines of 76 and one of 60.
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            lines += encoded.mid(at, 76) + "\n";
        return head + "Content-Type: multipart/mixed; boundary=\"" + boundary
            + "\"\n\nThis is a multi-part message in MIME format.\n\n--" + boundary
            + "\nContent-Type: text/plain; charset=utf-8\n\n" + text + "\n--" + boundary + "\nContent-Type: "
            + type + "; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" + name
            + "\"\nContent-Transfer-Encoding: base64\n\n" + lines + "--" + boundary + "--\n";
    }

private:
    // Taking the array by reference lets N follow the list's length, so words can be added below
    // without a change here.
    template<size_t N> QByteArray pick(char const* const (&words)[N]) { return words[m_random() % N]; }
    QByteArray token(int length)
    {
        static char const ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QByteArray result(length, 'a');
        // 62 is the number of letters and digits; the array has one element more, the terminating
        // zero, which must not be drawn.
        for (char& c : result)
            c = ALPHABET[m_random() % 62];
        return result;
    }
    QByteArray body_text(int index)
    {
        QByteArray text = "Hello,\n\n";
        // One to six paragraphs of six sentences each, so body lengths vary between messages.
        int const paragraphs = 1 + int(m_random() % 6);
        for (int p = 0; p < paragraphs; ++p) {
            for (int s = 0; s < 6; ++s)
                text += pick(SENTENCES) + " ";
            text += "\n\n";
        }
        return text + "Regards,\nSender " + QByteArray::number(index) + "\n";
    }

    // The encoded name and the quoted one make address parsing do more than copy plain text.
    static constexpr char const* NAMES[]
        = { "Alice Martin", "Bob Stone", "=?ISO-8859-1?Q?Ren=E9_Dupr=E9?=", "Carol Diaz", "\"Dave O'Neil\"",
              "Erin Walsh", "Frank Liu", "Grace Kim" };
    static constexpr char const* USERS[]
        = { "alice", "bob", "rene", "carol", "dave", "erin", "noreply", "news" };
    static constexpr char const* DOMAINS[]
        = { "example.com", "example.net", "lists.example.org", "mail.example.info" };
    static constexpr char const* SUBJECTS[]
        = { "Re: quarterly figures", "Meeting on Thursday", "Your order has shipped",
              "Fwd: photos from the trip", "[dev] build broken on main", "Invoice for November", "Lunch?" };
    static constexpr char const* SENTENCES[] = { "Thanks for the update on the project.",
        "Could you have a look at the attached figures before Friday?",
        "The meeting moved to the small room.", "I will be out of the office next week.",
        "Please find the notes of our call below.", "Let me know if anything is unclear." };
    std::mt19937 m_random;
};

// Writes `messages` messages under `root` as a synchronised Inbox looks: most mail seen, some
// not, the newest percent still in new/.
void seed(QByteArray const& root, int messages)
{
    // mkpath() creates the missing parents too, so root need not exist. The tmp folder stays empty
    // but belongs to the Maildir layout.
    for (char const* sub : { "cur", "new", "tmp" })
        QDir().mkpath(QString::fromUtf8(root + "/" + sub));
    // Seeding with the count ties the contents to the size: two runs for 10000 messages measure
    // the same mailbox.
    Seeder seeder { uint32_t(messages) };
    for (int i = 0; i < messages; ++i) {
        // One in fifty is a voice message (17, 67, ...) and one in ten has a document (3, 13,
        // ...). The first end in 7 and the second in 3, so the two never meet.
        bool const voice = i % 50 == 17;
        bool const attachment = !voice && i % 10 == 3;
        // Messages lie ten minutes apart. The widening to 64 bits comes before the multiplication,
        // which would overflow an int beyond about 3.5 million messages.
        QByteArray const unique
            = QByteArray::number(1600000000 + int64_t(i) * 600) + ".M" + QByteArray::number(i) + "P1.bench";
        // For 1000 messages the last 10, from i = 990, go to new/ without flags; below 100
        // messages the division gives 0 and new/ stays empty. In cur/ every fourth message is
        // unread.
        QByteArray const path
            = i >= messages - messages / 100 ? "/new/" + unique : "/cur/" + unique + (i % 4 ? ":2,S" : ":2,");
        write_file(root + path, seeder.message(i, attachment, voice));
    }
}

// A maxrss_kb of 0 means that memory was not measured, and print_figures() then leaves the column
// blank.
struct Run {
    double ms = 0;
    long maxrss_kb = 0;
    bool ok = true;
};

// Runs `argv` in `directory`, its output thrown away, and measures it.
Run run_child(std::vector<std::string> const& argv, std::string const& directory)
{
    // The clock starts before fork() and stops after the wait, so starting and ending the process
    // are part of each child's figure, ls included.
    double const start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The child leaves through _exit(), which does not flush the stdio buffers inherited from
        // the parent; exit() could print the pending output twice.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        // The pointers refer to the strings in argv, which stay alive until exec, and the list
        // must end with a null pointer.
        std::vector<char*> args;
        for (auto const& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // A name without a slash, such as ls, is looked up in PATH. The call returns only when it
        // fails, and then 127 marks the run as failed.
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    // wait4() reports the resources of this one child; a total over all children would carry the
    // largest peak of earlier runs along.
    wait4(pid, &status, 0, &usage);
    Run run;
    run.ms = now_ms() - start;
    run.maxrss_kb = usage.ru_maxrss;
    // A child ended by a signal counts as failed, as does one with a nonzero exit status.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The best of three; `before` runs ahead of each (outside the measurement).
Run best_of_3(std::function<Run()> const& measure, std::function<void()> const& before = {})
{
    // The time starts impossibly high so that the first run replaces it. The three fields combine
    // differently: least time, largest memory, and ok only if all three runs were.
    Run best { 1e18, 0, true };
    for (int i = 0; i < 3; ++i) {
        if (before)
            before();
        Run run = measure();
        best.ok = best.ok && run.ok;
        best.maxrss_kb = std::max(best.maxrss_kb, run.maxrss_kb);
        best.ms = std::min(best.ms, run.ms);
    }
    return best;
}

// Opens every file of cur/ and new/ once and reads its first 8 KB.
Run read_heads(QByteArray const& root)
{
    // Runs in this process, so the figure has no process start in it and no memory to report.
    double const start = now_ms();
    static char buffer[8192];
    for (char const* sub : { "/cur", "/new" }) {
        QByteArray const dir = root + sub;
        DIR* handle = opendir(dir.constData());
        while (dirent* entry = handle ? readdir(handle) : nullptr) {
            // Skips "." and ".." along with hidden files.
            if (entry->d_name[0] == '.')
                continue;
            // Opening relative to the directory handle spares resolving the whole path again for
            // each message.
            int fd = openat(dirfd(handle), entry->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::read(fd, buffer, sizeof buffer) < 0)
                std::perror(entry->d_name);
            ::close(fd);
        }
        if (handle)
            closedir(handle);
    }
    return { now_ms() - start, 0, true };
}

// Finds the folder of the running program, where main() looks for the tool by default.
std::string self_directory()
{
    char path[4096];
    // readlink() adds no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string result(path);
    return result.substr(0, result.rfind('/'));
}

// The contents table walked in this process, as the message list rebuilds: count the rows one
// fetch at a time, then fetch them again reading time and flags.
double walk_table(Table& table)
{
    double const start = now_ms();
    (void)table.set_columns({ PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME,
        PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS });
    (void)table.seek_row(0);
    // Each call fetches one row and moves the position on, so the loop ends at the first empty
    // answer or error.
    int count = 0;
    while (true) {
        auto rows = table.query_rows(1);
        if (!rows || rows->empty())
            break;
        ++count;
    }
    (void)table.seek_row(0);
    // Indexes 3 and 5 are the delivery time and the flags in the column order set above, and must
    // follow any change to it. Summing the values makes each fetched row's contents really get
    // read.
    uint64_t checksum = 0;
    for (int i = 0; i < count; ++i) {
        auto rows = table.query_rows(1);
        if (!rows || rows->empty())
            break;
        checksum += rows->front()[3].as_time() + rows->front()[5].as_ulong();
    }
    if (checksum == 0)
        std::printf("(no rows)\n");
    return now_ms() - start;
}

// Opens the store inside this process. It finds the seeded mailbox through the environment that
// bench_size() has set, so it must be called from there.
void table_walks(QByteArray const& root)
{
    if (initialize() != STORE_OK)
        return;
    auto session = std::move(logon(MAPI_LOGON_FLAGS).value());
    auto stores = session->get_msg_stores_table();
    // Takes the first store in the table; its first column serves as the entry ID to open it with.
    auto row = (*stores)->query_rows(1)->front();
    auto store = std::move(session->open_msg_store(row[0].as_binary(), 0).value());
    auto inbox = std::move(
        store->open_folder(store->get_prop(PR_CE_IPM_INBOX_ENTRYID)->as_binary(), MAPI_MODIFY).value());
    auto table = std::move(inbox->get_contents_table().value());
    // One table object serves all the walks, so the second and later ones show what it costs to
    // walk a table that has been used before.
    double const first = walk_table(*table);
    double const again = walk_table(*table);
    double arrived = 1e18;
    for (int run = 0; run < 3; ++run) {
        // A new file ahead of each walk means that all three meet a changed folder. The later time
        // and the P2 keep these names apart from the seeded ones.
        write_file(root + "/new/" + QByteArray::number(1900000000 + run) + ".M" + QByteArray::number(run)
                + "P2.bench",
            "From: new@example.org\nSubject: new\n\nnew\n");
        arrived = std::min(arrived, walk_table(*table));
    }
    std::printf("  in-process table walk: %.1f ms, again %.1f ms, after one new message %.1f ms\n", first,
        again, arrived);
    uninitialize();
}

// The name is not owned; it must outlive the figure, as the string literals used here do.
struct Figure {
    char const* name;
    Run run;
};

// Sets each time against the two baselines and spreads it over the messages: 50 ms for 10000
// messages is 5.00 us each.
void print_figures(int messages, std::vector<Figure> const& figures, double ls_ms, double heads_ms)
{
    std::printf("\n%d messages\n", messages);
    std::printf("  %-28s %10s %8s %8s %10s %9s\n", "", "ms", "x ls -U", "x heads", "us/message", "maxrss MB");
    for (auto const& figure : figures) {
        std::printf("  %-28s %10.1f %8.2f %8.2f %10.2f", figure.name, figure.run.ms, figure.run.ms / ls_ms,
            figure.run.ms / heads_ms, figure.run.ms * 1000 / messages);
        // The blank has the width of the number, so a failure mark after it stays aligned.
        if (figure.run.maxrss_kb)
            std::printf(" %9.1f", double(figure.run.maxrss_kb) / 1024);
        else
            std::printf(" %9s", "");
        std::printf("%s\n", figure.run.ok ? "" : "  (failed)");
    }
}

// Measures one mailbox size from seeding to table. The steps build on one another: the cache left
// by one command serves the next, and the changing commands come late because they alter the
// folder.
void bench_size(int messages, std::string const& tool, bool walks)
{
    QTemporaryDir dir;
    // Children inherit these variables, and table_walks() uses them in this process. They are set
    // anew for each size, since each has its own temporary folder.
    for (char const* variable : { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        setenv(variable, (dir.path() + "/" + variable).toUtf8().constData(), 1);
    QByteArray const root = (dir.path() + "/XDG_DATA_HOME/ambrel/Mail").toUtf8();
    QString const cache = dir.path() + "/XDG_STATE_HOME/ambrel/StoreCache";
    double const start = now_ms();
    seed(root, messages);
    std::printf("\nseeded %d messages in %.1f s\n", messages, (now_ms() - start) / 1000);
    std::string const at = root.toStdString();
    // The returned function copies the arguments and the folder because it is called after
    // tool_run() has ended.
    auto tool_run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool);
        return [arguments, at] { return run_child(arguments, at); };
    };
    // Run ahead of each of the three measurements; otherwise the first run would write the cache
    // and the other two would profit from it.
    auto drop_cache = [&] { QDir(cache).removeRecursively(); };

    std::vector<Figure> figures;
    Run const ls = best_of_3([&] { return run_child({ "ls", "-U", "cur", "new" }, at); });
    // Reading the heads here also brings the files' beginnings into the page cache before the tool
    // is measured.
    Run const heads = best_of_3([&] { return read_heads(root); });
    figures.push_back({ "ls -U cur new", ls });
    figures.push_back({ "head 8 KB of every file", heads });
    figures.push_back({ "first open (list, no cache)", best_of_3(tool_run({ "list" }), drop_cache) });
    figures.push_back({ "list", best_of_3(tool_run({ "list" })) });
    figures.push_back({ "summary", best_of_3(tool_run({ "summary" })) });
    figures.push_back({ "header 1", best_of_3(tool_run({ "header", "1" })) });
    figures.push_back({ "body 1", best_of_3(tool_run({ "body", "1" })) });
    // The folder as it mostly is: last changed a while ago, and read since (outside the
    // measurement). Right after a change, by this or another program, its directory is not
    // settled yet and is looked at again.
    auto settle = [&] {
        // The pause lets the last change age, and the header command then reads the folder once in
        // that state.
        sleep(3);
        (void)run_child({ tool, "header", "1" }, at);
    };
    // Counts up over both figures, so the settled runs mark messages 1 to 3 and the others 4 to 6;
    // marking one number repeatedly would leave later runs without a change to make.
    int marked = 0;
    auto mark_next = [&] { return tool_run({ "mark-read", std::to_string(++marked) })(); };
    figures.push_back({ "mark-read N, settled", best_of_3(mark_next, settle) });
    figures.push_back({ "mark-read N, just changed", best_of_3(mark_next) });
    // The number can stay 1, because after a deletion another message is first. The two figures
    // together take up to six messages away.
    figures.push_back({ "delete 1, settled", best_of_3(tool_run({ "delete", "1" }), settle) });
    figures.push_back({ "delete 1, just changed", best_of_3(tool_run({ "delete", "1" })) });
    figures.push_back({ "list after those", best_of_3(tool_run({ "list" })) });
    print_figures(messages, figures, ls.ms, heads.ms);
    // Comes last because it adds messages to the folder, which would falsify the figures above.
    if (walks)
        table_walks(root);
}

} // namespace

int main(int argc, char** argv)
{
    std::string tool = self_directory() + "/ambrel-mail";
    bool walks = false;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        // The check for a following argument keeps argv[++i] inside the list.
        if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc)
            tool = argv[++i];
        else if (std::strcmp(argv[i], "--walks") == 0)
            walks = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 2 < argc) {
            // Only writes a Maildir to look at with other tools.
            seed(argv[i + 1], std::atoi(argv[i + 2]));
            // Leaves before the tool is looked for, so seeding works without ambrel-mail.
            return 0;
        } else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = { 1000, 10000, 100000 };
    // Checked once in advance, so a missing tool ends the program before any time goes into
    // seeding.
    if (access(tool.c_str(), X_OK) != 0) {
        std::fprintf(
            stderr, "store_bench: %s is missing (build ambrel-mail, or give --tool PATH)\n", tool.c_str());
        return 1;
    }
    std::printf("warm page cache, best of 3; ambrel-mail: %s\n", tool.c_str());
    for (int messages : sizes)
        bench_size(messages, tool, walks);
    return 0;
}
