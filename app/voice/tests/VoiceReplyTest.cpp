/*
 * Exercises VoiceReply against files on disk and a recogniser whose sound devices are files. A
 * recording lands in Record.Pcm, assembling appends its trimmed middle to Voice.Pcm, and
 * converting turns that into Voice.wav, which is then played or sent. Results come back as window
 * messages, so tests that record or play wait on the recording window before they look at files.
 * Tests that bind the recogniser set its file devices first. The last tests cover playing a
 * received attachment, read at once or delivered later through a callback.
 */
#include "VoiceReply.h"

#include "MailFixture.h"
#include "MessageStore.h"
#include "RecogniserBinding.h"
#include "VoiceFixture.h"

namespace ambrel::voice {
namespace {

using testing::RecordingWindow;
using testing::read_file;
using testing::write_file;

// The members are wired together by declaration order: the binding posts to the window and the
// reply is built on the binding, so each must be declared after what it uses. Destruction runs the
// other way, which takes the reply and the binding down before the window that receives their
// messages.
class VoiceReplyTest : public ::testing::Test {
protected:
    VoiceReplyTest() { testing::ensure_application(); }

    // After a play request answered with `page`: the query page means Voice.wav holds `voice`
    // and its samples were played once more; the failure page, that nothing more was played.
    void expect_played(QString const& page, QByteArray const& voice, QString const& playback,
        qsizetype played_before)
    {
        QStringList const played = testing::playback_files(playback);
        if (page == "MsgPlayQuery.html") {
            EXPECT_EQ(read_file(full_path("Voice.wav")), voice);
            // A failed assertion here leaves only this helper, but that is enough to keep
            // played.back() from being called on an empty list.
            ASSERT_EQ(played.size(), played_before + 1);
            // The first 92 bytes of the file are not played, so the 8192-byte patterns used here
            // give 8100 bytes of sound. The played file's own header is removed before comparing.
            EXPECT_EQ(testing::wav_samples(played.back()), voice.mid(92));
        } else {
            EXPECT_EQ(played.size(), played_before);
        }
    }

    testing::TestEnvironment m_environment;
    RecordingNotifier m_notifier;
    RecordingWindow m_window;
    RecogniserBinding m_binding { MessageQueue(&m_window) };
    VoiceReply m_reply { m_binding };
};

// Both cases lose the first 1024 bytes. A recording ended by silence also loses its last 44100:
// 100000 - 1024 - 44100 = 54876. One halted by the user keeps its end: 100000 - 1024 = 98976.
TEST_F(VoiceReplyTest, AssemblingTrimsTheRecording)
{
    QByteArray const recording = testing::pattern(100000, 1);
    struct Case {
        char const* name;
        bool halted;
        qsizetype appended;
    };
    Case const cases[] = {
        { "ended by silence", false, 54876 },
        { "halted by the user", true, 98976 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Assembling appends, so without this the second case would find the first case's bytes in
        // front of its own.
        QFile::remove(full_path("Voice.Pcm"));
        ASSERT_TRUE(write_file(full_path("Record.Pcm"), recording));
        if (c.halted)
            m_reply.set_reply_stopped_by_user();
        m_reply.assemble_reply();
        EXPECT_EQ(read_file(full_path("Voice.Pcm")), recording.mid(1024, c.appended));
        // Assembling uses up the flag, so a halt affects the trimming of one recording and not the
        // one after it.
        EXPECT_FALSE(m_reply.reply_stopped_by_user());
    }
}

TEST_F(VoiceReplyTest, RecordingsFollowEachOtherWithoutAGap)
{
    QByteArray const first = testing::pattern(60000, 2);
    QByteArray const second = testing::pattern(50000, 3);
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), first));
    m_reply.assemble_reply();
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), second));
    m_reply.set_reply_stopped_by_user();
    m_reply.assemble_reply();
    // The first part ends by silence and gives 60000 - 45124 = 14876 bytes; the second is halted
    // and gives 50000 - 1024 = 48976. They must join directly, 63852 bytes in all.
    EXPECT_EQ(read_file(full_path("Voice.Pcm")), first.mid(1024, 60000 - 45124) + second.mid(1024));
}

