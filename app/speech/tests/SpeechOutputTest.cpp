/*
 * Drives SpeechOutput from the text it builds for the engine to the message that reports the end
 * of speech. The text and log tests construct it without a device and never start it; the others
 * give it a device that refuses to open or one that records utterances to files. The end of speech
 * comes back as MSG_TTS_DONE, which MessageCounter sees only while the event loop runs, so tests
 * go through wait_done() or settle() before they look at the count.
 */
#include "SpeechOutput.h"

#include "Notifier.h"
#include "OptionsRecord.h"
#include "SpeechTestSupport.h"
#include "TestEnvironment.h"

#include "QStringPrinter.h"

#include <QDate>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MessageCounter;

namespace {

// A sound card that cannot be opened, with the code the sound system gives.
class RefusingDevice : public AudioDevice {
public:
    explicit RefusingDevice(int code)
        : m_code(code)
    {
    }
    int open(PlaybackQueue&, int) override { return m_code; }
    void close() override { }

private:
    int m_code;
};

// Member order matters: `speech` is built from the three members above it and is destroyed before
// them, so its window and options outlive it. The `false` makes the file device play at real time,
// which the pause and stop tests need to catch speech still under way.
struct Speech {
    ambrel::testing::TestEnvironment env;
    OptionsRecord options;
    MessageCounter window;
    SpeechOutput speech { options, MessageQueue(&window),
        make_file_audio_device(env.path("audio"), false) };
};

QString const LONG_TEXT = "This sentence is long enough to be still playing when it is stopped, "
                          "because the file device plays it at real time, word after word after word.";

} // namespace

TEST(SpeechOutput, VoiceCommandsGoInFrontOfTheText)
{
    struct Case {
        uint32_t voice, pitch, rate;
        QString expected;
    };
    // The `ap` figure depends on the voice as well as on the pitch setting: at 50 Paul gets 106
    // and Dennis 110, and Kit further down gets 176. Voice 42 lies past the end of the voice table
    // and falls back to Dennis instead of failing.
    Case const cases[] = {
        { 3, 50, 200, "[:name Paul] [:dv ap 106] [:rate 200] Hi" },
        { 4, 75, 150, "[:name Betty] [:dv ap 225] [:rate 150] Hi" },
        { 2, 1, 350, "[:name Harry] [:dv ap 1] [:rate 350] Hi" },
        { 7, 100, 180, "[:name Ursula] [:dv ap 384] [:rate 180] Hi" },
        { 42, 50, 180, "[:name Dennis] [:dv ap 110] [:rate 180] Hi" },
    };
    OptionsRecord options;
    SpeechOutput speech(options, MessageQueue());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        options.set_msg_selected_voice(c.voice);
        options.set_msg_voice_pitch(c.pitch);
        options.set_msg_voice_rate(c.rate);
        EXPECT_EQ(speech.engine_text("Hi", SpeechStyle::message), c.expected);
    }
    options.set_help_selected_voice(5);
    options.set_help_voice_pitch(50);
    options.set_help_voice_rate(300);
    EXPECT_EQ(speech.engine_text("Hi", SpeechStyle::help), "[:name Kit] [:dv ap 176] [:rate 300] Hi");
    EXPECT_EQ(speech.engine_text("[:rate 200] Hi", SpeechStyle::raw), "[:rate 200] Hi");
    // Style 7 gets no text at all, not even the bare words.
    EXPECT_EQ(speech.engine_text("Hi", SpeechStyle(7)), "");
}

