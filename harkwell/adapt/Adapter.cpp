#include "Adapter.h"

#include "Align.h"
#include "Frontend.h"
#include "ModelFile.h"
#include "Quantiser.h"
#include "WavFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace harkwell::adapt {

namespace {

namespace fs = std::filesystem;

// A take whose loudest sample stays below this (about -50 dB of full scale) holds no speech.
constexpr int SILENT_PEAK = 100;
// Fewer feature vectors than this (about 0.4 s) cannot hold silence, a word and silence.
constexpr size_t MIN_FEATURES = 8;

struct ComponentStats {
    double count = 0;
    std::array<double, DIM> sum {};
};

// [model][state][component], shaped like the models.
using Stats = std::vector<std::vector<std::vector<ComponentStats>>>;

Stats empty_stats(std::vector<WordModel> const& models)
{
    Stats stats(models.size());
    for (size_t m = 0; m < models.size(); ++m) {
        stats[m].resize(models[m].states.size());
        for (size_t s = 0; s < models[m].states.size(); ++s)
            stats[m][s].resize(models[m].states[s].components.size());
    }
    return stats;
}

void add_frame(ComponentStats& stats, Vector const& x)
{
    stats.count += 1;
    for (int d = 0; d < DIM; ++d)
        stats.sum[d] += x[d];
}

struct Prepared {
    int model = 0;
    std::vector<Vector> frames;
};

int find_model(std::vector<WordModel> const& models, std::string const& name)
{
    for (size_t m = 0; m < models.size(); ++m)
        if (models[m].name == name)
            return int(m);
    return -1;
}

Result<std::vector<Prepared>, AdaptError> prepare(std::vector<WordModel> const& models,
    MicrophoneTransform const& transform, std::vector<Take> const& takes)
{
    if (takes.empty())
        return Result<std::vector<Prepared>, AdaptError>::failure(
            { AdaptError::NO_TAKE, "no takes to learn from" });
    std::vector<Prepared> prepared;
    for (size_t i = 0; i < takes.size(); ++i) {
        auto fail = [&](std::string what) {
            return Result<std::vector<Prepared>, AdaptError>::failure({ i, std::move(what) });
        };
        Take const& take = takes[i];
        int model = find_model(models, take.word);
        if (model < 0 || take.word == SILENCE_MODEL || take.word.rfind("oov", 0) == 0)
            return fail("\"" + take.word + "\" is not a word of the model file");
        int peak = 0;
        for (int16_t s : take.samples)
            peak = std::max(peak, std::abs(int(s)));
        if (peak < SILENT_PEAK)
            return fail("the recording is silent");
        auto features = compute_features(take.samples.data(), take.samples.size(), transform);
        if (features.size() < MIN_FEATURES)
            return fail("the recording is too short");
        Prepared p;
        p.model = model;
        for (auto const& f : features) {
            Vector v;
            for (int d = 0; d < DIM; ++d)
                v[d] = float(f[d]);
            p.frames.push_back(v);
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

// Log-likelihood of frames [begin, end) under the path's states of `model`, or under silence.
double segment_score(WordModel const& model, std::vector<Vector> const& frames,
    std::vector<AlignedFrame> const& path, int begin, int end)
{
    double sum = 0;
    for (int t = begin; t < end; ++t)
        sum += model.states[path[t].state].log_likelihood(frames[t]);
    return sum;
}

double silence_score(WordModel const& silence, std::vector<Vector> const& frames, int begin, int end)
{
    double sum = 0;
    for (int t = begin; t < end; ++t)
        sum += silence.states[0].log_likelihood(frames[t]);
    return sum;
}

// Moves the means of `adapted` to the prior (the original, shifted for speech models) weighed
// against the frames each component was given.
void apply(std::vector<WordModel>& adapted, std::vector<WordModel> const& original, Stats const& stats,
    std::array<double, STATIC_DIMENSIONS> const& shift, int silence, AdaptOptions const& options)
{
    for (size_t m = 0; m < adapted.size(); ++m) {
        bool speech = int(m) != silence;
        double tau = speech ? options.tau : options.silence_tau;
        for (size_t s = 0; s < adapted[m].states.size(); ++s)
            for (size_t c = 0; c < adapted[m].states[s].components.size(); ++c) {
                auto const& prior = original[m].states[s].components[c].mean;
                auto& mean = adapted[m].states[s].components[c].mean;
                ComponentStats const& st = stats[m][s][c];
                for (int d = 0; d < DIM; ++d) {
                    double p = prior[d] + (speech && d < STATIC_DIMENSIONS ? shift[d] : 0.0);
                    mean[d] = (tau * p + st.sum[d]) / (tau + st.count);
                }
            }
    }
}

} // namespace

std::string model_name(std::string const& word)
{
    std::string name = word;
    for (auto& c : name)
        c = c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

Result<AdaptReport, AdaptError> adapt_models(ModelSet& models, MicrophoneTransform const& transform,
    std::vector<Take> const& takes, AdaptOptions const& options)
{
    using Failure = Result<AdaptReport, AdaptError>;
    std::vector<WordModel> const original = dequantise(models);
    int silence = find_model(original, SILENCE_MODEL);
    if (silence < 0)
        return Failure::failure({ AdaptError::NO_TAKE, "the model file has no silence model" });
    auto prepared = prepare(original, transform, takes);
    if (!prepared)
        return Failure::failure(prepared.status());

    std::vector<WordModel> adapted = original;
    AdaptReport report;
    std::vector<AlignedFrame> path;
    for (int pass = 0; pass < std::max(1, options.passes); ++pass) {
        Stats stats = empty_stats(original);
        std::array<double, STATIC_DIMENSIONS> shift_sum {};
        report = {};
        std::map<int, AdaptedWord> words;
        for (size_t i = 0; i < prepared->size(); ++i) {
            Prepared const& p = (*prepared)[i];
            WordModel const& word = adapted[p.model];
            WordModel const& sil = adapted[silence];
            if (align({ &sil, &word, &sil }, p.frames, &path) == IMPOSSIBLE)
                return Failure::failure({ i, "the recording does not align to " + word.name });
            int begin = 0;
            while (path[begin].link == 0)
                ++begin;
            int end = begin;
            while (end < int(path.size()) && path[end].link == 1)
                ++end;
            // Where silence explains the word's frames better than the word, nothing was said.
            if (pass == 0
                && segment_score(word, p.frames, path, begin, end)
                    <= silence_score(sil, p.frames, begin, end))
                return Failure::failure({ i, "no speech of " + word.name + " found in the recording" });
            for (int t = 0; t < int(path.size()); ++t) {
                AlignedFrame const& a = path[t];
                Vector const& x = p.frames[t];
                if (a.link == 1) {
                    auto const& mean = original[p.model].states[a.state].components[a.component].mean;
                    for (int d = 0; d < STATIC_DIMENSIONS; ++d)
                        shift_sum[d] += x[d] - mean[d];
                    add_frame(stats[p.model][a.state][a.component], x);
                    ++report.speech_frames;
                } else if (t != begin - 1 && t != end) {
                    // Frames next to the word carry its edges in their differences.
                    add_frame(stats[silence][0][a.component], x);
                    ++report.background_frames;
                }
            }
            AdaptedWord& w = words[p.model];
            w.name = word.name;
            ++w.takes;
            w.frames += end - begin;
        }
        for (int d = 0; d < STATIC_DIMENSIONS; ++d)
            report.shift[d] = shift_sum[d] / std::max(1, report.speech_frames);
        apply(adapted, original, stats, report.shift, silence, options);
        for (auto const& [index, w] : words)
            report.words.push_back(w);
    }
    uint32_t identifier = models.identifier;
    models = quantise(adapted, identifier);
    return report;
}

Result<std::vector<int16_t>, AdaptError> read_take(std::string const& path)
{
    using Failure = Result<std::vector<int16_t>, AdaptError>;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return Failure::failure({ AdaptError::NO_TAKE, "no such file" });
    auto samples = read_wav_mono_11025(path);
    if (!samples) {
        auto const& status = samples.status();
        return Failure::failure({ AdaptError::NO_TAKE,
            "not a WAV file of PCM samples (expected " + status.what + " at byte "
                + std::to_string(status.offset) + ")" });
    }
    return std::move(samples).value();
}

Result<bool, AdaptError> write_adapted(
    std::string const& dir, ModelSet const& models, MicrophoneTransform const& transform)
{
    using Failure = Result<bool, AdaptError>;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return Failure::failure({ AdaptError::NO_TAKE, "cannot make " + dir + ": " + error.message() });
    std::string pattern = (fs::path(dir) / ".adapt-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Failure::failure({ AdaptError::NO_TAKE, "cannot make a folder in " + dir });
    fs::path const scratch = pattern;
    auto fail = [&](std::string what) {
        fs::remove_all(scratch, error);
        return Failure::failure({ AdaptError::NO_TAKE, std::move(what) });
    };
    fs::path const model_path = scratch / "Decoder.hmb";
    fs::path const transform_path = scratch / "transform.bin";
    auto written = write_model_file(model_path.string(), models);
    if (!written)
        return fail("cannot write the model file: " + written.status().what);
    {
        std::string const bytes = transform_file_bytes(transform);
        std::ofstream out(transform_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush())
            return fail("cannot write the transform file");
    }
    auto check = read_model_set(model_path.string());
    if (!check)
        return fail("the written model file does not read back: " + check.status().what);
    MicrophoneTransform reread;
    if (load_transform(transform_path.string(), reread) != 0)
        return fail("the written transform file does not read back");
    for (auto const& name : { "transform.bin", "Decoder.hmb" }) {
        fs::rename(scratch / name, fs::path(dir) / name, error);
        if (error)
            return fail(std::string("cannot put ") + name + " in place: " + error.message());
    }
    fs::remove_all(scratch, error);
    return true;
}

} // namespace harkwell::adapt