TEST_F(VoiceReplyTest, DiscardingRemovesTheReplyAndTheLastRecording)
{
    ASSERT_TRUE(write_file(full_path("Voice.Pcm"), "old"));
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), "old"));
    m_reply.discard();
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    EXPECT_FALSE(QFile::exists(full_path("Record.Pcm")));
    // The path is returned even when there is nothing to convert, so a caller has to check that
    // the file exists rather than that the path is filled in.
    EXPECT_EQ(m_reply.convert_to_wav(), full_path("Voice.wav"));
}

// Without a recording, "Voice.wav" from before (a received message played, an earlier reply) is
// not taken for this reply.
TEST_F(VoiceReplyTest, NothingRecordedSendsNoEarlierSound)
{
    testing::use_file_devices(m_environment.path("capture"), m_environment.path("playback"), true);
    ASSERT_TRUE(m_binding.bind_recogniser());
    QFile::remove(full_path("Voice.Pcm"));
    ASSERT_TRUE(write_file(full_path("Voice.wav"), testing::pattern(5000, 6)));
    EXPECT_FALSE(QFile::exists(m_reply.convert_to_wav()));

    // A reply converted for playing back stays the reply to send.
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), testing::pattern(60000, 7)));
    // 60000 - 45124 leaves 14876 bytes, enough for Voice.Pcm to be created.
    m_reply.assemble_reply();
    ASSERT_TRUE(QFile::exists(full_path("Voice.Pcm")));
    EXPECT_TRUE(QFile::exists(m_reply.convert_to_wav()));
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    // The first conversion consumed Voice.Pcm, so this call sees the same files as the stale case
    // above: a Voice.wav and no Voice.Pcm. It must still keep the file, which means that a missing
    // Voice.Pcm alone does not mark Voice.wav as stale.
    EXPECT_TRUE(QFile::exists(m_reply.convert_to_wav()));
    // A discarded reply is not sent later either.
    m_reply.discard();
    EXPECT_FALSE(QFile::exists(m_reply.convert_to_wav()));
}

TEST_F(VoiceReplyTest, ShortOrMissingRecordingsAddNothing)
{
    QFile::remove(full_path("Record.Pcm"));
    m_reply.assemble_reply();
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    // A session aborted at once leaves less than the trim.
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), testing::pattern(45124, 4)));
    // 45124 is exactly the 1024 bytes cut from the start plus the 44100 cut from the end, so
    // nothing is left. This is the largest size that adds nothing, and neither it nor a missing
    // file counts as an error to report.
    m_reply.assemble_reply();
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    EXPECT_TRUE(m_notifier.notices().empty());
}

TEST_F(VoiceReplyTest, AReplyThatCannotBeWrittenIsReported)
{
    ASSERT_TRUE(write_file(full_path("Record.Pcm"), testing::pattern(50000, 5)));
    // A folder with the reply's name makes opening the file for writing fail. The recording is
    // long enough to leave 4876 bytes, so a write is really attempted.
    ASSERT_TRUE(QDir().mkpath(full_path("Voice.Pcm")));
    m_reply.assemble_reply();
    ASSERT_EQ(m_notifier.notices().size(), 1u);
    EXPECT_EQ(m_notifier.notices()[0].text, "Creating voice attachment");
    EXPECT_EQ(m_notifier.notices()[0].caption, "Error");
}

