// harkwell-recognise: runs one recognition of a WAV file through the recogniser library as the
// application does, or prints the front end's feature vectors or a model file's names.

#include "Frontend.h"
#include "HarkwellPaths.h"
#include "ModelFile.h"
#include "WavFile.h"

#ifdef HARKWELL_RECOGNISE_HAS_LIBRARY
#include "harkwell.h"
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <poll.h>
#include <unistd.h>

namespace {

// Each run does one job. parse fills an Options, and main hands it to list_models, print_features
// or recognise, whose return value becomes the exit status: 1 for a failure while working, against
// 2 for a command line that parse refuses. recognise drives the library through environment
// variables and ZUREZE_ calls, so the environment must be complete before the first call, the
// model loaded before listening starts, and the event waited for before the winning word is
// fetched. Without the library only the other two jobs are compiled in, and a plain FILE.wav ends
// in an error.
char const USAGE[] = R"(Usage: harkwell-recognise [options] FILE.wav
Runs one recognition of FILE.wav through the recogniser library, as the application does, and
prints the winning word ("Timed Out" and "OOV" as they come).

  --model M          model file (default: the library's default in its data folder)
  --transform T      microphone transform file (default: likewise)
  --words LIST       comma-separated command words, e.g. "read,next,reply all"
  --seconds N        listening time limit (default 10)
  --features         print the feature vectors of FILE.wav instead, one line per frame
  --list-models      print the names of the models in the model file instead
  --help             this text
  --version          the version
)";

// The paths stay empty when not given, and the job that needs one puts the default in its place,
// so parsing never touches the data folder.
struct Options {
    std::string model;
    std::string transform;
    std::string words;
    std::string file;
    int seconds = 10;
    bool features = false;
    bool list_models = false;
};

// Returns false for a command line it refuses, leaving main to print the usage. --help and
// --version exit on the spot, so arguments after them are not looked at.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option or a file. It is taken even if it starts with "-".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string seconds;
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("harkwell-recognise " TOOL_VERSION);
            std::exit(0);
        } else if (arg == "--model") {
            if (!value(o.model))
                return false;
        } else if (arg == "--transform") {
            if (!value(o.transform))
                return false;
        } else if (arg == "--words") {
            if (!value(o.words))
                return false;
        } else if (arg == "--seconds") {
            if (!value(seconds))
                return false;
            char* end = nullptr;
            long const n = std::strtol(seconds.c_str(), &end, 10);
            // strtol stops at the first character it can't use, so "10s" leaves end on the "s" and
            // is refused. A number too large for long comes back as LONG_MAX and fails the range
            // check, which also makes the cast to int lossless.
            if (*end != '\0' || n < 0 || n > 3600)
                return false;
            o.seconds = static_cast<int>(n);
        } else if (arg == "--features") {
            o.features = true;
        } else if (arg == "--list-models") {
            // This test must stay below the known options. It also catches file names that start
            // with "-"; such a file can be given as "./-name.wav".
            o.list_models = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (o.file.empty()) {
            o.file = arg;
        } else {
            return false;
        }
    }
    // Listing models reads no sound, so it alone needs no FILE.wav.
    return o.list_models || !o.file.empty();
}

// Prefers "UKdecoder.hmm" when it is present. The fallback's path is returned unchecked, so if
// both are absent the failure shows up where the model is loaded.
std::string default_model()
{
    std::string const model = harkwell::data_file("UKdecoder.hmm");
    return std::filesystem::exists(model) ? model : harkwell::data_file("Decoder.hmb");
}

int list_models(Options const& o)
{
    auto set = harkwell::read_model_set(o.model.empty() ? default_model() : o.model);
    if (!set) {
        std::fprintf(stderr, "harkwell-recognise: bad model file: %s at byte %zu\n", set.status().what.c_str(),
            set.status().offset);
        return 1;
    }
    for (auto const& hmm : set->models)
        std::printf("%s\n", hmm.name.c_str());
    return 0;
}

// Prints the vectors as integers separated by single spaces, FEATURE_DIM to a line. The transform
// is loaded first because compute_features takes it along with the samples.
int print_features(Options const& o)
{
    harkwell::MicrophoneTransform transform;
    std::string const path = o.transform.empty() ? harkwell::data_file("transf_i19_i38_mod_3.bin") : o.transform;
    if (auto const loaded = harkwell::load_transform(path, transform); !loaded) {
        std::fprintf(
            stderr, "harkwell-recognise: transform %s not loaded (%d)\n", path.c_str(), loaded.status().code);
        return 1;
    }
    auto samples = harkwell::read_wav_mono_11025(o.file);
    if (!samples) {
        std::fprintf(stderr, "harkwell-recognise: %s: %s at byte %zu\n", o.file.c_str(), samples.status().what.c_str(),
            samples.status().offset);
        return 1;
    }
    for (auto const& vector : harkwell::compute_features(samples->data(), samples->size(), transform)) {
        for (int i = 0; i < harkwell::FEATURE_DIM; ++i)
            std::printf(i ? " %d" : "%d", vector[i]);
        std::printf("\n");
    }
    return 0;
}

