/*
 * Composes messages with compose_mime and reads them back through read_mime_summary,
 * mime_attachment_data and extract_mime_text, so writer and reader are checked against each other.
 * Some checks look at the raw composed bytes instead, for things a reader would hide, such as the
 * transfer encoding or an extra header line.
 */
#include "MimeComposer.h"
#include "MimeReader.h"
#include "MimeText.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// The length 16 is given because the header text holds zero bytes, at which a plain C string would
// end. The 300 bytes after it step by 7 and wrap at 256, and as 7 is odd they take every byte
// value.
QByteArray wav_bytes()
{
    QByteArray wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    for (int i = 0; i < 300; ++i)
        wav.append(char(i * 7));
    return wav;
}

TEST(MimeComposer, RoundTripsThroughGMime)
{
    OutgoingMessage out;
    out.from_name = QString::fromUtf8("Zoë Müller");
    out.from_address = "zoe@example.org";
    // The blank before carol is to be trimmed and the empty entry dropped, which leaves the two
    // recipients checked below.
    out.to = { "bob@example.org", " carol@example.org ", "" };
    out.cc = { "dave@example.org" };
    out.subject = QString::fromUtf8("Voicemail from Zoë");
    out.body = QString::fromUtf8("-----Original Message-----\n\rFrom: x@y\n\rCafé\n\r");
    out.attachments.push_back({ "Voice.wav", wav_bytes(), {} });

    auto composed = compose_mime(out);
    ASSERT_TRUE(composed);
    EXPECT_TRUE(compose_mime(out, Newlines::Dos)->contains("\r\nContent-Transfer-Encoding: base64\r\n"));
    EXPECT_TRUE(composed->contains("charset=utf-8"));

    auto summary = read_mime_summary(*composed);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->from_name, out.from_name);
    EXPECT_EQ(summary->from_address, out.from_address);
    EXPECT_EQ(summary->subject, out.subject);
    ASSERT_EQ(summary->to.size(), 2u);
    EXPECT_EQ(summary->to[0].address, "bob@example.org");
    EXPECT_EQ(summary->to[1].address, "carol@example.org");
    ASSERT_EQ(summary->cc.size(), 1u);
    EXPECT_TRUE(summary->date.isValid());
    EXPECT_FALSE(summary->message_id.isEmpty());
    ASSERT_EQ(summary->attachments.size(), 1u);
    EXPECT_EQ(summary->attachments[0].file_name, "Voice.wav");
    EXPECT_EQ(summary->attachments[0].content_type, "audio/wav");
    EXPECT_EQ(mime_attachment_data(*composed, 0).value_or(""), wav_bytes());
    // The body keeps its odd line ends exactly: quoted-printable carries the bare carriage returns.
    EXPECT_EQ(extract_mime_text(*composed), out.body);
    EXPECT_TRUE(composed->contains("Caf=C3=A9"));
}

TEST(MimeComposer, OutsideTextCannotAddHeaderLines)
{
    OutgoingMessage out;
    out.from_address = "me@example.org";
    out.to = { "bob@example.org" };
    // Each of the two line-break characters becomes a space, hence the double blank expected
    // later. "Bcc:" may stay in the subject as long as it starts no line.
    out.subject = "hello\r\nBcc: victim@example.org";
    out.attachments.push_back({ "a.txt\r\nX-Injected: yes", "data", {} });
    auto composed = compose_mime(out);
    ASSERT_TRUE(composed);
    EXPECT_FALSE(composed->contains("\nBcc:"));
    EXPECT_FALSE(composed->contains("\nX-Injected"));
    auto summary = read_mime_summary(*composed);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->bcc.empty());
    EXPECT_EQ(summary->subject, "hello  Bcc: victim@example.org");

    // A bad address is refused rather than repaired, and it fails the whole message. Blanks around
    // an address are a different matter, as the first test shows.
    for (QString bad : { "bob@example.org\r\nBcc: x@y", "a b@example.org", "<x@y>" }) {
        SCOPED_TRACE(bad.toStdString());
        OutgoingMessage injected;
        injected.to = { bad };
        EXPECT_EQ(compose_mime(injected).status(), ComposeStatus::InvalidAddress);
    }
}

TEST(MimeComposer, BodyOnlyMessageIsSinglePart)
{
    OutgoingMessage out;
    out.to = { "bob@example.org" };
    out.body = "just text";
    auto composed = compose_mime(out);
    ASSERT_TRUE(composed);
    EXPECT_TRUE(composed->contains("Content-Type: text/plain"));
    EXPECT_FALSE(composed->contains("multipart"));
    EXPECT_EQ(extract_mime_text(*composed).trimmed(), "just text");
}

} // namespace