TEST(SpeechOutput, LogHoldsOneLinePerEventAndStartsEmpty)
{
    ambrel::testing::TestEnvironment env;
    OptionsRecord options;
    SpeechOutput speech(options, MessageQueue());
    QFile old(SpeechOutput::log_path());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("from the last run\n");
    old.close();
    speech.reset_log();
    EXPECT_EQ(ambrel::testing::read_text(SpeechOutput::log_path()), "");

    struct Listener final : SpeechListener {
        void logging_switched(bool on) override { switched.push_back(on); }
        std::vector<bool> switched;
    } listener;
    std::vector<bool> const& switched = listener.switched;
    speech.set_listener(listener);
    speech.speak("not logged", SpeechStyle::help);
    // Taken before the entries are written and compared along with the date read afterwards, so a
    // run that crosses midnight still passes.
    QString const before = QDate::currentDate().toString("yyyy-MM-dd ");
    speech.toggle_logging();
    // Logged even though empty and with no engine running.
    speech.speak("", SpeechStyle::help);
    speech.speak(QString::fromUtf8("Grüße"), SpeechStyle::message);
    speech.log("CMD", "read");
    speech.toggle_logging();
    speech.speak("not logged either", SpeechStyle::help);
    QString const log = ambrel::testing::read_text(SpeechOutput::log_path());
    QString const time = ambrel::testing::LOG_TIME_PATTERN;
    // The two anchors make the pattern cover the whole log, so a line from either "not logged"
    // call would break the match.
    EXPECT_TRUE(QRegularExpression(
        "^" + time + "Say - \n" + time + QString::fromUtf8("Say - Grüße\n") + time + "CMD - read\n$")
                    .match(log)
                    .hasMatch())
        << log.toStdString();
    // The time is the clock's, not a fixed one.
    QString const today = QDate::currentDate().toString("yyyy-MM-dd ");
    EXPECT_TRUE(log.startsWith(before) || log.startsWith(today)) << log.toStdString();
    EXPECT_EQ(switched, (std::vector<bool> { true, false }));
}

TEST(SpeechOutput, LogOfSpokenMailIsPrivate)
{
    ambrel::testing::TestEnvironment env;
    OptionsRecord options;
    SpeechOutput speech(options, MessageQueue());
    speech.reset_log();
    EXPECT_EQ(ambrel::testing::file_mode(SpeechOutput::log_path()), 0600);
    QFile::remove(SpeechOutput::log_path());
    // The file is gone by now, so log() has to create it with owner-only access itself and cannot
    // rely on reset_log(). It also writes without logging being switched on, unlike speak().
    speech.log("Say", "a body");
    EXPECT_EQ(ambrel::testing::file_mode(SpeechOutput::log_path()), 0600);
    EXPECT_EQ(ambrel::testing::file_mode(env.path("state/ambrel")), 0700);
}

