/*
 * Builds small mailboxes with MailFixture and checks what speech output and the message views are
 * told about them. Each test adds its messages, opens the mail and only then makes a ReaderRig,
 * whose list and reader the facts objects share. The attachment tests read the selected message's
 * attachments before asking for them, and the last one follows generated WAV files through to the
 * message page's HTML.
 */
#include "MailFixture.h"
#include "MessageList.h"
#include "MessagePage.h"
#include "MessageReader.h"
#include "SpeechFacts.h"
#include "ViewFacts.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MailFixture;

namespace {

constexpr int64_t BASE_TIME = 1798000000;

// The list is declared before the reader because members are built in declaration order and the
// reader's constructor takes the list. The mail must already be open, since the constructor
// rebuilds the list from its session.
struct ReaderRig {
    explicit ReaderRig(MailFixture& mail)
        : list(mail.session())
        , reader(mail.session(), list)
    {
        EXPECT_EQ(list.rebuild(), 0);
    }
    MessageList list;
    MessageReader reader;
};

TEST(MessageReader, SpeechFactsReadTheSelectedMessage)
{
    MailFixture mail;
    // The body is wrapped in blank lines, a tab and a carriage return so that the exact match on
    // "Body text." below proves both ends are trimmed.
    mail.add_message({}, MailFixture::message_text("Ann <ann@example.org>", "Lunch", "\n\t Body text. \r\n\n"),
        BASE_TIME);
    ASSERT_TRUE(mail.open());
    ReaderRig rig(mail);
    ListSpeechFacts facts(rig.list, rig.reader);
    EXPECT_EQ(facts.total(), 1u);
    EXPECT_EQ(facts.new_count(), 1u);
    EXPECT_TRUE(facts.has_sender_name());
    EXPECT_EQ(facts.sender_name(), "Ann");
    EXPECT_EQ(facts.subject(), "Lunch");
    EXPECT_EQ(facts.to_list(), "owner@example.org;");
    EXPECT_EQ(facts.body_text(), "Body text.");
    EXPECT_FALSE(facts.date_text().isEmpty());
    EXPECT_TRUE(facts.is_selected_new());
    EXPECT_FALSE(facts.is_selected_read());
}

TEST(ViewFacts, InboxRowsCarrySenderOrRecipientsAndAttachments)
{
    MailFixture mail;
    // With no From header, the row's sender falls back to the recipients, each followed by a
    // semicolon.
    mail.add_message({}, "To: carol@example.org, dave@example.org\nSubject: no sender\n\nbody\n", BASE_TIME);
    mail.add_message({},
        "From: Bob <bob@example.org>\nSubject: voice\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain\n\nhi\n--b\nContent-Type: audio/wav\nContent-Disposition: attachment; "
        "filename=Voice.wav\nContent-Transfer-Encoding: base64\n\nUklGRgAAAAA=\n--b--\n",
        BASE_TIME + 60, "S");
    ASSERT_TRUE(mail.open());
    ReaderRig rig(mail);
    ListViewFacts facts(rig.list, rig.reader);
    auto newest = facts.fetch_row(0);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->sender, "Bob");
    EXPECT_EQ(newest->subject, "voice");
    EXPECT_EQ(newest->flags & 0x1, 0x1u);
    EXPECT_EQ(newest->attachment_count, 1);
    // The 12 base64 characters, one of them padding, decode to 8 bytes: the decoded size is
    // counted, not the encoded one.
    EXPECT_EQ(newest->attachment_size, 8u);
    // Shown as the file's size, not the file and its attachments again.
    QString const file = QDir(mail.maildir() + "/cur").entryList({ "*,S" }, QDir::Files).value(0);
    EXPECT_EQ(newest->message_size + newest->attachment_size, uint64_t(QFileInfo(mail.maildir() + "/cur/" + file).size()));
    EXPECT_EQ(newest->time, QDateTime::fromSecsSinceEpoch(BASE_TIME + 60));
    auto older = facts.fetch_row(1);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->sender, "carol@example.org;dave@example.org;");
    EXPECT_EQ(older->attachment_count, 0);
    // Two messages fill rows 0 and 1, so row 2 is past the end and gives an error instead of a
    // row.
    EXPECT_FALSE(facts.fetch_row(2));

    // Nothing has been selected explicitly, so this also relies on the rebuilt list starting at
    // the newest message, the one with the voice attachment.
    facts.read_selected_attachments();
    ASSERT_EQ(facts.current_attachments().size(), 1u);
    EXPECT_TRUE(facts.current_attachments()[0].voice);

    // Speech output hears of the same voice attachment.
    ListSpeechFacts speech(rig.list, rig.reader);
    bool has_voice = false;
    EXPECT_TRUE(speech.read_selected_attachments(has_voice));
    EXPECT_TRUE(has_voice);
}

// A 16-bit PCM WAV file of a 440 Hz tone.
QByteArray tone_wav(int rate, int channels, double seconds)
{
    // Copies the value's bytes in memory order, which gives the little-endian fields RIFF uses
    // when the host is little-endian too.
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<char const*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<char const*>(&v), 2); };
    QByteArray data;
    for (int i = 0; i < int(rate * seconds); ++i) {
        auto const sample = int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
        // Channels are interleaved, so each frame repeats the same sample once per channel.
        for (int c = 0; c < channels; ++c)
            data += u16(uint16_t(sample));
    }
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, hence 36 plus
    // the data.
    return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(uint16_t(channels))
        + u32(uint32_t(rate)) + u32(uint32_t(rate * channels * 2)) + u16(uint16_t(channels * 2)) + u16(16)
        + "data" + u32(uint32_t(data.size())) + data;
}

TEST(ViewFacts, VoiceAttachmentsShowHowLongTheyPlay)
{
    struct Attached {
        char const* name;
        QByteArray wav;
    };
    // The first two have equal data sizes, 11025 * 2 * 12 = 22050 * 4 * 3 = 264600 bytes, so only
    // a reader that uses the header's rate and channels gets 12 s and 3 s. The third ends inside
    // the format chunk, before any data, so no length can be worked out.
    Attached const attached[] = {
        { "Voice.wav", tone_wav(11025, 1, 12) },
        { "Stereo.wav", tone_wav(22050, 2, 3) },
        { "Cut.wav", tone_wav(11025, 1, 5).left(30) },
    };
    QByteArray message = "From: Bob <bob@example.org>\nSubject: voices\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n";
    for (Attached const& a : attached)
        message += QByteArray("--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=")
            + a.name + "\nContent-Transfer-Encoding: base64\n\n" + a.wav.toBase64() + "\n";
    MailFixture mail;
    mail.add_message({}, message + "--b--\n", BASE_TIME);
    ASSERT_TRUE(mail.open());
    ReaderRig rig(mail);
    ListViewFacts facts(rig.list, rig.reader);
    facts.read_selected_attachments();
    auto const items = facts.current_attachments();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].seconds, 12);
    EXPECT_EQ(items[1].seconds, 3);
    EXPECT_EQ(items[2].seconds, std::nullopt);

    MessagePageText text;
    text.attachments = items;
    QString const page = QString::fromUtf8(message_html(text));
    // Sizes are rounded up to whole K: 264644 bytes is 258.4K and shows as 259K, and 30 bytes show
    // as 1K. An unknown length is left out rather than shown as 0 s.
    for (char const* shown : { "Voice.wav (12 s, 259K)", "Stereo.wav (3 s, 259K)", "Cut.wav (1K)" })
        EXPECT_TRUE(page.contains(shown)) << shown << "\n" << page.toStdString();
}

} // namespace
