// harkwell-modeltool: trains the recogniser's word models and writes its data files.
//
//   harkwell-modeltool train CORPUS OUTPUT.hmb [options]   (TrainCommand.h)
//   harkwell-modeltool transform OUTPUT.bin [ABSOLUTE_FLOOR DYNAMIC_RANGE_DB]
//                      [--noise FRAMES SUBTRACT FLOOR]
//   harkwell-modeltool beep OUTPUT.pcm
//   harkwell-modeltool evaluate CORPUS MODEL.hmb [TRANSFORM.bin]
//   harkwell-modeltool oov-penalty CORPUS MODEL.hmb TRANSFORM.bin SPEAKERS [--oov-target RATE]
//                      [--shift LOG_UNITS] [--threads N] [--dump FILE]
//   harkwell-modeltool adapt --model M.hmb --transform T.bin --out DIR LIST
//   harkwell-modeltool sphinx-check SPHINX_DIR LIST [TRANSFORM.bin]
//
// CORPUS is a folder written by tools/corpus/make-corpus (train.tsv, heldout.tsv, wav/).

#include "AdaptCommand.h"
#include "CommandLine.h"
#include "DataFiles.h"
#include "Evaluator.h"
#include "PenaltyCheck.h"
#include "SphinxPrior.h"
#include "TrainCommand.h"

#include <MicrophoneTransform.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace modeltool;

// Returns the status it is given, so callers can print the help and leave in one statement. Misuse
// goes to stderr with status 2; a request for help passes stdout and 0.
int usage(std::FILE* to = stderr, int status = 2)
{
    std::fprintf(to, "usage: %s", TRAIN_SYNOPSIS);
    std::fprintf(to,
        "       harkwell-modeltool transform OUTPUT.bin [ABSOLUTE_FLOOR DYNAMIC_RANGE_DB]\n"
        "                          [--noise FRAMES SUBTRACT FLOOR]\n"
        "       harkwell-modeltool beep OUTPUT.pcm\n"
        "       harkwell-modeltool evaluate CORPUS MODEL.hmb [TRANSFORM.bin]\n"
        "       harkwell-modeltool oov-penalty CORPUS MODEL.hmb TRANSFORM.bin SPEAKERS\n"
        "                          [--oov-target RATE] [--shift LOG_UNITS] [--threads N] [--dump FILE]\n"
        "       harkwell-modeltool adapt --model M.hmb --transform T.bin --out DIR LIST\n"
        "       harkwell-modeltool sphinx-check SPHINX_DIR LIST [TRANSFORM.bin]\n"
        "       harkwell-modeltool --help | --version\n");
    return status;
}

// Replaces whatever the file held before. A failure is reported here, so callers only have to turn
// the result into an exit status.
bool write_bytes(std::string const& path, void const* data, size_t size)
{
    // Cleared so that an error left by an earlier call is not blamed for this one; if it is still
    // 0 after a failure, the message falls back to "write failed".
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<char const*>(data), std::streamsize(size));
    // Closing flushes the buffer, so the check must come after it to catch a failure that shows
    // only then, such as a full disk.
    out.close();
    if (!out)
        std::fprintf(stderr, "harkwell-modeltool: cannot write %s: %s\n", path.c_str(),
            errno ? std::strerror(errno) : "write failed");
    return bool(out);
}

// Options and the four positional arguments may come in any order. An option without its value, or
// an unknown one, matches no branch and ends in the usage text.
int parse_oov_penalty(int argc, char** argv)
{
    PenaltyCheckOptions options;
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    options.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--oov-target" && has_value)
            options.oov_target = std::atof(argv[++i]);
        else if (arg == "--shift" && has_value)
            options.shift = std::atof(argv[++i]);
        else if (arg == "--threads" && has_value)
            options.threads = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dump" && has_value)
            options.dump = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            positional.push_back(arg);
        else
            return usage();
    }
    if (positional.size() != 4)
        return usage();
    // Must come before the std::regex below, whose constructor throws on a malformed pattern.
    if (!valid_pattern(positional[3], "oov-penalty"))
        return 2;
    options.speakers = positional[3];
    std::regex pattern(positional[3]);
    // The lambda keeps its own copy of the pattern, so it does not depend on this function's
    // local. The search matches anywhere in the name: "al" also selects "sally" unless the pattern
    // is anchored.
    options.speaker_matches = [pattern](std::string const& s) { return std::regex_search(s, pattern); };
    harkwell::MicrophoneTransform transform = neutral_transform();
    // A file that cannot be used gives status 1, apart from the 2 for wrong usage.
    if (!harkwell::load_transform(positional[2], transform)) {
        std::fprintf(stderr, "harkwell-modeltool: %s is not a transform file\n", positional[2].c_str());
        return 1;
    }
    return check_oov_penalty(positional[0], positional[1], transform, options);
}

} // namespace