TEST(SpeechOutput, StartFailuresShowTheirBoxes)
{
    struct Case {
        int code;
        std::vector<QString> texts;
    };
    // An empty list means that start() fails without showing a box. The last text carries the
    // device's code as a number, here 2.
    Case const cases[] = {
        { TTS_DEVICE_BUSY, { "The current versions of Datebright and Ambrel cannot be run at the "
                             "same time. Please close Datebright first." } },
        { TTS_INVALID_PARAMETER, {} },
        { TTS_BAD_DEVICE, { "Error = 2\n\nExiting out of application" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        // Must exist before start(): it is handed to nobody, and merely being alive lets it
        // collect the boxes.
        RecordingNotifier boxes;
        OptionsRecord options;
        SpeechOutput speech(options, MessageQueue(), std::make_unique<RefusingDevice>(c.code));
        EXPECT_FALSE(speech.start());
        EXPECT_FALSE(speech.running());
        EXPECT_EQ(boxes.texts(), c.texts);
        for (Notice const& notice : boxes.notices())
            EXPECT_EQ(notice.caption, "Quillon Rediri");
        speech.speak("ignored", SpeechStyle::help);
        EXPECT_FALSE(speech.is_speaking());
    }
}

TEST(SpeechOutput, OnlyOneEngineRunsAtATime)
{
    Speech first;
    ASSERT_TRUE(first.speech.start());
    RecordingNotifier boxes;
    OptionsRecord options;
    // It has its own folder and its own device, so what stops it is the engine already running in
    // `first`. The refused start leaves the object usable: once `first` has shut down, the same
    // `second` starts.
    SpeechOutput second(options, MessageQueue(), make_file_audio_device(first.env.path("other"), true));
    EXPECT_FALSE(second.start());
    EXPECT_EQ(boxes.notices().size(), 1u);
    first.speech.shutdown();
    EXPECT_TRUE(second.start());
}

TEST(SpeechOutput, TogglePauseWithNothingSpokenDoesNothing)
{
    Speech s;
    ASSERT_TRUE(s.speech.start());
    s.speech.toggle_pause();
    EXPECT_FALSE(s.speech.paused());
    EXPECT_FALSE(s.speech.is_speaking());
}

TEST(SpeechOutput, TogglePausePausesAndResumesSpeech)
{
    Speech s;
    ASSERT_TRUE(s.speech.start());
    s.speech.speak(LONG_TEXT, SpeechStyle::help);
    ASSERT_TRUE(s.speech.is_speaking());
    s.speech.toggle_pause();
    EXPECT_TRUE(s.speech.paused());
    EXPECT_TRUE(s.speech.is_speaking()) << "paused speech is still speech";
    s.window.settle(200);
    EXPECT_EQ(s.window.done, 0);
    s.speech.toggle_pause();
    EXPECT_FALSE(s.speech.paused());
    // Ends the long text early. A stop posts the same MSG_TTS_DONE as speech that runs out, so one
    // message is expected here.
    s.speech.stop();
    EXPECT_TRUE(s.window.wait_done(1));
}

TEST(SpeechOutput, StopIsReportedAfterTheDialogStateIsCleared)
{
    Speech s;
    ASSERT_TRUE(s.speech.start());
    // The dialog engine's pending after-speech action, which the stop hook clears.
    struct Listener final : SpeechListener {
        void speech_stopped() override { after_speech_pending = false; }
        bool after_speech_pending = true;
    } listener;
    // A reference, not a copy: the callback below has to see the value that speech_stopped()
    // writes.
    bool const& after_speech_pending = listener.after_speech_pending;
    int fired = 0;
    s.speech.set_listener(listener);
    s.window.on_done = [&] {
        if (after_speech_pending)
            ++fired;
    };
    s.speech.speak(LONG_TEXT, SpeechStyle::message);
    // Stop once the device plays (its file appears with the first samples); on a busy machine
    // that can take longer than any fixed pause.
    for (int waited = 0; waited < 5000 && ambrel::testing::wav_files(s.env.path("audio")).isEmpty();
         waited += 10)
        s.window.settle(10);
    s.speech.stop();
    // True as soon as stop() returns, before the event loop has delivered the message.
    EXPECT_FALSE(s.speech.is_speaking());
    ASSERT_TRUE(s.window.wait_done(1));
    EXPECT_EQ(fired, 0);
    // A flush with nothing left reports nothing more.
    s.speech.flush();
    s.window.settle(100);
    EXPECT_EQ(s.window.done, 1);
    s.speech.shutdown();
    QStringList files = ambrel::testing::wav_files(s.env.path("audio"));
    ASSERT_EQ(files.size(), 1);
    // One second of 16-bit mono sound at 22050 Hz takes 44,100 bytes, while all eight seconds
    // would take about 352,800.
    EXPECT_LT(QFileInfo(files[0]).size(), 22050 * 2) << "cut well before its eight seconds";
}

TEST(SpeechOutput, EndOfSpeechIsPostedOncePerDrain)
{
    Speech s;
    ASSERT_TRUE(s.speech.start());
    s.speech.speak("One.", SpeechStyle::help);
    // Queued directly behind the first text, so the queue does not run empty between them. The
    // message belongs to the queue running dry and not to an utterance: two recordings, one
    // message.
    s.speech.speak("Two.", SpeechStyle::message);
    ASSERT_TRUE(s.window.wait_done(1));
    s.window.settle(100);
    EXPECT_EQ(s.window.done, 1);
    EXPECT_FALSE(s.speech.is_speaking());
    EXPECT_EQ(ambrel::testing::wav_files(s.env.path("audio")).size(), 2);
}
