/*
 * Reads and writes microphone transform files as a plain sequence of 16-bit little-endian values.
 * load_transform() fills the caller's object as it goes, in file order: count check, floors,
 * tables, then the optional noise trailer. transform_file_bytes() emits the same order, so a
 * change to the layout must be made in both.
 */
#include "MicrophoneTransform.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace harkwell {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool read_u16(std::FILE* file, uint16_t& value)
{
    unsigned char bytes[2];
    if (std::fread(bytes, 1, 2, file) != 2)
        return false;
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

// Only the low 16 bits are kept. A table value of -2 is written as FE FF and comes back as -2
// through the signed cast in load_transform().
void put_u16(std::string& out, int value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

} // namespace

int load_transform(std::string const& path, MicrophoneTransform& transform)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return -1;
    uint16_t raw = 0;
    if (!read_u16(file.get(), raw) || static_cast<int16_t>(raw) != TRANSFORM_COUNT_CHECK)
        return -1;
    int* floors[] = {&transform.absolute_floor, &transform.relative_floor,
        &transform.channel_floor_db, &transform.dynamic_range_db};
    for (int* floor : floors) {
        // Floors stay unsigned, 0 to 65535, whereas table values are read as signed because
        // offsets and thresholds may be negative.
        if (!read_u16(file.get(), raw))
            return -2;
        *floor = raw;
    }
    for (auto& table : transform.tables) {
        for (auto& value : table) {
            if (!read_u16(file.get(), raw))
                return -3;
            value = static_cast<int16_t>(raw);
        }
    }
    // Clearing first keeps a reused object from retaining the noise settings of an earlier file. A
    // missing or different magic still counts as success, with the noise floor off.
    transform.noise = {};
    char magic[4];
    if (std::fread(magic, 1, 4, file.get()) != 4
        || std::memcmp(magic, NOISE_TRAILER_MAGIC, 4) != 0)
        return 0;
    int* noise[] = {&transform.noise.frames, &transform.noise.subtract, &transform.noise.floor};
    for (int* value : noise) {
        if (!read_u16(file.get(), raw)) {
            // A cut-off trailer must not leave the noise floor on with only some of its values.
            transform.noise = {};
            return -3;
        }
        *value = raw;
    }
    return 0;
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
