/*
 * Drives the recogniser through its C interface as an application would: load a model and a
 * transform, queue recordings for the file capture device, start a session, wait for its event,
 * read the winning word. The engine is shared by the tests of a process and keeps its settings, so
 * whatever SetUp does not reset has to be put back by the test that changed it. Recordings and
 * pace come from environment variables, which are set before the session they are meant for.
 */
#include "RecogniserFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace harkwell::testing {
namespace {

class Interface : public RecogniserTest { };

TEST_F(Interface, RecognisesTheListedWordOfTheRecording)
{
    load_tone_models();
    // Each capture takes the next recording, so the first session hears 1000 Hz and the second
    // 2500 Hz.
    queue({joined({silence(0.4), tone(1000.0, 0.7)}), joined({silence(0.4), tone(2500.0, 0.7)})});
    EXPECT_EQ(listen({"BEEP", "TONE", "oov_a"}, 10), "TONE");
    EXPECT_EQ(listen({"BEEP", "TONE", "oov_a"}, 10), "BEEP");
}

TEST_F(Interface, UtteranceOfNoListedWordIsOutOfVocabulary)
{
    load_tone_models();
    queue({joined({silence(0.4), tone(1000.0, 0.7)}), joined({silence(0.4), tone(1000.0, 0.7)})});
    // TONE has a model but is not listed, so it cannot win. The 1000 Hz sound falls to the broad
    // oov_a model, and the result is reported as OOV, not under the model's name.
    EXPECT_EQ(listen({"BEEP", "oov_a"}, 10), "OOV");
    // Words that name no model are skipped; nothing is left to win.
    EXPECT_EQ(listen({"NOT_A_WORD", "", "TON"}, 10), "Timed Out");
}

// Takes of a voice the shipped models never heard adapt them into files the library loads; a bad
// take is named and leaves the output folder as it was.
TEST_F(Interface, AdaptationToASpeakerWritesModelsTheLibraryLoads)
{
    std::string const data = std::string(std::getenv("AMBREL_SOURCE_DIR")) + "/harkwell/data/";
    std::vector<std::string> words = { "yes", "reply all", "cancel" };
    std::vector<std::string> paths;
    for (auto const& word : words) {
        paths.push_back(path(word + ".wav"));
        std::string const command = "espeak-ng -v en-gb+john -s 160 -w '" + paths.back() + "' '" + word + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    paths.push_back(path("silent.wav"));
    std::vector<int16_t> const quiet = silence(1.0);
    ASSERT_TRUE(write_wav(paths.back(), quiet.data(), quiet.size()));
    words.push_back("no");
    // These hold pointers into the strings of words and paths, so they are filled only once both
    // vectors have stopped growing; a later push_back could move the strings and leave the
    // pointers dangling.
    std::vector<char const*> word_list, path_list;
    for (size_t i = 0; i < words.size(); ++i) {
        word_list.push_back(words[i].c_str());
        path_list.push_back(paths[i].c_str());
    }
    std::string const model = data + "Decoder.hmb";
    std::string const transform = data + "transf_i19_i38_mod_3.bin";
    int bad_take = 0;
    char message[256];
    // Four takes, the last of them silent: the failing take is named by its index from 0, hence 3.
    EXPECT_EQ(ZUREZE_AdaptToSpeaker(model.c_str(), transform.c_str(), path("voice").c_str(), word_list.data(),
                  path_list.data(), 4, &bad_take, message, sizeof message),
        5);
    EXPECT_EQ(bad_take, 3);
    EXPECT_STREQ(message, "the recording is silent");
    EXPECT_FALSE(std::filesystem::exists(path("voice/Decoder.hmb")));

    // A count of 3 stops short of the silent take in the same lists. bad_take still holds 3 from
    // the failed call, so the -1 below shows that success overwrites it.
    ASSERT_EQ(ZUREZE_AdaptToSpeaker(model.c_str(), transform.c_str(), path("voice").c_str(), word_list.data(),
                  path_list.data(), 3, &bad_take, message, sizeof message),
        0)
        << message;
    EXPECT_EQ(bad_take, -1);
    EXPECT_EQ(
        ZUREZE_PutDecoderFilePath(path("voice/Decoder.hmb").c_str(), path("voice/transform.bin").c_str()), 0);
}

TEST_F(Interface, SilenceTimesOut)
{
    load_tone_models();
    queue({});
    EXPECT_EQ(listen({"TONE", "oov_a"}, 10), "Timed Out");
    // A limit of 0 seconds: capture ends after its first (empty) block.
    EXPECT_EQ(listen({"TONE", "oov_a"}, 0), "Timed Out");
}

// Also: the fast file device keeps pace with the decoder, so the recording ends when the
// session does (seconds after the speech), not at the 60-second recording limit.
TEST_F(Interface, AttachmentModeMovesTheRecordingToTheAttachmentPath)
{
    load_tone_models();
    // 0.2 and 0.5 seconds at 11025 Hz are 2205 + 5512 = 7717 samples, so the file must begin with
    // these 15434 bytes; the silence that followed may come after them.
    auto const speech = joined({silence(0.2), tone(1000.0, 0.5)});
    ASSERT_EQ(ZUREZE_PutAttachmentFilePath(path("Record.Pcm").c_str()), 0);
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        queue({speech});
        std::string const word = listen({}, 0);
        EXPECT_TRUE(word == "OOV" || word == "Timed Out") << word;
        std::ifstream file(path("Record.Pcm"), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), speech.size() * 2);
        EXPECT_EQ(std::memcmp(bytes.data(), speech.data(), speech.size() * 2), 0);
        // 22050 bytes are one second of 16-bit samples at 11025 Hz, which puts the bound at 15
        // seconds or 330750 bytes.
        EXPECT_LT(bytes.size(), size_t(15 * 22050));
        EXPECT_FALSE(std::filesystem::exists(engine_file("ZUREZE.pcm")));
    }
    // SetUp leaves this path alone, so one left set would carry over into the tests that follow.
    ZUREZE_PutAttachmentFilePath("");
}

