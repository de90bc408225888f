// bench_maillist [MESSAGES]: list rebuild (cold, then warm), MIME body extraction, and what
// reading a 48 MB body and listing a 48 MB message's attachments cost the window's thread and
// the worker.

#include "MailFixture.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "MimeText.h"
#include "Notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction of a millisecond, which matters for figures printed with two or three
// decimals.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both sizes are lower bounds on the encoded text, since each loop appends whole lines until its
// target is reached. The inner multipart offers plain text and HTML, and the attachment follows it
// in the outer one.
QByteArray multipart_message(int text_bytes, int attachment_bytes)
{
    QByteArray text;
    // The "=" before each newline is a quoted-printable soft line break, so the decoded text is
    // one very long line, and each =C3=A9 becomes a two-byte UTF-8 character.
    while (text.size() < text_bytes)
        text += "Caf=C3=A9 au lait, line of quoted-printable text for the benchmark body =\n";
    QByteArray attachment;
    // 57 bytes encode to 76 base64 characters, a full MIME line, and the newline makes 77. For
    // 51200 bytes the loop runs 665 times and gives 51205.
    while (attachment.size() < attachment_bytes)
        attachment += QByteArray(57, 'x').toBase64() + "\n";
    return "From: a@example.org\nSubject: bench\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
           "Content-Type: multipart/alternative; boundary=c\n\n--c\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
        + text + "\n--c\nContent-Type: text/html\n\n<p>html</p>\n--c--\n--b\n"
                 "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
        + attachment + "--b--\n";
}

// Times extraction alone on a message built once in memory, so neither the store nor the disk has
// a part in the figure.
void bench_body()
{
    QByteArray const message = multipart_message(50 * 1024, 50 * 1024);
    int const runs = 2000;
    size_t chars = 0;
    // Fifty calls outside the measurement let allocations and caches settle first.
    for (int i = 0; i < 50; ++i)
        chars += size_t(extract_mime_text(message).size());
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        chars += size_t(extract_mime_text(message).size());
    double per_run = ms_since(start) / runs;
    // Both loops add to chars, so the sum is divided by all 2050 calls. The result is the length
    // of one extracted text, which shows that the extraction found something.
    std::printf("extract_mime_text, %lld-byte multipart message: %.3f ms per message (%zu chars)\n",
        static_cast<long long>(message.size()), per_run, chars / (runs + 50));
}

// Writes the messages straight into the folder's cur/ before the store is opened, so the store's
// first look at them falls to the calls below.
void bench_rebuild(int messages)
{
    testing::MailFixture mail;
    QString const cur = mail.folder_dir({}) + "/cur/";
    QByteArray const text = testing::MailFixture::message_text("Sender <s@example.org>", "A subject line");
    for (int i = 0; i < messages; ++i) {
        // The index in both the time and the M field keeps names unique. Every third message, from
        // 0 on, lacks the S flag and counts as unread: i = 4 gives "1700000004.M4P1.bench:2,S".
        QFile file(cur + QString("%1.M%2P1.bench:2,%3").arg(1700000000 + i).arg(i).arg(i % 3 ? "S" : ""));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
    if (!mail.open()) {
        std::printf("store did not open\n");
        return;
    }
    RecordingNotifier quiet;
    MessageList list(mail.session());
    list.read_watermark();
    auto start = Clock::now();
    store::StoreCode code = list.rebuild();
    // The code and the count are printed beside the time, so a rebuild that failed or found too
    // few rows is not taken for a fast one.
    std::printf("rebuild of %d messages, first (cold cache): %.1f ms (code %d, count %d)\n", messages,
        ms_since(start), code, list.count());
    std::vector<double> warm;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        (void)list.rebuild();
        warm.push_back(ms_since(start));
    }
    // After sorting the five times, index 2 is the median and index 0 the best.
    std::sort(warm.begin(), warm.end());
    std::printf("rebuild of %d messages, warm: median %.1f ms, best %.1f ms\n", messages, warm[2], warm[0]);
    // Where the time goes: each rebuild makes two such passes over the store's contents table.
    start = Clock::now();
    int rows = list.row_count();
    std::printf("  one pass fetching the %d rows one at a time: %.1f ms\n", rows, ms_since(start));
}

// 48 MB of plain paragraphs.
QByteArray huge_text()
{
    // One sentence is 49 bytes, so a paragraph is 4 * 49 + 2 = 198. The division below rounds down
    // to 254200 paragraphs, or 50331600 bytes, 48 short of 48 MB.
    QByteArray const paragraph
        = QByteArray("All work and no play makes a long letter longer. ").repeated(4) + "\n\n";
    return paragraph.repeated(48 * 1024 * 1024 / paragraph.size());
}

