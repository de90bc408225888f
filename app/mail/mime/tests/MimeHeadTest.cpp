// Reading only the head of a message gives what a parse of the whole message gives.

#include "MimeDocument.h"

#include <gtest/gtest.h>

using namespace ambrel::mime;

namespace {

// The bytes are a fixed pattern, so each run tests the same message. Base64 turns 3 bytes into 4
// characters: 3000 bytes become 4000 characters, written as 52 lines of 76 and a last one of 48.
// The result ends in a newline, which callers rely on when they append a delimiter line.
QByteArray base64_lines(int bytes)
{
    QByteArray data(bytes, '\0');
    // Only the low eight bits are kept, so the values run 3, 10, 17 and so on and wrap. As 7 and
    // 256 share no factor, the pattern goes through all 256 byte values before it repeats.
    for (int i = 0; i < bytes; ++i)
        data[i] = char(i * 7 + 3);
    QByteArray encoded = data.toBase64(), lines;
    // mid() stops at the end of the data, so a short last line needs no case of its own.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\n";
    return lines;
}

// Wraps `parts` in a multipart/mixed message. The opening and the closing delimiter are added
// here, so `parts` starts with the first part's headers, must end in a newline, and has to bring
// its own "--b1" line before each further part. Without that last newline the closing delimiter
// would not start a line.
QByteArray mixed(QByteArray const& parts, QByteArray const& boundary = "b1")
{
    // "preface" and "epilogue" stand outside the delimiters and so belong to no part; a reader
    // must skip them without taking them for content.
    return "From: A <a@example.org>\nSubject: mixed\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
           "boundary=\""
        + boundary + "\"\n\npreface\n--" + boundary + "\n" + parts + "--" + boundary + "--\nepilogue\n";
}

// The "-- " line before the signature starts with two dashes like a delimiter but does not match
// the boundary, so it must be read as ordinary text.
QByteArray const TEXT_PART = "Content-Type: text/plain\n\nHello.\n-- \nsignature\n";
// Both the disposition and the file name mark this part as an attachment, so its headers settle
// the question. The body is about 40 KB, well over the largest first read of 8192 bytes used
// below, so its end always lies outside the head.
QByteArray const WAV_PART
    = "Content-Type: audio/wav; name=\"Voice.wav\"\nContent-Disposition: attachment; filename=\"Voice.wav\"\n"
      "Content-Transfer-Encoding: base64\n\n"
    + base64_lines(30000);

// One message and the one answer that is written by hand. Subject, sender and date have no
// expected value here: the tests compare them between two ways of reading the same bytes.
struct Case {
    char const* name;
    QByteArray bytes;
    // What has_attachments must be. Not every further part counts: a second text/plain part does,
    // while a second text/html part or an HTML alternative does not.
    bool attachments;
};

// Builds the table anew on each call; both the head reader's and the scanner's tests go through
// it. The truncated case keeps 120 bytes of a message whose first part starts at byte 116, so it
// ends after "Cont", inside the name of that part's first header field.
std::vector<Case> cases()
{
    // Some literals are split in two, as in "\xdf" followed by "e". A hex escape takes in as many
    // hex digits as follow it, so an "e" or "b" in the same literal would become part of the
    // escape.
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
        { "multipart without a boundary, odd parameters",
            "From: x@example.org\nContent-Type: multipart/mixed;" + QByteArray(65, 'P')
                + "ndary=\"\x9a\"\n\n--\x10" "bFro:Content-Type: mu   At-Typuxt/html\n\nb-x",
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
    // The head counts as already read, so the callback goes on right after it. A message shorter
    // than the head starts at its end, in step with left(), which then returns the whole message.
    qsizetype position = std::min(head, bytes.size());
    // Appends the next piece and returns its length, which is 0 once the message is used up. A
    // piece is never longer than asked for, than `step`, or than what is left. A 50-byte message
    // with head 1 and step 7 comes in seven pieces of 7 bytes if at least 7 are asked for each
    // time.
    ReadMore more = [&](QByteArray& into, qsizetype size) {
        qsizetype const n = std::min({ size, step, bytes.size() - position });
        into.append(bytes.constData() + position, n);
        position += n;
        return n;
    };
    // The 16 MiB limit is far above the size of the messages in cases(), so it plays no part in
    // the result.
    return summarise_head(bytes.left(head), more, 16 * 1024 * 1024);
}

} // namespace

// Works in two stages: summarise() on the whole message is checked against the hand-written
// attachment answer, then serves as the reference for summarise_head() in each way of reading.
TEST(MimeHead, GivesWhatTheWholeParseGives)
{
    struct Reading {
        qsizetype head, step;
    };
    // The first entry starts with nothing and gets one byte at a time, so a read ends at every
    // position. The steps 7 and 13 end reads at shifting places within lines. With the last entry
    // a small message is complete in the head and no further bytes exist.
    Reading const readings[] = { { 0, 1 }, { 1, 7 }, { 100, 13 }, { 8192, 65536 } };
    for (auto const& c : cases()) {
        Summary const whole = summarise(c.bytes);
        EXPECT_EQ(whole.has_attachments, c.attachments) << c.name;
        for (auto const& reading : readings) {
            // Adds the case and the way of reading to a failure message, since the same checks run
            // for each combination.
            SCOPED_TRACE(std::string(c.name) + ", head " + std::to_string(reading.head) + ", step "
                + std::to_string(reading.step));
            Summary const head = read_in_pieces(c.bytes, reading.head, reading.step);
            EXPECT_EQ(head.has_attachments, whole.has_attachments);
            EXPECT_EQ(head.subject, whole.subject);
            EXPECT_EQ(head.date, whole.date);
            // An ASSERT rather than an EXPECT, because the lines below dereference head.from
            // whenever whole.from is set. A failure here ends the test, so later cases do not run.
            ASSERT_EQ(head.from.has_value(), whole.from.has_value());
            if (whole.from) {
                EXPECT_EQ(head.from->name, whole.from->name);
                EXPECT_EQ(head.from->address, whole.from->address);
            }
        }
    }
}

// Checks how far the reading goes, not only its result: once the first attachment's headers are
// known, its 40 KB body and the second attachment must stay unread.
TEST(MimeHead, StopsReadingAtTheFirstAttachment)
{
    QByteArray const message = mixed(TEXT_PART + "--b1\n" + WAV_PART + "--b1\n" + WAV_PART);
    // The first attachment's headers start at byte 168, so a head of 200 bytes ends inside its
    // Content-Type line and at least one more read is needed to complete them.
    qsizetype position = 200;
    ReadMore more = [&](QByteArray& into, qsizetype size) {
        qsizetype const n = std::min(size, message.size() - position);
        // Pieces are capped at 100 bytes so that `position` shows closely where reading stopped.
        // The appended length, the step of `position` and the returned count must stay the same
        // number, or the reader would lose its place.
        into.append(message.constData() + position, std::min<qsizetype>(n, 100));
        position += std::min<qsizetype>(n, 100);
        return std::min<qsizetype>(n, 100);
    };
    Summary const summary = summarise_head(message.left(200), more, 16 * 1024 * 1024);
    EXPECT_TRUE(summary.has_attachments);
    // The encoding line starts at byte 264, so the bound is 464. With full pieces the position
    // goes 200, 300, 400: the headers with their blank line end at 299 and are complete after the
    // first read, one more read is tolerated, and a third would reach 500 and fail.
    EXPECT_LT(position, message.indexOf("Content-Transfer-Encoding: base64") + 200);
}

namespace {

// The counterpart of read_in_pieces() for scan_head(), with the limit left to the caller.
// `scanned` receives whether the scanner read the head itself instead of leaving it to GMime.
Summary scan_in_pieces(QByteArray const& bytes, qsizetype head, qsizetype step, qsizetype limit, bool* scanned)
{
    qsizetype position = std::min(head, bytes.size());
    ReadMore more = [&](QByteArray& into, qsizetype size) {
        qsizetype const n = std::min({ size, step, bytes.size() - position });
        into.append(bytes.constData() + position, n);
        position += n;
        return n;
    };
    return scan_head(bytes.left(head), more, limit, scanned);
}

// scan_head() against GMime's reading of the same bytes, read in several ways; true when the
// scanner itself read it every time.
bool expect_scan_matches(QByteArray const& bytes, qsizetype limit = 16 * 1024 * 1024)
{
    struct Reading {
        qsizetype head, step;
    };
    Reading const readings[] = { { 0, 1 }, { 100, 13 }, { 8192, 65536 } };
    bool all_scanned = true;
    for (auto const& reading : readings) {
        SCOPED_TRACE("head " + std::to_string(reading.head) + ", step " + std::to_string(reading.step));
        qsizetype position = std::min(reading.head, bytes.size());
        // `step` is not applied here: GMime's side gets as much as it asks for, and only the
        // scanner is fed in small pieces. Its position is separate from the one inside
        // scan_in_pieces(), so both readings start from the same head.
        ReadMore more = [&](QByteArray& into, qsizetype size) {
            qsizetype const n = std::min(size, bytes.size() - position);
            into.append(bytes.constData() + position, n);
            position += n;
            return n;
        };
        // The reference is summarise_head() and not summarise(), so that both sides work under the
        // same limit. With a small limit a parse of the whole message could see fields that the
        // scanner never gets.
        Summary const gmime = summarise_head(bytes.left(reading.head), more, limit);
        bool scanned = false;
        Summary const scan = scan_in_pieces(bytes, reading.head, reading.step, limit, &scanned);
        // One reading that needed GMime is enough to make the result false, even if the other two
        // were scanned.
        all_scanned = all_scanned && scanned;
        EXPECT_EQ(scan.has_attachments, gmime.has_attachments);
        EXPECT_EQ(scan.subject, gmime.subject);
        // The scanner leaves the date unset even when the message has a Date field, so this is
        // checked by itself and not against GMime's date.
        EXPECT_FALSE(scan.date);
        EXPECT_EQ(scan.from.has_value(), gmime.from.has_value());
        // ASSERT macros return without a value and cannot be used in a function that returns bool,
        // so a condition guards the dereferences instead. A sender found by one side only has
        // already failed the check above.
        if (scan.from && gmime.from) {
            EXPECT_EQ(scan.from->name, gmime.from->name);
            EXPECT_EQ(scan.from->address, gmime.from->address);
        }
    }
    return all_scanned;
}

// `headers` must end in a newline, and `rest` starts with the blank line that closes the header
// block. The Return-Path line keeps the fields under test from being the first in the message.
QByteArray message_with(QByteArray const& headers, QByteArray const& rest = "\nbody\n")
{
    return "Return-Path: <r@example.org>\n" + headers + rest;
}

} // namespace

// For the shared cases only agreement with GMime counts, and the returned flag is ignored. The
// table below also states which forms the scanner has to manage by itself.
TEST(HeaderScanner, ReadsWhatGMimeReads)
{
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        expect_scan_matches(c.bytes);
    }
    // One copy is 92 bytes, so the 200 copies used below make 18400. That puts the From field
    // beyond even the largest first read of 8192 bytes.
    QByteArray const received
        = "Received: from mx.example.net (mx.example.net [192.0.2.7])\n\tby mail.example.org with ESMTPS\n";
    // Every form here is common in real mail and must not need GMime.
    struct Hard {
        char const* name;
        QByteArray bytes;
        // True demands that the scanner reads the message itself in all three readings. False
        // demands nothing: handing over to GMime is allowed but not required, and the results must
        // agree either way.
        bool scanned;
    };
    // Some entries go wrong if encoded words are decoded one by one. In the split character case
    // the first word ends with byte C3 and the next starts with BC, which together are one UTF-8
    // letter, so the bytes must be joined before they are converted.
    Hard const hard[] = {
        { "folded subject", message_with("From: a@example.org\nSubject: folded\n continued\n\tand tabbed\n"), true },
        { "folded sender", message_with("From: Long Name\n <long@example.org>\nSubject: s\n"), true },
        { "a name folded between its words",
            message_with("From: =?utf-8?q?A?=\t-~\n\t\"B\"\n =?utf-8?q?C?=\n =?utf-8?q?D?=\n <a@example.org>\n"), true },
        { "a name folded with CRLF", "From: Long\r\n Name <a@example.org>\r\n\r\nx\r\n", true },
        { "encoded words side by side",
            message_with("From: =?UTF-8?B?Wm/DqyBNw7xsbGVy?= <zoe@example.org>\nSubject: "
                         "=?ISO-8859-1?Q?Caf=E9_au_lait?= and\n =?UTF-8?Q?=E2=82=AC5?=\n"),
            true },
        { "a character split over two encoded words",
            message_with("From: a@example.org\nSubject: =?utf-8?q?Gr=C3?= =?utf-8?q?=BC=C3=9Fe?= x\n"), true },
        { "padded base64 words side by side",
            message_with("From: a@example.org\nSubject: Re: =?utf-8?b?w6k=?= =?utf-8?b?w6k=?= x =?utf-8?b?w6k=?= "
                         "=?iso-8859-1?b?6Q==?=\n"),
            false },
        { "encoded words after text",
            message_with("From: Ann =?utf-8?q?B?=\n =?iso-8859-1?q?=E9?= <a@example.org>\nSubject: Re: "
                         "=?utf-8?q?a?= =?utf-8?q?b?=  =?iso-8859-1?q?=E9?= end\n"),
            true },
        { "lower-case encoding, text around",
            message_with("From: a@example.org\nSubject: Re: =?utf-8?b?w6k=?=t\xc3\xa9 (=?iso-8859-1?q?=E9?=)\n"), false },
        { "Latin-1 encoded word", message_with("From: \"Ren\xc3\xa9\" <r@example.org>\nSubject: =?ISO-8859-1?Q?=93x=94?=\n"), false },
        { "other charsets",
            message_with("From: =?KOI8-R?B?8NLJ18XU?= <k@example.org>\nSubject: =?windows-1252?Q?=93Hi=94?= "
                         "=?ISO-8859-15?Q?=A4?= =?Shift_JIS?B?g26DjYFb?= =?GB2312?B?xOO6ww==?=\n"),
            false },
        { "broken encoded words",
            message_with("From: =?bogus?Q?=FF?= <x@example.org>\nSubject: =?UTF-8?B?####?= =?utf-8?q?=ZZ?= "
                         "=?utf-8*en?q?lang?= =?utf-8?q?" "?= =?utf-8?x?y?=\n"),
            false },
        { "raw 8-bit inside an encoded word",
            message_with("From: =?utf-8?q?A?= =?iso-8859-1?q?utf\323=E9?= <a@example.org>\nSubject: "
                         "=?utf-8?q?\xc3\xa9?=\n"),
            false },
        { "raw Latin-1", message_with("From: J\xF6rg <jorg@example.org>\nSubject: Gr\xFC\xDF" "e\n"), false },
        { "raw UTF-8", message_with("From: J\xC3\xB6rg <jorg@example.org>\nSubject: Gr\xC3\xBC\xC3\x9F" "e\n"), true },
        { "missing fields", message_with("To: b@example.org\n"), true },
        { "empty fields", message_with("From: \nSubject:\n"), false },
        { "duplicate fields", message_with("From: a@example.org\nSubject: one\nSubject: two\nFrom: b@example.org\n"), false },
        { "duplicate content types",
            message_with("From: a@example.org\nContent-Type: text/plain\nContent-Type: application/pdf\n"), false },
        { "header block longer than the first read",
            message_with(received.repeated(200) + "From: Late <late@example.org>\nSubject: late\n"), true },
        { "CRLF",
            "From: Crlf <crlf@example.org>\r\nSubject: lines\r\n\tfolded\r\nContent-Type: multipart/mixed;\r\n "
            "boundary=\"q\"\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\nhi\r\n--q\r\nContent-Type: "
            "application/pdf\r\n\r\nJVBER\r\n--q--\r\n",
            true },
        { "multipart whose first part is an attachment",
            mixed("Content-Type: application/pdf; name=\"r.pdf\"\n\nJVBER\n--b1\n" + TEXT_PART), true },
        { "multipart with only a text part", mixed(TEXT_PART), true },
        { "sender forms",
            message_with("From: \"Smith, John\" <john@example.org>\nSubject: =?UTF-8?B?w6k=?=\n"), true },
        { "angle address", message_with("From: <angle@example.org>\n"), true },
        { "name without a space", message_with("From: Ann<ann@example.org>\n"), true },
        { "quoted word among atoms", message_with("From: Dave \"the\" Smith <d@example.org>\n"), true },
        { "dotted name", message_with("From: J. R. R. Tolkien <t@example.org>\n"), true },
        { "white space in the name", message_with("From:   Two   Spaces\t <two@example.org>  \n"), true },
        { "encoded words in a name",
            message_with("From: =?utf-8?q?A?= =?utf-8?q?B?= C =?iso-8859-1?q?=E9?= <ab@example.org>\n"), true },
        { "encoded word in quotes", message_with("From: \"=?utf-8?q?Enc?=\" <e@example.org>\n"), false },
        { "a phrase starting with a dot", message_with("From:. \"Da\" <d@example.org>\n"), false },
        { "a line of white space", message_with("From: a@example.org\n \t\nSubject: after\n"), false },
        { "comment", message_with("From: a@example.org (Ann)\n"), false },
        { "group", message_with("From: Team: ann@example.org;\n"), false },
        { "two senders", message_with("From: A <a@example.org>, B <b@example.org>\n"), false },
        { "upper-case address", message_with("From: Ann <Ann.Smith+x@Example.ORG>\n"), true },
        { "international domain", message_with("From: Ann <a@xn--bcher-kva.example>\n"), false },
        { "empty address", message_with("From: Nobody <>\n"), false },
        { "content type forms",
            message_with("From: a@example.org\nContent-Type: TEXT/HTML; charset=\"utf-8\"; format=flowed\n"), true },
        { "content type with a comment", message_with("From: a@example.org\nContent-Type: text/plain (x)\n"), false },
        { "content type without a subtype", message_with("From: a@example.org\nContent-Type: text\n"), false },
        { "trailing semicolon", message_with("From: a@example.org\nContent-Type: text/plain;\n"), true },
        { "RFC 2231 name", message_with("From: a@example.org\nContent-Type: text/plain; name*=utf-8''a.txt\n"), false },
        { "empty name", message_with("From: a@example.org\nContent-Type: text/plain; name=\"\"\n"), false },
        { "disposition forms",
            mixed("Content-Type: text/plain\nContent-Disposition: inline\n\nx\n--b1\nContent-Type: "
                  "text/html\nContent-Disposition: ATTACHMENT\n\n<p>\n"),
            true },
        { "inline with a file name",
            message_with("From: a@example.org\nContent-Disposition: inline; filename=a.txt\n"), true },
        { "file names where GMime does not look",
            mixed("Content-Type: text/plain; filename=a.txt\nContent-Disposition: inline; name=b.txt\n\nx\n"),
            true },
        { "encoded file name",
            mixed(TEXT_PART + "--b1\nContent-Type: application/pdf; name=\"=?utf-8?q?r=C3=A9.pdf?=\"\n\nx\n"), false },
        { "boundary folded and quoted",
            "From: a@example.org\nContent-Type: multipart/mixed;\n\tboundary=\"=_b x\"\n\n--=_b x\n" + TEXT_PART
                + "--=_b x\n" + WAV_PART + "--=_b x--\n",
            true },
        { "message/rfc822 on top", message_with("From: a@example.org\nContent-Type: message/rfc822\n"), true },
    };
    for (auto const& c : hard) {
        SCOPED_TRACE(c.name);
        bool const scanned = expect_scan_matches(c.bytes);
        // Teaching the scanner a new form does not break an entry marked false, but an entry
        // marked true fails as soon as one reading falls back to GMime.
        if (c.scanned) {
            EXPECT_TRUE(scanned);
        }
    }
}

