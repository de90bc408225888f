// Speech through PortAudio and the test sound server (a PulseAudio daemon with a null sink).

#include "SpeechOutput.h"

#include "OptionsRecord.h"
#include "SpeechTestSupport.h"

#include <gtest/gtest.h>

using namespace ambrel;
using ambrel::testing::MessageCounter;

// The ALSA pulse plugin keeps allocations that outlive its unloading; they are not ours to free.
extern "C" char const* __asan_default_options()
{
    return "detect_leaks=0";
}

TEST(SoundServer, SpeaksAndStopsThroughTheSoundCard)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs the test sound server (scripts/test starts it)";
    OptionsRecord options;
    MessageCounter window;
    SpeechOutput speech(options, MessageQueue(&window), make_portaudio_device());
    ASSERT_TRUE(speech.start());
    speech.speak("Hello.", SpeechStyle::help);
    EXPECT_TRUE(window.wait_done(1));
    speech.speak("This sentence is long enough to be still playing when it is stopped halfway.",
        SpeechStyle::help);
    window.settle(200);
    EXPECT_TRUE(speech.is_speaking());
    speech.stop();
    EXPECT_TRUE(window.wait_done(2));
    EXPECT_FALSE(speech.is_speaking());
}