// The fixture's store opened with the one message `source` in its Inbox; says so if it does not open.
bool open_with(testing::MailFixture& mail, QByteArray const& source)
{
    // The message has to be in the folder before open(), so that it is there when the store
    // starts.
    mail.add_message({}, source, 1700000000);
    if (mail.open())
        return true;
    std::printf("store did not open\n");
    return false;
}

// Reads the same body in two ways: whole through the store, then split into finding the file and
// decoding it, so the two halves can be set against the first figure.
void bench_huge_body()
{
    testing::MailFixture mail;
    if (!open_with(mail, testing::MailFixture::message_text("Ann <ann@example.org>", "Huge", huge_text())))
        return;
    MessageList list(mail.session());
    MessageReader reader(mail.session(), list);
    (void)list.rebuild();
    auto start = Clock::now();
    qsizetype const chars = reader.body_text().size();
    std::printf("48 MB body read whole through the store: %.1f ms (%lld chars)\n", ms_since(start),
        static_cast<long long>(chars));
    start = Clock::now();
    // The reader takes the message from the list's selection, so the list must have been rebuilt
    // before this.
    auto file = reader.selected_body_file();
    std::printf("  what the window's thread does now (find the file): %.2f ms\n", ms_since(start));
    if (!file)
        return;
    // From here on just the file description is used, neither the session nor the reader, which is
    // what lets this half run on another thread.
    start = Clock::now();
    qsizetype const read = read_body_file(*file).size();
    std::printf("  what the worker does (read and decode the file): %.1f ms (%lld chars)\n", ms_since(start),
        static_cast<long long>(read));
}

// A 48 MB letter with a voice attachment after its body, as an Inbox row, the header reading
// and voice playback meet it.
void bench_huge_attachments()
{
    testing::MailFixture mail;
    // The voice part stands behind the whole text, so a parser has to pass 48 MB before it meets
    // the attachment's headers.
    QByteArray const source = "From: Ann <ann@example.org>\nTo: owner@example.org\nSubject: Huge\n"
                              "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                              "--b\nContent-Type: text/plain\n\n"
        + huge_text()
        + "\n--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=\"Voice.wav\"\n"
          "Content-Transfer-Encoding: base64\n\n"
        + QByteArray(64 * 1024, 'x').toBase64() + "\n--b--\n";
    if (!open_with(mail, source))
        return;
    MessageList list(mail.session());
    MessageReader reader(mail.session(), list);
    (void)list.rebuild();
    auto row = list.fetch_entry_row(0);
    QByteArray const entry_id = list.current_entry_id();
    AttachmentList attachments;
    AttachmentSummary summary;
    // This listing comes first because it leaves the store with a parse of the file, whose release
    // the next measurement has to catch.
    auto start = Clock::now();
    (void)reader.read_attachments(entry_id, attachments, summary);
    std::printf("48 MB message's attachments listed through the store (a row, before): %.1f ms (%u)\n",
        ms_since(start), summary.count);
    // The first opening after it frees the store's parse of the file.
    start = Clock::now();
    (void)reader.body_file(entry_id);
    // Saved before the clock is restarted, so the one-time release and the lasting cost of
    // body_file() are kept apart.
    double const freeing = ms_since(start);
    start = Clock::now();
    auto file = reader.body_file(entry_id);
    // QFileInfo looks at the file when it is first asked about it, so size() is called to bring
    // that stat into the measured span. Without a file the path is empty.
    QFileInfo const info(file ? file->path : QString());
    (void)info.size();
    std::printf("  what the window's thread does now (find and stat the file): %.2f ms (%.1f ms once"
                " after the store's parse, to free it)\n",
        ms_since(start), freeing);
    if (!file)
        return;
    start = Clock::now();
    size_t const found = read_file_attachments(file->path).size();
    std::printf(
        "  what the worker does (parse the file, list them): %.1f ms (%zu)\n", ms_since(start), found);
    start = Clock::now();
    // The number comes from the store's listing above. If that was empty, or nothing can be read,
    // the length printed is 0; a complete read gives the 64 * 1024 = 65536 bytes encoded above.
    qsizetype const data = read_file_attachment(file->path, attachments.empty() ? 0 : attachments[0].number)
                               .value_or(QByteArray())
                               .size();
    std::printf("  the worker reading the voice attachment to play: %.1f ms (%lld bytes)\n", ms_since(start),
        static_cast<long long>(data));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The count affects the rebuild alone; the other parts have fixed sizes. Text that is not a
    // number gives 0.
    int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    bench_body();
    bench_huge_body();
    bench_huge_attachments();
    bench_rebuild(messages);
    return 0;
}