TEST_F(Interface, SecondStartIsRefusedAndAbortEndsTheFirst)
{
    load_tone_models();
    ::setenv("HARKWELL_AUDIO_FAST", "0", 1); // real-time silence: the session cannot end soon
    char const* words[] = {"TONE", "oov_a", nullptr};
    int first = -1, second = -1;
    ASSERT_EQ(ZUREZE_StartListening(words, 10, &first), 0);
    EXPECT_EQ(ZUREZE_StartListening(words, 10, &second), 2);
    {
        std::lock_guard lock(message_mutex);
        EXPECT_EQ(message_text, "Engine already listening!");
        EXPECT_EQ(message_caption, "");
    }
    EXPECT_FALSE(is_signalled(first));
    EXPECT_EQ(ZUREZE_AbortListening(), 0);
    // The first abort already ends the listening state, so the second is refused with 3 although
    // the event has not been waited for yet.
    EXPECT_EQ(ZUREZE_AbortListening(), 3);
    ASSERT_TRUE(wait_and_close(first));
    char const* word = nullptr;
    ZUREZE_GetWinningWord(&word);
    EXPECT_STREQ(word, "aborted");
}

TEST_F(Interface, TwoSessionsInARowGetFreshEvents)
{
    load_tone_models();
    char const* words[] = {"TONE", "oov_a", nullptr};
    int first = -1, second = -1;
    ASSERT_EQ(ZUREZE_StartListening(words, 10, &first), 0);
    // Polled by hand because wait_and_close() would close the descriptor, which is needed below to
    // show that the second start does not reset it.
    pollfd p {first, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    ::setenv("HARKWELL_AUDIO_FAST", "0", 1);
    // The first session ran at full speed to its end; real-time pace, switched on in between,
    // keeps this one listening long enough to be seen unsignalled.
    ASSERT_EQ(ZUREZE_StartListening(words, 10, &second), 0);
    EXPECT_TRUE(is_signalled(first)); // manual reset: stays signalled
    EXPECT_FALSE(is_signalled(second));
    ::close(first);
    ZUREZE_AbortListening();
    EXPECT_TRUE(wait_and_close(second));
}

TEST_F(Interface, DebugModeReportsResultsAndStrayAborts)
{
    load_tone_models();
    ZUREZE_PutDebugMode(1);
    EXPECT_EQ(ZUREZE_AbortListening(), 3);
    {
        // The lock has to end with this block: the result message of the session below arrives
        // through record_message(), which takes the same mutex.
        std::lock_guard lock(message_mutex);
        EXPECT_EQ(message_text, "AbortListening() called but engine is NOT listening!");
    }
    queue({joined({silence(0.4), tone(1000.0, 0.7)})});
    EXPECT_EQ(listen({"TONE", "oov_a"}, 10), "TONE");
    std::lock_guard lock(message_mutex);
    EXPECT_EQ(message_text, "TONE");
    EXPECT_EQ(message_caption, "ZUREZE App");
}

TEST_F(Interface, ModelLoadingRejectsBadFiles)
{
    ASSERT_TRUE(write_model_file(path("good.hmb"), tone_models()).has_value());
    ModelSet no_silence = tone_models();
    no_silence.models[0].name = "silence";
    ASSERT_TRUE(write_model_file(path("nosil.hmb"), no_silence).has_value());
    std::ifstream good_file(path("good.hmb"), std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(good_file)), std::istreambuf_iterator<char>());
    // Each temporary stream closes at the end of its statement, so the file is complete before it
    // is loaded.
    std::ofstream(path("cut.hmb"), std::ios::binary) << good.substr(0, good.size() - 7);
    std::string const transform = transform_file_bytes(plain_transform());
    std::ofstream(path("t.bin"), std::ios::binary) << transform;
    std::string bad_count = transform;
    bad_count[0] = static_cast<char>(245);
    std::ofstream(path("t245.bin"), std::ios::binary) << bad_count;
    std::ofstream(path("tshort.bin"), std::ios::binary) << transform.substr(0, 100);

    struct Case {
        char const* name;
        std::string model, transform;
        int expected;
    };
    // The good pair comes last: it shows that the failed loads leave the engine able to load, and
    // it supplies the identifier 12345 that the version query returns.
    Case const cases[] = {
        {"missing model", path("none.hmb"), path("t.bin"), 5},
        {"missing transform", path("good.hmb"), path("none.bin"), 5},
        {"count check 245", path("good.hmb"), path("t245.bin"), 5},
        {"short transform", path("good.hmb"), path("tshort.bin"), 5},
        {"no sil_d", path("nosil.hmb"), path("t.bin"), 5},
        {"truncated model", path("cut.hmb"), path("t.bin"), 5},
        {"good", path("good.hmb"), path("t.bin"), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZUREZE_PutDecoderFilePath(c.model.c_str(), c.transform.c_str()), c.expected);
    }
    char library[4], engine[4];
    int model_id = 0;
    EXPECT_EQ(HMMORVANE_ReturnVersionID(library, engine, &model_id), 0);
    EXPECT_EQ(model_id, 12345);
    EXPECT_STREQ(library, "1.2");
}

