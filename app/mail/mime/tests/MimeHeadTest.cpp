// Reading only the head of a message gives what a parse of the whole message gives.

#include "MimeDocument.h"

#include <gtest/gtest.h>

using namespace ambrel::mime;

namespace {

// Base64 text of `bytes` patterned bytes in lines of at most 76 characters, each closed by a line
// feed. For 30000 bytes that is 40000 characters in 527 lines, the last of 24 characters, or 40527
// bytes in all: enough to show whether a reader goes through an attachment it could skip.
QByteArray base64_lines(int bytes)
{
    QByteArray data(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        data[i] = char(i * 7 + 3);
    QByteArray encoded = data.toBase64(), lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\n";
    return lines;
}

// Wraps `parts` in a multipart/mixed message. The text must start with the first part's headers
// and end with a line feed, or the closing boundary would not start a line. Further parts are
// divided by boundary lines the caller writes, which is why the cases spell out "--b1". Preface
// and epilogue lie outside the boundaries and belong to no part.
QByteArray mixed(QByteArray const& parts, QByteArray const& boundary = "b1")
{
    return "From: A <a@example.org>\nSubject: mixed\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
           "boundary=\""
        + boundary + "\"\n\npreface\n--" + boundary + "\n" + parts + "--" + boundary + "--\nepilogue\n";
}

// The signature line "-- " starts with two dashes like a boundary, yet must be read as body text.
QByteArray const TEXT_PART = "Content-Type: text/plain\n\nHello.\n-- \nsignature\n";
QByteArray const WAV_PART
    = "Content-Type: audio/wav; name=\"Voice.wav\"\nContent-Disposition: attachment; filename=\"Voice.wav\"\n"
      "Content-Transfer-Encoding: base64\n\n"
    + base64_lines(30000);

struct Case {
    char const* name;
    QByteArray bytes;
    // What the whole parse must find, written by hand; without it, both readings could agree on a
    // wrong answer.
    bool attachments;
};

std::vector<Case> cases()
{
    // Some results are less obvious: a second text/plain part counts as an attachment, a second
    // text/html part does not. The boundary "b1x" starts with "b1", so a match on the first
    // characters alone would end the wrong part. Cutting at 120 leaves 116 bytes up to the first
    // part and the four letters "Cont" of its header.
    return {
        { "plain text",
            "From: Bob <bob@example.org>\nSubject: hi\nDate: Tue, 14 Nov 2023 22:13:20 +0000\n\nbody\n",
            false },
        { "no Date header, no body", "From: bob@example.org\nSubject: only headers\n", false },
        { "RFC 2047 sender and subject",
            "From: =?ISO-8859-1?Q?Andr=E9?= <andre@example.org>\nSubject: =?UTF-8?B?Q2Fmw6k=?= "
            "=?UTF-8?Q?_cr=C3=A8me?=\n\nx\n",
            false },
        { "raw 8-bit subject",
            "From: x@example.org\nSubject: Gr\xfc\xdf"
            "e\n\nx\n",
            false },
        { "CRLF line ends",
            "From: x@example.org\r\nSubject: crlf\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\n"
            "Content-Type: text/plain\r\n\r\nhi\r\n--q\r\nContent-Type: "
            "application/pdf\r\n\r\nJVBER\r\n--q--\r\n",
            true },
        { "voice attachment", mixed(TEXT_PART + "\n--b1\n" + WAV_PART), true },
        { "document attachment",
            mixed(TEXT_PART
                + "--b1\nContent-Type: application/pdf; name=r.pdf\nContent-Transfer-Encoding: base64\n\n"
                + base64_lines(9000)),
            true },
        { "alternative only",
            mixed("Content-Type: multipart/alternative; boundary=b2\n\n--b2\n" + TEXT_PART
                    + "--b2\nContent-Type: text/html\n\n<p>Hello.</p>\n--b2--\n",
                "b1"),
            false },
        { "alternative, then an attachment",
            mixed("Content-Type: multipart/alternative; boundary=b1x\n\n--b1x\n" + TEXT_PART
                + "--b1x\nContent-Type: text/html\n\n<p>x</p>\n--b1x--\n\n--b1\n" + WAV_PART),
            true },
        { "two text parts", mixed(TEXT_PART + "--b1\nContent-Type: text/plain\n\nsecond\n"), true },
        { "two HTML parts",
            mixed("Content-Type: text/html\n\n<p>1</p>\n--b1\nContent-Type: text/html\n\n<p>2</p>\n"),
            false },
        { "text part with a file name", mixed("Content-Type: text/plain; name=notes.txt\n\nnotes\n"), true },
        { "text part with a file name after the text",
            mixed(TEXT_PART + "--b1\nContent-Type: text/plain; name=notes.txt\n\nn\n"), true },
        { "enclosed message",
            mixed(TEXT_PART
                + "--b1\nContent-Type: message/rfc822\n\nFrom: c@example.org\nSubject: inner\n\ninner\n"),
            true },
        { "part without headers", mixed("\nimplicit text\n"), false },
        { "single-part attachment",
            "From: x@example.org\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n"
                + base64_lines(3000),
            true },
        { "single-part text marked attachment",
            "From: x@example.org\nContent-Disposition: attachment; filename=a.txt\n\nx\n", true },
        { "multipart without a boundary",
            "From: x@example.org\nContent-Type: multipart/mixed\n\n--z\nContent-Type: "
            "image/png\n\nx\n--z--\n",
            false },
        { "digest",
            "From: x@example.org\nContent-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: "
            "y@example.org\n\nz\n--d--\n",
            true },
        { "truncated multipart", mixed(TEXT_PART).left(120), false },
        { "last part's headers cut off by the end",
            "From: x@example.org\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: text/plain\n\nhi\n--q\n"
            "Content-Type: application/pdf\nnot a header\nAAAA",
            false },
        { "boundary among part headers",
            mixed("Content-Type: text/plain\n--b1\nContent-Type: image/gif\n\nGIF89a\n"), true },
        { "long header block",
            "Received: from a (a [192.0.2.1])\n\tby b with ESMTPS id 1\n\tfor <me@example.org>; Tue, 14 Nov "
            "2023 22:13:20 +0000\n"
            "DKIM-Signature: v=1; a=rsa-sha256;\n\tb=abcdef\nTo: A <a@example.org>, B <b@example.org>\n"
            "from: =?UTF-8?Q?Z=C3=B6e?= <zoe@example.org>\nsubject: folded\n continued\nDATE: Wed, 15 Nov "
            "2023 01:02:03 +0100\n"
            "content-type: multipart/mixed;\n boundary=\"zz\"\nX-Mailer: test\n\n--zz\n"
                + TEXT_PART + "--zz\n" + WAV_PART + "--zz--\n",
            true },
        { "a continuation line first", " folded: nothing\nFrom: x@example.org\nSubject: s\n\nx\n", false },
        { "space before the colon", "From: x@example.org\nSubject : spaced\n\nx\n", false },
        { "a line that is not a field", "From: x@example.org\nnot a field\nSubject: after\n\nx\n", false },
        { "two subjects and two senders",
            "Subject: one\nSubject: two\nFrom: x@example.org\nFrom: y@example.org\n\nx\n", false },
        { "not a message", "just some words without a header\n", false },
        { "empty", "", false },
    };
}

// Hands the message over in small pieces, so every read boundary is crossed.
Summary read_in_pieces(QByteArray const& bytes, qsizetype head, qsizetype step)
{
    // Marks how much is already handed over. A `head` beyond the end is cut to the message size,
    // just as left() does below, so no byte is given twice or lost.
    qsizetype position = std::min(head, bytes.size());
    ReadMore more = [&](QByteArray& into, qsizetype size) {
        // At the end of the message n is 0, which tells the reader that no more will come.
        qsizetype const n = std::min({ size, step, bytes.size() - position });
        into.append(bytes.constData() + position, n);
        position += n;
        return n;
    };
    return summarise_head(bytes.left(head), more, 16 * 1024 * 1024);
}

} // namespace

TEST(MimeHead, GivesWhatTheWholeParseGives)
{
    struct Reading {
        qsizetype head, step;
    };
    // These go from nothing up front and single bytes, where every line is split, to a head of
    // 8192 bytes that holds the small messages whole and leaves the rest of the large attachments
    // for later reads.
    Reading const readings[] = { { 0, 1 }, { 1, 7 }, { 100, 13 }, { 8192, 65536 } };
    for (auto const& c : cases()) {
        Summary const whole = summarise(c.bytes);
        // Names the case itself, since the trace is set only inside the inner loop.
        EXPECT_EQ(whole.has_attachments, c.attachments) << c.name;
        for (auto const& reading : readings) {
            SCOPED_TRACE(std::string(c.name) + ", head " + std::to_string(reading.head) + ", step "
                + std::to_string(reading.step));
            Summary const head = read_in_pieces(c.bytes, reading.head, reading.step);
            EXPECT_EQ(head.has_attachments, whole.has_attachments);
            EXPECT_EQ(head.subject, whole.subject);
            EXPECT_EQ(head.date, whole.date);
            // This must be an ASSERT, because the lines below dereference both senders. A mismatch
            // ends the whole test, leaving later cases unread.
            ASSERT_EQ(head.from.has_value(), whole.from.has_value());
            if (whole.from) {
                EXPECT_EQ(head.from->name, whole.from->name);
                EXPECT_EQ(head.from->address, whole.from->address);
            }
        }
    }
}

TEST(MimeHead, StopsReadingAtTheFirstAttachment)
{
    QByteArray const message = mixed(TEXT_PART + "--b1\n" + WAV_PART + "--b1\n" + WAV_PART);
    // The first 200 bytes end inside the Content-Type line of the first attachment, so at least
    // one more read is needed to finish its headers.
    qsizetype position = 200;
    ReadMore more = [&](QByteArray& into, qsizetype size) {
        qsizetype const n = std::min(size, message.size() - position);
        // Gives at most 100 bytes a call, however many are asked for, so the position shows
        // closely where reading stopped. The same number must be appended, counted and returned.
        into.append(message.constData() + position, std::min<qsizetype>(n, 100));
        position += std::min<qsizetype>(n, 100);
        return std::min<qsizetype>(n, 100);
    };
    Summary const summary = summarise_head(message.left(200), more, 16 * 1024 * 1024);
    EXPECT_TRUE(summary.has_attachments);
    // The searched header starts at 264 and the part's header block ends at 299. The limit is thus
    // 464: reading to 300 or 400 passes, one more read to 500 fails. The whole message has over
    // 81,000 bytes.
    EXPECT_LT(position, message.indexOf("Content-Transfer-Encoding: base64") + 200);
}