#ifdef HARKWELL_RECOGNISE_HAS_LIBRARY
// The application's conversion of a page's list: upper case, spaces inside a word become "_",
// leading spaces are dropped, and "oov_a" is appended.
std::vector<std::string> recogniser_words(std::string const& list)
{
    // Starts with one empty word for the characters before the first comma to go into.
    // "read,next,reply all" becomes READ, NEXT, REPLY_ALL and then oov_a. In "read, next" the
    // space after the comma meets an empty word and adds nothing.
    std::vector<std::string> words(1);
    for (char c : list) {
        if (c == ',')
            words.emplace_back();
        else if (c == ' ')
            words.back() += words.back().empty() ? "" : "_";
        else
            words.back().push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // Added after the loop, so it keeps its lower case.
    words.emplace_back("oov_a");
    return words;
}

// Private runtime and state folders, so a running application's capture pipe and log are left
// alone.
struct PrivateRuntime {
    PrivateRuntime()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. On
        // failure dir stays empty, and both the settings below and the clean-up are skipped.
        char pattern[] = "/tmp/harkwell-recognise-XXXXXX";
        if (char* made = ::mkdtemp(pattern))
            dir = made;
        // A folder the user has already set in the environment wins over the private one.
        if (!dir.empty() && !std::getenv("HARKWELL_RUNTIME_DIR"))
            ::setenv("HARKWELL_RUNTIME_DIR", dir.c_str(), 1);
        if (!dir.empty() && !std::getenv("HARKWELL_STATE_DIR"))
            ::setenv("HARKWELL_STATE_DIR", dir.c_str(), 1);
    }
    ~PrivateRuntime()
    {
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor would end the program.
        std::error_code error;
        if (!dir.empty())
            std::filesystem::remove_all(dir, error);
    }
    std::string dir;
};

// Checks the file, sets up the environment, loads the model, listens, waits and prints. Both file
// checks come before the private folder is made, and a missing file gets its own message rather
// than being called a bad WAV file.
int recognise(Options const& o)
{
    if (!std::filesystem::exists(o.file)) {
        std::fprintf(stderr, "harkwell-recognise: %s not found\n", o.file.c_str());
        return 1;
    }
    // The capture device would hear nothing in a file it cannot read, and the listening time out.
    if (auto samples = harkwell::read_wav_mono_11025(o.file); !samples) {
        std::fprintf(stderr,
            "harkwell-recognise: %s is not a WAV file it can read: expected %s at byte %zu\n", o.file.c_str(),
            samples.status().what.c_str(), samples.status().offset);
        return 1;
    }
    // Lives until the function returns, so the folder is there for the whole recognition and goes
    // away on each return below.
    PrivateRuntime runtime;
    ::setenv("HARKWELL_CAPTURE_FILES", std::filesystem::absolute(o.file).c_str(), 1);
    ::setenv("HARKWELL_AUDIO_FAST", "1", 1);
    if (!std::getenv("HARKWELL_PLAYBACK_DIR") && !runtime.dir.empty())
        ::setenv("HARKWELL_PLAYBACK_DIR", (runtime.dir + "/played").c_str(), 1);
    ZUREZE_PutEnableListenBeep(false);
    std::string const model = o.model.empty() ? default_model() : o.model;
    std::string const transform = o.transform.empty() ? harkwell::data_file("transf_i19_i38_mod_3.bin") : o.transform;
    if (int status = ZUREZE_PutDecoderFilePath(model.c_str(), transform.c_str()); status != 0) {
        std::fprintf(stderr, "harkwell-recognise: model %s or transform %s not loaded (%d)\n", model.c_str(),
            transform.c_str(), status);
        return 1;
    }
    auto const words = recogniser_words(o.words);
    // Holds pointers into the strings of words, which must therefore stay unchanged and outlive
    // the list. No count is passed to the library; the null pointer marks the end.
    std::vector<char const*> list;
    for (auto const& word : words)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    int event = -1;
    if (int status = ZUREZE_StartListening(list.data(), o.seconds, &event); status != 0) {
        std::fprintf(stderr, "harkwell-recognise: Error %d in Start Listening\n", status);
        return 1;
    }
    // Blocks until the event descriptor is ready. There is no timeout here: the limit is the
    // o.seconds given to StartListening. A signal that interrupts poll only restarts the wait.
    pollfd wait {event, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(event);
    char const* word = nullptr;
    ZUREZE_GetWinningWord(&word);
    // Works on a copy, since the library's text is const. Underscores turn back into spaces, so
    // REPLY_ALL prints as "REPLY ALL", and a null word prints an empty line. "Timed Out" is a
    // result like any other and also ends with status 0.
    std::string result = word ? word : "";
    for (char& c : result)
        c = c == '_' ? ' ' : c;
    std::printf("%s\n", result.c_str());
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (options.list_models)
        return list_models(options);
    if (options.features)
        return print_features(options);
#ifdef HARKWELL_RECOGNISE_HAS_LIBRARY
    return recognise(options);
#else
    std::fprintf(stderr, "harkwell-recognise: built without the recogniser library\n");
    return 1;
#endif
}
