/*
 * Drives the Maildir store end to end: message files are written into a temporary Maildir, the
 * store is opened over it, and table rows, message properties and the files on disk are compared
 * with literal expectations. The usual order is accounts.conf, then files, then open_store, then
 * open_folder and a contents table, since the store is found through the account's text. Rows come
 * back by delivery time, which is taken from the number leading a file name, so tests pick those
 * numbers to fix the row positions they index. A further open_store checks what the cache in the
 * state folder made of earlier listings, and directory times are set by hand to decide whether
 * that cache looks current.
 */
#include "StoreFixture.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>

#include <functional>
#include <grp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ambrel::store;
using ambrel::testing::StoreFixture;

namespace {

// Sorted by name so a result can be compared with a whole list. Directories and dot files are left
// out, and a directory that does not exist gives an empty list as well.
QStringList files_in(QString const& dir)
{
    // QDir::Files without QDir::Hidden is what leaves out names that begin with a dot.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Picks one column out of the fetched rows. `column` is a position in the tag list the rows were
// asked for with, not a property tag, so it has to follow any change to that list.
std::vector<QString> texts(std::vector<Row> const& rows, size_t column)
{
    std::vector<QString> result;
    for (auto const& row : rows)
        result.push_back(row[column].as_text());
    return result;
}

} // namespace

// No accounts.conf is written here, so the store has to make up the account "Local" and its
// folders under the data folder by itself.
TEST(MaildirStore, LocalAccountIsCreatedWithItsFiveSpecialFolders)
{
    StoreFixture fixture;
    MsgStore& store = fixture.open_store();
    EXPECT_EQ(store.get_prop(PR_DISPLAY_NAME)->as_text(), "Local");
    QString const root = fixture.environment().path("data/ambrel/Mail");
    // A sample, not the full set: the root, which is the Inbox, is checked for its three
    // directories, and the four subfolders for one directory each, with cur, new and tmp all
    // taking a turn.
    for (char const* dir : { "cur", "new", "tmp", ".Outbox/cur", ".Drafts/new", ".Sent Items/tmp", ".Deleted Items/cur" })
        EXPECT_TRUE(QFileInfo(root + "/" + dir).isDir()) << dir;
    auto top = fixture.open_folder(PR_IPM_SUBTREE_ENTRYID);
    auto rows = StoreFixture::rows(**top->get_hierarchy_table(), { PR_ENTRYID, PR_DISPLAY_NAME });
    // The Inbox is listed beside the others although its files lie in the root itself. The order
    // is a fixed one, not alphabetical: Drafts would otherwise come first.
    EXPECT_EQ(texts(rows, 1), (std::vector<QString> { "Inbox", "Outbox", "Drafts", "Sent Items", "Deleted Items" }));
    // The well-known tags must lead to the matching folder, so the display name is read back
    // through the opened folder and not from the hierarchy rows above.
    for (uint32_t tag : { PR_CE_IPM_INBOX_ENTRYID, PR_CE_IPM_DRAFTS_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID }) {
        auto folder = fixture.open_folder(tag);
        ASSERT_TRUE(folder);
        QString name = folder->get_props(std::vector<uint32_t> { PR_DISPLAY_NAME })->front().as_text();
        EXPECT_EQ(name, tag == PR_CE_IPM_INBOX_ENTRYID ? "Inbox" : tag == PR_CE_IPM_DRAFTS_ENTRYID ? "Drafts" : "Deleted Items");
    }
}

// The layout mbsync and Dovecot write: Maildir++ subfolders, modified UTF-7 names, mail in new/
// and in cur/ with info flags.
TEST(MaildirStore, ReadsAMaildirAsMbsyncAndDovecotLayItOut)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    // The three Inbox files are written in the order 300, 100, 200 of their time stamps, so the
    // row order checked below cannot come from the order of writing.
    fixture.write_file(root, "", "new/1700000300.M1P2.host", StoreFixture::message("Ann <ann@example.org>", "new one"));
    // Fields such as S= and W= belong to the unique name, and the flags start after ":2,". The
    // store has to accept them without taking them for flags.
    fixture.write_file(root, "", "cur/1700000100.M1P2.host,S=300,W=310:2,S", StoreFixture::message("bob@example.org", "seen"));
    fixture.write_file(root, "", "cur/1700000200_0.123.host,U=7,FMD5=ab:2,RS", StoreFixture::message("Cy <cy@example.org>", "replied"));
    fixture.write_file(root, ".Sent", "cur/1700000000.1_1.host,U=1:2,S", StoreFixture::message("me@example.org", "sent"));
    fixture.make_folder(root, ".Trash");
    fixture.make_folder(root, ".Archive.2023");
    fixture.make_folder(root, ".Archive.2023.Q4");
    fixture.make_folder(root, ".Caf&AOk-");

    MsgStore& store = fixture.open_store("Home");
    EXPECT_FALSE(QFileInfo(root + "/.Sent Items").exists()) << "the existing Sent folder plays the part";
    // The same holds for .Trash, which is taken as the wastebasket and shown further down under
    // the name "Deleted Items" while its directory keeps its own name.
    EXPECT_FALSE(QFileInfo(root + "/.Deleted Items").exists());

    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(),
        { PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS });
    ASSERT_EQ(rows.size(), 3u);
    // Ordered by the times in the names: 1700000100 is "seen", 1700000200 is "replied" and
    // 1700000300 is "new one", whether the file lies in cur/ or new/.
    EXPECT_EQ(texts(rows, 1), (std::vector<QString> { "seen", "replied", "new one" }));
    // A sender without a display name is listed by the address itself, as the first row shows.
    EXPECT_EQ(texts(rows, 0), (std::vector<QString> { "bob@example.org", "Cy", "Ann" }));
    // The flags "S" and "RS" both contain S and count as read. The file in new/ has no flag part
    // at all and counts as unread.
    EXPECT_EQ(rows[0][3].as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ(rows[1][3].as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ(rows[2][3].as_ulong() & MSGFLAG_READ, 0u);
    EXPECT_EQ(unix_from_file_time(rows[0][2].as_time()), 1700000100);

    auto sent = fixture.folder_named("Sent Items");
    ASSERT_TRUE(sent);
    EXPECT_EQ(StoreFixture::rows(**sent->get_contents_table(), { PR_SUBJECT }).size(), 1u);
    auto trash = fixture.open_folder(PR_IPM_WASTEBASKET_ENTRYID);
    EXPECT_EQ(trash->get_props(std::vector<uint32_t> { PR_DISPLAY_NAME })->front().as_text(), "Deleted Items");
    // The directory name on disk is in modified UTF-7, and the folder is asked for by its decoded
    // name.
    EXPECT_TRUE(fixture.folder_named(QString::fromUtf8("Café")));
    // A nested folder shows the last part of its dotted name: ".Archive.2023.Q4" is "Q4".
    EXPECT_TRUE(fixture.folder_named("Q4"));
    (void)store;
}

// A flag change renames the file, so an identifier built on the full file name would stop working.
// It has to rest on the unique name, the part before ":2,", which stays the same through both
// renames here.
TEST(MaildirStore, MarkingReadRenamesTheFileAndKeepsTheEntryIdentifier)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "new/1700000300.M1P2.host", StoreFixture::message("ann@example.org", "one"));
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID });
    ASSERT_EQ(rows.size(), 1u);
    QByteArray const id = rows[0][0].as_binary();
    auto message = store.open_message(id, 0);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, MSGFLAG_READ)), STORE_OK);
    // Setting the flag does two things at once: the file leaves new/ and gains the flag part, from
    // "1700000300.M1P2.host" to "1700000300.M1P2.host:2,S" in cur/.
    EXPECT_EQ(files_in(root + "/cur"), QStringList { "1700000300.M1P2.host:2,S" });
    EXPECT_TRUE(files_in(root + "/new").isEmpty());

    // The identifier was fetched while the file was still in new/, so opening by it must look the
    // message up again and not go to a remembered path.
    auto again = store.open_message(id, 0);
    ASSERT_TRUE(again) << "the identifier survives the flag change";
    EXPECT_EQ((*again)->get_prop(PR_MESSAGE_FLAGS)->as_ulong() & MSGFLAG_READ, MSGFLAG_READ);
    EXPECT_EQ((*again)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, 0)), STORE_OK);
    // Marking unread takes the S away but leaves the file in cur/ with an empty flag part. It does
    // not go back to new/.
    EXPECT_EQ(files_in(root + "/cur"), QStringList { "1700000300.M1P2.host:2," });
    rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID, PR_MESSAGE_FLAGS });
    EXPECT_EQ(rows[0][0].as_binary(), id);
    EXPECT_EQ(rows[0][1].as_ulong() & MSGFLAG_READ, 0u);
}

