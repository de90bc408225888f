// Real espeak-ng synthesis through the speech output into the file audio device.

#include "SpeechOutput.h"

#include "AudioMeasure.h"
#include "OptionsRecord.h"
#include "SpeechTestSupport.h"
#include "TestEnvironment.h"
#include "TextRules.h"

#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MessageCounter;

namespace {

QString const SENTENCE = "Please read my new messages from the office today.";

struct Synthesis {
    ambrel::testing::TestEnvironment env;
    OptionsRecord options;
    MessageCounter window;
    SpeechOutput speech { options, MessageQueue(&window), make_file_audio_device(env.path("audio"), true) };

    // Speaks `text` in the message voice and returns the utterance's recording.
    ambrel::testing::Wav say(QString const& text, uint32_t voice, uint32_t pitch = 50, uint32_t rate = 180)
    {
        options.set_msg_selected_voice(voice);
        options.set_msg_voice_pitch(pitch);
        options.set_msg_voice_rate(rate);
        int before = window.done;
        speech.speak(text, SpeechStyle::message);
        EXPECT_TRUE(window.wait_done(before + 1));
        QStringList files = ambrel::testing::wav_files(env.path("audio"));
        return files.isEmpty() ? ambrel::testing::Wav {} : ambrel::testing::read_wav(files.back().toStdString());
    }
};

} // namespace

TEST(Synthesis, NineVoicesSpeakAndDiffer)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    std::vector<ambrel::testing::Wav> voices;
    std::vector<double> pitch;
    for (uint32_t voice = 0; voice < VoiceTable.size(); ++voice) {
        SCOPED_TRACE(VoiceTable[voice].name);
        voices.push_back(s.say(SENTENCE, voice));
        auto const& wav = voices.back();
        EXPECT_EQ(wav.sample_rate, 22050);
        EXPECT_GT(wav.seconds(), 1.5);
        EXPECT_LT(wav.seconds(), 8.0);
        EXPECT_GT(ambrel::testing::rms(wav.samples.data(), wav.samples.size()), 500);
        pitch.push_back(ambrel::testing::median_f0(wav));
        EXPECT_GT(pitch.back(), 60);
    }
    ASSERT_EQ(ambrel::testing::wav_files(s.env.path("audio")).size(), 9);
    for (size_t a = 0; a < voices.size(); ++a)
        for (size_t b = a + 1; b < voices.size(); ++b)
            EXPECT_NE(voices[a].samples, voices[b].samples) << VoiceTable[a].name << " " << VoiceTable[b].name;

    // Dennis, Frank, Harry and Paul are lower than Betty, Rita, Ursula, Wendy and Kit.
    double highest_male = *std::max_element(pitch.begin(), pitch.begin() + 4);
    for (size_t voice = 4; voice < 9; ++voice)
        EXPECT_GT(pitch[voice], highest_male * 1.3) << VoiceTable[voice].name;
}

TEST(Synthesis, RateAndPitchSettingsAreHeard)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    auto slow = s.say(SENTENCE, 3, 50, 150);
    auto fast = s.say(SENTENCE, 3, 50, 350);
    EXPECT_LT(fast.seconds(), slow.seconds() * 0.7);
    auto low = s.say(SENTENCE, 3, 30);
    auto high = s.say(SENTENCE, 3, 90);
    EXPECT_GT(ambrel::testing::median_f0(high), ambrel::testing::median_f0(low) * 1.3);
}

TEST(Synthesis, CommandsAreNotSpoken)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    auto plain = s.say("Hello there, world.", 3);
    auto commands = s.say("Hello [:phoneme arpabet speak on] there, [:pp -320][:pp 0]world.", 3);
    EXPECT_NEAR(commands.seconds(), plain.seconds(), plain.seconds() * 0.15);
}

TEST(Synthesis, CommandsInMailAreSpokenAsText)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    auto plain = s.say(SENTENCE, 3);
    auto mail = s.say(prepare_body("[:name Wendy][:rate 900]" + SENTENCE), 3);
    // Obeyed, the commands would make the sentence far quicker and higher.
    EXPECT_GT(mail.seconds(), plain.seconds());
    EXPECT_LT(ambrel::testing::median_f0(mail), ambrel::testing::median_f0(plain) * 1.2);
}

