#pragma once

// The decoder model file (layout in FORMAT.md beside this header): a plain 4-byte identifier,
// then a scrambled count, directory and model records.

#include "HarkwellResult.h"
#include "ModelSet.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace harkwell {

// Where a model file went wrong: the byte offset and what was expected there.
struct ModelError {
    size_t offset = 0;
    std::string what;
};

// Model files larger than this are refused before they are read.
inline constexpr size_t MODEL_FILE_LIMIT = 16u << 20;

// Reads and validates a model set: every size is checked against the bytes that remain, every
// Gaussian has 25 dimensions, and a model named "sil_d" exists.
Result<ModelSet, ModelError> parse_model_set(std::span<uint8_t const> bytes);
Result<ModelSet, ModelError> read_model_set(std::string const& path);

// The first four bytes of the file, little-endian, unscrambled; 0 when it cannot be read.
uint32_t read_model_id(std::string const& path);

// The file image of a model set. Fails when a model's tables do not match its state count, a
// Gaussian is not of 25 dimensions, or a name or count does not fit its field.
Result<std::vector<uint8_t>, ModelError> model_file_bytes(ModelSet const& set);
// Writes model_file_bytes() to `path`; the error's offset is 0 when the file cannot be written.
Result<bool, ModelError> write_model_file(std::string const& path, ModelSet const& set);

} // namespace harkwell
