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