namespace {

// One Inbox row, with the fields in the order of the column list in list_one. That function fills
// them by position, so the two have to change together.
struct Listed {
    PropValue sender, email, subject, delivery, flags;
};

// Writes one file into a fresh Inbox and reads its row back.
Listed list_one(QByteArray const& name, QByteArray const& bytes, qint64 mtime = 0)
{
    // The environment is new for each call, so the cases of a loop can reuse one file name without
    // meeting a cache from the case before.
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    QString path = fixture.write_file(root, "", name, bytes);
    // Zero means the file keeps the time it was written. The time has to be set before the store
    // is opened, or the listing could already have taken the earlier one.
    if (mtime) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
    }
    fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(),
        { PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS });
    // EXPECT does not leave the function, so the test for empty rows that follows keeps the
    // indexing below from running past the end. The caller then gets default values.
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty())
        return {};
    return { rows[0][0], rows[0][1], rows[0][2], rows[0][3], rows[0][4] };
}

} // namespace

// Each case is one header form and the decoded texts its row must show. Together they cover
// encoded words, quoted names, bare and bracketed addresses, raw 8-bit bytes, groups and CRLF line
// ends.
TEST(MaildirProperties, RealWorldHeadersAreDecoded)
{
    struct Case {
        char const* name;
        QByteArray headers;
        char const* sender; // nullptr: missing
        char const* email;
        char const* subject;
    };
    // The literals are split before the final "e" because a hex escape takes in all hex digits
    // that follow: "\xDFe" would be read as one oversized escape. The raw bytes are the same name
    // once in Latin-1 and once in UTF-8, and both must give the same text.
    Case const cases[] = {
        { "encoded words", "From: =?UTF-8?B?Wm/DqyBNw7xsbGVy?= <zoe@example.org>\nSubject: =?ISO-8859-1?Q?Caf=E9_au_lait?= and\n =?UTF-8?Q?=E2=82=AC5?=\n",
            "Zoë Müller", "zoe@example.org", "Café au lait and €5" },
        { "quoted name", "From: \"Smith, John\" <john@example.org>\nSubject: plain\n", "Smith, John", "john@example.org", "plain" },
        { "address only", "From: bare@example.org\nSubject: s\n", "bare@example.org", "bare@example.org", "s" },
        { "angle address only", "From: <angle@example.org>\nSubject: s\n", "angle@example.org", "angle@example.org", "s" },
        { "no From", "Subject: orphan\n", nullptr, nullptr, "orphan" },
        { "no Subject", "From: a@example.org\n", "a@example.org", "a@example.org", "" },
        { "raw Latin-1", "From: J\xF6rg <jorg@example.org>\nSubject: Gr\xFC\xDF" "e\n", "Jörg", "jorg@example.org", "Grüße" },
        { "raw UTF-8", "From: J\xC3\xB6rg <jorg@example.org>\nSubject: Gr\xC3\xBC\xC3\x9F" "e\n", "Jörg", "jorg@example.org", "Grüße" },
        { "group", "From: Team: ann@example.org;\nSubject: g\n", "ann@example.org", "ann@example.org", "g" },
        { "CRLF", "From: Crlf <crlf@example.org>\r\nSubject: lines\r\n\r\n", "Crlf", "crlf@example.org", "lines" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The headers end with a line break, so the added one makes the blank line that closes
        // them. The CRLF case brings its own blank line, and there the addition falls into the
        // body.
        Listed listed = list_one("cur/1700000000.M1P1.host:2,", c.headers + "\nBody\n");
        if (c.sender) {
            EXPECT_EQ(listed.sender.as_text(), QString::fromUtf8(c.sender));
            EXPECT_EQ(listed.email.as_text(), QString::fromUtf8(c.email));
        } else {
            // A missing From is reported as an error value in the row, not as empty text. A
            // missing Subject is treated differently and gives "", as the "no Subject" case
            // expects.
            EXPECT_TRUE(listed.sender.is_error());
            EXPECT_EQ(listed.sender.error(), MAPI_E_NOT_FOUND);
        }
        EXPECT_EQ(listed.subject.as_text(), QString::fromUtf8(c.subject));
    }
}

// The rows of a first open come from a header scanner, an opened message from the whole
// parse: over a generated folder of common and awkward header forms, they agree.
TEST(MaildirProperties, RowsOfAGeneratedFolderAgreeWithTheOpenedMessages)
{
    // Combined by the loop below: 11 senders, 10 subjects and 6 bodies. Nothing here is compared
    // with a literal result. The check is that the quick scanner and the full parse give the same
    // answer, also where the input is malformed.
    char const* const senders[] = { "Alice Martin <alice@example.com>", "=?ISO-8859-1?Q?Ren=E9_Dupr=E9?= <r@example.net>",
        "\"Dave O'Neil\" <dave@example.org>", "bare@example.org", "<angle@example.org>",
        "=?UTF-8?B?Wm/DqyBNw7xsbGVy?=\n <zoe@example.org>", "J\xC3\xB6rg <j@example.org>", "J\xF6rg <j@example.org>",
        "Team: a@example.org;", "a@example.org (Ann)", "=?KOI8-R?B?8NLJ18XU?= <k@example.org>" };
    // One subject splits a character between two encoded words, its first byte ending one and its
    // second byte starting the next, so the bytes have to be joined before the character set is
    // applied. Another carries text that is not valid base64.
    char const* const subjects[] = { "Re: quarterly figures", "=?UTF-8?B?UsOpc3Vtw6kgZGUgbGEgcsOpdW5pb24=?=",
        "folded\n continued", "=?utf-8?q?Gr=C3?= =?utf-8?q?=BC=C3=9Fe?=", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e",
        "", "=?windows-1252?Q?=93x=94?=", "tab\there", "=?UTF-8?B?####?=" };
    // Each entry starts inside the headers and brings the blank line itself. The last one starts
    // with that blank line and so leaves the message without a Content-Type. The differing
    // structures matter for the flags column, which includes the attachment bit.
    QByteArray const bodies[] = { "Content-Type: text/plain; charset=utf-8\n\nhello\n",
        "Content-Type: text/html\n\n<p>hello</p>\n", "Content-Type: application/pdf; name=a.pdf\n\nJVBER\n",
        "Content-Type: multipart/mixed; boundary=\"=_b1\"\n\npreface\n--=_b1\nContent-Type: text/plain\n\nhi\n"
        "--=_b1\nContent-Type: audio/wav; name=\"Voice.wav\"\nContent-Disposition: attachment; "
        "filename=\"Voice.wav\"\n\nUklGRg==\n--=_b1--\n",
        "Content-Type: multipart/alternative;\n\tboundary=b2\n\n--b2\nContent-Type: text/plain\n\nhi\n"
        "--b2\nContent-Type: text/html\n\n<p>x</p>\n--b2--\n",
        "\nno content type\n" };
    // Five cases the combinations do not reach: an empty file, text without headers, undecodable
    // words, repeated headers, and a From that stands behind a 20000 character line, where a
    // scanner reading just a short beginning would miss it.
    std::vector<QByteArray> messages = { "", "no headers at all, just text\n",
        "From: =?bogus?Q?=FF?= <x@\xFF\xFE>\nSubject: =?UTF-8?B?####?=\n\n\xFF\n",
        "Subject: one\nSubject: two\nFrom: x@example.org\nFrom: y@example.org\n\nx\n",
        "Received: x\n" + QByteArray("X-Long: ").append(QByteArray(20000, 'x')) + "\nFrom: Late <l@example.org>\n\nx\n" };
    // 11 * 10 * 2 = 220 rounds. The sender changes each round, the subject every 11 rounds, and
    // after 110 rounds the pairs repeat with another body: pair 0 gets body 0 at i = 0 and body
    // 110 % 6 = 2 at i = 110.
    for (size_t i = 0; i < std::size(senders) * std::size(subjects) * 2; ++i) {
        QByteArray bytes = "Received: from a\n\tby b\nFrom: " + QByteArray(senders[i % std::size(senders)])
            + "\nSubject: " + subjects[i / std::size(senders) % std::size(subjects)] + "\nMIME-Version: 1.0\n"
            + bodies[i % std::size(bodies)];
        // Done after the message is put together, so folded headers and multipart boundaries get
        // CRLF line ends too.
        if (i % 5 == 0)
            bytes.replace("\n", "\r\n");
        messages.push_back(bytes);
    }
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    // The names count up by one second from 1700000000. That makes row i the message
    // `messages[i]`, which the trace in the loop below relies on.
    for (size_t i = 0; i < messages.size(); ++i)
        fixture.write_file(root, "", "cur/" + QByteArray::number(1700000000 + qint64(i)) + ".M1P1.host:2,S", messages[i]);
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    std::vector<uint32_t> const columns = { PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT, PR_MESSAGE_FLAGS };
    std::vector<uint32_t> with_id = columns;
    // The identifier goes in front of the compared columns, so column c of an opened message
    // stands at c + 1 in its row.
    with_id.insert(with_id.begin(), PR_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(), with_id);
    // An ASSERT, since a missing row would shift the pairing of rows and messages, and the loop
    // would then report the wrong message. There are 225 of them, the five special ones first.
    ASSERT_EQ(rows.size(), messages.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(messages[i].left(160).toStdString());
        auto message = store.open_message(rows[i][0].as_binary(), 0);
        ASSERT_TRUE(message);
        auto opened = (*message)->get_props(columns);
        ASSERT_TRUE(opened);
        for (size_t c = 0; c < columns.size(); ++c) {
            PropValue const& row = rows[i][c + 1];
            PropValue const& whole = (*opened)[c];
            // Whether a value is there at all has to agree before the values are read: a sender
            // missing from the row must be missing from the opened message too.
            ASSERT_EQ(row.is_error(), whole.is_error()) << std::hex << columns[c];
            if (columns[c] == PR_MESSAGE_FLAGS) {
                EXPECT_EQ(row.as_ulong(), whole.as_ulong());
            } else if (!row.is_error()) {
                EXPECT_EQ(row.as_text(), whole.as_text()) << std::hex << columns[c];
            }
        }
    }
}

// The name's time wins over the file's own time, which serves when the name has no number. The
// Date header is unusable or absent in these messages, so a result taken from it would show up as
// a failure.
TEST(MaildirProperties, DeliveryTimeComesFromTheNameElseTheFile)
{
    QByteArray const odd = "From: a@example.org\nDate: Someday in the year 99\nSubject: x\n\nBody\n";
    // Name and file time differ on purpose, 1600000000 against 1700000000, so the value tells
    // which of the two was used.
    Listed named = list_one("new/1600000000.M1P1.host", odd, 1700000000);
    EXPECT_EQ(unix_from_file_time(named.delivery.as_time()), 1600000000);
    Listed unnamed = list_one("new/message-without-time", odd, 1700000000);
    EXPECT_EQ(unix_from_file_time(unnamed.delivery.as_time()), 1700000000);
    Listed no_date = list_one("new/1500000000.M1P1.host", "Subject: no date\n\nBody\n");
    EXPECT_EQ(unix_from_file_time(no_date.delivery.as_time()), 1500000000);
}

// Checks one message through the row and through the opened object: flags and size in the table,
// then flags, decoded body and raw text from the message itself.
TEST(MaildirProperties, FlagsBodyAndRawText)
{
    // The text part sits two levels deep, in an alternative inside the mixed part, and is in
    // quoted-printable Latin-1. The expected "Un café." has no line break at the end because, in
    // MIME, the break before a boundary belongs to the boundary.
    QByteArray const mixed = "From: a@example.org\nSubject: with file\nMIME-Version: 1.0\n"
                             "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: multipart/alternative; boundary=YY\n\n"
                             "--YY\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
                             "Un caf=E9.\n--YY\nContent-Type: text/html\n\n<p>Un caf&eacute;.</p>\n--YY--\n"
                             "--XX\nContent-Type: audio/wav; name=Voice.wav\nContent-Disposition: attachment; filename=Voice.wav\n"
                             "Content-Transfer-Encoding: base64\n\nUklGRg==\n--XX--\n";
    // There is no plain text part, so the body has to be made from the HTML: the style content
    // disappears, the entities are decoded, and the paragraph end together with the <br> gives a
    // single line break.
    QByteArray const html = "From: a@example.org\nSubject: html\nContent-Type: text/html; charset=utf-8\n\n"
                            "<html><head><style>p{}</style></head><body><p>Hello &amp; welcome</p><br>Line&#33;</body></html>\n";
    struct Case {
        char const* name;
        QByteArray file;
        QByteArray bytes;
        // Compared for equality and not by mask, so a bit too many fails as well. The letter S
        // stands behind MSGFLAG_READ and D behind MSGFLAG_UNSENT, while the attachment bit has to
        // come from the content.
        uint32_t flags;
        char const* body;
    };
    Case const cases[] = {
        { "seen with attachment", "cur/1700000000.M1P1.host:2,S", mixed, MSGFLAG_READ | MSGFLAG_HASATTACH, "Un café." },
        { "html only, unread", "new/1700000000.M1P1.host", html, 0, "Hello & welcome\nLine!" },
        { "draft flag", "cur/1700000000.M1P1.host:2,DS", "Subject: d\n\ntext\n", MSGFLAG_READ | MSGFLAG_UNSENT, "text\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fixture;
        QString const root = fixture.maildir();
        fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
        fixture.write_file(root, "", c.file, c.bytes);
        MsgStore& store = fixture.open_store();
        auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
        auto rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_SIZE });
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1].as_ulong(), c.flags);
        // The size is that of the whole file in bytes, headers included, not of the decoded body.
        EXPECT_EQ(rows[0][2].as_long(), c.bytes.size());
        auto message = store.open_message(rows[0][0].as_binary(), 0);
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)->get_prop(PR_MESSAGE_FLAGS)->as_ulong(), c.flags);
        auto stream = (*message)->open_property(PR_BODY, 0);
        ASSERT_TRUE(stream);
        // Seeking to the end returns the length in bytes. The body is UTF-16, so "Un café." with
        // its 8 characters gives 16. The seek back to the start is needed before reading.
        uint64_t size = *(*stream)->seek(0, SeekOrigin::End);
        (void)(*stream)->seek(0, SeekOrigin::Set);
        QByteArray bytes(qsizetype(size), '\0');
        ASSERT_EQ(*(*stream)->read(bytes.data(), uint32_t(size)), size);
        // The full length is compared, which shows that the stream has no terminating NUL when
        // read, although a client may write one.
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<char16_t const*>(bytes.constData()), bytes.size() / 2), QString::fromUtf8(c.body));
        // The raw text must be the file's bytes exactly, without changed line ends or re-encoding.
        EXPECT_EQ((*message)->get_prop(PR_CE_MIME_TEXT)->as_binary(), c.bytes);
    }
}

