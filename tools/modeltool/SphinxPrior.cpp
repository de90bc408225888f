/*
 * Loads a PocketSphinx acoustic model and turns a word's phones into a sequence of mean cepstra in
 * our front end's terms. SphinxModel::load fills the tables in a fixed order, since the means are
 * checked against the phones and senones of the mdef. After that, pronunciation looks up the
 * phones, senone_path maps them to senones with expected durations, and word_prior passes each
 * senone's mean through to_frontend. state_prior finally cuts such segments into equal stretches
 * of time, one per state of a model.
 */
#include "SphinxPrior.h"

#include <FrontendTables.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace modeltool {

namespace {

// Written out because standard C++ has no M_PI macro.
constexpr double PI = 3.14159265358979323846;
// The sendump's bytes are -log weights in steps of 2^10 units of log base 1.0001.
constexpr double SENDUMP_STEP = 1024 * 0.000099995000333;
// A file written in the other byte order reads as 0x44332211 here and is refused, not swapped.
constexpr uint32_t BYTE_ORDER_MAGIC = 0x11223344;

double mel(double hz)
{
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

// 10 log10 of a first-order pre-emphasis's power gain at `hz`.
double emphasis_db(double coefficient, double hz, double sample_rate)
{
    // The squared magnitude of 1 - a z^-1 on the unit circle. At 0 Hz a coefficient of 0.97 leaves
    // 0.03 squared, about -30.5 dB.
    double const w = 2 * PI * hz / sample_rate;
    return 10 * std::log10(1 + coefficient * coefficient - 2 * coefficient * std::cos(w));
}

// Our channels' centres, as the front end's tables place them.
std::array<double, harkwell::CHANNEL_COUNT> channel_centres()
{
    // The first ten centres are 100 to 1000 Hz in even steps; above them they grow by a constant
    // ratio, 1140 Hz for c = 10 and 5512.5 Hz, half our sample rate, for c = 22.
    std::array<double, harkwell::CHANNEL_COUNT> centres {};
    for (int c = 0; c < harkwell::CHANNEL_COUNT; ++c)
        centres[c] = c < 10 ? 100.0 * (c + 1) : 1000.0 * std::pow(5512.5 / 1000.0, (c - 9) / 13.0);
    return centres;
}

bool read_file(std::string const& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The 32-bit integer at `at` (little-endian here), and `at` moved past it; false past the end.
bool read_int32(std::string const& bytes, size_t& at, int32_t& value)
{
    // Nothing is changed on failure, so a caller's value keeps what it held; read_means relies on
    // that in its header loop.
    if (at + 4 > bytes.size())
        return false;
    std::memcpy(&value, bytes.data() + at, 4);
    at += 4;
    return true;
}

// The sphinx3 binary array files: a text header up to "endhdr\n", the byte-order magic, then
// `dimensions` int32 sizes, for Gaussians one length per stream (sizes[1] streams), the float
// count and the floats (little-endian here).
bool read_s3_floats(std::string const& path, int dimensions, bool gaussians, std::vector<int32_t>& sizes,
    std::vector<int32_t>& lengths, std::vector<float>& values, std::string& error)
{
    std::string bytes;
    if (!read_file(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    size_t at = bytes.find("endhdr\n");
    if (bytes.compare(0, 3, "s3\n") != 0 || at == std::string::npos) {
        error = path + " is not a sphinx3 array file";
        return false;
    }
    // Steps over the seven characters of "endhdr\n" to the binary part.
    at += 7;
    auto next = [&](int32_t& v) { return read_int32(bytes, at, v); };
    int32_t magic = 0;
    if (!next(magic) || uint32_t(magic) != BYTE_ORDER_MAGIC) {
        error = path + ": unknown byte order";
        return false;
    }
    // The bounds reject damaged headers before sizes are used for allocations and products. For
    // Gaussians, dimensions must be at least 2, as sizes[1] is read next.
    sizes.assign(size_t(dimensions), 0);
    for (auto& s : sizes)
        if (!next(s) || s <= 0 || s > 1000000) {
            error = path + ": bad sizes";
            return false;
        }
    lengths.assign(gaussians ? size_t(sizes[1]) : 0, 0);
    for (auto& l : lengths)
        if (!next(l) || l <= 0 || l > 1000) {
            error = path + ": bad stream lengths";
            return false;
        }
    int32_t count = 0;
    // Tested before the resize, so a damaged count cannot ask for memory the file does not back.
    // Bytes after the floats are allowed and ignored.
    if (!next(count) || count < 0 || at + size_t(count) * 4 > bytes.size()) {
        error = path + ": truncated";
        return false;
    }
    values.resize(size_t(count));
    std::memcpy(values.data(), bytes.data() + at, size_t(count) * 4);
    return true;
}

// The text form of a binary mdef, from the installed converter.
bool convert_mdef(std::string const& path, std::string& text, std::string& error)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "modeltool-mdef-XXXXXX").string();
    char* name = pattern.data();
    // mkstemp creates the file and writes the chosen name over the X characters in pattern, so
    // name is valid as long as pattern is left alone.
    int fd = mkstemp(name);
    if (fd < 0) {
        error = "cannot make a temporary file";
        return false;
    }
    // The converter opens the file by its name; the descriptor is not needed.
    close(fd);
    pid_t child = fork();
    if (child == 0) {
        // The child's output goes to /dev/null, so that the converter's messages do not mix with
        // the tool's own.
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        // Looks the program up in PATH and passes the arguments directly, without a shell, so
        // spaces in the path need no quoting.
        execlp("pocketsphinx_mdef_convert", "pocketsphinx_mdef_convert", "-text", path.c_str(), name,
            static_cast<char*>(nullptr));
        // Reached if the program could not be started; the parent then sees a non-zero status.
        // _exit leaves out the exit handlers and buffer flushes that belong to the parent.
        _exit(127);
    }
    int status = 0;
    // The tests run in order: a failed fork gives -1 and is not waited for, and the text is read
    // after a normal exit with status 0.
    bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0 && read_file(name, text);
    // Removed on success and on failure alike.
    std::remove(name);
    if (!ok)
        error = "pocketsphinx_mdef_convert -text " + path + " failed (is pocketsphinx installed?)";
    return ok;
}

} // namespace

// Gives a state its equal share of the total duration and averages the segments that overlap it,
// weighted by overlap. With segments of 3 and 9 frames and three states, state 0 covers 0 to 4 and
// gets (3 a + 1 b) / 4. Durations matter as proportions, so their unit does not. Without segments
// the result is all zeros. state_count must be above zero.
StaticMean state_prior(std::vector<PriorSegment> const& segments, int state, int state_count)
{
    double total = 0;
    for (auto const& s : segments)
        total += s.frames;
    double const begin = total * state / state_count, end = total * (state + 1) / state_count;
    StaticMean mean {};
    double covered = 0, at = 0;
    for (auto const& s : segments) {
        double const overlap = std::min(end, at + s.frames) - std::max(begin, at);
        at += s.frames;
        if (overlap <= 0)
            continue;
        for (int d = 0; d < PRIOR_DIM; ++d)
            mean[d] += overlap * s.mean[d];
        covered += overlap;
    }
    if (covered > 0)
        for (auto& v : mean)
            v /= covered;
    return mean;
}

bool SphinxModel::load(std::string const& folder, std::string const& dictionary, std::string& error)
{
    *this = SphinxModel();
    std::string dict = dictionary;
    if (dict.empty()) {
        namespace fs = std::filesystem;
        // The model's own folder comes first, then its parent.
        for (fs::path candidate : { fs::path(folder) / "cmudict-en-us.dict",
                 fs::path(folder).parent_path() / "cmudict-en-us.dict" })
            if (fs::exists(candidate)) {
                dict = candidate.string();
                break;
            }
        if (dict.empty()) {
            error = "no cmudict-en-us.dict in " + folder + " or its parent";
            return false;
        }
    }
    // The order matters: read_mdef fills m_base_index and m_senone_codebook, which read_means
    // needs. The chain stops at the first failure, whose message is in error, and leaves the model
    // partly filled.
    return read_params(folder + "/feat.params", error) && read_mdef(folder + "/mdef", error)
        && read_means(folder, error) && read_transitions(folder + "/transition_matrices", error)
        && read_dictionary(dict, error);
}

bool SphinxModel::read_params(std::string const& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string key, value;
    bool cmn = false;
    // The file is read as pairs of key and value. Unknown keys are skipped, and -lowerf, -upperf
    // and -lifter may be missing, in which case a new SphinxModel's values stay.
    while (in >> key >> value) {
        if (key == "-lowerf")
            m_lower_hz = std::atof(value.c_str());
        else if (key == "-upperf")
            m_upper_hz = std::atof(value.c_str());
        else if (key == "-nfilt")
            m_filters = std::atoi(value.c_str());
        else if (key == "-lifter")
            m_lifter = std::atoi(value.c_str());
        else if (key == "-cmninit") {
            std::istringstream values(value);
            std::string v;
            for (int i = 0; i < CEPSTRA && std::getline(values, v, ','); ++i)
                m_cmn_init[i] = std::atof(v.c_str());
            cmn = true;
        } else if ((key == "-transform" && value != "dct") || (key == "-feat" && value != "1s_c_d_dd")
            || (key == "-model" && value != "ptm")) {
            // The later steps depend on these choices: to_frontend inverts this DCT, and
            // read_means expects one codebook per base phone with the static cepstra in the first
            // stream.
            error = path + ": " + key + " " + value + " is not the kind of model this reads";
            return false;
        }
    }
    if (!cmn || m_filters < 2) {
        error = path + ": no -cmninit or -nfilt";
        return false;
    }
    return true;
}

bool SphinxModel::read_mdef(std::string const& path, std::string& error)
{
    std::string text;
    if (!read_file(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    // A text mdef begins with its version "0.3"; anything else is taken for the binary form and
    // converted, which replaces text.
    if (text.compare(0, 3, "0.3") != 0 && !convert_mdef(path, text, error))
        return false;
    std::istringstream in(text);
    std::string line;
    int tied_states = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // This count has to precede the phones, because it sizes the table from senone to
        // codebook.
        if (f.size() == 2 && f[1] == "n_tied_state")
            tied_states = std::atoi(f[0].c_str());
        // A phone line has ten fields: base, left, right, position, attribute, transition matrix,
        // three senones and a closing "N". Headings and comments fail this test.
        if (f.size() != 10 || f[0][0] == '#' || f[9] != "N")
            continue;
        Phone phone;
        phone.tmat = std::atoi(f[5].c_str());
        for (int s = 0; s < 3; ++s)
            phone.senones[s] = std::atoi(f[6 + s].c_str());
        // A "-" for the left neighbour marks a base phone. Its index is its place in the file,
        // which serves as its codebook number.
        if (f[1] == "-") {
            int const index = int(m_base_index.size());
            m_base_index[f[0]] = index;
            m_phones[f[0]] = phone;
        } else {
            // senone_path builds the same key of base, left, right and position, so the two must
            // keep one format.
            m_phones[f[0] + " " + f[1] + " " + f[2] + " " + f[3]] = phone;
        }
        // A triphone shares the codebook of its base phone, which must therefore have been read
        // already.
        auto base = m_base_index.find(f[0]);
        if (base == m_base_index.end() || tied_states <= 0) {
            error = path
                + (tied_states <= 0 ? ": no n_tied_state before the phones"
                                    : ": a triphone before its base phone");
            return false;
        }
        // The first phone creates the table filled with -1; later calls ask for the same size and
        // keep what has been entered.
        m_senone_codebook.resize(size_t(tied_states), -1);
        for (int s : phone.senones)
            if (s >= 0 && s < tied_states)
                m_senone_codebook[size_t(s)] = base->second;
    }
    if (m_base_index.empty() || tied_states <= 0) {
        error = path + ": no phones";
        return false;
    }
    return true;
}

// Means per codebook (a base phone), weights per senone: a senone's static mean is the weighted
// mean of its codebook's static stream.
bool SphinxModel::read_means(std::string const& folder, std::string& error)
{
    std::vector<int32_t> sizes, lengths;
    std::vector<float> means;
    if (!read_s3_floats(folder + "/means", 3, true, sizes, lengths, means, error))
        return false;
    int const codebooks = sizes[0], streams = sizes[1], densities = sizes[2];
    int vector_length = 0;
    for (int l : lengths)
        vector_length += l;
    // The codebook count must equal the number of base phones, as the base index is used directly
    // to pick a codebook.
    if (lengths[0] != CEPSTRA || means.size() != size_t(codebooks) * size_t(densities) * size_t(vector_length)
        || codebooks != int(m_base_index.size())) {
        error = folder + "/means: not 13 static cepstra in a codebook per base phone";
        return false;
    }

    std::string dump;
    if (!read_file(folder + "/sendump", dump)) {
        error = "cannot read " + folder + "/sendump";
        return false;
    }
    size_t p = 0;
    auto next = [&](int32_t& v) { return read_int32(dump, p, v); };
    int32_t length = 0;
    // The header is a row of strings, each after its length, closed by a length of 0. If the file
    // ends early or a length is negative, length is left non-zero and the test below refuses the
    // file.
    while (next(length) && length > 0)
        p += size_t(length);
    int32_t codewords = 0, pdfs = 0;
    // The short circuit matters: the counts are compared after both were read, and the size test
    // uses them once they are known to match the model.
    if (length != 0 || !next(codewords) || !next(pdfs) || codewords != densities
        || pdfs != int(m_senone_codebook.size())
        || p + size_t(streams) * size_t(codewords) * size_t(pdfs) > dump.size()) {
        error = folder + "/sendump: not " + std::to_string(densities) + " weights per senone";
        return false;
    }
    m_senones.assign(size_t(pdfs), {});
    for (int s = 0; s < pdfs; ++s) {
        int const cb = m_senone_codebook[size_t(s)];
        // A senone no phone claimed still holds -1 and has no codebook to average.
        if (cb < 0) {
            error = "senone " + std::to_string(s) + " belongs to no phone";
            return false;
        }
        double total = 0;
        std::array<double, CEPSTRA> sum {};
        for (int k = 0; k < codewords; ++k) {
            // Weights are stored density by density, one byte per senone: with 5000 senones,
            // density 2 of senone 5 is at p + 10005. Further streams follow after the first and
            // are not read.
            auto const byte = static_cast<unsigned char>(dump[p + size_t(k) * size_t(pdfs) + size_t(s)]);
            double const w = std::exp(-SENDUMP_STEP * byte);
            float const* mean = &means[(size_t(cb) * densities + size_t(k)) * size_t(vector_length)];
            for (int d = 0; d < CEPSTRA; ++d)
                sum[d] += w * mean[d];
            total += w;
        }
        // The quantised weights need not add up to 1, so the sum is divided by their total. That
        // total is above zero, as even byte 255 weighs about exp(-26.1).
        for (int d = 0; d < CEPSTRA; ++d)
            m_senones[size_t(s)][d] = sum[d] / total;
    }
    return true;
}

// The matrices hold counts; a state's expected time is its chance of being visited (it may be
// skipped) over its chance of leaving.
bool SphinxModel::read_transitions(std::string const& path, std::string& error)
{
    std::vector<int32_t> sizes, lengths;
    std::vector<float> values;
    if (!read_s3_floats(path, 3, false, sizes, lengths, values, error))
        return false;
    // Three rows for the states and four columns, the last one for leaving the phone, make 12
    // floats per matrix.
    if (sizes[1] != 3 || sizes[2] != 4 || values.size() != size_t(sizes[0]) * 12) {
        error = path + ": not three emitting states per phone";
        return false;
    }
    m_state_frames.assign(size_t(sizes[0]), {});
    for (int t = 0; t < sizes[0]; ++t) {
        double a[3][4];
        for (int i = 0; i < 3; ++i) {
            // Rows are counts and are scaled to add up to 1; a row without counts stays all zeros.
            double total = 0;
            for (int j = 0; j < 4; ++j)
                total += values[size_t(t) * 12 + size_t(i) * 4 + size_t(j)];
            for (int j = 0; j < 4; ++j)
                a[i][j] = total > 0 ? values[size_t(t) * 12 + size_t(i) * 4 + size_t(j)] / total : 0;
        }
        // A phone starts in state 0, and states are handled in order, so visit[j] is complete when
        // it is used. With a self loop of 0.5, 0.3 to state 1 and 0.2 to state 2, state 0 lasts 2
        // frames and the next two are entered from it with chances 0.6 and 0.4.
        double visit[3] = { 1, 0, 0 };
        for (int j = 0; j < 3; ++j) {
            // A state that would loop for ever is limited to a million frames, which avoids a
            // division by zero.
            double const leave = std::max(1e-6, 1 - a[j][j]);
            for (int k = j + 1; k < 3; ++k)
                visit[k] += visit[j] * a[j][k] / leave;
            m_state_frames[size_t(t)][j] = visit[j] / leave;
        }
    }
    return true;
}

bool SphinxModel::read_dictionary(std::string const& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, phone;
        if (!(fields >> word))
            continue;
        // The first field is the key as written, including a variant mark such as "(2)", which
        // pronunciation adds when it looks for one.
        auto& phones = m_dictionary[word];
        while (fields >> phone)
            phones.push_back(phone);
    }
    if (m_dictionary.empty()) {
        error = path + ": no words";
        return false;
    }
    return true;
}

std::vector<std::string> SphinxModel::pronunciation(std::string const& words, int variant) const
{
    std::istringstream in(words);
    std::vector<std::string> all, list;
    std::string w;
    while (in >> w)
        list.push_back(w);
    for (auto const& word : list) {
        std::string key = word;
        // Variants apply to a single word: variant 2 of "no" is looked up as "no(2)". In a phrase
        // the words use their first pronunciation.
        if (variant > 1 && list.size() == 1)
            key += "(" + std::to_string(variant) + ")";
        auto it = m_dictionary.find(key);
        // One unknown word empties the whole result, so a phrase is not returned with a gap.
        if (it == m_dictionary.end())
            return {};
        // Word boundaries are kept as "|" between the words' phones.
        if (!all.empty())
            all.push_back("|");
        all.insert(all.end(), it->second.begin(), it->second.end());
    }
    return all;
}

std::vector<std::pair<int, double>> SphinxModel::senone_path(
    std::vector<std::string> const& phones, int* fallbacks) const
{
    // The boundary marks decide the positions but are dropped from flat, so neighbours reach
    // across words. For "HH AW | AA R" the positions are b, e, b, e, and the right neighbour of AW
    // is AA. A word of one phone gets s, inner phones i.
    std::vector<std::string> flat;
    std::vector<char> position;
    for (size_t i = 0; i < phones.size(); ++i) {
        if (phones[i] == "|")
            continue;
        bool const first = i == 0 || phones[i - 1] == "|";
        bool const last = i + 1 == phones.size() || phones[i + 1] == "|";
        flat.push_back(phones[i]);
        position.push_back(first && last ? 's' : first ? 'b' : last ? 'e' : 'i');
    }
    std::vector<std::pair<int, double>> path;
    for (size_t i = 0; i < flat.size(); ++i) {
        // Silence is the assumed neighbour at both ends of the phrase.
        std::string const left = i == 0 ? "SIL" : flat[i - 1];
        std::string const right = i + 1 == flat.size() ? "SIL" : flat[i + 1];
        auto it = m_phones.find(flat[i] + " " + left + " " + right + " " + position[i]);
        if (it == m_phones.end()) {
            // Without this triphone the base phone stands in and is counted, provided the caller
            // passed fallbacks. If the base phone is unknown too, the path is empty.
            it = m_phones.find(flat[i]);
            if (it == m_phones.end())
                return {};
            if (fallbacks)
                ++*fallbacks;
        }
        // Three entries per phone in time order, pairing the senone with the expected frames of
        // its state.
        for (int s = 0; s < 3; ++s)
            path.emplace_back(it->second.senones[s], m_state_frames[size_t(it->second.tmat)][s]);
    }
    return path;
}

StaticMean SphinxModel::to_frontend(std::array<double, 13> const& cepstrum, int dynamic_range_db) const
{
    // Undo the lifter, then the orthonormal DCT-II of the natural-log filter energies.
    std::array<double, 13> c = cepstrum;
    // The loop starts at 1 because c0 carries no lifter weight. With a lifter of 22 the weight of
    // c11 is 1 + 11 sin(pi / 2) = 12; a lifter of 0 skips the loop.
    for (int i = 1; i < CEPSTRA && m_lifter > 0; ++i)
        c[i] /= 1 + m_lifter / 2.0 * std::sin(PI * i / m_lifter);
    int const n = m_filters;
    std::vector<double> log_energy(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        // In the orthonormal transform c0 is scaled by sqrt(1 / n) and the others by sqrt(2 / n).
        // Having 13 terms for n filters, the result is a smoothed spectrum.
        double v = c[0] * std::sqrt(1.0 / n);
        for (int i = 1; i < CEPSTRA; ++i)
            v += c[i] * std::sqrt(2.0 / n) * std::cos(PI * i * (j + 0.5) / n);
        log_energy[size_t(j)] = v * 10 / std::log(10.0); // dB
    }
    // Their filters' centres, evenly spaced in mel; ours read by linear interpolation in mel,
    // held at the ends.
    double const low = mel(m_lower_hz), step = (mel(m_upper_hz) - low) / (n + 1);
    auto const& tables = harkwell::frontend_tables();
    auto const centres = channel_centres();
    std::array<double, harkwell::CHANNEL_COUNT> level {};
    double loudest = -1e300;
    for (int k = 0; k < harkwell::CHANNEL_COUNT; ++k) {
        // Filter j is centred at low + (j + 1) * step, so subtracting 1 makes position 0 the
        // centre of the first filter.
        double const position = (mel(centres[k]) - low) / step - 1;
        double db;
        if (position <= 0)
            db = log_energy[0];
        else if (position >= n - 1)
            db = log_energy[size_t(n - 1)];
        else {
            // A position of 3.25 takes three quarters of filter 3 and one quarter of filter 4. The
            // branches above guarantee that j + 1 is still a valid filter.
            int const j = int(position);
            double const f = position - j;
            db = (1 - f) * log_energy[size_t(j)] + f * log_energy[size_t(j) + 1];
        }
        // Their filters have unit area, ours one height: ours gather energy in proportion to
        // their width. And their pre-emphasis is 0.97 at 16 kHz, ours 0.9637 at 11025 Hz.
        double weights = 0;
        for (int b = tables.channels[k].first_bin; b <= tables.channels[k].last_bin; ++b)
            weights += tables.channels[k].weight[b];
        // Takes their pre-emphasis out and puts ours in, both evaluated at our channel's centre
        // and at the sample rate they belong to.
        db += 10 * std::log10(weights) + emphasis_db(0.9637, centres[k], 11025)
            - emphasis_db(0.97, centres[k], 16000);
        // Levels are in 1/256 dB from here on, the scale in which the range limit below is
        // expressed.
        level[k] = 256 * db;
        loudest = std::max(loudest, level[k] - tables.reference[k]);
    }
    // Needs its own loop, because the floor depends on the loudest channel over all. With a range
    // of 30 dB no channel stays more than 7680 units below that one, both measured against their
    // references.
    if (dynamic_range_db > 0)
        for (int k = 0; k < harkwell::CHANNEL_COUNT; ++k)
            level[k] = std::max(level[k], tables.reference[k] + loudest - 256.0 * dynamic_range_db);
    StaticMean out {};
    // Row 0 of the cosine table is left out, so out[0] is coefficient 1, which check_conversion
    // prints as c1.
    for (int i = 1; i <= PRIOR_DIM; ++i) {
        double sum = 0;
        for (int k = 0; k < harkwell::CHANNEL_COUNT; ++k)
            sum += tables.cosine[i][k] * level[k];
        out[i - 1] = sum / 65536 / 4;
    }
    return out;
}

std::vector<PriorSegment> SphinxModel::word_prior(
    std::vector<std::string> const& phones, int dynamic_range_db, int* fallbacks) const
{
    std::vector<PriorSegment> segments;
    // An empty path, from an unknown phone, gives no segments.
    for (auto const& [senone, frames] : senone_path(phones, fallbacks)) {
        std::array<double, 13> c = m_senones[size_t(senone)];
        // The model's means describe cepstra with the average removed. The average from
        // feat.params is put back first, because to_frontend works on absolute levels and its
        // floor is not linear.
        for (int d = 0; d < CEPSTRA; ++d)
            c[d] += m_cmn_init[d];
        segments.push_back({ to_frontend(c, dynamic_range_db), frames });
    }
    return segments;
}

} // namespace modeltool