// Two spoken sentences recorded one after the other through the recogniser, assembled, played
// back and converted as the dialog does for "replymsg", "addtoreply" and "replyplay".
TEST_F(VoiceReplyTest, RecordsAssemblesAndPlaysASpokenReply)
{
    QString const queue = m_environment.path("capture");
    QDir().mkpath(queue);
    if (!testing::synthesise("espeak", "Thank you for the message.", queue + "/1.wav")
        || !testing::synthesise("espeak", "I will call you tomorrow.", queue + "/2.wav"))
        GTEST_SKIP() << "espeak-ng is not installed";
    QString const playback = m_environment.path("playback");
    testing::use_file_devices(queue, playback, true);
    ASSERT_TRUE(m_binding.bind_recogniser());

    QByteArray expected;
    for (int take = 0; take < 2; ++take) {
        m_reply.record_reply();
        // The window never clears its list, so the count to wait for is cumulative: 1 after the
        // first take, 2 after the second.
        ASSERT_TRUE(m_window.wait_for(take + 1));
        EXPECT_EQ(m_window.received()[take].number, MSG_REPLY_HALTED);
        QByteArray const recording = read_file(full_path("Record.Pcm"));
        // The sentence and the trailing silence that ended the session.
        ASSERT_GT(recording.size(), 45124 + 11025);
        // The length of synthesised speech is not known beforehand, so the expected bytes come
        // from the recording itself. They must be read before the next take replaces Record.Pcm.
        // The size check above also keeps the length passed to mid() positive; a negative one
        // would take everything to the end.
        expected += recording.mid(1024, recording.size() - 45124);
        m_reply.assemble_reply();
    }
    EXPECT_EQ(read_file(full_path("Voice.Pcm")), expected);

    qsizetype const played_before = testing::playback_files(playback).size();
    m_reply.play_reply();
    // The third message, after the two that ended the takes.
    ASSERT_TRUE(m_window.wait_for(3));
    EXPECT_EQ(m_window.received()[2].number, MSG_DOCMD);
    EXPECT_EQ(m_window.received()[2].text, "afterrecord.html");
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    QByteArray const wav = read_file(full_path("Voice.wav"));
    // Conversion puts a 44-byte header before the samples and leaves them unchanged.
    ASSERT_EQ(wav.size(), expected.size() + 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(44), expected);
    QStringList const played = testing::playback_files(playback);
    ASSERT_EQ(played.size(), played_before + 1);
    // Playback starts 92 bytes into the file.
    EXPECT_EQ(testing::wav_samples(played.back()), wav.mid(92));
}

// "Halt Reply" posts MSG_REPLY_HALTED itself: the recording it ends must not post a second one,
// or the page after the recording would open twice.
TEST_F(VoiceReplyTest, ARecordingHaltedByTheUserPostsNothingMore)
{
    QString const queue = m_environment.path("capture");
    QDir().mkpath(queue);
    if (!testing::synthesise("espeak", "This reply goes on and on until it is halted by hand.", queue + "/1.wav"))
        GTEST_SKIP() << "espeak-ng is not installed";
    testing::use_file_devices(queue, m_environment.path("playback"), true);
    ASSERT_TRUE(m_binding.bind_recogniser());

    m_reply.record_reply();
    // Set before the abort, so that the flag is already there when the recording ends.
    m_reply.set_reply_stopped_by_user();
    m_binding.abort_listening();
    m_binding.wait_for_threads();
    // With the threads finished, whatever they posted is already queued. Delivering it now makes
    // the empty list below conclusive without a timed wait.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(m_window.received().empty());
    // Only assembling clears the flag, and it has not run. The next recording therefore starts
    // with the flag still set and must not stay silent because of it.
    EXPECT_TRUE(m_reply.reply_stopped_by_user());

    // The next recording, which ends by itself, reports its end again.
    m_reply.record_reply();
    ASSERT_TRUE(m_window.wait_for(1));
    EXPECT_EQ(m_window.received()[0].number, MSG_REPLY_HALTED);
}

// Builds a mail with a text part and one base64 attachment. Empty data still gives an attachment
// part, just without content.
QByteArray message_with_attachment(QByteArray const& data)
{
    QByteArray text = "From: Ann <ann@example.org>\nTo: owner@example.org\nSubject: Listen\n"
                      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                      "--b\nContent-Type: text/plain\n\nA voice message.\n\n"
                      "--b\nContent-Type: audio/wav\nContent-Disposition: attachment; filename=\"Voice.wav\"\n"
                      "Content-Transfer-Encoding: base64\n\n";
    text += data.toBase64() + "\n--b--\n";
    return text;
}