// Damaged files must still be listed and opened, one row each, so that one bad message cannot hide
// the rest of a folder. The second half turns to a folder that itself fails.
TEST(MaildirProperties, BadFilesGiveAClearResult)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    QByteArray binary;
    // A repeatable mix of bytes: 7919 is odd, so each run of 256 steps goes through every byte
    // value once, including NUL and line breaks.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) & 0xFF));
    QByteArray const truncated = StoreFixture::message("Ann <ann@example.org>", "cut").left(30);
    fixture.write_file(root, "", "cur/1700000001.M1P1.host:2,", binary);
    fixture.write_file(root, "", "cur/1700000002.M1P1.host:2,", truncated);
    fixture.write_file(root, "", "cur/1700000003.M1P1.host:2,", "");
    fixture.write_file(root, "", "cur/1700000004.M1P1.host:2,", "no headers at all, just text\n");
    fixture.write_file(root, "", "cur/1700000005.M1P1.host:2,", "From: =?bogus?Q?=FF?= <x@\xFF\xFE>\nSubject: =?UTF-8?B?####?=\n\n\xFF\n");
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID, PR_SENDER_NAME, PR_SUBJECT, PR_MESSAGE_SIZE });
    ASSERT_EQ(rows.size(), 5u);
    // Row 2 is the empty file, third by its time 1700000003. A size of zero is a valid answer and
    // not an error.
    EXPECT_EQ(rows[2][3].as_long(), 0);
    for (auto const& row : rows) {
        auto message = store.open_message(row[0].as_binary(), 0);
        ASSERT_TRUE(message);
        uint32_t const tags[] = { PR_SENDER_NAME, PR_SUBJECT, PR_BODY, PR_CE_MIME_TEXT, PR_MESSAGE_FLAGS };
        // The call as a whole has to succeed. Single values may still be errors, such as a sender
        // that the file does not have.
        EXPECT_TRUE((*message)->get_props(tags));
        EXPECT_TRUE((*message)->get_attachment_table());
        EXPECT_TRUE((*message)->get_recipient_table());
    }

    // A folder that becomes unreadable: the table fails with a code the store describes.
    auto drafts = fixture.open_folder(PR_CE_IPM_DRAFTS_ENTRYID);
    // The table is made while the folder is still in order, so the failure must be noticed by a
    // table already in use.
    auto table = drafts->get_contents_table();
    ASSERT_TRUE(table);
    ASSERT_EQ((*table)->seek_row(0), STORE_OK);
    // A plain file takes the place of the directory. Taking away permissions would not do, as root
    // could still read it.
    ASSERT_TRUE(QDir(root + "/.Drafts/cur").removeRecursively());
    QFile(root + "/.Drafts/cur").open(QIODevice::WriteOnly);
    StoreCode code = (*table)->seek_row(0);
    EXPECT_EQ(code, MAPI_E_NOT_FOUND);
    EXPECT_FALSE((*table)->query_rows(1));
    // The code alone does not say which folder failed. The session keeps a text for it, and that
    // text has to name the folder.
    auto error = fixture.session().get_last_error(code);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text.contains("Drafts")) << error->text.toStdString();
}

