// "harkwell-modeltool adapt" on real synthesised speech: the adapted files load in the library,
// which then hears the words of the same voice, and bad input writes nothing.

#include "RecogniserFixture.h"

#include <Adapter.h>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace harkwell::testing {
namespace {

using adapt::model_name;

// The shipped models and transform, as installed.
std::string shipped(std::string const& name)
{
    // Without the variable the path is relative to the working directory, so the test then has to
    // run from the source root.
    char const* source = std::getenv("AMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/harkwell/data/" + name;
}

// An espeak-ng voice variant the shipped models never heard in training.
constexpr char const* VOICE = "en-us+klatt3";

// status stays -1 when the tool did not exit by itself, for example when a signal ended it, so it
// matches neither 0 nor 1.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class AdaptCommand : public RecogniserTest {
protected:
    // `text` spoken by VOICE at `rate` words a minute, with a quiet room around it.
    std::vector<int16_t> speak(std::string const& text, int rate)
    {
        // Each call overwrites the same file, so the speech is read back before the next call.
        std::string const raw = path("espeak.wav");
        // The text stands in single quotes for the shell, so it must not contain an apostrophe.
        std::string const command = "espeak-ng -v " + std::string(VOICE) + " -s " + std::to_string(rate)
            + " -w '" + raw + "' '" + text + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        auto speech = read_wav_mono_11025(raw);
        EXPECT_TRUE(speech);
        // EXPECT_TRUE records the failure but goes on, so this return keeps the code below from
        // using an empty result.
        if (!speech)
            return {};
        std::vector<int16_t> samples = room(0.4);
        samples.insert(samples.end(), speech->begin(), speech->end());
        auto const after = room(0.6);
        samples.insert(samples.end(), after.begin(), after.end());
        return samples;
    }

    // Faint, steady background noise (a microphone never gives digital silence).
    std::vector<int16_t> room(double seconds)
    {
        std::vector<int16_t> samples(size_t(seconds * CAPTURE_RATE));
        for (auto& s : samples) {
            // A linear congruential generator on 32 bits, where overflow simply wraps. The state
            // carries on between calls, so two rooms differ, yet each run of a test gets the same
            // samples.
            m_noise = m_noise * 1103515245u + 12345u;
            // Six bits give 0 to 63, so the samples lie between -32 and 31.
            s = int16_t(int((m_noise >> 16) & 63) - 32);
        }
        return samples;
    }

    // Returns the bare name, not the full path, because the list names its recordings relative to
    // its own folder.
    std::string wav(std::string const& name, std::vector<int16_t> const& samples)
    {
        EXPECT_TRUE(write_wav(path(name), samples.data(), samples.size()));
        return name;
    }

    Outcome adapt(std::string const& list_text, std::string const& out = "adapted")
    {
        // The temporary stream closes at the end of this statement, so the list is fully on disk
        // before the tool starts.
        std::ofstream(path("list.txt")) << list_text;
        std::string const command = std::string(MODELTOOL) + " adapt --model " + shipped("Decoder.hmb")
            + " --transform " + shipped("transf_i19_i38_mod_3.bin") + " --out " + path(out) + " "
            + path("list.txt") + " >" + path("stdout.txt") + " 2>" + path("stderr.txt");
        Outcome run;
        int const status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code, so it has to be unpacked first.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_text("stdout.txt");
        run.err = read_text("stderr.txt");
        return run;
    }

    std::string read_text(std::string const& name)
    {
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Each test gets a fresh fixture, so the noise starts from this seed whatever ran before.
    uint32_t m_noise = 1;
};

// Trains on two takes of each of six words, loads the result and listens to new recordings of the
// same voice. It needs espeak-ng and the built tool.
TEST_F(AdaptCommand, AdaptedModelsLoadInTheLibraryAndHearTheSpeaker)
{
    std::vector<std::string> const spoken = { "yes", "no", "reply all", "delete", "next", "cancel" };
    std::string list;
    for (auto const& word : spoken)
        for (int rate : { 150, 190 }) {
            // The file is named after the model, while the list keeps the words as spoken, such as
            // "reply all".
            std::string name = model_name(word) + "-" + std::to_string(rate) + ".wav";
            list += word + "\t" + wav(name, speak(word, rate)) + "\n";
        }
    Outcome const run = adapt(list);
    // Fatal, since everything below needs the adapted files or the report.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("REPLY_ALL      2 takes"), std::string::npos) << run.out;
    // NEXT's speaker-independent penalty lies far below the median; the report says what it gained.
    auto const next = run.out.find("NEXT ");
    ASSERT_NE(next, std::string::npos) << run.out;
    // The search is cut off at the end of NEXT's own line, so the same phrase on another word's
    // line cannot satisfy it.
    EXPECT_NE(run.out.substr(next, run.out.find('\n', next) - next).find("nats towards the median penalty"),
        std::string::npos)
        << run.out;

    ASSERT_EQ(
        ZUREZE_PutDecoderFilePath(path("adapted/Decoder.hmb").c_str(), path("adapted/transform.bin").c_str()),
        0);
    // The words said, at a rate no take had, and words never said, which only the shared shift moved.
    std::vector<std::string> const heard = { "reply all", "no", "delete", "inbox", "stop" };
    // The recordings are queued in the order of the listen calls below: one per word in heard,
    // then the empty room. Changing one order means changing the other.
    std::vector<std::vector<int16_t>> recordings;
    for (auto const& word : heard)
        recordings.push_back(speak(word, 170));
    // Two seconds of faint noise without speech, for the last listen, which must time out instead
    // of hearing a word.
    recordings.push_back(room(2.0));
    queue(recordings);
    // Besides the expected words the page offers REPLY, which begins like REPLY_ALL, and NEXT,
    // which is never spoken here, so a wrong choice is possible.
    std::vector<char const*> const page
        = { "REPLY", "REPLY_ALL", "DELETE", "NO", "INBOX", "STOP", "NEXT", "oov_a" };
    for (auto const& word : heard)
        EXPECT_EQ(listen(page, 10), model_name(word)) << word;
    EXPECT_EQ(listen(page, 3), "Timed Out");
}

// Each case gives one bad list and the message it must produce. All of them run against the same
// output folder, so a file left by one case also fails the later ones.
TEST_F(AdaptCommand, BadInputNamesTheLineAndWritesNothing)
{
    // A good take, placed before the bad line in several cases, shows that one usable recording is
    // not enough for anything to be written.
    std::string const yes = wav("yes.wav", speak("yes", 170));
    std::ofstream(path("text.wav")) << "not a wave file\n";
    std::string const silent = wav("silent.wav", std::vector<int16_t>(CAPTURE_RATE, 0));
    // Loud noise: a recording with sound in it, but no word.
    auto loud_noise = [&](double seconds) {
        std::vector<int16_t> noise = room(seconds);
        // Multiplying by 60 gives samples from -1920 to 1860, well inside 16 bits, so nothing
        // wraps.
        for (auto& s : noise)
            s = int16_t(s * 60);
        return noise;
    };
    std::string const short_take = wav("short.wav", loud_noise(0.2));
    std::string const noisy = wav("noise.wav", loud_noise(1.5));
    struct Case {
        char const* name;
        std::string list;
        std::string message;
    };
    Case const cases[] = {
        { "unknown word", "yes\t" + yes + "\nfrobnicate\t" + yes + "\n",
            "list.txt:2: " + path(yes) + ": \"FROBNICATE\" is not a word" },
        { "missing file", "yes\t" + yes + "\nno\tmissing.wav\n",
            "list.txt:2: " + path("missing.wav") + ": no such file" },
        { "not a WAV file", "# takes\nno\ttext.wav\n", "text.wav: not a WAV file" },
        { "silent recording", "yes\t" + yes + "\n\nno\t" + silent + "\n",
            "list.txt:3: " + path(silent) + ": the recording is silent" },
        { "too short", "no\t" + short_take + "\n",
            "list.txt:1: " + path(short_take) + ": the recording is too short" },
        { "no word in it", "yes\t" + yes + "\nno\t" + noisy + "\n",
            "list.txt:2: " + path(noisy) + ": no speech of NO found" },
        { "no tab", "yes " + yes + "\n", "list.txt:1: expected WORD<TAB>PATH.wav" },
        { "empty list", "# nothing yet\n", "no takes" },
    };
    // Models already adapted stay as they were.
    std::filesystem::create_directories(path("adapted"));
    // A marker in place of real models: if the tool opened this file for writing, the text would
    // be gone.
    std::ofstream(path("adapted/Decoder.hmb")) << "earlier";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome const run = adapt(c.list);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_text("adapted/Decoder.hmb"), "earlier");
        EXPECT_FALSE(std::filesystem::exists(path("adapted/transform.bin")));
        // The marker must be the only entry, so a temporary or half-written file under another
        // name fails the test as well.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("adapted")), {}), 1);
    }
}

} // namespace
} // namespace harkwell::testing
