/*
 * Runs MailComposer against a real store in a test environment and reads the resulting message
 * files back. Each test adds its messages and opens the store first, then builds a ComposeRig,
 * which sets the owner and fills the list. Replies and forwards then work on the list's selected
 * message, while create_message() starts from its arguments alone. Results are checked through the
 * parsed draft, the raw bytes or the store's own attachment table.
 */
#include "MailComposer.h"
#include "MailFixture.h"
#include "MimeReader.h"
#include "MimeText.h"
#include "Notifier.h"
#include "Settings.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MailFixture;
using ambrel::testing::read_file;
using ambrel::testing::write_file;

namespace {

constexpr int64_t BASE_TIME = 1798000000;

QByteArray wav_of(int size)
{
    // The opening text is 16 bytes long. Each later byte is its own index times 31, cut to one
    // byte: index 16 gives 496, stored as 240. Lost or shifted bytes therefore show up in a
    // comparison. The final left() also serves sizes below 16.
    QByteArray wav("RIFF....WAVEfmt ");
    while (wav.size() < size)
        wav.append(char(wav.size() * 31));
    return wav.left(size);
}

// Holds the list, reader and composer over one session. Build it only after the fixture is open
// and its messages are added, because the constructor rebuilds the list and no test selects a
// message itself.
struct ComposeRig {
    explicit ComposeRig(MailFixture& mail)
        : list(mail.session())
        , reader(mail.session(), list)
        , composer(mail.session(), list, reader)
    {
        // This write may create the "Owner" key, and the next one relies on it being there.
        EXPECT_TRUE(Settings::user().write_string("Owner", "Name", "Olive Owner", CreateKey::IfMissing));
        EXPECT_TRUE(Settings::user().write_string("Owner", "Address", "owner@example.org"));
        EXPECT_EQ(list.rebuild(), 0);
    }
    // The one message in Drafts, parsed with GMime.
    std::optional<MimeSummary> draft(MailFixture& mail, QByteArray* bytes = nullptr)
    {
        QStringList files = mail.files("Drafts");
        // None or several drafts also give an empty result, so a test that asserts the draft has
        // checked that exactly one was saved.
        if (files.size() != 1)
            return std::nullopt;
        QByteArray text = read_file(files[0]);
        if (bytes)
            *bytes = text;
        return read_mime_summary(text);
    }
    // The order matters: members are constructed as declared, the reader takes the list, and the
    // composer takes both.
    MessageList list;
    MessageReader reader;
    MailComposer composer;
};

// The store keeps message text with LF line ends, so a CR LF pair the reply's "\n\r" lines make
// ("\n\r\n\r") is stored as a single line end.
QString stored_form(QString text)
{
    // For example "\n\r\n\r" holds one CR LF pair in its middle and becomes "\n\n\r"; a lone
    // "\n\r" before ordinary text is unchanged.
    return text.replace("\r\n", "\n");
}

QStringList addresses(std::vector<MimeAddress> const& list)
{
    QStringList result;
    for (MimeAddress const& address : list)
        result << address.address;
    return result;
}

// The message spells the owner's address in other capitals than the setting, so an exact
// comparison would leave the owner among the recipients.
TEST(VoiceReply, ReplyToAllDropsTheOwnerWhateverItsCase)
{
    MailFixture mail;
    mail.add_message({},
        MailFixture::message_text("Bob <bob@example.org>", "Lunch", "Shall we?\n",
            "Owner@Example.ORG, carol@example.org", "dave@example.org"),
        BASE_TIME);
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    QString const wav = mail.environment().path("Voice.wav");
    ASSERT_TRUE(write_file(wav, wav_of(3000)));

    ASSERT_EQ(rig.composer.send_voice_reply(true, wav, false, { true, false }), 0);
    QByteArray bytes;
    auto draft = rig.draft(mail, &bytes);
    ASSERT_TRUE(draft);
    // The sender comes first, followed by what is left of the To list; the Cc list stays separate.
    EXPECT_EQ(addresses(draft->to), (QStringList { "bob@example.org", "carol@example.org" }));
    EXPECT_EQ(addresses(draft->cc), (QStringList { "dave@example.org" }));
    EXPECT_EQ(draft->subject, "Voicemail from Olive Owner");
    EXPECT_EQ(draft->from_address, "owner@example.org");
    ASSERT_EQ(draft->attachments.size(), 1u);
    EXPECT_EQ(draft->attachments[0].file_name, "Voice.wav");
    EXPECT_EQ(draft->attachments[0].content_type, "audio/wav");
    // The recording must come back byte for byte after being encoded into the message and decoded
    // again.
    EXPECT_EQ(mime_attachment_data(bytes, 0).value_or(""), wav_of(3000));
    QString const body = extract_mime_text(bytes);
    EXPECT_TRUE(body.startsWith("-----Original Message-----\n\rFrom: bob@example.org\n\rSent: "));
    // The quoted To line uses the address from the settings, and the owner's entry in the
    // message's own list is gone.
    EXPECT_TRUE(body.contains(stored_form("To: owner@example.org\n\rcarol@example.org;\n\rcc: dave@example.org;\n\r"
                                          "Subject: Lunch\n\r\n\rShall we?\n\r")))
        << body.toStdString();
}

TEST(VoiceReply, PlainReplyGoesToTheSenderAloneAndQuotesOnlyTheHeader)
{
    MailFixture mail;
    mail.add_message({},
        MailFixture::message_text("Bob <bob@example.org>", "Lunch", "Shall we?\n", "owner@example.org, carol@example.org",
            "dave@example.org"),
        BASE_TIME);
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    QString const wav = mail.environment().path("Voice.wav");
    ASSERT_TRUE(write_file(wav, wav_of(100)));

    ASSERT_EQ(rig.composer.send_voice_reply(false, wav, false, { false, false }), 0);
    QByteArray bytes;
    auto draft = rig.draft(mail, &bytes);
    ASSERT_TRUE(draft);
    EXPECT_EQ(addresses(draft->to), (QStringList { "bob@example.org" }));
    EXPECT_TRUE(draft->cc.empty());
    EXPECT_TRUE(draft->bcc.empty());
    QString const body = extract_mime_text(bytes);
    // Here the owner appears twice: once from the settings and once from the message's To list,
    // which is quoted as read when the reply goes to the sender only. Matching the end of the text
    // also shows that nothing follows the header.
    EXPECT_TRUE(body.endsWith(stored_form("To: owner@example.org\n\rowner@example.org;carol@example.org;\n\r"
                                          "cc: dave@example.org;\n\rSubject: Lunch\n\r\n\r")))
        << body.toStdString();
    EXPECT_FALSE(body.contains("Shall we?"));
    EXPECT_FALSE(body.contains("another email created using Ambrel"));
    EXPECT_FALSE(draft->subject.contains("Lunch"));
}

TEST(VoiceReply, SendingSubmitsAndShowsAFailure)
{
    MailFixture mail;
    mail.add_message({}, MailFixture::message_text("Bob <bob@example.org>", "Lunch"), BASE_TIME);
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    QString const wav = mail.environment().path("Voice.wav");
    ASSERT_TRUE(write_file(wav, wav_of(100)));

    // A local account without a sendmail command keeps the reply in the Outbox and says so.
    RecordingNotifier notices;
    // The recorder must exist before the call so that the notice reaches it. The same failure is
    // both shown once and returned.
    EXPECT_EQ(rig.composer.send_voice_reply(false, wav, true, {}), store::MAPI_E_UNCONFIGURED);
    EXPECT_EQ(notices.notices().size(), 1u);
    // The reply has left Drafts although its delivery failed, and the recording on disk is kept.
    EXPECT_EQ(mail.files("Outbox").size(), 1);
    EXPECT_TRUE(mail.files("Drafts").isEmpty());
    EXPECT_TRUE(QFile::exists(wav));
}

TEST(CreateMessage, AttachmentSizesAndNames)
{
    MailFixture mail;
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    // Makes the relative path "report.bin" open the file created below in the test's own folder.
    // The setting applies to the whole process.
    QDir::setCurrent(mail.environment().root());
    QFile file("report.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav_of(5000));
    file.close();
    QString const full = mail.environment().path("report.bin");

    // Empty paths and the missing file are passed over without an error. The relative and the full
    // path name the same file and are not merged, so two attachments result.
    QString const paths[MAX_ATTACHMENTS] = { "", "report.bin", "missing.bin", full, "", "" };
    // The blank entry between the semicolons must not become a recipient.
    ASSERT_EQ(rig.composer.create_message("a@example.org; ;b@example.org;", "", "", "Files", "See attached.", paths, false),
        0);
    ASSERT_TRUE(mail.session().current_message());
    auto table = mail.session().current_message()->get_attachment_table();
    ASSERT_TRUE(table);
    ASSERT_EQ((*table)->set_columns({ store::PR_ATTACH_FILENAME, store::PR_ATTACH_SIZE }), 0);
    auto rows = (*table)->query_rows(10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (store::Row const& row : *rows) {
        EXPECT_EQ(row[0].as_text(), "report.bin");
        // The 5000 bytes copied plus 16.
        EXPECT_EQ(row[1].as_long(), 5016);
    }
    auto draft = rig.draft(mail);
    ASSERT_TRUE(draft);
    EXPECT_EQ(addresses(draft->to), (QStringList { "a@example.org", "b@example.org" }));
    EXPECT_EQ(draft->subject, "Files");
}

// Line ends inside a recipient or a subject must not begin a header line of their own, while the
// draft is still saved successfully.
TEST(CreateMessage, OutsideTextAddsNoHeaderLines)
{
    MailFixture mail;
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    QString const no_paths[] = { QString() };
    ASSERT_EQ(rig.composer.create_message("bob@example.org\r\nBcc: eve@example.org", "", "",
        "Hello\r\nX-Injected: yes", "Body\r\n.\r\n", no_paths, false),
        0);
    QStringList const files = mail.files("Drafts");
    ASSERT_EQ(files.size(), 1);
    QByteArray const bytes = read_file(files[0]);
    // The header ends at the first blank line, which is "\n\n" because the store keeps LF line
    // ends.
    QByteArray const header = bytes.left(bytes.indexOf("\n\n"));
    // The search includes the line end before the name, so the words may remain within another
    // header's value but may not start a line.
    EXPECT_FALSE(header.contains("\nX-Injected")) << header.toStdString();
    EXPECT_FALSE(header.contains("\nBcc:")) << header.toStdString();
    // The owner is the sender, as other mail programs expect a From field.
    auto draft = read_mime_summary(bytes);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->from_address, "owner@example.org");
    EXPECT_EQ(draft->from_name, "Olive Owner");
}

TEST(ForwardHeader, QuotesTheSelectedMessage)
{
    MailFixture mail;
    mail.add_message({},
        MailFixture::message_text("Bob <bob@example.org>", "Plans", "The plan.\n", "OWNER@example.org, carol@example.org"),
        BASE_TIME);
    ASSERT_TRUE(mail.open());
    ComposeRig rig(mail);
    QString const header = rig.composer.forward_header(true);
    EXPECT_TRUE(header.startsWith("\r\n\r\n-----Original Message-----\r\nFrom: bob@example.org\r\nSent: "));
    // The address in capitals is dropped from the list, leaving only the owner line taken from the
    // settings. The message's final line end is not doubled.
    EXPECT_TRUE(header.endsWith("To: owner@example.org\r\ncarol@example.org;\r\nSubject: Plans\r\n\r\nThe plan.\r\n"));
    EXPECT_EQ(rig.composer.forward_subject(), "FW: Plans");
}

} // namespace
