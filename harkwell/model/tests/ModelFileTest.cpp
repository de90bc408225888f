/*
 * Sends a small model set through the writer and the reader and compares the result, then damages
 * the written bytes in chosen places and checks that the reader refuses them with a fitting
 * message. make_model builds repeatable models from a seed, and sample_set and sample_bytes turn
 * them into valid input for the tests to alter. Bytes after the identifier are scrambled, so the
 * helpers that edit them work through the exclusive-or stream. The edited offsets are worked out
 * by hand from the names and their order, so renaming or reordering sample models moves them.
 */
#include "ModelFile.h"
#include "ModelScrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace harkwell {
namespace {

// Values depend on the seed and the state, so a mixed-up model or state shows in the comparison.
// For seed 1, state 2, component 1 and dimension 3 the mean is 1000 + 200 + 10 + 3 - 5000 = -3787,
// which also exercises negative numbers.
Hmm make_model(std::string name, int states, int components, int seed)
{
    Hmm hmm;
    hmm.name = std::move(name);
    hmm.mixtures.resize(states);
    for (int s = 0; s < states; ++s) {
        for (int c = 0; c < components; ++c) {
            Gaussian g;
            for (int d = 0; d < MODEL_DIM; ++d) {
                g.mean[d] = seed * 1000 + s * 100 + c * 10 + d - 5000;
                g.weight[d] = 64 + d + seed;
            }
            g.gconst = -1000 * seed - s;
            g.offset = 77 + c;
            hmm.mixtures[s].components.push_back(g);
        }
    }
    for (int i = 0; i < states; ++i)
        hmm.entry.push_back(i == 0 ? 0 : SCORE_IMPOSSIBLE);
    // Row i holds the scores into state i and column j is the state being left; the extra last row
    // holds the scores out of the model. Three states give 4 rows of 3.
    hmm.trans.assign(states + 1, std::vector<int32_t>(states, SCORE_IMPOSSIBLE));
    for (int i = 0; i < states; ++i) {
        hmm.trans[i][i] = -45 - seed;
        if (i > 0)
            hmm.trans[i][i - 1] = -900;
    }
    if (states > 0)
        hmm.trans[states][states - 1] = -700;
    hmm.penalty = -64 * seed;
    // The seeds 1 to 4 of sample_set cover both values of the flag.
    hmm.left_to_right = seed % 2 == 0;
    return hmm;
}

ModelSet sample_set()
{
    ModelSet set;
    set.identifier = 0xCAFE0042u;
    set.models = {make_model("sil_d", 3, 2, 1), make_model("READ", 8, 4, 2), make_model("REPLY_ALL", 5, 1, 3),
        make_model("oov_a", 4, 3, 4)};
    return set;
}

std::vector<uint8_t> sample_bytes()
{
    auto bytes = model_file_bytes(sample_set());
    EXPECT_TRUE(bytes.has_value());
    return bytes.has_value() ? *bytes : std::vector<uint8_t> {};
}

// Sizes are asserted before the loops index into both sides. A failed assertion leaves only this
// function; the calling test carries on with its next model.
void expect_same(Hmm const& a, Hmm const& b)
{
    EXPECT_EQ(a.name, b.name);
    ASSERT_EQ(a.states(), b.states());
    for (int s = 0; s < a.states(); ++s) {
        ASSERT_EQ(a.mixtures[s].components.size(), b.mixtures[s].components.size());
        for (size_t c = 0; c < a.mixtures[s].components.size(); ++c) {
            Gaussian const &x = a.mixtures[s].components[c], &y = b.mixtures[s].components[c];
            EXPECT_EQ(x.mean, y.mean);
            EXPECT_EQ(x.weight, y.weight);
            EXPECT_EQ(x.gconst, y.gconst);
            EXPECT_EQ(x.offset, y.offset);
        }
    }
    EXPECT_EQ(a.entry, b.entry);
    EXPECT_EQ(a.trans, b.trans);
    EXPECT_EQ(a.penalty, b.penalty);
    EXPECT_EQ(a.left_to_right, b.left_to_right);
}

class TempFile {
public:
    TempFile()
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/harkwell-model-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    ~TempFile() { std::filesystem::remove_all(m_dir); }
    std::string path() const { return m_dir + "/Decoder.hmb"; }
    std::string write(std::vector<uint8_t> const& bytes) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader gets the path.
        std::ofstream(path(), std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return path();
    }

private:
    std::string m_dir;
};

TEST(ModelFile, WriteThenReadGivesTheSameSet)
{
    ModelSet const written = sample_set();
    TempFile file;
    ASSERT_TRUE(write_model_file(file.path(), written).has_value());
    auto read = read_model_set(file.path());
    ASSERT_TRUE(read.has_value()) << read.status().what << " at " << read.status().offset;
    EXPECT_EQ(read->identifier, written.identifier);
    ASSERT_EQ(read->models.size(), written.models.size());
    for (size_t m = 0; m < written.models.size(); ++m)
        expect_same(read->models[m], written.models[m]);
    EXPECT_EQ(read_model_id(file.path()), 0xCAFE0042u);
}

TEST(ModelFile, EverythingAfterTheIdentifierIsScrambled)
{
    auto const bytes = sample_bytes();
    std::string const text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("sil_d"), std::string::npos);
    EXPECT_EQ(text.find("REPLY_ALL"), std::string::npos);
    // The count of 4 is not stored plainly either.
    EXPECT_FALSE(bytes[4] == 4 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0);
}

