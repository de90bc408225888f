/*
 * Turns a microphone transform into its file image and back. Loading walks the image in one fixed
 * order: count check, four floors, tables, then an optional noise trailer; writing follows the
 * same order, so a change to one side needs the other. The reader's running offset goes into
 * nearly every failure, and values land directly in the caller's transform as they are read.
 */
#include "MicrophoneTransform.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace harkwell {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads little-endian 16-bit values and counts the bytes read, for the offset of a failure.
class TransformReader {
public:
    explicit TransformReader(std::FILE* file)
        : m_file(file)
    {
    }
    // The offset moves only after both bytes arrive, so a failure names the start of the
    // incomplete value: a 7-byte file fails at offset 6.
    std::optional<uint16_t> u16()
    {
        unsigned char bytes[2];
        if (std::fread(bytes, 1, 2, m_file) != 2)
            return std::nullopt;
        m_offset += 2;
        return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    bool magic()
    {
        char magic[4];
        if (std::fread(magic, 1, 4, m_file) != 4 || std::memcmp(magic, NOISE_TRAILER_MAGIC, 4) != 0)
            return false;
        m_offset += 4;
        return true;
    }
    Result<void, TransformError> failure(int code, std::string what) const
    {
        return Result<void, TransformError>::failure({code, m_offset, std::move(what)});
    }

private:
    std::FILE* m_file;
    size_t m_offset = 0;
};

// Keeps the low 16 bits in two's complement: -1234 is 0xFB2E and is written as 2E FB.
void put_u16(std::string& out, int value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

} // namespace

Result<void, TransformError> load_transform(std::string const& path, MicrophoneTransform& transform)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    TransformReader in(file.get());
    if (!file)
        return in.failure(-1, "a readable transform file");
    auto const count = in.u16();
    if (!count)
        return in.failure(-1, "the count check 246");
    // The reader already stands at 2 here, so the offset 0 of the bad value is given by hand.
    if (static_cast<int16_t>(*count) != TRANSFORM_COUNT_CHECK)
        return Result<void, TransformError>::failure(
            {-1, 0, "the count check 246, found " + std::to_string(*count)});
    // Floors stay unsigned, so 40000 loads as 40000, while table values below go through int16_t
    // to regain their sign.
    int* floors[] = {&transform.absolute_floor, &transform.relative_floor,
        &transform.channel_floor_db, &transform.dynamic_range_db};
    for (int* floor : floors) {
        auto const raw = in.u16();
        if (!raw)
            return in.failure(-2, "a floor value");
        *floor = *raw;
    }
    for (auto& table : transform.tables) {
        for (auto& value : table) {
            auto const raw = in.u16();
            if (!raw)
                return in.failure(-3, "a table value");
            value = static_cast<int16_t>(*raw);
        }
    }
    // Cleared before the trailer is looked for, so settings from an earlier load cannot outlive a
    // file without one.
    transform.noise = {};
    // A file that ends here and one with other bytes here both count as a plain transform.
    if (!in.magic())
        return {};
    int* noise[] = {&transform.noise.frames, &transform.noise.subtract, &transform.noise.floor};
    for (int* value : noise) {
        auto const raw = in.u16();
        if (!raw) {
            // A cut trailer may already have set `frames`, which alone would turn the floor on.
            transform.noise = {};
            return in.failure(-3, "a value of the noise trailer");
        }
        *value = *raw;
    }
    return {};
}

std::string transform_file_bytes(MicrophoneTransform const& transform)
{
    std::string out;
    put_u16(out, TRANSFORM_COUNT_CHECK);
    put_u16(out, transform.absolute_floor);
    put_u16(out, transform.relative_floor);
    put_u16(out, transform.channel_floor_db);
    put_u16(out, transform.dynamic_range_db);
    for (auto const& table : transform.tables) {
        for (int32_t value : table)
            put_u16(out, value);
    }
    if (transform.noise.frames > 0) {
        out.append(NOISE_TRAILER_MAGIC, 4);
        put_u16(out, transform.noise.frames);
        put_u16(out, transform.noise.subtract);
        put_u16(out, transform.noise.floor);
    }
    return out;
}

} // namespace harkwell