// Picks the command by the first argument. train, adapt and oov-penalty get the arguments whatever
// their number; for the others the number is checked here, and a wrong one falls through to the
// usage text.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string command = argv[1];
    if (command == "--help" || command == "-h")
        return usage(stdout, 0);
    if (command == "--version") {
        std::puts("harkwell-modeltool " TOOL_VERSION);
        return 0;
    }
    if (command == "train")
        return train_command(argc, argv);
    if (command == "adapt")
        return adapt_command(argc, argv);
    if (command == "evaluate" && (argc == 4 || argc == 5)) {
        harkwell::MicrophoneTransform transform = neutral_transform();
        // With four arguments the load is skipped and the neutral transform stays in use.
        if (argc == 5 && !harkwell::load_transform(argv[4], transform)) {
            std::fprintf(stderr, "harkwell-modeltool: %s is not a transform file\n", argv[4]);
            return 1;
        }
        return evaluate(argv[2], argv[3], transform,
            int(std::max(1u, std::thread::hardware_concurrency())));
    }
    if (command == "oov-penalty")
        return parse_oov_penalty(argc, argv);
    if (command == "sphinx-check" && (argc == 4 || argc == 5)) {
        harkwell::MicrophoneTransform transform = neutral_transform();
        if (argc == 5 && !harkwell::load_transform(argv[4], transform)) {
            std::fprintf(stderr, "harkwell-modeltool: %s is not a transform file\n", argv[4]);
            return 1;
        }
        SphinxModel model;
        std::string error;
        if (!model.load(argv[2], "", error)) {
            std::fprintf(stderr, "harkwell-modeltool: %s\n", error.c_str());
            return 1;
        }
        return check_conversion(model, argv[3], transform);
    }
    if (command == "transform" && argc >= 3) {
        // --noise FRAMES SUBTRACT FLOOR at the end turns the session noise floor on.
        harkwell::NoiseFloor noise;
        // Looks for the option only at the end, four places from the last argument. Seven is the
        // smallest count that holds it: program, command, output, "--noise" and three numbers.
        if (argc >= 7 && std::strcmp(argv[argc - 4], "--noise") == 0) {
            noise = {std::atoi(argv[argc - 3]), std::atoi(argv[argc - 2]), std::atoi(argv[argc - 1])};
            // Dropping the four arguments lets the count below be checked as if the option had not
            // been given: 7 becomes 3, and 9 becomes 5 with both floor numbers present.
            argc -= 4;
        }
        if (argc != 3 && argc != 5)
            return usage();
        auto transform = argc == 5 ? neutral_transform(std::atoi(argv[3]), std::atoi(argv[4]))
                                   : neutral_transform();
        transform.noise = noise;
        std::string bytes = harkwell::transform_file_bytes(transform);
        return write_bytes(argv[2], bytes.data(), bytes.size()) ? 0 : 1;
    }
    // What is left takes exactly one argument after the command; a "transform" without an output
    // file also ends here.
    if (argc != 3)
        return usage();
    if (command == "beep") {
        auto samples = listen_beep();
        // Raw little-endian samples, as the recogniser plays them.
        std::vector<unsigned char> bytes;
        // Splitting by shifts gives the low byte first on any host. The mask drops the sign bits
        // the shift brings in: -2 is 0xFFFE and is written as FE FF.
        for (int16_t s : samples) {
            bytes.push_back(static_cast<unsigned char>(s & 0xff));
            bytes.push_back(static_cast<unsigned char>((s >> 8) & 0xff));
        }
        return write_bytes(argv[2], bytes.data(), bytes.size()) ? 0 : 1;
    }
    return usage();
}