TEST_F(VoiceReplyTest, PlaysTheReceivedVoiceAttachment)
{
    QByteArray const voice = testing::pattern(8192, 6);
    struct Case {
        char const* name;
        QByteArray attachment;
        uint32_t number;
        QString page;
    };
    Case const cases[] = {
        { "8192 bytes", voice, 0, "MsgPlayQuery.html" },
        { "an empty attachment", QByteArray(), 0, "MsgPlayAttachmentFail.html" },
        { "no such attachment", voice, 5, "MsgPlayAttachmentFail.html" },
    };
    QString const playback = m_environment.path("playback");
    testing::use_file_devices(m_environment.path("no-speech.wav"), playback, true);
    ASSERT_TRUE(m_binding.bind_recogniser());
    // Counts messages over all cases, since the window keeps those of earlier ones.
    size_t messages = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MailFixture mail;
        mail.add_message({}, message_with_attachment(c.attachment), 1700000000);
        ASSERT_TRUE(mail.open());
        auto table = mail.store_session().current_folder()->get_contents_table();
        ASSERT_TRUE(table);
        auto rows = (*table)->query_rows(1);
        ASSERT_TRUE(rows && rows->size() == 1);
        ASSERT_EQ(mail.store_session().open_message(rows->front()[0].as_binary()), 0);
        struct Received final : ReceivedVoice {
            Received(MessageStoreSession& session, uint32_t number)
                : m_session(session)
                , m_number(number)
            {
            }
            store::Message* current_message() override { return m_session.current_message(); }
            uint32_t voice_attachment_number() override { return m_number; }
            MessageStoreSession& m_session;
            uint32_t m_number;
        } received(mail.store_session(), c.number);
        // The source lives only for this pass of the loop. Waiting for the page before the pass
        // ends keeps it alive while it is in use, and the next pass sets its own before playing.
        m_reply.set_received_source(received);
        qsizetype const played_before = testing::playback_files(playback).size();

        m_reply.play_received();
        ASSERT_TRUE(m_window.wait_for(++messages));
        EXPECT_EQ(m_window.received().back().number, MSG_DOCMD);
        EXPECT_EQ(m_window.received().back().text, c.page);
        expect_played(c.page, voice, playback, played_before);
    }
}

TEST_F(VoiceReplyTest, AnAttachmentReadElsewhereIsPlayedWhenItsDataComes)
{
    QByteArray const voice = testing::pattern(8192, 7);
    QString const playback = m_environment.path("playback");
    testing::use_file_devices(m_environment.path("no-speech.wav"), playback, true);
    ASSERT_TRUE(m_binding.bind_recogniser());
    // A message file too big to read here: its data comes later.
    struct Received final : ReceivedVoice {
        store::Message* current_message() override { return nullptr; }
        uint32_t voice_attachment_number() override { return 3; }
        bool read_elsewhere(uint32_t number, std::function<void(std::optional<QByteArray>)> ready) override
        {
            // Keeps the callback instead of answering, so the test decides when the data arrives.
            asked = number;
            waiting = std::move(ready);
            return true;
        }
        uint32_t asked = 0;
        std::function<void(std::optional<QByteArray>)> waiting;
    } received;
    m_reply.set_received_source(received);
    struct Case {
        char const* name;
        std::optional<QByteArray> data;
        QString page;
    };
    Case const cases[] = {
        { "8192 bytes", voice, "MsgPlayQuery.html" },
        { "an empty attachment", QByteArray(), "MsgPlayAttachmentFail.html" },
        { "no such attachment", std::nullopt, "MsgPlayAttachmentFail.html" },
    };
    size_t messages = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Known old content shows whether Voice.wav is touched before the data has come.
        write_file(full_path("Voice.wav"), "left from before");
        qsizetype const played_before = testing::playback_files(playback).size();
        m_reply.play_received();
        ASSERT_TRUE(received.waiting);
        EXPECT_EQ(received.asked, 3u);
        EXPECT_EQ(read_file(full_path("Voice.wav")), "left from before");
        EXPECT_EQ(m_window.received().size(), messages);

        // An empty array means the attachment was read but holds nothing, while nullopt means it
        // could not be found. Both lead to the failure page.
        received.waiting(c.data);
        // Cleared so that the check in the next case proves play_received() asked again.
        received.waiting = nullptr;
        ASSERT_TRUE(m_window.wait_for(++messages));
        EXPECT_EQ(m_window.received().back().text, c.page);
        expect_played(c.page, voice, playback, played_before);
    }
}

// No source is set and no recogniser is bound, yet the failure still arrives as a posted page.
TEST_F(VoiceReplyTest, NoCurrentMessageGivesTheFailurePage)
{
    m_reply.play_received(0);
    ASSERT_TRUE(m_window.wait_for(1));
    EXPECT_EQ(m_window.received()[0].text, "MsgPlayAttachmentFail.html");
}

} // namespace
} // namespace ambrel::voice