namespace {

// Runs `check` as the user "nobody" when the tests run as root, who may read any file, and
// returns what it returned (or 99 when the user cannot be changed).
int as_ordinary_user(std::function<int()> const& check)
{
    // An ordinary user needs no switch, so the check then runs in this process and its result is
    // returned directly.
    if (geteuid() != 0)
        return check();
    // The switch cannot be undone once setuid has given up root, so it happens in a child and the
    // test process stays root for its later steps.
    pid_t const child = fork();
    if (child == 0) {
        // The order matters: groups and group id go first, because after setuid the process no
        // longer has the right to change them.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        // _exit skips exit handlers and destructors. A normal exit in the child could run clean-up
        // that belongs to the parent.
        _exit(check());
    }
    // 98 stands for a child that could not be started or waited for, or that was ended by a
    // signal. An exit status carries 8 bits, so a check should return small numbers other than 98
    // and 99.
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 98;
    return WEXITSTATUS(status);
}

} // namespace

// A file without read permission must keep its row, with a replacement subject, and opening it
// must lead to an access error. Once the permission is there, the real subject has to return.
TEST(MaildirStore, AMessageFileThatCannotBeReadIsListedAsUnreadable)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(
        root, "", "cur/1700000001.M1P1.host:2,S", StoreFixture::message("Ann <ann@example.org>", "open"));
    QString const closed = fixture.write_file(
        root, "", "cur/1700000002.M1P1.host:2,S", StoreFixture::message("Bob <bob@example.org>", "closed"));
    // A link to a pipe is no message, and listing it must not wait for a writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(fixture.environment().path("pipe")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(fixture.environment().path("pipe"), root + "/cur/1700000003.M1P1.host:2,S"));
    ASSERT_EQ(chmod(QFile::encodeName(closed).constData(), 0600), 0);
    // Everything else may be read by the other user.
    for (QString dir = root; dir.startsWith(fixture.environment().root()); dir = QFileInfo(dir).path())
        ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), 0755), 0);
    // QDir::Hidden is needed to reach the subfolders, whose names begin with a dot.
    QDirIterator all(fixture.environment().root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (all.hasNext()) {
        QString const path = all.next();
        // chmod follows links, so the link in cur/ is passed over, and the closed file must keep
        // its mode. Directories get 0777 so that the other user can also create files in them.
        if (path != closed && !QFileInfo(path).isSymLink())
            chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0777 : 0644);
    }
    // The session is opened before; the other user only lists the folder and opens messages.
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    // This may run in a forked child, where a failed EXPECT would not reach the parent's result.
    // Each check therefore returns its own number: 13, for example, means three rows, so the pipe
    // was listed as a message.
    int const result = as_ordinary_user([&] {
        // Listed twice, so that the unreadable entry also holds when the folder has been listed
        // before.
        for (int scan = 0; scan < 2; ++scan) {
            auto rows = StoreFixture::rows(
                **inbox->get_contents_table(), { PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_SIZE });
            if (rows.size() != 2)
                return 10 + int(rows.size());
            if (rows[0][1].as_text() != "open" || rows[1][1].as_text() != "This message cannot be read.")
                return 3;
            // The size comes from the file's metadata, which can be had without permission to read
            // its content.
            if (rows[1][2].as_long() != int32_t(QFileInfo(closed).size()))
                return 4;
            // Opening succeeds, as it does for any listed message. The refusal comes when
            // properties are asked for, and with a code of its own, not as missing values.
            auto message = store.open_message(rows[1][0].as_binary(), 0);
            if (!message)
                return 5;
            uint32_t const tags[] = { PR_SUBJECT };
            auto props = (*message)->get_props(tags);
            if (props || props.status() != MAPI_E_NO_ACCESS)
                return 6;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);

    // Once it may be read, it is listed as it is.
    ASSERT_EQ(chmod(QFile::encodeName(closed).constData(), 0644), 0);
    // Name and content are as before and just the mode has changed, so the row stored for the
    // unreadable file must not be reused.
    auto rows = StoreFixture::rows(**inbox->get_contents_table(), { PR_SUBJECT });
    EXPECT_EQ(texts(rows, 0), (std::vector<QString> { "open", "closed" }));
}

// A file name is not enough to recognise a cached row: the same name may hold another message
// later. The test then looks at the cache files themselves, their modes and what happens when they
// are spoiled.
TEST(MaildirStore, ACachedListingNoticesFilesReplacedUnderTheSameName)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "cur/1700000001.M1P1.host:2,S", StoreFixture::message("a@example.org", "before"));
    {
        fixture.open_store();
        auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
        EXPECT_EQ(StoreFixture::rows(**inbox->get_contents_table(), { PR_SUBJECT })[0][0].as_text(), "before");
    }
    // Another program writes a new file and renames it over the old one (a new inode).
    QString const path = root + "/cur/1700000001.M1P1.host:2,S";
    fixture.write_file(root, "", "tmp/replacement", StoreFixture::message("a@example.org", "after"));
    ASSERT_EQ(::rename((root + "/tmp/replacement").toUtf8().constData(), path.toUtf8().constData()), 0);
    // Listed once in the session that is already open and again after another open_store, so that
    // a stale row cannot survive in memory or in the saved cache.
    StoreFixture::rows(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table(), { PR_SUBJECT });
    fixture.open_store();
    auto rows = StoreFixture::rows(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table(), { PR_SUBJECT });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "after");

    // The cache of senders and subjects is private, and so are SQLite's files beside it.
    QString const cache = fixture.environment().path("state/ambrel/StoreCache");
    EXPECT_EQ(ambrel::testing::file_mode(cache), 0700);
    QStringList const cache_files = QDir(cache).entryList(QDir::Files);
    EXPECT_FALSE(cache_files.isEmpty());
    for (QString const& name : cache_files)
        EXPECT_EQ(ambrel::testing::file_mode(cache + "/" + name), 0600) << name.toStdString();

    // A cache file that is not a database is rebuilt.
    for (QString const& name : QDir(fixture.environment().path("state/ambrel/StoreCache")).entryList(QDir::Files)) {
        // Each file in the cache directory is overwritten, whatever its role. The cache holds
        // nothing that the Maildir does not, so the same row must come back both from the open
        // store and after opening it again.
        QFile file(fixture.environment().path("state/ambrel/StoreCache/" + name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage garbage");
    }
    StoreFixture::rows(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table(), { PR_SUBJECT });
    fixture.open_store();
    rows = StoreFixture::rows(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table(), { PR_SUBJECT });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "after");
}