TEST(ModelFile, IdentifierIsReadPlainFromTheFirstFourBytes)
{
    TempFile file;
    // The low byte comes first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345. The two bytes that follow
    // make no valid set, yet the identifier is still read.
    EXPECT_EQ(read_model_id(file.write({0x39, 0x30, 0x00, 0x00, 0x12, 0x34})), 12345u);
    // Fewer than four bytes give 0, the same answer as for a file that does not exist.
    EXPECT_EQ(read_model_id(file.write({0x39, 0x30})), 0u);
    EXPECT_EQ(read_model_id(file.path() + ".missing"), 0u);
}

TEST(ModelFile, EveryTruncationIsRejected)
{
    auto const bytes = sample_bytes();
    // The full length is left out, since that one must parse.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> const cut(bytes.begin(), bytes.begin() + length);
        ASSERT_FALSE(parse_model_set(cut).has_value()) << "length " << length;
    }
}

// Flips bits of a stored byte: the scrambler is an exclusive-or stream, so the plain value
// flips the same way.
std::vector<uint8_t> flipped(std::vector<uint8_t> bytes, size_t offset, uint8_t bits)
{
    bytes.at(offset) ^= bits;
    return bytes;
}

// Rewrites the second directory entry of a two-model file (names "sil_d" and "X") to the
// first record's offset. Directory bytes use the key stream started at offset 4.
std::vector<uint8_t> pointed_at_first_record(std::vector<uint8_t> bytes)
{
    size_t const second_offset_at = 8 + 10 + 2;
    uint32_t const first_record = 8 + 10 + 6;
    Scrambler scrambler;
    std::vector<uint8_t> keys;
    // The first four bytes are plain, so key k belongs to file offset k + 4. The loop makes 20
    // keys, and the offset field at bytes 20 to 23 takes keys 16 to 19.
    for (size_t p = 4; p < second_offset_at + 4; ++p)
        keys.push_back(scrambler.next_key());
    for (int i = 0; i < 4; ++i)
        bytes[second_offset_at + i] = static_cast<uint8_t>((first_record >> (8 * i)) ^ keys[second_offset_at + i - 4]);
    return bytes;
}

TEST(ModelFile, InvalidSetsAreRejected)
{
    auto const good = sample_bytes();
    // The first directory entry: length byte at 8, "sil_d" at 9..13, record offset at 14.
    size_t const first_record = 4 + 4 + (1 + 5 + 4) + (1 + 4 + 4) + (1 + 9 + 4) + (1 + 5 + 4);
    ModelSet no_silence = sample_set();
    // The new name has the same length and the writer accepts it, so the refusal has to come from
    // the reader.
    no_silence.models[0].name = "sil_x";
    auto const no_silence_bytes = model_file_bytes(no_silence);
    ASSERT_TRUE(no_silence_bytes.has_value());
    // A big record named twice: the second entry points at the first record.
    ModelSet twice;
    twice.models = {make_model("sil_d", 8, 4, 1), make_model("X", 1, 1, 2)};
    auto const twice_bytes = pointed_at_first_record(*model_file_bytes(twice));

    struct Case {
        char const* name;
        std::vector<uint8_t> bytes;
        char const* expected;
    };
    // first_record is 8 + 10 + 9 + 14 + 10 = 51. Flipping the high byte of a field gives a huge
    // value: 0x40 at offset 7 turns the count 4 into 0x40000004. 25 ^ 24 is 1, which turns a
    // stored 25 into 24.
    Case const cases[] = {
        {"empty", {}, "identifier"},
        {"model count past the end", flipped(good, 7, 0x40), "models, past the end"},
        {"record offset outside the file", flipped(good, 17, 0x10), "record offset inside"},
        {"Gaussian of 24 dimensions", flipped(good, first_record + 4, 25 ^ 24), "25 dimensions, found 24"},
        {"state count past the end", flipped(good, first_record + 1, 0x80), "states, past the end"},
        {"component count past the end", flipped(good, first_record + 3, 0x7F), "Gaussians, past the end"},
        {"no model named sil_d", *no_silence_bytes, "sil_d"},
        {"one record named twice", twice_bytes, "do not overlap"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = parse_model_set(c.bytes);
        EXPECT_FALSE(set.has_value());
        if (!set.has_value()) {
            EXPECT_NE(set.status().what.find(c.expected), std::string::npos) << set.status().what;
        }
    }
    // The unedited bytes parse, so the refusals above come from the edits.
    EXPECT_TRUE(parse_model_set(good).has_value());
}

TEST(ModelFile, WriterRefusesMalformedModels)
{
    ModelSet set = sample_set();
    set.models[1].mixtures[0].components[0].dim = 24;
    EXPECT_FALSE(model_file_bytes(set).has_value());
    set = sample_set();
    // A model of 5 states needs 6 rows; this leaves it without its exit row.
    set.models[2].trans.pop_back();
    EXPECT_FALSE(model_file_bytes(set).has_value());
}

TEST(ModelFile, MissingFileGivesNoSet)
{
    EXPECT_FALSE(read_model_set("/nonexistent/Decoder.hmb").has_value());
}

} // namespace
} // namespace harkwell
