// The shipped recogniser data, as installed in the data folder: every word a page may offer
// has a model, the model file passes the library's own validation, and the transforms and the
// listen beep are usable.

#include <MicrophoneTransform.h>
#include <ModelFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::string env(char const* name)
{
    char const* v = std::getenv(name);
    return v ? v : "";
}

std::string data_file(std::string const& name)
{
    return env("AMBREL_INSTALL_DIR") + "/" + name;
}

// The vocabulary's entries as model names: upper case, spaces as underscores.
std::vector<std::string> vocabulary_models()
{
    std::ifstream in(env("AMBREL_SOURCE_DIR") + "/app/pages/vocabulary.txt");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        for (auto& c : line)
            c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.push_back(line);
    }
    return names;
}

std::string read_bytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ShippedModels, EveryVocabularyWordHasAModel)
{
    auto words = vocabulary_models();
    ASSERT_GT(words.size(), 30u);
    for (auto const& w : { "HELP", "LISTENING_OFF", "GENERAL_HELP" })
        EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;

    auto set = harkwell::read_model_set(data_file("Decoder.hmb"));
    ASSERT_TRUE(set) << set.status().what << " at offset " << set.status().offset;
    std::set<std::string> names;
    for (auto const& m : set->models)
        names.insert(m.name);
    for (auto const& w : words)
        EXPECT_TRUE(names.count(w)) << "no model for " << w;
    EXPECT_TRUE(names.count("sil_d"));
    EXPECT_TRUE(names.count("oov_a"));
}

TEST(ShippedModels, ModelFileIsSmallAndItsModelsAreWellFormed)
{
    std::string path = data_file("Decoder.hmb");
    EXPECT_LE(std::filesystem::file_size(path), 2u << 20);
    auto set = harkwell::read_model_set(path);
    ASSERT_TRUE(set);
    EXPECT_NE(harkwell::read_model_id(path), 0u);
    for (auto const& m : set->models) {
        SCOPED_TRACE(m.name);
        ASSERT_GT(m.states(), 0);
        EXPECT_EQ(m.trans.size(), size_t(m.states() + 1));
        // A path must be able to leave every model, or the trailing silence is never reached.
        bool can_leave = std::any_of(m.trans.back().begin(), m.trans.back().end(),
            [](int32_t v) { return v > harkwell::SCORE_IMPOSSIBLE; });
        EXPECT_TRUE(can_leave);
        for (auto const& mixture : m.mixtures)
            EXPECT_FALSE(mixture.components.empty());
    }
    // The library's default model name holds the same models.
    EXPECT_EQ(read_bytes(data_file("UKdecoder.hmm")), read_bytes(path));
}

TEST(ShippedModels, TransformFilesLoadAndAreTheNeutralTransform)
{
    char const* names[] = { "transf_i19.bin", "transf_i22.bin", "transf_i38.bin",
        "transf_i39.bin", "transf_i54.bin", "transf_xda1.bin", "transf_i19_i38_mod_3.bin" };
    std::string first = read_bytes(data_file(names[0]));
    for (auto const* name : names) {
        SCOPED_TRACE(name);
        harkwell::MicrophoneTransform t;
        ASSERT_EQ(harkwell::load_transform(data_file(name), t).status().code, 0);
        EXPECT_EQ(read_bytes(data_file(name)), first);
        for (int c = 0; c < harkwell::CHANNEL_COUNT; ++c)
            for (int segment = 0; segment < 4; ++segment) {
                EXPECT_EQ(t.tables[2 * segment][c], 1024);
                EXPECT_EQ(t.tables[2 * segment + 1][c], 0);
            }
        EXPECT_GT(t.absolute_floor, 0);
        EXPECT_GT(t.dynamic_range_db, 0);
        // The shipped models were trained through the session noise floor.
        EXPECT_GT(t.noise.frames, 0);
        EXPECT_GT(t.noise.subtract, 0);
    }
}

TEST(ShippedModels, ListenBeepIsShortAudibleAndFadesOut)
{
    std::string bytes = read_bytes(data_file("HMMBeep.pcm"));
    ASSERT_EQ(bytes.size() % 2, 0u);
    size_t count = bytes.size() / 2;
    EXPECT_GT(count, 11025u / 20);
    EXPECT_LT(count, 11025u / 2);
    auto sample = [&](size_t i) {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i])
            | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    };
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(sample(i))));
    EXPECT_GT(peak, 3000);
    EXPECT_LT(peak, 32000);
    // Soft edges: no click at either end.
    EXPECT_LT(std::abs(int(sample(0))), 200);
    EXPECT_LT(std::abs(int(sample(count - 1))), 200);
}

} // namespace