namespace {

// Gives a directory the modification time `seconds` (whole), as a file system with a coarse
// clock would for every change within that second.
void set_directory_time(QString const& path, time_t seconds)
{
    // Access and modification time, in that order, both with zero nanoseconds.
    struct timespec const times[2] = { { seconds, 0 }, { seconds, 0 } };
    // ASSERT needs a function that returns void, and on failure it leaves this helper, not the
    // test that called it.
    ASSERT_EQ(utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0) << path.toStdString();
}

} // namespace

// The cache may skip reading a directory whose time has not changed. These steps check both sides
// of that: unchanged directories give the same list again, and changes are seen even when the time
// could not show them.
TEST(MaildirStore, AListingTrustedByDirectoryTimesStillSeesEveryChange)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "cur/1700000001.M1P1.host:2,", StoreFixture::message("a@example.org", "one"));
    fixture.write_file(root, "", "cur/1700000002.M1P1.host:2,S", StoreFixture::message("b@example.org", "two"));
    fixture.write_file(root, "", "new/1700000003.M1P1.host", StoreFixture::message("c@example.org", "three"));
    time_t const now = time(nullptr);
    // Has to come after the last change of a step, because creating, renaming or removing an entry
    // sets the directory's time to the present.
    auto settle = [&](time_t at) {
        set_directory_time(root + "/cur", at);
        set_directory_time(root + "/new", at);
    };
    // Subject and read bit of each message, as a fresh open of the store lists them.
    auto listing = [&] {
        // The store is opened anew for each listing, so what one call shows depends on what the
        // call before left in the cache.
        fixture.open_store();
        QStringList seen;
        for (auto const& row : StoreFixture::rows(
                 **fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table(), { PR_SUBJECT, PR_MESSAGE_FLAGS }))
            seen << row[0].as_text() + ((row[1].as_long() & MSGFLAG_READ) ? "+read" : "");
        return seen.join(" ").toStdString();
    };
    // An hour back, so the time lies clearly in the past and can be trusted. The first listing
    // below fills the cache and the second can be answered from it, with the same result.
    settle(now - 3600);
    EXPECT_EQ(listing(), "one two+read three");
    EXPECT_EQ(listing(), "one two+read three");

    // Another program marks one read and moves one from new/ to cur/; the cache learns the
    // names, so the next open, trusting unchanged directories, shows them as they are.
    ASSERT_EQ(::rename((root + "/cur/1700000001.M1P1.host:2,").toUtf8().constData(),
                  (root + "/cur/1700000001.M1P1.host:2,S").toUtf8().constData()),
        0);
    ASSERT_EQ(::rename((root + "/new/1700000003.M1P1.host").toUtf8().constData(),
                  (root + "/cur/1700000003.M1P1.host:2,").toUtf8().constData()),
        0);
    // Another value than before, so the directories show as changed. The pair of listings then
    // checks the fresh look and the cached one that follows.
    settle(now - 1800);
    EXPECT_EQ(listing(), "one+read two+read three");
    EXPECT_EQ(listing(), "one+read two+read three");

    // Changes within one tick of the directory clock: delivered, listed, then one removed and
    // another delivered, the directory time the same whole second each time (a little ahead,
    // so that however slowly this runs, it is still the current second for the store).
    time_t const tick = time(nullptr) + 60;
    fixture.write_file(root, "", "new/1700000004.M1P1.host", StoreFixture::message("d@example.org", "four"));
    settle(tick);
    EXPECT_EQ(listing(), "one+read two+read three four");
    // "four" is swapped for "five", so new/ holds one file before and after and has the same time.
    // Neither the time nor the number of entries gives the change away.
    ASSERT_TRUE(QFile::remove(root + "/new/1700000004.M1P1.host"));
    fixture.write_file(root, "", "new/1700000005.M1P1.host", StoreFixture::message("e@example.org", "five"));
    ASSERT_TRUE(QFile::remove(root + "/cur/1700000002.M1P1.host:2,S"));
    settle(tick);
    EXPECT_EQ(listing(), "one+read three five");
}

namespace {

// Keeps the new-mail notifications it is told.
class RecordingSink final : public AdviseSink {
public:
    // Counts but does not delete at zero, because the sink lives on the test's stack. The store
    // takes its reference when the sink is registered and gives it back on removal.
    uint32_t add_ref() override { return ++m_references; }
    uint32_t release() override { return --m_references; }
    StoreCode query_interface(InterfaceId, void**) override { return MAPI_E_NO_INTERFACE; }
    // StoreWatcher::deliver hands over the wanted notifications of one check together, so several
    // messages may arrive in a single call. Other event types are passed over.
    uint32_t on_notify(std::span<Notification const> notifications) override
    {
        for (auto const& notification : notifications)
            if (notification.event_type == fnevNewMail)
                new_mail.push_back(notification.entry_id);
        return 0;
    }
    // Entry identifiers, in the order they were told.
    std::vector<QByteArray> new_mail;

private:
    // Starts at one, the reference held by the test itself.
    uint32_t m_references = 1;
};

} // namespace

