/*
 * Runs the adapt command: it parses the options, reads the list of takes, loads the models, the
 * microphone transform and the audio of each take, then passes them to adapt_models and the result
 * to write_adapted. Control goes from adapt_command into adapt, whose stages stop at the first
 * failure with status 1, so writing starts only after the earlier stages have succeeded. The list
 * lines and the takes built from them share one index, which lets an error that names a take be
 * reported with its line in the list.
 */
#include "AdaptCommand.h"

#include <Adapter.h>
#include <ModelFile.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace modeltool {

namespace {

using namespace harkwell::adapt;

// The strings start empty, which is how adapt_command tells that a required one was not given;
// options not named on the command line keep the defaults of AdaptOptions.
struct AdaptArguments {
    std::string model;
    std::string transform;
    std::string out;
    std::string list;
    AdaptOptions options;
};

// The items of a comma-separated list.
std::vector<std::string> split_list(std::string const& text)
{
    std::vector<std::string> items;
    // An empty item between two commas is kept, so "a,,b" gives three items, but a trailing comma
    // adds none because start then equals the size.
    for (size_t start = 0; start < text.size();) {
        // find gives npos when no comma is left; the min turns that into the end of the text,
        // start becomes size + 1 and the loop ends.
        size_t end = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// "white:10,pink:10" (or "none") as noisy copies.
std::vector<NoisyCopy> parse_copies(std::string const& text)
{
    // An item without a colon is dropped, so "none" gives an empty list, which then replaces the
    // default copies. "pink:5" becomes { true, 5.0 } and "white:10" becomes { false, 10.0 }.
    std::vector<NoisyCopy> copies;
    for (std::string const& item : split_list(text))
        if (auto colon = item.find(':'); colon != std::string::npos)
            copies.push_back({ item.substr(0, colon) == "pink", std::atof(item.c_str() + colon + 1) });
    return copies;
}

// "0.75,0.9" (or "none") as tempo factors.
std::vector<double> parse_factors(std::string const& text)
{
    // atof gives 0 for text that is not a number and only factors above 0 are kept, so "none" ends
    // as an empty list.
    std::vector<double> factors;
    for (std::string const& item : split_list(text))
        if (double factor = std::atof(item.c_str()); factor > 0)
            factors.push_back(factor);
    return factors;
}

// Returns the usage status itself, so that a caller can print the text and leave in one statement.
int adapt_usage()
{
    std::fprintf(stderr,
        "usage: harkwell-modeltool adapt --model M.hmb --transform T.bin --out DIR [--tau FRAMES]\n"
        "           [--silence-tau FRAMES] [--oov-tau FRAMES] [--oov-copy-weight W]\n"
        "           [--oov-penalty-gain NATS] [--tempo-copies FACTOR,...|none]\n"
        "           [--tempo-noisy-copies N] [--calibrate-snr DB] [--calibrate-cap NATS]\n"
        "           [--penalty-lift SHARE]\n"
        "           [--noisy-copies white:10,pink:5,...|none] LIST\n"
        "       LIST: lines WORD<TAB>PATH.wav, e.g. \"reply all\\ttakes/reply-all-1.wav\"\n");
    return 2;
}

// One take of the list. The number counts from 1 and includes blank and comment lines, so it
// matches what an editor shows.
struct ListLine {
    int number = 0;
    std::string word;
    std::string path;
};

// Stops at the first bad line with a message. Lines are appended as they are read, so after a
// false return the vector may still hold those before the bad one.
bool read_list(std::string const& path, std::vector<ListLine>& lines)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "harkwell-modeltool: cannot read %s\n", path.c_str());
        return false;
    }
    // A list "data/list.txt" that names "takes/a.wav" refers to "data/takes/a.wav". A list given
    // by its bare file name has an empty folder, and its paths stay relative to the working
    // directory.
    auto const folder = std::filesystem::path(path).parent_path();
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        // Stripping comes before the checks below: it removes the '\r' of CRLF files, and it turns
        // a tab followed only by spaces into a final tab, which is then rejected as a missing
        // path.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        // The first tab separates the two parts, so the word may contain spaces and any later tab
        // belongs to the path.
        auto tab = text.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == text.size()) {
            std::fprintf(
                stderr, "harkwell-modeltool: %s:%d: expected WORD<TAB>PATH.wav\n", path.c_str(), number);
            return false;
        }
        std::filesystem::path wav = text.substr(tab + 1);
        if (wav.is_relative())
            wav = folder / wav;
        lines.push_back({ number, text.substr(0, tab), wav.string() });
    }
    if (lines.empty()) {
        std::fprintf(stderr, "harkwell-modeltool: %s: no takes listed\n", path.c_str());
        return false;
    }
    return true;
}