namespace {

// Runs the event loop until `text` is prepared in the help voice, for at most 30 s.
bool wait_prepared(Synthesis& s, QString const& text)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s.speech.is_prepared(text, SpeechStyle::help) && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return s.speech.is_prepared(text, SpeechStyle::help);
}

ambrel::testing::Wav say_help(Synthesis& s, QString const& text)
{
    int const before = s.window.done;
    s.speech.speak(text, SpeechStyle::help);
    EXPECT_TRUE(s.window.wait_done(before + 1));
    QStringList const files = ambrel::testing::wav_files(s.env.path("audio"));
    return files.isEmpty() ? ambrel::testing::Wav {} : ambrel::testing::read_wav(files.back().toStdString());
}

} // namespace

// espeak-ng carries state from one synthesis to the next, so two syntheses of a text are never
// sample for sample alike: an echo made ahead must be the same utterance as one synthesised
// when it is said, in length, loudness and pitch.
void expect_same_utterance(ambrel::testing::Wav const& a, ambrel::testing::Wav const& b)
{
    ASSERT_FALSE(a.samples.empty());
    ASSERT_FALSE(b.samples.empty());
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_NEAR(a.seconds(), b.seconds(), 0.05 * b.seconds());
    double const loudness = ambrel::testing::rms(b.samples.data(), b.samples.size());
    EXPECT_NEAR(ambrel::testing::rms(a.samples.data(), a.samples.size()), loudness, 0.15 * loudness);
    double const pitch = ambrel::testing::median_f0(b);
    EXPECT_NEAR(ambrel::testing::median_f0(a), pitch, 0.1 * pitch);
}

TEST(Synthesis, EchoMadeAheadIsTheUtteranceSynthesisedWhenSaid)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    QStringList const echoes { "general help", "inbox", "read" };
    std::vector<ambrel::testing::Wav> synthesised;
    for (QString const& echo : echoes)
        synthesised.push_back(say_help(s, echo));
    s.speech.prepare(echoes, SpeechStyle::help);
    for (size_t i = 0; i < size_t(echoes.size()); ++i) {
        SCOPED_TRACE(echoes[int(i)].toStdString());
        ASSERT_TRUE(wait_prepared(s, echoes[int(i)]));
        expect_same_utterance(say_help(s, echoes[int(i)]), synthesised[i]);
    }
    // Behind speech already queued, a prepared echo still comes after it, whole, and again
    // the next time it is said.
    s.speech.speak(SENTENCE, SpeechStyle::help);
    auto const after_sentence = say_help(s, "inbox");
    expect_same_utterance(after_sentence, synthesised[1]);
    EXPECT_EQ(say_help(s, "inbox").samples, after_sentence.samples);
    EXPECT_EQ(ambrel::testing::wav_files(s.env.path("audio")).size(), 9);
}

TEST(Synthesis, EchoesMadeAheadFollowTheLatestSetAndTheVoice)
{
    Synthesis s;
    ASSERT_TRUE(s.speech.start());
    s.speech.prepare({ "read", "next" }, SpeechStyle::help);
    ASSERT_TRUE(wait_prepared(s, "read"));
    ASSERT_TRUE(wait_prepared(s, "next"));
    // The next page's set: what only the old page offered is gone at once.
    s.speech.prepare({ "next", "delete" }, SpeechStyle::help);
    EXPECT_FALSE(s.speech.is_prepared("read", SpeechStyle::help));
    EXPECT_TRUE(s.speech.is_prepared("next", SpeechStyle::help));
    ASSERT_TRUE(wait_prepared(s, "delete"));
    EXPECT_FALSE(s.speech.is_prepared("delete", SpeechStyle::message));
    // Another help voice is synthesised afresh, and sounds different.
    auto const before = say_help(s, "delete");
    s.options.set_help_selected_voice(0);
    EXPECT_FALSE(s.speech.is_prepared("delete", SpeechStyle::help));
    auto const after = say_help(s, "delete");
    EXPECT_FALSE(after.samples.empty());
    EXPECT_NE(after.samples, before.samples);
}
