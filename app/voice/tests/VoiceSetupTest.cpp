/*
 * Tests the spoken set-up session end to end, with synthesised speech for the user and files for
 * the microphone. Two plain tests check how a recording is judged and which words are asked for.
 * The fixture tests queue WAV files, bind a recogniser and pump the event loop while the session
 * speaks, records and adapts. The queue is read in order, so its files must line up with the
 * session's recordings and recognitions. The outcome is read from the session's stage, its spoken
 * lines, the voice folder and the model identifier the binding reports.
 */
#include "VoiceSetup.h"

#include "RecogniserBinding.h"
#include "VoiceFixture.h"

#include <QTextStream>
#include <QTimer>
#include <cmath>
#include <cstring>

namespace ambrel::voice {
namespace {

using testing::RecordingWindow;

// The help voice as the session hears it: every utterance ends at once.
class InstantSpeech final : public SetupSpeech {
public:
    void say(QString const& text) override
    {
        // Each line is kept in spoken order, so a test can check the wording, count repeats or
        // look at the last one.
        m_said << text;
        // The end is reported from the event loop and not from inside say(), so the session is not
        // re-entered while it is still handling its own call. It also means that a session makes
        // no progress unless the loop is running.
        QTimer::singleShot(0, [this] {
            if (m_setup)
                m_setup->on_speech_done();
        });
    }
    void stop() override { }
    bool speaking() const override { return false; }

    // Null until a test sets it, which must happen before start(): without it the text is recorded
    // but no end of speech is reported.
    VoiceSetup* m_setup = nullptr;
    QStringList m_said;
};

// Packs the values as 16-bit samples in the machine's byte order, two bytes each. The buffer can
// start uninitialised because the copy fills it completely.
QByteArray samples(std::vector<int16_t> const& values)
{
    QByteArray bytes(qsizetype(values.size() * 2), Qt::Uninitialized);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Half a second of a 200 Hz tone at `amplitude` between stretches of silence.
QByteArray tone(int amplitude)
{
    // One second at 11025 samples a second. The tone starts after 2756 samples (a quarter of a
    // second) and runs for 5512, which leaves 2757 silent samples at the end.
    std::vector<int16_t> values(11025, 0);
    for (int i = 2756; i < 2756 + 5512; ++i)
        values[size_t(i)] = int16_t(std::lround(amplitude * std::sin(i * 2 * M_PI * 200 / 11025)));
    return samples(values);
}

// Builds a mono recording with nothing in it by patching the two length fields of a fixed 44-byte
// header and appending zero samples.
QByteArray silent_wav(int ms)
{
    // The length must be passed explicitly, as the literal contains zero bytes and would otherwise
    // be cut at the first one.
    QByteArray wav(
        "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x11\x2b\0\0\x22\x56\0\0\x02\0\x10\0data\0\0\0\0", 44);
    // The division comes before the doubling, so the result is a whole number of 16-bit samples:
    // 500 ms gives 5512 samples and 11024 bytes, 300 ms gives 3307 samples and 6614 bytes.
    uint32_t const bytes = uint32_t(ms) * 11025 / 1000 * 2;
    // The RIFF length leaves out the first 8 bytes of the file, so it is the remaining 36 header
    // bytes plus the data.
    uint32_t const riff = 36 + bytes;
    std::memcpy(wav.data() + 4, &riff, 4);
    std::memcpy(wav.data() + 40, &bytes, 4);
    return wav + QByteArray(bytes, '\0');
}

TEST(TakeCheck, FindsTakesThatCannotTeach)
{
    struct Case {
        char const* name;
        QByteArray samples;
        TakeProblem problem;
    };
    // The click peaks at 20000, well above the good word, yet must count as nothing said: a high
    // peak alone is not speech. The whisper has the same shape as the good word at a tenth of its
    // level, so only loudness separates them.
    Case const cases[] = {
        { "a word at a good level", tone(12000), TakeProblem::None },
        { "silence", QByteArray(22050, '\0'), TakeProblem::NothingSaid },
        { "nothing at all", QByteArray(), TakeProblem::NothingSaid },
        { "a click", samples({ 0, 20000, -20000, 0 }) + QByteArray(22050, '\0'), TakeProblem::NothingSaid },
        { "a whisper", tone(1200), TakeProblem::TooQuiet },
        { "a shout", tone(32767), TakeProblem::Clipped },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_take(c.samples).problem, c.problem);
    }
    // The rounded tone does reach its amplitude: the sample nearest a crest is about 11999.92,
    // which rounds to 12000.
    EXPECT_EQ(check_take(tone(12000)).peak, 12000);
}

TEST(TakeCheck, TheSessionAsksForTheCoreVocabulary)
{
    // The vocabulary file is the reference, read here independently of core_vocabulary(). Blank
    // lines and lines starting with # are not words.
    QFile file(VOCABULARY_FILE);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList words;
    QTextStream in(&file);
    while (!in.atEnd()) {
        QString const line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            words << line;
    }
    // List equality also covers order and duplicates, so moving a word in the file without the
    // same change in the session fails here.
    EXPECT_EQ(core_vocabulary(), words);
}

class VoiceSetupTest : public ::testing::Test {
protected:
    VoiceSetupTest() { testing::ensure_application(); }

