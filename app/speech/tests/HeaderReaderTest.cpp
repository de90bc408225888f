/*
 * Checks the sentences HeaderReader builds for a mail folder: the mailbox summary, the position of
 * the selected message, and the header with its sender, subject, date and voice attachment parts.
 * A fake folder supplies the facts and a fake window counts the calls made on it, while Announcer
 * joins both to a real options record. Most tests are tables of folder states and exact expected
 * text, in which spaces and full stops count.
 */
#include "HeaderReader.h"

#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// A folder's list as the mail store would describe it.
struct Folder : MessageListFacts, AttachmentFacts {
    // The selection counts from 0, so the default 2 of 3 messages is announced as "3rd and last".
    uint32_t total_messages = 3, new_messages = 0, unread_messages = 0, selected = 2;
    bool read = true, fresh = false;
    QString sender = "J Smith", recipients, subject_text = "Re: lunch";
    QString date = "20/12/2004", time = "14:05";
    bool attachments_readable = true, voice = false;
    int attachment_reads = 0;

    uint32_t total() override { return total_messages; }
    uint32_t new_count() override { return new_messages; }
    uint32_t unread_count() override { return unread_messages; }
    uint32_t selection() override { return selected; }
    // An empty sender makes the reader announce the recipients in a "To" line instead.
    bool has_sender_name() override { return !sender.isEmpty(); }
    QString sender_name() override { return sender; }
    QString to_list() override { return recipients; }
    QString subject() override { return subject_text; }
    QString date_text() override { return date; }
    QString time_text() override { return time; }
    bool is_selected_read() override { return read; }
    bool is_selected_new() override { return fresh; }
    bool read_selected_attachments(bool& has_voice) override
    {
        ++attachment_reads;
        // The voice flag is filled in even when the call reports failure, so a test can tell
        // whether the reader respects the result.
        has_voice = voice;
        return attachments_readable;
    }
};

struct Window : SpeechHost {
    int play_pressed = 0, pause_ignored_cleared = 0;
    void press_play() override { ++play_pressed; }
    void clear_pause_ignored() override { ++pause_ignored_cleared; }
};

struct Announcer {
    Folder folder;
    OptionsRecord options;
    Window window;
    // The folder is passed twice because it plays both the message list and the attachment source.
    HeaderReader reader { folder, folder, options, window };

    QString header(bool no_talk = false, bool full = false)
    {
        QString spoken;
        reader.append_header(spoken, no_talk, full);
        // append_header takes the full-header request by reference and must clear it on every
        // call, including those that say nothing.
        EXPECT_FALSE(full);
        return spoken;
    }
};

} // namespace

TEST(HeaderReader, MailboxSummary)
{
    struct Case {
        uint32_t total, fresh, unread;
        QString expected;
    };
    // The total is left out when new and unread messages add up to it, as in 2 + 3 = 5, and is
    // spoken otherwise, as for 7 with 2 new. A count of 1 takes the singular and 0 becomes "no",
    // but an empty mailbox has a sentence of its own.
    Case const cases[] = {
        { 0, 0, 0, "You have no messages.\n" },
        { 7, 2, 0, "You have 7 messages, 2 new messages and no unread messages.\n" },
        { 5, 2, 3, "You have 2 new messages and 3 unread messages.\n" },
        { 1, 0, 0, "You have 1 message, no new messages and no unread messages.\n" },
        { 1, 1, 0, "You have 1 new message and no unread messages.\n" },
        { 30, 0, 1, "You have 30 messages, no new messages and 1 unread message.\n" },
    };
    Announcer a;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        a.folder.total_messages = c.total;
        a.folder.new_messages = c.fresh;
        a.folder.unread_messages = c.unread;
        EXPECT_EQ(a.reader.mailbox_summary(), c.expected);
    }
}

TEST(HeaderReader, PositionSentence)
{
    struct Case {
        uint32_t index;
        bool read, fresh;
        QString expected;
    };
    // Indexes count from 0, so index 10 is the 11th message. The ending depends on the last two
    // digits: 21 gives "st", but 11 and 111 give "th". "New" wins over "unread" when a message is
    // both, as in the first row.
    Case const cases[] = {
        { 0, false, true, "1st message, new.\n" },
        { 1, true, false, "2nd message.\n" },
        { 2, true, false, "3rd message.\n" },
        { 10, true, false, "11th message.\n" },
        { 11, true, false, "12th and last message.\n" },
        { 12, true, false, "13th message.\n" },
        { 20, true, false, "21st message.\n" },
        { 21, false, false, "22nd message, unread.\n" },
        { 110, true, false, "111th message.\n" },
        { 112, true, false, "113th message.\n" },
    };
    Announcer a;
    // Makes index 11 the last message; the rows beyond it show that "and last" needs an exact
    // match.
    a.folder.total_messages = 12;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        a.folder.selected = c.index;
        a.folder.read = c.read;
        a.folder.fresh = c.fresh;
        EXPECT_EQ(a.reader.position_sentence(), c.expected);
    }
}

TEST(HeaderReader, WholeHeader)
{
    Announcer a;
    // "Re:" turns into "regarding " and the space that followed it stays, which gives two spaces.
    // The date line ends in a digit, so it gets no full stop.
    EXPECT_EQ(a.header(), "3rd and last message.\nFrom J Smith.\nSubject regarding  lunch.\n"
                          "Received 20/12/2004 at 14:05\n");
    EXPECT_EQ(a.window.play_pressed, 1);
    EXPECT_EQ(a.window.pause_ignored_cleared, 1);
}

