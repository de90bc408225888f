/*
 * Reads and writes the model file: a plain 4-byte identifier, then a scrambled model count, a
 * directory of names and record offsets, and one record per model. The key stream starts anew at
 * byte 4 and at each record, so Reader and Writer must restart at the same places and handle
 * fields in the same order. Parsing works on the whole file in memory and tests each count against
 * the bytes left before allocating for it. Writing checks every model first, then builds the
 * records, and finally puts the directory before them.
 */
#include "ModelFile.h"

#include "ModelScrambler.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace harkwell {

namespace {

// The dimension count, a 4-byte mean and a 4-byte weight per dimension, then offset and gconst: 2
// + 200 + 8 = 210 bytes for 25 dimensions.
constexpr size_t GAUSSIAN_BYTES = 2 + MODEL_DIM * 8 + 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads scrambled little-endian fields; every read is checked against the end of the bytes.
class Reader {
public:
    // The span is not a copy; the bytes must outlive the reader.
    explicit Reader(std::span<uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }

    // Restarts the key stream along with the move, because the count and each record are scrambled
    // from their own first byte. The offset is not checked here; past the end, remaining() is 0
    // and reads come back empty.
    void seek(size_t offset)
    {
        m_position = offset;
        m_scrambler.restart();
    }
    size_t position() const { return m_position; }
    // The comparison keeps the unsigned subtraction from wrapping when the position lies past the
    // end.
    size_t remaining() const { return m_position < m_bytes.size() ? m_bytes.size() - m_position : 0; }

