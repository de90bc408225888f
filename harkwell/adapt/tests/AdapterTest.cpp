// Adaptation keeps everything of the model file but the means it learns: the words spoken move
// towards the takes, every other model of speech by the shift the takes share, and a failed
// adaptation leaves the models as they were.

#include "Adapter.h"

#include "Quantiser.h"

#include <ModelFile.h>
#include <WavFile.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace harkwell::adapt {
namespace {

// Builds a path under the source tree named by AMBREL_SOURCE_DIR. Without that variable the path
// starts at the current directory, so the tests then have to run from the top of the source tree.
std::string shipped(std::string const& name)
{
    char const* source = std::getenv("AMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/harkwell/data/" + name;
}

// A failed read is recorded by EXPECT_TRUE, which does not stop the test, so an empty set is
// returned instead of dereferencing a result that holds none.
ModelSet shipped_models()
{
    auto set = read_model_set(shipped("Decoder.hmb"));
    EXPECT_TRUE(set);
    return set ? *set : ModelSet {};
}

MicrophoneTransform shipped_transform()
{
    MicrophoneTransform transform;
    EXPECT_EQ(load_transform(shipped("transf_i19_i38_mod_3.bin"), transform).status().code, 0);
    return transform;
}

// `text` in an espeak-ng voice the models never heard, with faint noise around it.
std::vector<int16_t> speak(std::string const& text)
{
    // The process id in the name keeps test programs running at the same time from writing over
    // each other's recording. Calls within one process come one after another and each removes its
    // file.
    std::string const wav
        = (std::filesystem::temp_directory_path() / ("adapter-test-" + std::to_string(::getpid()) + ".wav"))
              .string();
    // The text stands between single quotes in a shell command, so it must not contain a single
    // quote itself.
    std::string const command = "espeak-ng -v en-gb+john -s 160 -w '" + wav + "' '" + text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto speech = read_wav_mono_11025(wav);
    std::filesystem::remove(wav);
    EXPECT_TRUE(speech);
    std::vector<int16_t> samples;
    // The fixed seed gives the same noise in each call, so a repeated word yields the same samples
    // before and after the speech and results do not vary between runs.
    uint32_t noise = 7;
    auto room = [&](double seconds) {
        for (int i = 0; i < int(seconds * CAPTURE_RATE); ++i) {
            noise = noise * 1103515245u + 12345u;
            // Six bits of the generator give 0 to 63, and taking off 32 gives samples from -32 to
            // 31.
            samples.push_back(int16_t(int((noise >> 16) & 63) - 32));
        }
    };
    room(0.4);
    if (speech)
        samples.insert(samples.end(), speech->begin(), speech->end());
    room(0.6);
    return samples;
}

// The reference points into `set`, which must outlive it. An unknown name fails the test and
// returns a static empty model, so the reference stays valid but its mixtures must not be indexed.
harkwell::Hmm const& model(ModelSet const& set, std::string const& name)
{
    for (auto const& h : set.models)
        if (h.name == name)
            return h;
    static Hmm const none;
    ADD_FAILURE() << name;
    return none;
}

// The round trip has to be exact to the byte, otherwise the other tests could not tell what
// adaptation changed from what rounding changed. The identifier is passed separately because
// dequantise returns only the word models.
TEST(Adapter, ModelsReadFromTheShippedFileQuantiseToTheSameFile)
{
    ModelSet const set = shipped_models();
    auto again = model_file_bytes(quantise(dequantise(set), set.identifier));
    auto original = model_file_bytes(set);
    ASSERT_TRUE(again);
    ASSERT_TRUE(original);
    EXPECT_TRUE(*again == *original);
}

TEST(Adapter, OnlyMeansMoveAndWordsNotSpokenTakeTheSharedShift)
{
    ModelSet const original = shipped_models();
    ModelSet adapted = original;
    // YES comes twice, with another word between, to show that takes are grouped by word. The
    // report lists words in the order first spoken: YES with two takes, then REPLY_ALL.
    std::vector<Take> takes
        = { { "YES", speak("yes") }, { "REPLY_ALL", speak("reply all") }, { "YES", speak("yes") } };
    // adapt_models changes the set it is given, hence the untouched copy in `original` to compare
    // with.
    auto report = adapt_models(adapted, shipped_transform(), takes);
    ASSERT_TRUE(report) << report.status().what;
    ASSERT_EQ(report->words.size(), 2u);
    EXPECT_EQ(report->words[0].name, "YES");
    EXPECT_EQ(report->words[0].takes, 2);
    EXPECT_EQ(report->words[1].name, "REPLY_ALL");
    EXPECT_GT(report->background_frames, 0);

    ASSERT_EQ(adapted.models.size(), original.models.size());
    EXPECT_EQ(adapted.identifier, original.identifier);
    int moved_words = 0;
    for (size_t m = 0; m < original.models.size(); ++m) {
        Hmm const& a = adapted.models[m];
        Hmm const& o = original.models[m];
        SCOPED_TRACE(o.name);
        ASSERT_EQ(a.name, o.name);
        EXPECT_EQ(a.entry, o.entry);
        EXPECT_EQ(a.trans, o.trans);
        // "oov_a" gains the set bonus; a word said may gain a lift and what its noisy takes
        // lacked; the penalties of the rest stay.
        if (o.name == "oov_a")
            EXPECT_GT(a.penalty, o.penalty);
        else if (o.name == "YES" || o.name == "REPLY_ALL")
            EXPECT_GE(a.penalty, o.penalty);
        else
            EXPECT_EQ(a.penalty, o.penalty);
        bool moved = false;
        for (size_t s = 0; s < o.mixtures.size(); ++s)
            for (size_t c = 0; c < o.mixtures[s].components.size(); ++c) {
                harkwell::Gaussian const& ga = a.mixtures[s].components[c];
                harkwell::Gaussian const& go = o.mixtures[s].components[c];
                EXPECT_EQ(ga.weight, go.weight);
                EXPECT_EQ(ga.gconst, go.gconst);
                EXPECT_EQ(ga.offset, go.offset);
                moved = moved || ga.mean != go.mean;
                // The words said, the background and the out-of-vocabulary model learn the takes.
                bool learnt = o.name == "YES" || o.name == "REPLY_ALL" || o.name == SILENCE_MODEL
                    || o.name == "oov_a";
                if (learnt)
                    continue;
                // A model nobody spoke moves by the shift on c1 .. c12 alone.
                for (int d = 0; d < MODEL_DIM; ++d) {
                    // The shift covers the first STATIC_DIMENSIONS entries only; the remaining
                    // dimensions are expected to stay where they were.
                    double shift = d < STATIC_DIMENSIONS ? report->shift[d] : 0.0;
                    // Stored means are rounded, so one unit of difference is allowed. With a mean
                    // of 100 and a shift of 2.4 the target is 102.4: a stored 102 passes, an
                    // unmoved 100 fails.
                    EXPECT_NEAR(ga.mean[d], go.mean[d] + shift, 1.0) << "dimension " << d;
                }
            }
        moved_words += moved;
    }
    // Each model must have at least one changed mean, including those nobody spoke, which shows
    // that the shared shift reached the whole set.
    EXPECT_EQ(moved_words, int(original.models.size()));
    // The spoken words learnt more than the shift: their means left the shifted prior.
    Hmm const& yes = model(adapted, "YES");
    Hmm const& prior = model(original, "YES");
    double away = 0;
    for (size_t s = 0; s < yes.mixtures.size(); ++s)
        for (size_t c = 0; c < yes.mixtures[s].components.size(); ++c)
            for (int d = 0; d < MODEL_DIM; ++d) {
                double shift = d < STATIC_DIMENSIONS ? report->shift[d] : 0.0;
                away = std::max(away,
                    std::fabs(yes.mixtures[s].components[c].mean[d] - prior.mixtures[s].components[c].mean[d]
                        - shift));
            }
    // The largest distance from the shifted prior has to be well over the rounding tolerance of
    // 1.0 used above, so rounding alone cannot satisfy this.
    EXPECT_GT(away, 10.0);
}

// Adapts two equal sets with the same takes, once with the default tempo copies and once with
// none. Take and frame counts must agree while the learnt means differ.
TEST(Adapter, FasterCopiesTeachTheWordsButCountAsNoTake)
{
    std::vector<Take> const takes = { { "NEXT", speak("next") }, { "SKIP", speak("skip") } };
    AdaptOptions plain;
    plain.tempo_copies.clear();
    ModelSet with_copies = shipped_models(), without = shipped_models();
    auto a = adapt_models(with_copies, shipped_transform(), takes);
    auto b = adapt_models(without, shipped_transform(), takes, plain);
    ASSERT_TRUE(a) << a.status().what;
    ASSERT_TRUE(b) << b.status().what;
    ASSERT_EQ(a->words.size(), 2u);
    for (size_t w = 0; w < 2; ++w) {
        EXPECT_EQ(a->words[w].takes, 1);
        EXPECT_EQ(a->words[w].frames, b->words[w].frames);
    }
    EXPECT_NE(model(with_copies, "NEXT").mixtures[0].components[0].mean,
        model(without, "NEXT").mixtures[0].components[0].mean);
}

TEST(Adapter, SpokenWordsHeldLowRiseTowardsTheMedianPenalty)
{
    ModelSet const original = shipped_models();
    std::vector<WordModel> const prior = dequantise(original);
    std::vector<double> penalties;
    // The background and the models whose names begin with "oov" are left out, so the median is
    // that of the command words alone.
    for (auto const& m : prior)
        if (m.name != SILENCE_MODEL && m.name.rfind("oov", 0) != 0)
            penalties.push_back(m.penalty);
    std::sort(penalties.begin(), penalties.end());
    // With an even number of penalties this picks the upper of the two middle ones: of four sorted
    // values, the third.
    double const median = penalties[penalties.size() / 2];
    auto penalty = [](std::vector<WordModel> const& models, std::string const& name) {
        for (auto const& m : models)
            if (m.name == name)
                return m.penalty;
        ADD_FAILURE() << name;
        return 0.0;
    };
    // NEXT lies well below the median and is spoken; YES lies above it; RECORD lies below
    // it but is not spoken.
    ASSERT_LT(penalty(prior, "NEXT"), median - 2);
    ASSERT_GT(penalty(prior, "YES"), median);
    ASSERT_LT(penalty(prior, "RECORD"), median);
    std::vector<Take> const takes = { { "NEXT", speak("next") }, { "YES", speak("yes") } };
    // The expected penalty lies the given share of the way to the median. If NEXT were at -10 and
    // the median at -4, shares 0, 0.5 and 1 would give -10, -7 and -4.
    for (double share : { 0.0, 0.5, 1.0 }) {
        SCOPED_TRACE(share);
        AdaptOptions options;
        options.penalty_lift = share;
        options.calibrate_snr = -100; // only the lift moves the words' penalties
        ModelSet adapted = original;
        auto report = adapt_models(adapted, shipped_transform(), takes, options);
        ASSERT_TRUE(report) << report.status().what;
        auto const after = dequantise(adapted);
        double const next = penalty(prior, "NEXT");
        // Penalties are stored in whole score units of 1/64 nat.
        EXPECT_NEAR(penalty(after, "NEXT"), next + share * (median - next), 1.0 / 32);
        // The reported lift is checked far more tightly than the stored penalty, because it has
        // not been rounded to score units. YES is above the median and must report no lift, not a
        // negative one.
        for (auto const& w : report->words)
            EXPECT_NEAR(w.lift, w.name == "NEXT" ? share * (median - next) : 0.0, 1e-9) << w.name;
        EXPECT_EQ(penalty(after, "YES"), penalty(prior, "YES"));
        EXPECT_EQ(penalty(after, "RECORD"), penalty(prior, "RECORD"));
    }
}

TEST(Adapter, AFailedAdaptationLeavesTheModelsAlone)
{
    ModelSet const original = shipped_models();
    struct Case {
        char const* name;
        std::vector<Take> takes;
        // The index of the take the error must name, or NO_TAKE when no single take is to blame.
        size_t take;
    };
    // The second case puts a valid take first, so an index of 1 proves the faulty one was found.
    // The third is one second of a constant sample value, which holds no speech.
    Case const cases[] = {
        { "no takes", {}, AdaptError::NO_TAKE },
        { "the silence model", { { "YES", speak("yes") }, { "sil_d", speak("yes") } }, 1 },
        { "silent take", { { "NO", std::vector<int16_t>(CAPTURE_RATE, 3) } }, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSet adapted = original;
        auto report = adapt_models(adapted, shipped_transform(), c.takes);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.status().take, c.take);
        // Comparing the file bytes covers the whole stored model, not just the means.
        EXPECT_TRUE(*model_file_bytes(adapted) == *model_file_bytes(original));
    }
}

} // namespace
} // namespace harkwell::adapt
