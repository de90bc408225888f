/*
 * Checks what a reader hands out for the selected message (body text, body file, attachments,
 * recipient lists) and how many seconds a WAV file is found to last. The reader tests share one
 * order of steps: add messages to a mail fixture, open it, then build a rig, whose constructor
 * rebuilds the list before the reader is asked for anything. Tests with a case table build a fresh
 * fixture for each mail setup, so nothing carries over from one to the next. The WAV test needs no
 * mail; it works on byte arrays made in memory.
 */
#include "MailFixture.h"
#include "MessageList.h"
#include "MessageReader.h"
#include "VoiceLength.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MailFixture;

namespace {

constexpr int64_t BASE_TIME = 1798000000;

// The HTML part stands before the plain one, so taking the first text part and looking for plain
// text give different answers.
QByteArray const ALTERNATIVE_HTML_FIRST = "From: Ann <ann@example.org>\nTo: owner@example.org\nSubject: alt\n"
                                          "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n\n"
                                          "--b\nContent-Type: text/html\n\n<p>the html</p>\n"
                                          "--b\nContent-Type: text/plain\n\nthe plain text\n--b--\n";

// Build this only after the fixture has been opened. Tests with a single message never call
// select(), so they rely on the rebuild leaving that message selected.
struct ReaderRig {
    explicit ReaderRig(MailFixture& mail)
        : list(mail.session())
        , reader(mail.session(), list)
    {
        // An ASSERT macro returns from the enclosing function and can't be used in a constructor,
        // so a failed rebuild is recorded here and the test goes on.
        EXPECT_EQ(list.rebuild(), 0);
    }
    // Must stay declared before the reader: members are initialised in this order, and the
    // reader's constructor is given the list.
    MessageList list;
    MessageReader reader;
};

// The same message is stored under both account types, so the type alone decides between the HTML
// markup and the plain text.
TEST(MessageReader, InternetAccountsReadTheMimeTextLocalOnesThePlainBody)
{
    struct Case {
        char const* type;
        char const* expected;
    };
    Case const cases[] = {
        { "IMAP4", "<p>the html</p>" },
        { "", "the plain text" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        MailFixture mail(std::vector<ambrel::testing::TestAccount> { { "Account", c.type } });
        mail.add_message({}, ALTERNATIVE_HTML_FIRST, BASE_TIME);
        ASSERT_TRUE(mail.open());
        ReaderRig rig(mail);
        EXPECT_EQ(rig.reader.body_text(), c.expected);
    }
}

TEST(MessageReader, InternetBodiesComeOutInTheirCharset)
{
    struct Case {
        char const* name;
        QByteArray message;
        QString expected;
    };
    // The first literal is split after \xdf because a hex escape takes in every hex digit that
    // follows, and the "e" of "Grüße" would become part of it. Its blank lines and spaces around
    // the text must be gone from the result. In the second case, bytes 0x93, 0x94 and 0x80 are
    // quotes and a euro sign only in windows-1252; ISO-8859-1 has control characters there.
    Case const cases[] = {
        { "ISO-8859-1", "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
                        "\n  Gr\xfc\xdf" "e aus K\xf6ln \n\n",
            QString::fromUtf8("Grüße aus Köln") },
        { "windows-1252", "Content-Type: text/plain; charset=windows-1252\n\n\x93Hi\x94 \x80 1", QString::fromUtf8("“Hi” € 1") },
        { "UTF-8", "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                   "Z=C3=BCrich =E2=80=93 ok",
            QString::fromUtf8("Zürich – ok") },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MailFixture mail(std::vector<ambrel::testing::TestAccount> { { "Work", "IMAP4" } });
        // The shared headers end in a single line feed, so each case's Content-Type still belongs
        // to the header block; the empty line that ends the block comes from the case itself.
        mail.add_message({}, "From: a@example.org\nSubject: s\nMIME-Version: 1.0\n" + c.message, BASE_TIME);
        ASSERT_TRUE(mail.open());
        ReaderRig rig(mail);
        EXPECT_EQ(rig.reader.body_text(), c.expected);
    }
}

// Puts `depth` multiparts inside each other around one plain text part. Each level opens its own
// boundary, b0, b1 and so on, and none is closed, so the parser also has to cope with the message
// simply ending.
QByteArray nested_multiparts(int depth)
{
    QByteArray message = "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n";
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b" + QByteArray::number(i) + "\n";
    return message + "Content-Type: text/plain\n\ndeep text\n";
}

TEST(MessageReader, MailWithoutATextPartHasNoBodyRatherThanItsSource)
{
    struct Case {
        char const* name;
        QByteArray message;
        QString expected;
    };
    // The UTF-16 message is built with an explicit length because its text holds NUL bytes, where
    // a plain literal would be cut. Its body is five bytes, which can't be divided into two-byte
    // units.
    Case const cases[] = {
        { "only an image", "From: a@example.org\nSubject: pic\nMIME-Version: 1.0\n"
                           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n"
                           "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--b--\n",
            QString() },
        { "1,000 nested multiparts", nested_multiparts(1000), QString() },
        { "odd-length UTF-16", QByteArray("From: a@example.org\nSubject: odd\nMIME-Version: 1.0\n"
                                          "Content-Type: text/plain; charset=UTF-16LE\n\nh\0i\0!", 100),
            QString() },
        { "three nested multiparts", nested_multiparts(3), "deep text" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MailFixture mail;
        mail.add_message({}, c.message, BASE_TIME);
        ASSERT_TRUE(mail.open());
        ReaderRig rig(mail);
        QString const body = rig.reader.body_text();
        EXPECT_FALSE(body.contains("Content-Type")) << body.left(200).toStdString();
        // A null expectation means that only the check above applies: the body may be anything
        // that doesn't show the message's source.
        if (!c.expected.isNull()) {
            EXPECT_EQ(body, c.expected);
        }
    }
}

// Reads each message in two ways and compares the results, so a change to one path that the other
// doesn't follow shows up here.
TEST(MessageReader, TheBodyReadFromItsFileIsTheBodyReadThroughTheStore)
{
    QByteArray const head = "From: a@example.org\nSubject: s\nMIME-Version: 1.0\n";
    QByteArray const messages[] = {
        ALTERNATIVE_HTML_FIRST,
        head + "Content-Type: text/html\n\n<table><tr><td>Item</td><td>Price</td></tr></table>\n",
        head + "Content-Type: text/plain; charset=ISO-8859-1\n\n  Gr\xfc\xdf" "e \n\n",
        head + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8sIEFubi4K\n",
        QByteArray("Subject: nul\n\nbefore\0after\n", 28),
        nested_multiparts(3),
        nested_multiparts(1000),
        "",
    };
    for (char const* type : { "", "IMAP4" }) {
        MailFixture mail(std::vector<ambrel::testing::TestAccount> { { "Account", type } });
        // Counts down so that no two messages share a time. The order of the rows doesn't matter
        // below, since both readings are taken from the same selected row.
        int64_t time = BASE_TIME;
        for (QByteArray const& message : messages)
            mail.add_message({}, message, time--);
        ASSERT_TRUE(mail.open());
        ReaderRig rig(mail);
        ASSERT_EQ(rig.list.count(), int(std::size(messages)));
        for (int i = 0; i < rig.list.count(); ++i) {
            SCOPED_TRACE(std::string(type) + " message " + std::to_string(i));
            rig.list.select(i);
            auto file = rig.reader.selected_body_file();
            ASSERT_TRUE(file);
            // Only the account with an empty type counts as local.
            EXPECT_EQ(file->internet, *type != '\0');
            EXPECT_EQ(read_body_file(*file), rig.reader.body_text());
        }
    }
}

// A PCM WAV header followed by `seconds` of silence, with optional chunks before the data.
QByteArray wav(int rate, int channels, int seconds, QByteArray const& extra_chunk = {}, int64_t declared = -1)
{
    // Copies the integer in the host's byte order. WAV fields are little-endian, so the helpers
    // rely on a little-endian host.
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<char const*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<char const*>(&v), 2); };
    // Samples are 16 bits, hence the factor 2: 11025 Hz mono for 12 seconds gives 264600 bytes.
    QByteArray const data(rate * channels * 2 * seconds, '\0');
    QByteArray const format = "fmt " + u32(16) + u16(1) + u16(uint16_t(channels)) + u32(uint32_t(rate))
        + u32(uint32_t(rate * channels * 2)) + u16(uint16_t(channels * 2)) + u16(16);
    // A negative `declared` writes the true data size; any other value goes into the header as it
    // is, so that header and content can disagree.
    QByteArray const body = "WAVE" + format + extra_chunk + "data"
        + u32(declared < 0 ? uint32_t(data.size()) : uint32_t(declared)) + data;
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

TEST(VoiceLength, SecondsComeFromTheHeaderAndWhatTheFileHolds)
{
    // The chunk declares 5 bytes and is followed by a padding byte, as RIFF chunks start at even
    // offsets. A reader that skips only the declared size misses the data chunk.
    QByteArray const list_chunk = QByteArray("LIST") + QByteArray("\x05\0\0\0abcde\0", 10);
    struct Case {
        char const* name;
        QByteArray file;
        std::optional<int> seconds;
    };
    // Without an extra chunk the header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format
    // chunk, 8 for the data chunk's head. Cutting at 30 therefore lands inside the format, cutting
    // at 36 just before the data chunk, and 44 + 2 * 22050 keeps two seconds of 11025 Hz mono. An
    // empty data chunk lasts 0 seconds, which differs from having no answer.
    Case const cases[] = {
        { "11025 Hz mono", wav(11025, 1, 12), 12 },
        { "22050 Hz stereo", wav(22050, 2, 3), 3 },
        { "an odd-sized chunk before the data", wav(8000, 1, 2, list_chunk), 2 },
        { "a streamed size", wav(11025, 1, 4, {}, 0xFFFFFFFF), 4 },
        { "cut after 2 of 10 seconds", wav(11025, 1, 10).left(44 + 2 * 22050), 2 },
        { "no samples", wav(11025, 1, 0), 0 },
        { "cut in the format chunk", wav(11025, 1, 12).left(30), std::nullopt },
        { "no data chunk", wav(11025, 1, 12).left(36), std::nullopt },
        { "not a WAV file", QByteArray("ID3\x03").repeated(20), std::nullopt },
        { "a rate of zero", wav(0, 1, 0), std::nullopt },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes at most WAV_HEAD_BYTES of the content; the full size goes in separately, so the
        // length of a cut file can still be worked out.
        QByteArrayView const head
            = QByteArrayView(c.file).first(std::min<qsizetype>(c.file.size(), WAV_HEAD_BYTES));
        EXPECT_EQ(wav_seconds(head, uint64_t(c.file.size())), c.seconds);
    }
}

TEST(MessageReader, VoiceAttachmentsByExactName)
{
    // Of the four parts, the unnamed text is the body and the other three are attachments.
    // SHOUT.WAV has the same type as Voice.wav but must not count as voice, so the type alone
    // isn't enough.
    QByteArray const message = "From: a@example.org\nSubject: voice\nMIME-Version: 1.0\n"
                               "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
                               "--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=Voice.wav\n"
                               "Content-Transfer-Encoding: base64\n\nUklGRgAAAABXQVZF\n"
                               "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n\n"
                               "notes\n--b\nContent-Type: audio/wav\nContent-Disposition: attachment; "
                               "filename=SHOUT.WAV\nContent-Transfer-Encoding: base64\n\nUklGRg==\n--b--\n";
    MailFixture mail;
    mail.add_message({}, message, BASE_TIME);
    ASSERT_TRUE(mail.open());
    ReaderRig rig(mail);
    AttachmentList list;
    AttachmentSummary summary;
    ASSERT_EQ(rig.reader.read_selected_attachments(list, summary), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(summary.count, 3u);
    EXPECT_TRUE(summary.has_voice);
    EXPECT_EQ(list[0].file_name, "Voice.wav");
    EXPECT_TRUE(list[0].is_voice);
    EXPECT_FALSE(list[1].is_voice);
    EXPECT_FALSE(list[2].is_voice);
    EXPECT_EQ(rig.reader.voice_attachment_number(), list[0].number);
    EXPECT_EQ(summary.total_size, uint64_t(list[0].size) + list[1].size + list[2].size);
    EXPECT_EQ(rig.reader.current_attachments().size(), 3u);

    QString const saved = mail.environment().path("played.wav");
    ASSERT_EQ(rig.reader.save_attachment(rig.reader.voice_attachment_number(), saved), 0);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The base64 text of Voice.wav decodes to these 12 bytes; the explicit length keeps the NULs
    // in the comparison.
    EXPECT_EQ(file.readAll(), QByteArray("RIFF\0\0\0\0WAVE", 12));
    EXPECT_NE(rig.reader.save_attachment(99, saved), 0);
}

TEST(MessageReader, RecipientListsLeaveOutTheSender)
{
    MailFixture mail;
    mail.add_message({},
        MailFixture::message_text("Bob <bob@example.org>", "hello", "Hi\n",
            "carol@example.org, bob@example.org, ob@example.org, Owner <owner@example.org>",
            "example.org, dave@example.org"),
        BASE_TIME);
    ASSERT_TRUE(mail.open());
    ReaderRig rig(mail);
    RecipientLists lists;
    ASSERT_EQ(rig.reader.recipient_lists(rig.list.fetch_selected_row().value()[0].as_binary(), lists), 0);
    EXPECT_EQ(lists.to, "carol@example.org;owner@example.org;");
    EXPECT_EQ(lists.cc, "dave@example.org;");
    EXPECT_EQ(lists.bcc, "");
}

} // namespace