TEST_F(Interface, ListenBeepPlaysBeforeCapture)
{
    load_tone_models();
    auto const beep = tone(880.0, 0.1);
    ASSERT_TRUE(write_wav(path("beep.wav"), beep.data(), beep.size()));
    {
        std::ifstream in(path("beep.wav"), std::ios::binary);
        std::ofstream out(engine_file("HMMBeep.pcm"), std::ios::binary);
        // Skips the 44-byte WAV header, since the beep file holds bare samples. Both streams close
        // with the block, so the beep is flushed before the session starts.
        in.seekg(44);
        out << in.rdbuf();
    }
    ZUREZE_PutEnableListenBeep(true);
    queue({});
    listen({"TONE", "oov_a"}, 1);
    EXPECT_TRUE(std::filesystem::exists(path("played/playback-0001.wav")));
    // This folder outlives the test, unlike the one TearDown removes, so the beep would stay for
    // later tests.
    std::filesystem::remove(engine_file("HMMBeep.pcm"));
}

TEST_F(Interface, DetailedLogFollowsTheSession)
{
    load_tone_models();
    queue({joined({silence(0.4), tone(1000.0, 0.7)})});
    ZUREZE_PutDetailedLogging(true);
    EXPECT_EQ(listen({"TONE", "oov_a"}, 10), "TONE");
    ZUREZE_PutDetailedLogging(false);
    // "ListenThread end" follows the completion event, so it is not looked for here.
    std::ifstream file(engine_file("Harkwelllog.txt"));
    std::string const log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char const* line : {"<<< Memory: Program ", "\nStarting to listen, MaxLength = 10. Words are:\nTONE oov_a ",
             "\n*** ListenThread start\n", "\nWIM_DATA handled\n", "\nAborted recording - ", "decoder gave TONE\n",
             "\n--- Word returned is TONE"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

} // namespace
} // namespace harkwell::testing
