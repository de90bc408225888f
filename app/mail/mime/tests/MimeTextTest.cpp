/*
 * Checks text extraction, charset conversion and the header summary against messages written out
 * as literals, so each expected string can be compared with its source by eye. Tables of cases
 * cover the choice of part and the charsets, and single tests cover enclosed messages, broken
 * UTF-8, encoded headers, empty input and attachment lists.
 */
#include "Charset.h"
#include "MimeDocument.h"
#include "MimeReader.h"
#include "MimeText.h"

#include <gtest/gtest.h>

#include <glib.h>

using namespace ambrel;

namespace {

// Test messages are written with "\n" line ends; some cases switch to CRLF.
QByteArray crlf(QByteArray text)
{
    // Every line feed gets a carriage return, so text that already has CRLF would end up with two.
    return text.replace("\n", "\r\n");
}

// Starts with its own Content-Type line and ends with a line feed, so it can follow either message
// headers or an outer boundary line and be followed by another part. When nested, its boundary
// must differ from the outer one, as "alt" does inside "mix".
QByteArray alternative(char const* first_type, char const* first_body, char const* second_type,
    char const* second_body, char const* boundary = "alt")
{
    // In MIME the line feed before a boundary belongs to the boundary, so a body in here is read
    // back without it, while a single-part body keeps its last line end.
    return QByteArray("Content-Type: multipart/alternative; boundary=\"") + boundary + "\"\n\n--" + boundary
        + "\nContent-Type: " + first_type + "\n\n" + first_body + "\n--" + boundary + "\nContent-Type: "
        + second_type + "\n\n" + second_body + "\n--" + boundary + "--\n";
}

TEST(ExtractMimeText, ChoosesTheFirstBodyPartByTopLevelType)
{
    QByteArray const header = "From: a@example.org\nSubject: s\nMIME-Version: 1.0\n";
    // Brings its own opening boundary and closes the multipart, so it must come last; put directly
    // after the headers, it becomes the first part.
    QByteArray const attachment_part = "--mix\nContent-Type: application/pdf\nContent-Transfer-Encoding: "
                                       "base64\n\nJVBERi0=\n--mix--\n";
    struct Case {
        char const* name;
        QByteArray source;
        QString expected;
    };
    // A base64 body is decoded even without a Content-Type, while 7bit and x-uuencode bodies come
    // back as written: "A=3DB" keeps its "=3D".
    Case const cases[] = {
        { "plain text", header + "Content-Type: text/plain\n\nHello there.\n", "Hello there.\n" },
        { "no Content-Type", header + "\nJust a body.\n", "Just a body.\n" },
        { "alternative, plain first",
            header + alternative("text/plain", "plain text", "text/html", "<p>html</p>"), "plain text" },
        { "alternative, html first",
            header + alternative("text/html", "<p>html</p>", "text/plain", "plain text"), "<p>html</p>" },
        { "alternative inside mixed",
            header + "Content-Type: multipart/mixed; boundary=mix\n\n--mix\n"
                + alternative("text/plain", "the plain part", "text/html", "<b>x</b>") + attachment_part,
            "the plain part" },
        { "first part without Content-Type",
            header + "Content-Type: multipart/mixed; boundary=mix\n\n--mix\n\nbare part\n" + attachment_part,
            "bare part" },
        { "attachment first", header + "Content-Type: multipart/mixed; boundary=mix\n\n" + attachment_part, "" },
        { "multipart without parts", header + "Content-Type: multipart/mixed; boundary=mix\n\nno parts\n", "" },
        { "image at top", header + "Content-Type: image/png\n\nPNG", "" },
        { "nested message in a multipart",
            header + "Content-Type: multipart/mixed; boundary=mix\n\n--mix\nContent-Type: message/rfc822\n\n"
                     "Subject: inner\n\ninner body\n--mix--\n",
            "" },
        { "base64 without Content-Type", header + "Content-Transfer-Encoding: base64\n\nSGVsbG8gYmFzZTY0Lg==\n",
            "Hello base64." },
        { "quoted-printable", header + "Content-Type: text/plain\nContent-Transfer-Encoding: Quoted-Printable\n\n"
                                       "soft=\nbreak =3D done\n",
            "softbreak = done\n" },
        { "7bit left alone", header + "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nA=3DB\n",
            "A=3DB\n" },
        { "uuencode left alone",
            header + "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 a\n",
            "begin 644 a\n" },
        { "CRLF line ends", crlf(header + "Content-Type: text/plain\n\nline one\nline two\n"),
            "line one\r\nline two\r\n" },
        { "empty input", "", "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_mime_text(c.source), c.expected);
    }
}

// The outer headers take 49 bytes and the empty line one more, so the text starts at 50 and runs
// to the end. The enclosed message's headers stay in, and its "SGk=" is not decoded although
// base64 is declared there.
TEST(ExtractMimeText, TopLevelMessageIsItsBodyUndecoded)
{
    QByteArray const inner = "Subject: forwarded\nContent-Transfer-Encoding: base64\n\nSGk=\n";
    QByteArray const source = "From: a@example.org\nContent-Type: message/rfc822\n\n" + inner;
    EXPECT_EQ(extract_mime_text(source), QString::fromUtf8(inner));
}

TEST(ExtractMimeText, ConvertsTheDeclaredCharset)
{
    struct Case {
        char const* name;
        QByteArray source;
        QString expected;
    };
    // In windows-1252 the bytes 93, 94 and 80 are quotes and the euro sign, where Latin-1 has
    // control characters. The last three cases have no charset or an unhelpful one: bytes that
    // form valid UTF-8 are read as that, and the lone byte E9 as Latin-1.
    Case const cases[] = {
        { "ISO-8859-1 quoted-printable",
            "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
            "Un caf=E9, s'il vous pla=EEt.",
            QString::fromUtf8("Un café, s'il vous plaît.") },
        { "windows-1252 8bit", "Content-Type: text/plain; charset=\"windows-1252\"\n\n\x93quoted\x94 \x80 5",
            QString::fromUtf8("“quoted” € 5") },
        { "UTF-8 base64",
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
            + QByteArray("Zoë Müller — ok").toBase64() + "\n",
            QString::fromUtf8("Zoë Müller — ok") },
        { "no charset, UTF-8 bytes", "Content-Type: text/plain\n\nna\xc3\xafve", QString::fromUtf8("naïve") },
        { "mislabelled us-ascii", "Content-Type: text/plain; charset=us-ascii\n\ncaf\xc3\xa9",
            QString::fromUtf8("café") },
        { "unknown charset, Latin-1 bytes", "Content-Type: text/plain; charset=x-nonsense\n\ncaf\xe9",
            QString::fromUtf8("café") },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_mime_text(c.source), c.expected);
    }
}

// Each byte that fits no valid sequence becomes the character of the same value, and decoding
// resumes at the next byte. Here 10 bytes give 9 characters, since only C3 A9 joins into one.
TEST(Charset, InvalidUtf8BytesFallBackToLatin1OneByOne)
{
    // A valid sequence, a stray continuation byte, an overlong form and a cut-off sequence.
    QString const expected = QString(QChar(0xE9)) + "-" + QChar(0x80) + "-" + QChar(0xC0) + QChar(0xAF) + "-"
        + QChar(0xE2) + QChar(0x82);
    EXPECT_EQ(utf8_or_latin1("\xc3\xa9-\x80-\xc0\xaf-\xe2\x82"), expected);
    EXPECT_EQ(decode_text("plain ascii", "utf-8"), "plain ascii");
}

// Encoded words are decoded each with its own charset, and the plain text between them stays,
// blanks included.
TEST(MimeSummary, DecodesEncodedWordHeaders)
{
    QByteArray const source = "From: =?UTF-8?B?Wm/DqyBNw7xsbGVy?= <zoe@example.org>\n"
                              "To: Bob <bob@example.org>, carol@example.org\n"
                              "Cc: =?ISO-8859-1?Q?Andr=E9?= <andre@example.org>\n"
                              "Subject: =?ISO-8859-1?Q?Caf=E9?= au lait and =?UTF-8?Q?=E2=82=AC5?=\n"
                              "Date: Mon, 21 Dec 2026 09:30:00 +0100\n"
                              "Message-ID: <abc@example.org>\n\nbody\n";
    auto summary = read_mime_summary(source);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->from_name, QString::fromUtf8("Zoë Müller"));
    EXPECT_EQ(summary->from_address, "zoe@example.org");
    EXPECT_EQ(summary->subject, QString::fromUtf8("Café au lait and €5"));
    ASSERT_EQ(summary->to.size(), 2u);
    EXPECT_EQ(summary->to[1].address, "carol@example.org");
    ASSERT_EQ(summary->cc.size(), 1u);
    EXPECT_EQ(summary->cc[0].name, QString::fromUtf8("André"));
    // 09:30 at +0100 is 08:30 UTC. QDateTime compares the moment, so the zone of the stored value
    // is not checked.
    EXPECT_EQ(summary->date, QDateTime(QDate(2026, 12, 21), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(summary->message_id, "abc@example.org");
    EXPECT_TRUE(summary->attachments.empty());
}

TEST(MimeSummary, ZeroByteMessageIsAnEmptyMessage)
{
    int criticals = 0;
    // The lambda captures nothing, as GLib takes a plain function pointer; the counter comes in
    // through the user data argument.
    auto count
        = [](gchar const*, GLogLevelFlags, gchar const*, gpointer counter) { ++*static_cast<int*>(counter); };
    // Counts criticals and warnings logged under "gmime", which a wrong call on empty input could
    // raise without changing the results.
    guint handler = g_log_set_handler(
        "gmime", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), count, &criticals);
    QByteArray const nothing;
    auto summary = read_mime_summary(nothing);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->subject.isEmpty());
    EXPECT_TRUE(summary->from_address.isEmpty());
    EXPECT_TRUE(summary->attachments.empty());
    EXPECT_EQ(extract_mime_text(nothing), "");
    EXPECT_FALSE(mime_attachment_data(nothing, 0));
    auto document = mime::Document::parse(nothing);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->body_text(), "");
    EXPECT_FALSE(mime::summarise(nothing).from);
    EXPECT_TRUE(mime::summarise_head(
        nothing, [](QByteArray&, qsizetype) { return qsizetype(0); }, 1000)
                    .subject.isEmpty());
    g_log_remove_handler("gmime", handler);
    EXPECT_EQ(criticals, 0);
}