// A folder whose cache describes it whole is read from the cache alone, a row at a time from
// either end; past a few rows the whole snapshot of that same state takes over.
TEST(MaildirStore, AFolderKnownFromItsCacheIsReadByPositionAndFollowsOtherPrograms)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    constexpr int MESSAGES = 1100; // more than are read from the cache one by one
    // Names lie 60 seconds apart, so message i is at position i by time: name(3) is
    // "1700000180.M3P1.host".
    auto name = [](int i) {
        return QByteArray::number(1700000000 + 60 * i) + ".M" + QByteArray::number(i) + "P1.host";
    };
    for (int i = 0; i < MESSAGES; ++i) {
        // Written out of order; one still in new/.
        int const at = (i * 7) % MESSAGES;
        // 7 and 1100 have no common factor, so i * 7 % 1100 takes each number once: i = 1 writes
        // message 7, i = 158 writes message 6. Message 3 goes to new/ and therefore has no flag
        // part.
        fixture.write_file(root, "", (at == 3 ? "new/" : "cur/") + name(at) + (at == 3 ? "" : ":2,"),
            StoreFixture::message("s@example.org", "m" + QByteArray::number(at)));
    }
    time_t const now = time(nullptr);
    auto settle = [&](time_t at) {
        set_directory_time(root + "/cur", at);
        set_directory_time(root + "/new", at);
    };
    auto inbox_table = [&] {
        fixture.open_store();
        // The folder object is a temporary that is gone at the end of this line, so the table has
        // to work on without it.
        auto table = std::move(fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table().value());
        // The lambda and the code below use these columns by position: 0 the subject, 1 the flags,
        // 2 the identifier.
        EXPECT_EQ(table->set_columns({ PR_SUBJECT, PR_MESSAGE_FLAGS, PR_ENTRYID }), STORE_OK);
        return table;
    };
    // Subjects (with "+read") from position `first` on, one fetch each.
    auto subjects = [](Table& table, int32_t first, int count) {
        // Seeks once and then fetches single rows, as a scrolling list would. It stops early at
        // the end of the table, so asking for more rows than there are shows that nothing extra
        // follows.
        QStringList seen;
        EXPECT_EQ(table.seek_row(first), STORE_OK);
        for (int i = 0; i < count; ++i) {
            auto rows = table.query_rows(1);
            if (!rows || rows->empty())
                break;
            seen << rows->front()[0].as_text() + ((rows->front()[1].as_long() & MSGFLAG_READ) ? "+read" : "");
        }
        return seen.join(" ").toStdString();
    };
    settle(now - 3600);
    (void)subjects(*inbox_table(), 0, MESSAGES); // the first open fills the cache

    {
        auto table = inbox_table();
        ASSERT_EQ(table->seek_row(0), STORE_OK);
        EXPECT_EQ(table->get_row_count().value_or(0), uint32_t(MESSAGES));
        // From position 1098 five rows are asked for and two exist.
        EXPECT_EQ(subjects(*table, MESSAGES - 2, 5), "m1098 m1099");
        EXPECT_EQ(subjects(*table, 2, 3), "m2 m3 m4");
        // Every row in order, across the change to the whole snapshot.
        QStringList all;
        for (int i = 0; i < MESSAGES; ++i)
            all << "m" + QString::number(i);
        // Asks for 1101 rows of 1100. The joined text fails if a row is skipped, repeated or out
        // of place where the reading changes over.
        EXPECT_EQ(subjects(*table, 0, MESSAGES + 1), all.join(" ").toStdString());
        // A message of a row read from the cache opens.
        ASSERT_EQ(table->seek_row(MESSAGES - 1), STORE_OK);
        // The identifier comes from a row of this table and is used on the store returned by
        // another open_store, so it has to be valid beyond the place it was read from.
        QByteArray const id = table->query_rows(1)->front()[2].as_binary();
        auto message = fixture.open_store().open_message(id, 0);
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)->get_prop(PR_SUBJECT)->as_text(), "m1099");
    }

    // Another program delivers one, marks one read and removes one; the cache no longer
    // describes the folder, so it is looked at again.
    fixture.write_file(root, "", "new/" + name(MESSAGES), StoreFixture::message("s@example.org", "late"));
    // One message comes, one goes and one changes its flag, so the row count is 1100 again and
    // cannot reveal the difference. The new directory times set below can.
    ASSERT_TRUE(QFile::rename(root + "/cur/" + name(1098) + ":2,", root + "/cur/" + name(1098) + ":2,S"));
    ASSERT_TRUE(QFile::remove(root + "/cur/" + name(1097) + ":2,"));
    settle(now - 1800);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass); // then trusted again, and read from the cache
        auto table = inbox_table();
        ASSERT_EQ(table->seek_row(0), STORE_OK);
        EXPECT_EQ(table->get_row_count().value_or(0), uint32_t(MESSAGES));
        // From position 1095 on: 1097 is gone, 1098 is now read, and the new message stands last
        // because its name has the latest time. Six rows are asked for and five come.
        EXPECT_EQ(subjects(*table, MESSAGES - 5, 6), "m1095 m1096 m1098+read m1099 late");
    }

    // New mail is told after an advise that knew the Inbox only from its cache; a flag change
    // of another message is not new mail.
    MsgStore& store = fixture.open_store();
    // Destroyed before the fixture, while StoreWatcher's destructor still releases the sinks it
    // holds. The unadvise at the end is therefore required.
    RecordingSink sink;
    auto connection = store.advise(fnevNewMail, &sink);
    ASSERT_TRUE(connection);
    // Written after the advise, since what the Inbox holds at that moment counts as known and is
    // not reported.
    fixture.write_file(
        root, "", "new/" + name(MESSAGES + 1), StoreFixture::message("s@example.org", "later"));
    ASSERT_TRUE(QFile::rename(root + "/cur/" + name(1096) + ":2,", root + "/cur/" + name(1096) + ":2,S"));
    // The test runs no event loop, so it asks for the check itself and the sink has been told by
    // the time the call returns.
    store.check_for_events();
    ASSERT_EQ(sink.new_mail.size(), 1u);
    // The identifier ends with the unique name after a line break, with no directory and no flags.
    EXPECT_TRUE(sink.new_mail.front().endsWith("\n" + name(MESSAGES + 1)));
    (void)store.unadvise(*connection);
}

// This process's own deletions and flag changes keep the cache trusted while nothing else
// changed the directories; another program's change in the same moment (directory times as
// they were) is still seen.
TEST(MaildirStore, OwnChangesKeepTheCacheTrustedAndOthersChangesAreStillSeen)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    auto name = [](int i) {
        return QByteArray::number(1700000000 + 60 * i) + ".M" + QByteArray::number(i) + "P1.host";
    };
    for (int i = 0; i < 5; ++i) {
        QByteArray const subject = "m" + QByteArray::number(i);
        fixture.write_file(
            root, "", "cur/" + name(i) + ":2,", StoreFixture::message("s@example.org", subject));
    }
    fixture.write_file(root, "", "new/" + name(5), StoreFixture::message("s@example.org", "m5"));
    // An hour back, so the directories look settled and the listing that follows can leave a cache
    // to be trusted.
    time_t const past = time(nullptr) - 3600;
    for (char const* part : { "/cur", "/new" })
        set_directory_time(root + part, past);
    // Puts the row count in front of the subjects, so a count kept separately from the rows would
    // show up when the two disagree. The same table object is listed again after each change.
    auto listing = [](Table& table) {
        QStringList seen;
        EXPECT_EQ(table.seek_row(0), STORE_OK);
        uint32_t const count = table.get_row_count().value_or(0);
        for (auto const& row : StoreFixture::rows(table, { PR_SUBJECT, PR_MESSAGE_FLAGS }))
            seen << row[0].as_text() + ((row[1].as_long() & MSGFLAG_READ) ? "+read" : "");
        return QString::number(count) + ": " + seen.join(" ");
    };
    {
        fixture.open_store();
        // Fills the cache.
        (void)listing(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table());
    }
    MsgStore& store = fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto table = std::move(inbox->get_contents_table().value());
    EXPECT_EQ(listing(*table), "6: m0 m1 m2 m3 m4 m5");
    // An identifier written by hand: the account name, a line break, the folder, which is empty
    // for the Inbox, another line break, and then the unique name.
    QByteArray const prefix = "AMBREL1:M:Home\n\n";
    ASSERT_EQ(inbox->delete_messages({ prefix + name(1) }), STORE_OK);
    EXPECT_EQ(listing(*table), "5: m0 m2 m3 m4 m5");
    for (int read : { 3, 5 }) { // one in cur/, one moving from new/
        auto message = store.open_message(prefix + name(read), MAPI_MODIFY);
        ASSERT_TRUE(message);
        ASSERT_EQ((*message)->set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, MSGFLAG_READ)), STORE_OK);
    }
    // Message 5 has moved from new/ to cur/ by being marked read and still keeps its place, as the
    // order follows the time in its name.
    EXPECT_EQ(listing(*table), "5: m0 m2 m3+read m4 m5+read");

    // Another program delivers while this one deletes, and the directories keep their times.
    struct stat cur {}, fresh {};
    // Taken after this process's last change so far and put back after the next two, so by
    // modification time neither the deletion nor the delivery has happened.
    ASSERT_EQ(stat(QFile::encodeName(root + "/cur").constData(), &cur), 0);
    ASSERT_EQ(stat(QFile::encodeName(root + "/new").constData(), &fresh), 0);
    ASSERT_EQ(inbox->delete_messages({ prefix + name(0) }), STORE_OK);
    fixture.write_file(root, "", "new/" + name(6), StoreFixture::message("s@example.org", "m6"));
    for (auto [part, info] : { std::pair { "/cur", &cur }, std::pair { "/new", &fresh } }) {
        // Full timespecs, so the nanoseconds match too. The inode's change time cannot be set this
        // way and still moves on.
        struct timespec const times[2] = { info->st_atim, info->st_mtim };
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(root + part).constData(), times, 0), 0);
    }
    // Seen twice, by the table that lived through the changes and by a newly opened store. The
    // cache saved along with the deletion must not claim to cover m6.
    EXPECT_EQ(listing(*table), "5: m2 m3+read m4 m5+read m6");
    fixture.open_store();
    EXPECT_EQ(listing(**fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID)->get_contents_table()),
        "5: m2 m3+read m4 m5+read m6");
}