// Both readers get the same limit and must still give the same summary, wherever the limit cuts
// the message.
TEST(HeaderScanner, ReadsNoFurtherThanTheLimit)
{
    // The padding line fills bytes 12 to 319 and the whole message has 357. A limit of 10 thus
    // ends in the first line, 200 ends in the padding before From and Subject, and 400 covers
    // everything.
    QByteArray const long_head = "Received: x\n" + QByteArray("X-Pad: ").append(QByteArray(300, 'p')) + "\n"
        + "From: a@example.org\nSubject: s\n\nbody\n";
    for (qsizetype limit : { 10, 200, 400 }) {
        SCOPED_TRACE(limit);
        expect_scan_matches(long_head, limit);
        // Here 10 falls in the From line, 200 in the attachment's Content-Type line, and 400 in
        // its body, after the headers that mark it as an attachment.
        expect_scan_matches(mixed(TEXT_PART + "--b1\n" + WAV_PART), limit);
    }
}

// A generated folder of every combination of the parts above: the scanner reads nearly all of
// it, and always what GMime reads.
TEST(HeaderScanner, MatchesGMimeOverAGeneratedFolder)
{
    // Each entry is placed after "From: " as it stands. The one with a line break stays a single
    // field because its second line starts with a space, which makes it a continuation.
    char const* const senders[] = { "Alice Martin <alice@example.com>", "=?ISO-8859-1?Q?Ren=E9_Dupr=E9?= <r@example.net>",
        "\"Dave O'Neil\" <dave@example.org>", "bare@example.org", "<angle@example.org>",
        "=?UTF-8?B?Wm/DqyBNw7xsbGVy?=\n <zoe@example.org>", "J\xC3\xB6rg <j@example.org>", "J\xF6rg <j@example.org>",
        "Team: a@example.org;", "a@example.org (Ann)", "\"Smith, J\" <s@example.org>" };
    char const* const subjects[] = { "Re: quarterly figures", "=?UTF-8?B?UsOpc3Vtw6kgZGUgbGEgcsOpdW5pb24=?=",
        "folded\n continued", "=?utf-8?q?a?= =?utf-8?q?b?=", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e", "",
        "=?windows-1252?Q?=93x=94?=", "tab\there", "[dev] x =?UTF-8?Q?=E2=82=AC?= y",
        "Re: =?utf-8?q?a?= =?utf-8?q?b?=  =?iso-8859-1?q?=E9?= end" };
    // Each entry starts with the rest of the header block, not with the body: its Content-Type
    // line follows MIME-Version directly. The last one opens with the blank line, so that message
    // has no Content-Type at all.
    QByteArray const bodies[] = { "Content-Type: text/plain; charset=utf-8\n\nhello\n",
        "Content-Type: text/html\n\n<p>hello</p>\n", "Content-Type: application/pdf; name=a.pdf\n\nJVBER\n",
        "Content-Type: multipart/mixed; boundary=\"=_b1\"\n\npreface\n--=_b1\n" + TEXT_PART + "--=_b1\n" + WAV_PART
            + "--=_b1--\n",
        "Content-Type: multipart/alternative; boundary=b2\n\n--b2\n" + TEXT_PART
            + "--b2\nContent-Type: text/html\n\n<p>x</p>\n--b2--\n",
        "\nno content type\n" };
    // 11 senders, 11 subjects, 6 bodies and 2 kinds of line end make 1452 messages, each compared
    // in three ways of reading.
    int count = 0, scanned = 0;
    for (auto const* sender : senders) {
        for (auto const* subject : subjects) {
            for (auto const& body : bodies) {
                for (bool crlf : { false, true }) {
                    QByteArray bytes = "Received: from a\n\tby b\nFrom: " + QByteArray(sender) + "\nSubject: "
                        + subject + "\nMIME-Version: 1.0\n" + body;
                    // Done on the finished message, so folded fields, delimiters and base64 lines
                    // change together. The pieces contain no "\r" beforehand, so none is doubled.
                    if (crlf)
                        bytes.replace("\n", "\r\n");
                    // The first 200 bytes are enough to tell the combination and keep the 40 KB
                    // attachment body out of a failure message.
                    SCOPED_TRACE(bytes.left(200).toStdString());
                    ++count;
                    scanned += expect_scan_matches(bytes) ? 1 : 0;
                }
            }
        }
    }
    // Agreement alone would also hold for a scanner that passed every message on to GMime. Of the
    // 1452 messages more than 726 must therefore be read by the scanner itself, in all three
    // readings.
    EXPECT_GT(scanned, count / 2);
}