// Attachments are numbered on their own, so index 0 is the second part and the text part before it
// is not counted. A text/plain part marked as attachment is listed too, under the fallback name
// "attachment" as it declares none.
TEST(MimeSummary, ListsAttachmentsWithPlainNames)
{
    QByteArray const source = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
                              "--b\nContent-Type: audio/wav; name=Voice.wav\nContent-Disposition: attachment; "
                              "filename=\"../../etc/Voice.wav\"\nContent-Transfer-Encoding: base64\n\nUklGRg==\n"
                              "--b\nContent-Type: text/plain\nContent-Disposition: attachment\n\nnotes\n--b--\n";
    auto summary = read_mime_summary(source);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->attachments.size(), 2u);
    EXPECT_EQ(summary->attachments[0].file_name, "Voice.wav");
    EXPECT_EQ(summary->attachments[0].content_type, "audio/wav");
    // The size counts decoded bytes: the 8 base64 characters hold "RIFF".
    EXPECT_EQ(summary->attachments[0].size, 4);
    EXPECT_EQ(summary->attachments[1].file_name, "attachment");
    EXPECT_EQ(mime_attachment_data(source, 0).value_or(""), "RIFF");
    // Only 0 and 1 exist, so 2 is past the end and gives no data.
    EXPECT_FALSE(mime_attachment_data(source, 2));
}

} // namespace