// Opening a folder clears old files from tmp/, and the cases mark the limits of that: the age, and
// the kinds of entry that must be left alone even when they are old.
TEST(MaildirStore, OpeningAFolderRemovesWhatDeadWritersLeftInTmp)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    QByteArray const kept = StoreFixture::message("a@example.org", "kept");
    fixture.write_file(root, "", "cur/1700000001.M1P1.host:2,S", kept);
    ASSERT_TRUE(QDir().mkpath(root + "/tmp/old-folder"));
    for (char const* name : { "tmp/dead", "tmp/writing", "tmp/old-folder/x", "elsewhere" })
        fixture.write_file(root, "", name, "partial");
    QByteArray const link = (root + "/tmp/old-link").toUtf8();
    // The link points out of tmp/ to a file that is old as well, so following it would remove
    // something that is not a leftover.
    ASSERT_EQ(::symlink((root + "/elsewhere").toUtf8().constData(), link.constData()), 0);
    // Ages a file as a killed delivery's would be, by its modification time (links themselves).
    auto age = [&](QString const& name, int64_t seconds) {
        timespec times[2] = { { time(nullptr) - seconds, 0 }, { time(nullptr) - seconds, 0 } };
        QByteArray const path = (root + "/" + name).toUtf8();
        ASSERT_EQ(utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // 37 hours against 35: the limit lies between them, in line with the Maildir custom of 36
    // hours. The younger file may belong to a delivery still being written.
    age("tmp/dead", 37 * 3600);
    age("tmp/writing", 35 * 3600);
    // Set after the file inside was written, because creating an entry renews the directory's
    // time.
    age("tmp/old-folder", 40 * 3600);
    age("tmp/old-link", 40 * 3600);
    age("elsewhere", 40 * 3600);

    fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    ASSERT_TRUE(inbox);
    EXPECT_FALSE(QFileInfo::exists(root + "/tmp/dead"));
    EXPECT_TRUE(QFileInfo::exists(root + "/tmp/writing"));
    EXPECT_TRUE(QFileInfo::exists(root + "/tmp/old-folder/x"));
    EXPECT_TRUE(QFileInfo(root + "/tmp/old-link").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root + "/elsewhere"));
    EXPECT_EQ(StoreFixture::rows(**inbox->get_contents_table(), { PR_SUBJECT }).size(), 1u);
}

namespace {

// Reads to the end in blocks of 4096 bytes. A failed read ends the loop just as the end of the
// stream does, so the caller has to compare the content to notice a short result.
QByteArray read_stream(Stream& stream)
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        auto n = stream.read(buffer, sizeof buffer);
        if (!n || *n == 0)
            break;
        all.append(buffer, *n);
    }
    return all;
}

// Text as a client writes a body: UTF-16 in the machine's byte order with a two-byte terminator.
// "Grüße,\nZoë" has 10 characters and gives 22 bytes.
QByteArray utf16_with_nul(QString const& text)
{
    QByteArray bytes(reinterpret_cast<char const*>(text.utf16()), text.size() * 2);
    bytes.append(2, '\0');
    return bytes;
}

} // namespace

// Builds a draft step by step as a client does, then checks it twice: as a file that other
// programs can read, and through a second message object. No final save is called, so each step
// has to reach the disk by itself.
TEST(MaildirMessages, ADraftIsWrittenAsAMessageOtherReadersUnderstand)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    MsgStore& store = fixture.open_store();
    auto drafts = fixture.open_folder(PR_CE_IPM_DRAFTS_ENTRYID);
    auto created = drafts->create_message();
    ASSERT_TRUE(created);
    Message& message = **created;
    ASSERT_EQ(message.modify_recipients(MODRECIP_ADD,
                  { { PropValue::of_long(PR_RECIPIENT_TYPE, MAPI_TO), PropValue::of_text(PR_EMAIL_ADDRESS, "ann@example.org") },
                      { PropValue::of_long(PR_RECIPIENT_TYPE, MAPI_BCC), PropValue::of_text(PR_EMAIL_ADDRESS, "bob@example.org") } }),
        STORE_OK);
    ASSERT_EQ(message.set_prop(PropValue::of_long(PR_MESSAGE_FLAGS, 0x29)), STORE_OK);
    ASSERT_EQ(message.set_prop(PropValue::of_text(PR_SUBJECT, QString::fromUtf8("Voicemail from Zoë"))), STORE_OK);
    {
        auto body = message.open_property(PR_BODY, MAPI_CREATE | MAPI_MODIFY);
        ASSERT_TRUE(body);
        QByteArray const bytes = utf16_with_nul(QString::fromUtf8("Grüße,\nZoë"));
        ASSERT_EQ(*(*body)->write(bytes.constData(), uint32_t(bytes.size())), uint32_t(bytes.size()));
    } // released without a commit: the body still holds
    // 5000 bytes that run through all byte values, more than one write block, so the attachment is
    // stored in two pieces of 4096 and 904 bytes.
    QByteArray wav(5000, '\0');
    for (int i = 0; i < wav.size(); ++i)
        wav[i] = char(i * 31);
    {
        auto attachment = message.create_attach();
        ASSERT_TRUE(attachment);
        PropValue const props[] = { PropValue::of_long(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
            PropValue::of_binary(PR_ATTACH_DATA_BIN, {}), PropValue::of_text(PR_ATTACH_FILENAME, "Voice.wav") };
        // The properties come first and the data after them through a stream, so the name and
        // method have to be kept until the content arrives.
        ASSERT_EQ((*attachment)->set_props(props), STORE_OK);
        auto data = (*attachment)->open_property(PR_ATTACH_DATA_BIN, MAPI_CREATE | MAPI_MODIFY);
        ASSERT_TRUE(data);
        for (int at = 0; at < wav.size(); at += 4096)
            ASSERT_TRUE((*data)->write(wav.constData() + at, uint32_t(std::min<int>(4096, wav.size() - at))));
        ASSERT_EQ((*data)->commit(), STORE_OK);
        PropValue const size = PropValue::of_long(PR_ATTACH_SIZE, wav.size() + 16);
        ASSERT_EQ((*attachment)->set_props(std::span(&size, 1)), STORE_OK);
    }

    // What is on disk: one file in Drafts' cur/, read and draft flags, a proper message.
    QStringList files = files_in(root + "/.Drafts/cur");
    // One file after all these steps: each rewrite has to replace the earlier version of the draft
    // and not add another.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(":2,DS")) << files[0].toStdString();
    // Nothing may stay behind in tmp/ from the rewrites either.
    EXPECT_TRUE(files_in(root + "/.Drafts/tmp").isEmpty());
    QFile file(root + "/.Drafts/cur/" + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const raw = file.readAll();
    EXPECT_TRUE(raw.contains("To: ann@example.org")) << raw.left(600).toStdString();
    EXPECT_TRUE(raw.contains("Bcc: bob@example.org"));
    EXPECT_TRUE(raw.contains("Subject: Voicemail from =?UTF-8?")) << raw.left(800).toStdString();
    EXPECT_FALSE(raw.contains("Cc:")) << "no empty address headers";
    EXPECT_TRUE(raw.contains("multipart/mixed"));
    EXPECT_TRUE(raw.contains("filename=Voice.wav"));

    // Read back through a fresh message object.
    auto reopened = store.open_message(message.entry_id(), 0);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->get_prop(PR_SUBJECT)->as_text(), QString::fromUtf8("Voicemail from Zoë"));
    EXPECT_EQ((*reopened)->get_prop(PR_BODY)->as_text(), QString::fromUtf8("Grüße,\nZoë"));
    EXPECT_EQ((*reopened)->get_prop(PR_MESSAGE_FLAGS)->as_ulong(), MSGFLAG_READ | MSGFLAG_UNSENT | MSGFLAG_HASATTACH);
    auto attachments = StoreFixture::rows(**(*reopened)->get_attachment_table(), { PR_ATTACH_NUM, PR_ATTACH_FILENAME, PR_ATTACH_SIZE });
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0][1].as_text(), "Voice.wav");
    // 5000 bytes of data plus the 16 that were added when the size was set.
    EXPECT_EQ(attachments[0][2].as_long(), 5016);
    auto attachment = (*reopened)->open_attach(attachments[0][0].as_ulong());
    ASSERT_TRUE(attachment);
    auto data = (*attachment)->open_property(PR_ATTACH_DATA_BIN, 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(read_stream(**data), wav);
    auto recipients = StoreFixture::rows(**(*reopened)->get_recipient_table(), { PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS, PR_ADDRTYPE });
    ASSERT_EQ(recipients.size(), 2u);
    // The recipients keep the order they were added in, so the second is the Bcc. Its address type
    // was not given by the test, and "SMTP" has to be supplied by the store.
    EXPECT_EQ(recipients[1][0].as_long(), MAPI_BCC);
    EXPECT_EQ(recipients[1][2].as_text(), "SMTP");

    // Removing the attachment rewrites the message, and the body must come through that unchanged.
    EXPECT_EQ((*reopened)->delete_attach(attachments[0][0].as_ulong()), STORE_OK);
    EXPECT_TRUE(StoreFixture::rows(**(*reopened)->get_attachment_table(), { PR_ATTACH_NUM }).empty());
    EXPECT_EQ((*reopened)->get_prop(PR_BODY)->as_text(), QString::fromUtf8("Grüße,\nZoë"));
}