int adapt(AdaptArguments const& a)
{
    std::vector<ListLine> lines;
    if (!read_list(a.list, lines))
        return 1;
    auto models = harkwell::read_model_set(a.model);
    if (!models) {
        std::fprintf(stderr, "harkwell-modeltool: %s: %s (offset %zu)\n", a.model.c_str(),
            models.status().what.c_str(), models.status().offset);
        return 1;
    }
    harkwell::MicrophoneTransform transform;
    if (!harkwell::load_transform(a.transform, transform)) {
        std::fprintf(stderr, "harkwell-modeltool: %s is not a transform file\n", a.transform.c_str());
        return 1;
    }
    // Filled in the order of lines, one take for each, and left at the first unreadable file; the
    // error report below relies on takes[i] coming from lines[i].
    std::vector<Take> takes;
    for (auto const& line : lines) {
        auto samples = read_take(line.path);
        if (!samples) {
            std::fprintf(stderr, "harkwell-modeltool: %s:%d: %s: %s\n", a.list.c_str(), line.number,
                line.path.c_str(), samples.status().what.c_str());
            return 1;
        }
        takes.push_back({ model_name(line.word), std::move(samples).value() });
    }
    // The clock covers adapt_models alone, not the reading of the takes or the writing of the
    // result. A steady clock is not moved by changes of the system time.
    auto start = std::chrono::steady_clock::now();
    auto report = adapt_models(*models, transform, takes, a.options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) {
        auto const& e = report.status();
        // A take index inside the list points at the line to blame; any other value means that the
        // error belongs to no single take, and only the list is named.
        if (e.take < lines.size())
            std::fprintf(stderr, "harkwell-modeltool: %s:%d: %s: %s\n", a.list.c_str(), lines[e.take].number,
                lines[e.take].path.c_str(), e.what.c_str());
        else
            std::fprintf(stderr, "harkwell-modeltool: %s: %s\n", a.list.c_str(), e.what.c_str());
        return 1;
    }
    // Gets the same models and transform objects that went through adapt_models, so it has to come
    // after the check of the report.
    auto written = write_adapted(a.out, *models, transform);
    if (!written) {
        std::fprintf(stderr, "harkwell-modeltool: %s: %s\n", a.out.c_str(), written.status().what.c_str());
        return 1;
    }
    std::printf("Adapted %zu words from %zu takes (%d speech and %d background frames) in %.3f s:\n",
        report->words.size(), takes.size(), report->speech_frames, report->background_frames, seconds);
    for (auto const& w : report->words) {
        std::printf(
            "  %-14s %d take%s, %d frames", w.name.c_str(), w.takes, w.takes == 1 ? "" : "s", w.frames);
        if (w.lift > 0)
            std::printf(", %.2f nats towards the median penalty", w.lift);
        if (w.bonus > 0)
            std::printf(", %.2f nats against oov_a", w.bonus);
        std::printf("\n");
    }
    std::printf("Shift of c1 .. c12 given to every word and oov_a:");
    for (double s : report->shift)
        std::printf(" %.0f", s);
    std::printf("\nWrote %s/Decoder.hmb and %s/transform.bin\n", a.out.c_str(), a.out.c_str());
    return 0;
}

} // namespace

// Checks the form of the arguments only; whether the files can be read is found out in adapt. When
// an option is repeated, its last value counts.
int adapt_command(int argc, char** argv)
{
    AdaptArguments a;
    std::vector<std::string> positional;
    // Starts at 2 because argv[0] is the program and argv[1] the name of the command.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // An option in last place has no value, matches none of the branches that need one and
        // ends in the usage text. A value is taken as it stands, so it may begin with '-', as in
        // "--calibrate-snr -5".
        bool has_value = i + 1 < argc;
        if (arg == "--model" && has_value)
            a.model = argv[++i];
        else if (arg == "--transform" && has_value)
            a.transform = argv[++i];
        else if (arg == "--out" && has_value)
            a.out = argv[++i];
        else if (arg == "--tau" && has_value)
            a.options.tau = std::max(0.0, std::atof(argv[++i]));
        else if (arg == "--silence-tau" && has_value)
            a.options.silence_tau = std::max(0.0, std::atof(argv[++i]));
        else if (arg == "--noisy-copies" && has_value)
            a.options.noisy_copies = parse_copies(argv[++i]);
        else if (arg == "--oov-penalty-gain" && has_value)
            a.options.oov_penalty_gain = std::atof(argv[++i]);
        else if (arg == "--oov-copy-weight" && has_value)
            a.options.oov_copy_weight = std::atof(argv[++i]);
        else if (arg == "--oov-tau" && has_value)
            a.options.oov_tau = std::atof(argv[++i]);
        else if (arg == "--calibrate-snr" && has_value)
            a.options.calibrate_snr = std::atof(argv[++i]);
        else if (arg == "--penalty-lift" && has_value)
            a.options.penalty_lift = std::clamp(std::atof(argv[++i]), 0.0, 1.0);
        else if (arg == "--calibrate-cap" && has_value)
            a.options.calibrate_cap = std::atof(argv[++i]);
        else if (arg == "--tempo-noisy-copies" && has_value)
            a.options.tempo_noisy_copies = size_t(std::max(0, std::atoi(argv[++i])));
        else if (arg == "--tempo-copies" && has_value)
            a.options.tempo_copies = parse_factors(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            positional.push_back(arg);
        else
            return adapt_usage();
    }
    if (positional.size() != 1 || a.model.empty() || a.transform.empty() || a.out.empty())
        return adapt_usage();
    a.list = positional[0];
    return adapt(a);
}

} // namespace modeltool