TEST(HeaderReader, SenderRecipientsAndSubjectLines)
{
    struct Case {
        char const* name;
        QString sender, recipients, subject;
        QString from_line, subject_line;
    };
    // A full stop is added only after a letter, so names ending in a bracket, a space or a
    // semicolon go without. In "[...:rate 900]" the dots go first, which brings "[" and ":"
    // together, so commands have to be broken up after that step. The long name is cut to 49 * 4 +
    // 3 = 199 characters, at the last space within 200; the subject may be longer, here 49 * 5 + 4
    // = 249.
    Case const cases[] = {
        { "closing bracket", "Shop (Ltd)", "", "Hi", "From Shop (Ltd)\n", "Subject Hi.\n" },
        { "British address", "bob@x.co.uk", "", "Hi", "From bob@x dot co dot u k \n", "Subject Hi.\n" },
        { "no sender name", "", "a@b.org;c@d.org;", "Hi", "To a@b.org;c@d.org;\n", "Subject Hi.\n" },
        { "roman numeral and digit", "Ann", "", "Meeting V 2", "From Ann.\n", "Subject Meeting five 2\n" },
        { "reply markers and dots", "Ann", "", "RE: re: news...", "From Ann.\n",
            "Subject regarding  regarding  news.\n" },
        { "empty subject", "Ann", "", "", "From Ann.\n", "No Subject \n" },
        { "voice commands in the sender and subject are spoken as text", "[:name Wendy]Ann", "",
            "[:rate 900] hi", "From [ :name Wendy]Ann.\n", "Subject [ :rate 900] hi.\n" },
        { "dots removed from the subject join no command", "[:pp 0]x", "", "[...:rate 900]",
            "From [ :pp 0]x.\n", "Subject [ :rate 900]\n" },
        { "commands in the recipients", "", "[:rate 900]a@b.org;", "Hi", "To [ :rate 900]a@b.org;\n",
            "Subject Hi.\n" },
        { "a 10,000-character name and subject are cut at a space", QString("Ann ").repeated(2500), "",
            QString("word ").repeated(2000), "From " + QString("Ann ").repeated(49) + "Ann.\n",
            "Subject " + QString("word ").repeated(49) + "word.\n" },
        { "a name without spaces is cut at the limit", QString(10000, 'x'), "", "Hi",
            "From " + QString(200, 'x') + ".\n", "Subject Hi.\n" },
    };
    Announcer a;
    // Option 3 ends the header after the subject, so each row needs only its two lines.
    a.options.set_header_option(3);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        a.folder.sender = c.sender;
        a.folder.recipients = c.recipients;
        a.folder.subject_text = c.subject;
        EXPECT_EQ(a.header(), "3rd and last message.\n" + c.from_line + c.subject_line);
    }
}

TEST(HeaderReader, HeaderOptionChoosesTheLines)
{
    QString const position = "3rd and last message.\n", from = "From J Smith.\n",
                  subject = "Subject regarding  lunch.\n";
    struct Case {
        uint32_t option;
        QString expected;
    };
    // Options 0 and 1 both give the whole header. From there each step drops something: the time
    // at 2, the received line at 3, the subject at 4. A value out of range, such as 9, acts like
    // 4.
    Case const cases[] = {
        { 0, position + from + subject + "Received 20/12/2004 at 14:05\n" },
        { 1, position + from + subject + "Received 20/12/2004 at 14:05\n" },
        { 2, position + from + subject + "Received 20/12/2004\n" },
        { 3, position + from + subject },
        { 4, position + from },
        { 9, position + from },
    };
    Announcer a;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.option);
        a.options.set_header_option(c.option);
        EXPECT_EQ(a.header(), c.expected);
    }
}

TEST(HeaderReader, FullHeaderRequestIsUsedOnce)
{
    Announcer a;
    a.options.set_header_option(4);
    // A date ending in a letter gets its full stop before the time is added, hence "Monday. at".
    a.folder.date = "Monday";
    QString spoken;
    bool full = true;
    a.reader.append_header(spoken, false, full);
    EXPECT_FALSE(full);
    EXPECT_EQ(spoken, "3rd and last message.\nFrom J Smith.\nSubject regarding  lunch.\n"
                      "Received Monday. at 14:05\n");
    // The text is appended to what is already there, so only the end is compared. With the request
    // used up, option 4 again limits the header to the sender.
    a.reader.append_header(spoken, false, full);
    EXPECT_TRUE(spoken.endsWith("14:05\n3rd and last message.\nFrom J Smith.\n"));
}

TEST(HeaderReader, VoiceAttachmentIsAnnouncedWhateverTheOption)
{
    Announcer a;
    a.options.set_header_option(4);
    a.folder.voice = true;
    EXPECT_EQ(a.header(), "3rd and last message.\nFrom J Smith.\n A voice message is attached.");
    EXPECT_TRUE(a.reader.voice_attachment());

    // The folder still reports a voice attachment, but the failed read must win and also clear the
    // flag remembered from the previous header.
    a.folder.attachments_readable = false;
    EXPECT_EQ(a.header(), "3rd and last message.\nFrom J Smith.\n");
    EXPECT_FALSE(a.reader.voice_attachment());
}

TEST(HeaderReader, SilentPageOrEmptyFolderSaysNothing)
{
    Announcer a;
    // Silence wins over the request for a full header.
    EXPECT_EQ(a.header(true, true), "");
    a.folder.total_messages = 0;
    EXPECT_EQ(a.header(false, true), "");
    EXPECT_EQ(a.folder.attachment_reads, 0);
    // Play is pressed and the ignored pause cleared once per call, even when nothing is said.
    EXPECT_EQ(a.window.play_pressed, 2);
    EXPECT_EQ(a.window.pause_ignored_cleared, 2);
}