// Message one goes to the wastebasket by copy and delete, message two by a move. Both ways must
// end with a single copy there and none in the Inbox.
TEST(MaildirMessages, CopyMoveAndDeleteKeepEveryMessageOnce)
{
    StoreFixture fixture;
    QString const root = fixture.maildir();
    fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + "\n");
    fixture.write_file(root, "", "cur/1700000001.M1P1.host:2,S", StoreFixture::message("a@example.org", "one"));
    fixture.write_file(root, "", "new/1700000002.M1P1.host", StoreFixture::message("b@example.org", "two"));
    fixture.open_store();
    auto inbox = fixture.open_folder(PR_CE_IPM_INBOX_ENTRYID);
    auto trash = fixture.open_folder(PR_IPM_WASTEBASKET_ENTRYID);
    auto ids = StoreFixture::rows(**inbox->get_contents_table(), { PR_ENTRYID });
    ASSERT_EQ(ids.size(), 2u);

    EXPECT_EQ(inbox->copy_messages({ ids[0][0].as_binary() }, *trash, 0), STORE_OK);
    EXPECT_EQ(inbox->delete_messages({ ids[0][0].as_binary() }), STORE_OK);
    EXPECT_EQ(inbox->copy_messages({ ids[1][0].as_binary() }, *trash, MESSAGE_MOVE), STORE_OK);
    EXPECT_TRUE(StoreFixture::rows(**inbox->get_contents_table(), { PR_SUBJECT }).empty());
    auto trashed = StoreFixture::rows(**trash->get_contents_table(), { PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_FLAGS });
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_EQ(texts(trashed, 1), (std::vector<QString> { "one", "two" }));
    EXPECT_EQ(trashed[0][2].as_ulong() & MSGFLAG_READ, MSGFLAG_READ) << "flags travel with the message";
    // Message two came from new/ without flags, and moving it must not count as reading it.
    EXPECT_EQ(trashed[1][2].as_ulong() & MSGFLAG_READ, 0u);

    EXPECT_EQ(trash->delete_messages({ trashed[0][0].as_binary(), trashed[1][0].as_binary() }), STORE_OK);
    EXPECT_TRUE(StoreFixture::rows(**trash->get_contents_table(), { PR_SUBJECT }).empty());
    EXPECT_EQ(trash->delete_messages({ trashed[0][0].as_binary() }), STORE_OK) << "deleting twice is no failure";
    // The folder part of this identifier would lead out of the Maildir. It is refused as invalid,
    // unlike an identifier that is well formed but whose message is already gone.
    EXPECT_EQ(inbox->delete_messages({ "AMBREL1:M:Home\n/../../etc\npasswd" }), MAPI_E_INVALID_ENTRYID);
}

// Submission runs the account's command and reports how it ended. The cases differ in the returned
// code and in the folder that holds the message afterwards.
TEST(MaildirMessages, SubmissionSendsThroughTheAccountsCommand)
{
    struct Case {
        char const* name;
        QByteArray command; // {out} is replaced by a file the command writes
        StoreCode code;
        char const* folder; // where the message ends
    };
    // The commands take the message from standard input and store it, so the test can see what was
    // sent. The second also writes a reason to standard error and ends with status 3, which has to
    // come back as a network error.
    Case const cases[] = {
        { "command succeeds", "tee {out}", STORE_OK, "Sent Items" },
        { "command fails", "sh -c \"cat > {out}; echo no route to host >&2; exit 3\"", MAPI_E_NETWORK_ERROR, "Outbox" },
        { "no command", "", MAPI_E_UNCONFIGURED, "Outbox" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fixture;
        QString const root = fixture.maildir();
        QByteArray const out = fixture.environment().path("sent.eml").toUtf8();
        QByteArray command = c.command;
        command.replace("{out}", out);
        // With an empty command the sendmail line is left out entirely, which is the unconfigured
        // case.
        fixture.write_accounts("[Home]\nmaildir = " + root.toUtf8() + (command.isEmpty() ? "" : "\nsendmail = " + command) + "\n");
        fixture.open_store();
        auto drafts = fixture.open_folder(PR_CE_IPM_DRAFTS_ENTRYID);
        auto message = drafts->create_message();
        ASSERT_TRUE(message);
        ASSERT_EQ((*message)->modify_recipients(MODRECIP_ADD,
                      { { PropValue::of_long(PR_RECIPIENT_TYPE, MAPI_TO), PropValue::of_text(PR_EMAIL_ADDRESS, "ann@example.org") } }),
            STORE_OK);
        ASSERT_EQ((*message)->set_prop(PropValue::of_text(PR_SUBJECT, "sending")), STORE_OK);
        EXPECT_EQ((*message)->submit_message(), c.code);
        if (c.code == MAPI_E_NETWORK_ERROR) {
            auto error = fixture.session().get_last_error(c.code);
            ASSERT_TRUE(error);
            // What the command wrote to standard error must reach the error text, so that the user
            // learns the reason and not just a code.
            EXPECT_TRUE(error->text.contains("no route to host")) << error->text.toStdString();
        }
        // This holds for the failing command too, as it saves its input before it gives up.
        if (!command.isEmpty()) {
            QFile sent(QString::fromUtf8(out));
            ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
            EXPECT_TRUE(sent.readAll().contains("Subject: sending"));
        }
        // The message has left Drafts in all three cases. When sending fails it waits in the
        // Outbox.
        EXPECT_TRUE(StoreFixture::rows(**drafts->get_contents_table(), { PR_SUBJECT }).empty());
        for (char const* folder : { "Outbox", "Sent Items" }) {
            auto rows = StoreFixture::rows(**fixture.folder_named(folder)->get_contents_table(), { PR_SUBJECT, PR_MESSAGE_FLAGS });
            // Both folders are counted, so a copy left in the Outbox after a successful send would
            // fail here.
            EXPECT_EQ(rows.size(), QString(folder) == c.folder ? 1u : 0u) << folder;
            if (!rows.empty() && QString(folder) == "Sent Items") {
                // Masked with both bits and compared with one: the sent message is marked read and
                // no longer counts as unsent.
                EXPECT_EQ(rows[0][1].as_ulong() & (MSGFLAG_UNSENT | MSGFLAG_READ), MSGFLAG_READ);
            }
        }
    }
}