    // A voice no model was trained or tuned on, saying `text` at `rate` words a minute.
    bool say_held_out(QString const& text, int rate, QString const& wav)
    {
        // False means that no usable recording was made, whether the program is absent, fails,
        // runs past 30 seconds or writes nothing but a header. Most callers then skip their test.
        if (QStandardPaths::findExecutable("espeak-ng").isEmpty())
            return false;
        QProcess process;
        process.start("espeak-ng", { "-v", "en-029+f4", "-s", QString::number(rate), "-w", wav, text });
        // A file of 44 bytes is a WAV header without a single sample.
        return process.waitForFinished(30000) && process.exitCode() == 0 && QFile(wav).size() > 44;
    }
    // The capture queue: one file per recording or recognition, in order.
    void queue_capture(QStringList const& files)
    {
        QString const list = m_environment.path("capture.txt");
        QFile out(list);
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (QString const& file : files)
            out.write(file.toUtf8() + "\n");
        // Closed before the devices are pointed at the list, so that the buffered lines are on
        // disk when it is read.
        out.close();
        testing::use_file_devices(list, m_environment.path("playback"), true);
    }
    // Runs the event loop until the session has ended.
    bool run(VoiceSetup& setup, std::function<void()> on_change = {})
    {
        bool ended = false;
        // The handlers and the speech link are in place before start(), so nothing the session
        // reports early is missed.
        setup.set_finished_handler([&](VoiceSetup::Stage) { ended = true; });
        if (on_change)
            setup.set_changed_handler(on_change);
        m_speech.m_setup = &setup;
        setup.start();
        // Four minutes bound a session that never ends; the caller then gets false instead of a
        // test that hangs.
        QDeadlineTimer deadline(240000);
        while (!ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return ended;
    }
    // What the user data folder holds besides the settings.
    QStringList left_over() const
    {
        // settings.ini is left out because it may exist whatever the session does; anything else
        // in the list was put there during the test.
        QStringList names = QDir(user_data_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.removeAll("settings.ini");
        return names;
    }

    testing::TestEnvironment m_environment;
    RecordingWindow m_window;
    InstantSpeech m_speech;
};

TEST_F(VoiceSetupTest, AHeldOutVoiceIsLearntAndItsCommandsAreHeardWithTheAdaptedModels)
{
    // One silent file, two rates for each of four words, then the command: ten files. The session
    // uses up the first nine, and the tenth is left for the recognition after it.
    QStringList const words = { "read", "reply all", "delete", "next" };
    QStringList capture;
    // The first take is silence: it is asked for again.
    QString const silence = m_environment.path("silence.wav");
    ASSERT_TRUE(testing::write_file(silence, silent_wav(500)));
    capture << silence;
    for (qsizetype i = 0; i < words.size(); ++i) {
        for (int rate : { 150, 185 }) {
            QString const wav = m_environment.path(QString("take-%1-%2.wav").arg(i).arg(rate));
            if (!say_held_out(words[i], rate, wav))
                GTEST_SKIP() << "espeak-ng is not installed";
            capture << wav;
        }
    }
    QString const command = m_environment.path("command.wav");
    ASSERT_TRUE(say_held_out("reply all", 170, command));
    capture << command;
    queue_capture(capture);

    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    // The identifier of the installed models is kept, to prove at the end that forgetting the
    // voice brings them back.
    auto const installed = binding.versions();
    ASSERT_TRUE(installed);
    VoiceSetup setup(binding, m_speech, words);
    QStringList shown;
    std::vector<int> progress;
    ASSERT_TRUE(run(setup, [&] {
        // Noted at each change while recording, so the list matches the expected nine entries only
        // if a recording is announced exactly once.
        if (setup.stage() == VoiceSetup::Stage::Recording) {
            shown << setup.word();
            progress.push_back(setup.word_index());
        }
    }));

    ASSERT_EQ(setup.stage(), VoiceSetup::Stage::Done) << m_speech.m_said.join("\n").toStdString() << "\n"
                                                      << setup.status().toStdString();
    // Two takes for each of the four words; the silent one is not kept.
    EXPECT_EQ(setup.takes_kept(), 8);
    // Read was asked three times (the silent take again), every other word twice, in order.
    EXPECT_EQ(shown,
        (QStringList {
            "read", "read", "read", "reply all", "reply all", "delete", "delete", "next", "next" }));
    EXPECT_TRUE(m_speech.m_said.contains("I did not hear anything. Please say: read"))
        << m_speech.m_said.join("\n").toStdString();
    EXPECT_EQ(m_speech.m_said.last(), "Done. I have learnt your voice. Please try a command.");
    EXPECT_GT(setup.last_peak(), 2000);

    // The adapted models are in the voice folder, private to the user, with the takes, and in use.
    QString const voice = RecogniserBinding::voice_dir();
    EXPECT_TRUE(QFile::exists(voice + "/Decoder.hmb"));
    EXPECT_TRUE(QFile::exists(voice + "/transform.bin"));
    EXPECT_EQ(QDir(voice + "/takes").entryList({ "*.wav" }, QDir::Files).size(), 8);
    EXPECT_EQ(QFile::permissions(voice) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // The voice folder is the only thing added, so no working files remain beside it.
    EXPECT_EQ(left_over(), QStringList { "voice" });
    EXPECT_TRUE(binding.uses_voice_models());
    // The library reports the identifier of the model file in the voice folder.
    QByteArray const model = testing::read_file(voice + "/Decoder.hmb");
    // The identifier is read from the first four bytes, so a shorter file must stop the test
    // before the copy.
    ASSERT_GE(model.size(), 4);
    int32_t adapted_id = 0;
    std::memcpy(&adapted_id, model.constData(), 4);
    EXPECT_EQ(binding.versions()->model_id, adapted_id);

    // A command session: the user's command is heard through the adapted models.
    binding.start_listening("read,reply all,next,delete,help,listening off,general help", 10);
    ASSERT_TRUE(m_window.wait_for(1));
    // The word list is given in lower case, but the recognised text arrives in upper case.
    EXPECT_EQ(m_window.received()[0].text, "REPLY ALL");

    // A new binding, as at the next start, takes the adapted models too.
    binding.unbind_recogniser();
    // This binding took no part in the set-up, so it can know of the adapted models only from what
    // was saved.
    RecogniserBinding next_start { MessageQueue(&m_window) };
    ASSERT_TRUE(next_start.bind_recogniser());
    EXPECT_TRUE(next_start.uses_voice_models());
    // Forgetting must both delete the folder and put the installed models back into the running
    // binding, without a new bind.
    EXPECT_TRUE(next_start.forget_voice());
    EXPECT_FALSE(QDir(voice).exists());
    EXPECT_EQ(next_start.versions()->model_id, installed->model_id);
}

// A take the library refuses (here of a word its models lack) is left out; the rest are learnt.
TEST_F(VoiceSetupTest, TakesTheLibraryRefusesAreLeftOut)
{
    QStringList capture;
    for (char const* word : { "read", "read", "hello", "hello" }) {
        // The position in the queue goes into the name (0-read, 1-read, 2-hello, 3-hello); with
        // the word alone, the second take would overwrite the first.
        QString const wav = m_environment.path(QString("%1-%2.wav").arg(capture.size()).arg(word));
        if (!say_held_out(word, 160, wav))
            GTEST_SKIP() << "espeak-ng is not installed";
        capture << wav;
    }
    queue_capture(capture);
    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    VoiceSetup setup(binding, m_speech, { "read", "hello" });
    ASSERT_TRUE(run(setup));
    EXPECT_EQ(setup.stage(), VoiceSetup::Stage::Done) << setup.status().toStdString();
    // Four takes go in and the two of "hello" drop out. The session still ends as done, and the
    // folder holds just the takes that were used.
    EXPECT_EQ(setup.takes_kept(), 2);
    EXPECT_EQ(QDir(RecogniserBinding::voice_dir() + "/takes").entryList({ "*.wav" }, QDir::Files).size(), 2);
    EXPECT_TRUE(binding.uses_voice_models());
}

TEST_F(VoiceSetupTest, ACancelledSessionChangesNothing)
{
    QStringList capture;
    for (int rate : { 150, 185 }) {
        QString const wav = m_environment.path(QString("yes-%1.wav").arg(rate));
        if (!say_held_out("yes", rate, wav))
            GTEST_SKIP() << "espeak-ng is not installed";
        capture << wav;
    }
    queue_capture(capture);
    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    auto const before = binding.versions();
    ASSERT_TRUE(before);
    VoiceSetup setup(binding, m_speech, { "yes", "no" });
    // Cancelled once the first word has both its takes, while the next one is recorded.
    ASSERT_TRUE(run(setup, [&] {
        // Two kept takes together with the recording stage mean that "yes" is complete and "no"
        // has begun. The cancel is posted to the event loop so that it does not run inside the
        // session's own change notification.
        if (setup.takes_kept() == 2 && setup.stage() == VoiceSetup::Stage::Recording)
            QTimer::singleShot(0, [&] { setup.cancel(); });
    }));
    EXPECT_EQ(setup.stage(), VoiceSetup::Stage::Cancelled);
    EXPECT_EQ(m_speech.m_said.last(), "Set-up cancelled. Your voice settings are as they were.");
    EXPECT_FALSE(QDir(RecogniserBinding::voice_dir()).exists());
    // Beyond the missing voice folder, this catches takes or half-built models left elsewhere in
    // the user data.
    EXPECT_TRUE(left_over().isEmpty()) << left_over().join(", ").toStdString();
    EXPECT_FALSE(binding.uses_voice_models());
    EXPECT_EQ(binding.versions()->model_id, before->model_id);
}

TEST_F(VoiceSetupTest, AWordNeverHeardLeadsToAChoiceByVoice)
{
    QString const silence = m_environment.path("silence.wav");
    ASSERT_TRUE(testing::write_file(silence, silent_wav(300)));
    QString const cancel = m_environment.path("cancel.wav");
    if (!say_held_out("cancel", 160, cancel))
        GTEST_SKIP() << "espeak-ng is not installed";
    // Three silent tries, then "cancel" answers the question.
    queue_capture({ silence, silence, silence, cancel });
    RecogniserBinding binding { MessageQueue(&m_window) };
    ASSERT_TRUE(binding.bind_recogniser());
    VoiceSetup setup(binding, m_speech, { "read" });
    bool asked = false;
    setup.set_changed_handler([&] {
        // The session may report several changes while it waits for the choice, but the answer
        // must be given once.
        if (setup.stage() != VoiceSetup::Stage::Choosing || asked)
            return;
        asked = true;
        // Waiting for the recogniser's message is posted to the loop, as it would otherwise block
        // inside the session's notification. The test itself then hands the heard word to the
        // session.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(m_window.wait_for(1));
            setup.on_word(m_window.received()[0].text);
        });
    });
    m_speech.m_setup = &setup;
    bool ended = false;
    setup.set_finished_handler([&](VoiceSetup::Stage) { ended = true; });
    setup.start();
    QDeadlineTimer deadline(240000);
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Tells a session that ended or timed out without putting the question from one that was
    // really cancelled by voice.
    ASSERT_TRUE(asked);
    EXPECT_EQ(setup.stage(), VoiceSetup::Stage::Cancelled);
    // Three silent tries give only two of these: the first two lead to another request, the third
    // to the question below.
    EXPECT_EQ(m_speech.m_said.count("I did not hear anything. Please say: read"), 2);
    EXPECT_TRUE(m_speech.m_said.contains(
        "I did not hear anything. Say repeat to try the word again, skip for the next word, or cancel."));
    EXPECT_FALSE(QDir(RecogniserBinding::voice_dir()).exists());
}

} // namespace
} // namespace ambrel::voice
