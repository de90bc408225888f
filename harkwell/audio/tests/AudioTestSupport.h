/*
 * Gives the audio tests a temporary directory that is deleted with its object, whole-file reads
 * and writes of raw bytes, and a little-endian reader for checking header fields.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace harkwell::testing {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the unique name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/harkwell-audio-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string path(std::string const& name) const { return m_path + "/" + name; }
    std::string const& dir() const { return m_path; }

private:
    std::string m_path;
};

inline std::string read_bytes(std::string const& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void write_bytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline uint32_t u32_at(std::string const& b, size_t p)
{
    return uint8_t(b[p]) | (uint32_t(uint8_t(b[p + 1])) << 8) | (uint32_t(uint8_t(b[p + 2])) << 16)
        | (uint32_t(uint8_t(b[p + 3])) << 24);
}

} // namespace harkwell::testing