    // Each read is empty past the end of the bytes.
    std::optional<uint8_t> u8()
    {
        if (remaining() < 1)
            return std::nullopt;
        // Position and key advance together, one key per byte; skipping a byte without taking its
        // key would garble the rest of the region.
        return static_cast<uint8_t>(m_bytes[m_position++] ^ m_scrambler.next_key());
    }
    std::optional<uint16_t> u16()
    {
        // Testing for both bytes first means the two u8() calls cannot come back empty, and that a
        // field cut short consumes nothing, so errors point at its start.
        if (remaining() < 2)
            return std::nullopt;
        // Separate statements fix the order, low byte first. Within one expression the two calls
        // could run in either order and take each other's byte and key.
        uint8_t const low = *u8();
        uint8_t const high = *u8();
        return static_cast<uint16_t>(low | (high << 8));
    }
    std::optional<uint32_t> u32()
    {
        if (remaining() < 4)
            return std::nullopt;
        uint16_t const low = *u16();
        uint16_t const high = *u16();
        // Widened before the shift, since a high half of 0x8000 or more would not fit a signed int
        // after it.
        return low | (uint32_t(high) << 16);
    }
    std::optional<int32_t> i32()
    {
        auto const raw = u32();
        if (!raw)
            return std::nullopt;
        return static_cast<int32_t>(*raw);
    }

private:
    std::span<uint8_t const> m_bytes;
    size_t m_position = 0;
    Scrambler m_scrambler;
};

using Step = Result<void, ModelError>;

// The position is the start of a field that was cut short, but the byte after a field that was
// read and then rejected, such as a wrong dimension.
Step fail_at(Reader const& reader, std::string what)
{
    return Step::failure({reader.position(), std::move(what)});
}
ModelError error_at(Reader const& reader, std::string what) { return {reader.position(), std::move(what)}; }

// Fills `g` as it goes, so a failure leaves it partly set; parse_model_set() then drops the whole
// model.
Step read_gaussian(Reader& in, Gaussian& g)
{
    auto const dim = in.u16();
    if (!dim)
        return fail_at(in, "Gaussian dimension count");
    if (*dim != MODEL_DIM)
        return fail_at(in, "Gaussian of 25 dimensions, found " + std::to_string(*dim));
    g.dim = *dim;
    for (auto& value : g.mean) {
        auto const read = in.i32();
        if (!read)
            return fail_at(in, "Gaussian mean");
        value = *read;
    }
    for (auto& value : g.weight) {
        auto const read = in.i32();
        if (!read)
            return fail_at(in, "Gaussian weight");
        value = *read;
    }
    auto const offset = in.i32();
    // gconst is read only if the offset was, so one test covers both.
    auto const gconst = offset ? in.i32() : std::nullopt;
    if (!gconst)
        return fail_at(in, "Gaussian offset and gconst");
    g.offset = *offset;
    g.gconst = *gconst;
    return {};
}

Step read_mixture(Reader& in, Mixture& mixture)
{
    auto const count = in.u16();
    if (!count)
        return fail_at(in, "mixture component count");
    // Refuses an impossible count before resize() allocates for it: 65535 components would need
    // about 13.8 million bytes. A count of 0 passes and gives an empty mixture.
    if (*count * GAUSSIAN_BYTES > in.remaining())
        return fail_at(in, std::to_string(*count) + " Gaussians, past the end of the file");
    mixture.components.resize(*count);
    for (Gaussian& g : mixture.components) {
        if (auto read = read_gaussian(in, g); !read)
            return read;
    }
    return {};
}

// Field order is state count, mixtures, entry vector, transition rows, penalty, flags, and
// write_record() has to match it.
Step read_record(Reader& in, Hmm& hmm)
{
    auto const states = in.u16();
    if (!states)
        return fail_at(in, "state count");
    size_t const n = *states;
    // Each state needs at least its mixture count, entry and transition column.
    if (n * 2 + n * 4 + (n + 1) * n * 4 + 5 > in.remaining())
        return fail_at(in, std::to_string(n) + " states, past the end of the file");
    // The bound above counts 2n bytes of mixture counts, 4n of entries, 4n(n + 1) of transitions,
    // and 5 for penalty and flags. Three states thus need at least 6 + 12 + 48 + 5 = 71 bytes.
    hmm.mixtures.resize(n);
    for (Mixture& mixture : hmm.mixtures) {
        if (auto read = read_mixture(in, mixture); !read)
            return read;
    }
    hmm.entry.resize(n);
    for (auto& value : hmm.entry) {
        auto const read = in.i32();
        if (!read)
            return fail_at(in, "entry vector");
        value = *read;
    }
    // One row more than there are states, each with one value per state.
    hmm.trans.assign(n + 1, std::vector<int32_t>(n));
    for (auto& row : hmm.trans) {
        for (auto& value : row) {
            auto const read = in.i32();
            if (!read)
                return fail_at(in, "transition matrix");
            value = *read;
        }
    }
    auto const penalty = in.i32();
    auto const flags = penalty ? in.u8() : std::nullopt;
    if (!flags)
        return fail_at(in, "penalty and flags");
    hmm.penalty = *penalty;
    // Only bit 0 is looked at; other bits are ignored.
    hmm.left_to_right = (*flags & 1) != 0;
    return {};
}

// Needs at least four bytes. It is used for the identifier alone, which is not scrambled.
uint32_t plain_u32(std::span<uint8_t const> bytes)
{
    return bytes[0] | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

struct DirectoryEntry {
    std::string name;
    uint32_t offset = 0;
};

} // namespace

// Reads the entire directory before the first record, since seeking to a record moves the position
// and restarts the keys. The first problem ends parsing, and no partial set is returned.
Result<ModelSet, ModelError> parse_model_set(std::span<uint8_t const> bytes)
{
    using R = Result<ModelSet, ModelError>;
    if (bytes.size() > MODEL_FILE_LIMIT)
        return R::failure({0, "a model file of at most 16 MiB"});
    if (bytes.size() < 8)
        return R::failure({bytes.size(), "identifier and model count"});
    ModelSet set;
    set.identifier = plain_u32(bytes);
    Reader in(bytes);
    // The scrambled part begins right after the identifier.
    in.seek(4);
    auto const count = in.u32();
    if (!count)
        return R::failure(error_at(in, "model count"));
    // A directory entry takes at least 5 bytes.
    if (size_t(*count) * 5 > in.remaining())
        return R::failure(error_at(in, std::to_string(*count) + " models, past the end of the file"));
    std::vector<DirectoryEntry> directory;
    for (uint32_t m = 0; m < *count; ++m) {
        DirectoryEntry entry;
        auto const length = in.u8();
        // With the whole name known to be present, the loop below can dereference each read
        // without a test.
        if (!length || in.remaining() < *length)
            return R::failure(error_at(in, "model name"));
        for (int i = 0; i < *length; ++i)
            entry.name.push_back(static_cast<char>(*in.u8()));
        auto const offset = in.u32();
        if (!offset)
            return R::failure(error_at(in, "model record offset"));
        entry.offset = *offset;
        // The first eight bytes hold the identifier and the count, so no record can start there.
        if (entry.offset < 8 || entry.offset >= bytes.size())
            return R::failure(error_at(in, "a record offset inside the file, found " + std::to_string(entry.offset)));
        directory.push_back(std::move(entry));
    }
    // Records together may not take more bytes than the file holds, so records named twice
    // cannot multiply the memory a small file asks for.
    size_t budget = in.remaining();
    bool has_silence = false;
    for (DirectoryEntry& entry : directory) {
        in.seek(entry.offset);
        Hmm hmm;
        if (auto read = read_record(in, hmm); !read)
            return R::failure(read.status());
        size_t const used = in.position() - entry.offset;
        // With 300 bytes after the directory and two entries naming one 200-byte record, the first
        // leaves 100 and the second is refused.
        if (used > budget)
            return R::failure({entry.offset, "records that do not overlap"});
        budget -= used;
        hmm.name = std::move(entry.name);
        has_silence = has_silence || hmm.name == SILENCE_MODEL;
        set.models.push_back(std::move(hmm));
    }
    // Offset 4 is that of the model count, as no single entry is to blame for an absent model.
    if (!has_silence)
        return R::failure({4, "a model named \"sil_d\""});
    return set;
}

Result<ModelSet, ModelError> read_model_set(std::string const& path)
{
    using R = Result<ModelSet, ModelError>;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return R::failure({0, "a readable model file"});
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // Tested before appending, so the buffer never grows past the limit however long the input
        // is.
        if (bytes.size() + got > MODEL_FILE_LIMIT)
            return R::failure({MODEL_FILE_LIMIT, "a model file of at most 16 MiB"});
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return parse_model_set(bytes);
}

// Reads just the first four bytes and checks nothing after them. A result of 0 stands for a file
// that cannot be opened or is too short, and equally for an identifier that is 0.
uint32_t read_model_id(std::string const& path)
{
    File file(std::fopen(path.c_str(), "rb"));
    uint8_t bytes[4];
    if (!file || std::fread(bytes, 1, 4, file.get()) != 4)
        return 0;
    return plain_u32(bytes);
}

namespace {

// The counterpart of Reader: multi-byte fields go out low byte first, each byte taking one key.
// plain_u32() takes no key, so it does not disturb the stream.
class Writer {
public:
    void restart() { m_scrambler.restart(); }
    void plain_u32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void u8(uint8_t value) { bytes.push_back(value ^ m_scrambler.next_key()); }
    void u16(uint16_t value)
    {
        u8(static_cast<uint8_t>(value & 0xFF));
        u8(static_cast<uint8_t>(value >> 8));
    }
    void u32(uint32_t value)
    {
        u16(static_cast<uint16_t>(value & 0xFFFF));
        u16(static_cast<uint16_t>(value >> 16));
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }

    std::vector<uint8_t> bytes;

private:
    Scrambler m_scrambler;
};

// What a model must be to be written; the failure says what it is not.
using Check = Result<void, std::string>;

// The limits are those of the file's fields, 16 bits for counts and 8 for the name length, so the
// narrowing casts in the writing code lose nothing. The table sizes must agree with the state
// count because only that count is stored.
Check check_model(Hmm const& hmm)
{
    size_t const n = hmm.mixtures.size();
    if (n > 0xFFFF)
        return Check::failure("at most 65535 states");
    if (hmm.name.size() > 255)
        return Check::failure("a name of at most 255 bytes");
    if (hmm.entry.size() != n || hmm.trans.size() != n + 1)
        return Check::failure("entry and transition tables sized by the state count");
    for (auto const& row : hmm.trans) {
        if (row.size() != n)
            return Check::failure("transition rows of one value per state");
    }
    for (Mixture const& mixture : hmm.mixtures) {
        if (mixture.components.size() > 0xFFFF)
            return Check::failure("at most 65535 components");
        for (Gaussian const& g : mixture.components) {
            if (g.dim != MODEL_DIM)
                return Check::failure("Gaussians of 25 dimensions");
        }
    }
    return {};
}

void write_record(Writer& out, Hmm const& hmm)
{
    // Matches the seek() that comes before each record on reading, and makes the bytes of a record
    // independent of where it ends up.
    out.restart();
    out.u16(static_cast<uint16_t>(hmm.mixtures.size()));
    for (Mixture const& mixture : hmm.mixtures) {
        out.u16(static_cast<uint16_t>(mixture.components.size()));
        for (Gaussian const& g : mixture.components) {
            out.u16(static_cast<uint16_t>(g.dim));
            for (int32_t value : g.mean)
                out.i32(value);
            for (int32_t value : g.weight)
                out.i32(value);
            out.i32(g.offset);
            out.i32(g.gconst);
        }
    }
    for (int32_t value : hmm.entry)
        out.i32(value);
    for (auto const& row : hmm.trans) {
        for (int32_t value : row)
            out.i32(value);
    }
    out.i32(hmm.penalty);
    out.u8(hmm.left_to_right ? 1 : 0);
}

} // namespace

Result<std::vector<uint8_t>, ModelError> model_file_bytes(ModelSet const& set)
{
    using R = Result<std::vector<uint8_t>, ModelError>;
    for (size_t m = 0; m < set.models.size(); ++m) {
        // The failure carries the index of the model here, not a byte offset.
        if (auto checked = check_model(set.models[m]); !checked)
            return R::failure(
                {m, "model " + std::to_string(m) + " (" + set.models[m].name + "): " + checked.status()});
    }
    // Records follow the directory; their offsets are known once each is written.
    size_t directory_size = 4;
    // Starts from the 4-byte model count and adds a length byte, the name and a 4-byte offset per
    // model.
    for (Hmm const& hmm : set.models)
        directory_size += 1 + hmm.name.size() + 4;
    std::vector<uint32_t> offsets;
    Writer records;
    for (Hmm const& hmm : set.models) {
        // The leading 4 is the identifier. For a single model named "sil_d" the directory takes 4
        // + 1 + 5 + 4 = 14 bytes, so its record starts at 18.
        offsets.push_back(static_cast<uint32_t>(4 + directory_size + records.bytes.size()));
        write_record(records, hmm);
    }
    Writer out;
    out.plain_u32(set.identifier);
    // Byte 4 begins a new key stream, as parse_model_set() expects.
    out.restart();
    out.u32(static_cast<uint32_t>(set.models.size()));
    for (size_t m = 0; m < set.models.size(); ++m) {
        out.u8(static_cast<uint8_t>(set.models[m].name.size()));
        for (char c : set.models[m].name)
            out.u8(static_cast<uint8_t>(c));
        out.u32(offsets[m]);
    }
    // Records were scrambled from their own start, so they can be appended as they are.
    out.bytes.insert(out.bytes.end(), records.bytes.begin(), records.bytes.end());
    return std::move(out.bytes);
}

Result<bool, ModelError> write_model_file(std::string const& path, ModelSet const& set)
{
    using R = Result<bool, ModelError>;
    // Built before the file is opened, because opening with "wb" empties an existing file; a set
    // that fails the checks leaves it untouched.
    auto bytes = model_file_bytes(set);
    if (!bytes)
        return R::failure(bytes.status());
    File file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(bytes->data(), 1, bytes->size(), file.get()) != bytes->size())
        return R::failure({0, "a writable file at " + path});
    // Buffered bytes may reach the disk only on closing, so that result counts too. release()
    // hands the file over so that it is not closed a second time.
    if (std::fclose(file.release()) != 0)
        return R::failure({0, "a writable file at " + path});
    return true;
}

} // namespace harkwell
