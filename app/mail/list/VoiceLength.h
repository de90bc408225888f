#pragma once

// How long a voice attachment plays, from its WAV header.

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace ambrel {

// The most of an attachment's start that is read for its header.
inline constexpr uint32_t WAV_HEAD_BYTES = 4096;

// The whole seconds (rounded, at least 1 when there are samples) that a WAV file plays, from
// `head`, the start of the file, and `file_size`, the whole file's size: the format chunk's
// rate, channels and bits, and the data chunk's size, cut to what the file holds. Empty when
// the header is not a readable RIFF WAVE header within `head`.
std::optional<int> wav_seconds(QByteArrayView head, uint64_t file_size);

} // namespace ambrel
