/*
 * Works out a WAV file's playing time by walking its RIFF chunks within the bytes given. The
 * format chunk yields the bytes per second and has to come before the data chunk, whose size is
 * then divided by it.
 */
#include "VoiceLength.h"

#include <cmath>

namespace ambrel {

namespace {

uint32_t u32_at(QByteArrayView bytes, qsizetype at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8
        | uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint16_t u16_at(QByteArrayView bytes, qsizetype at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

} // namespace

std::optional<int> wav_seconds(QByteArrayView head, uint64_t file_size)
{
    if (head.size() < 12 || head.first(4) != "RIFF" || head.sliced(8, 4) != "WAVE")
        return std::nullopt;
    uint64_t bytes_per_second = 0;
    for (qsizetype at = 12; at + 8 <= head.size();) {
        QByteArrayView const id = head.sliced(at, 4);
        uint64_t const size = u32_at(head, at + 4);
        qsizetype const body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > head.size())
                return std::nullopt;
            uint64_t const channels = u16_at(head, body + 2);
            uint64_t const rate = u32_at(head, body + 4);
            uint64_t const bits = u16_at(head, body + 14);
            // Bits are rounded up to whole bytes: 8000 Hz, one channel and 16 bits make 16000
            // bytes a second, so 40000 data bytes are 2.5 seconds and give 3.
            bytes_per_second = rate * channels * ((bits + 7) / 8);
            if (bytes_per_second == 0)
                return std::nullopt;
        } else if (id == "data") {
            if (bytes_per_second == 0 || uint64_t(body) > file_size)
                return std::nullopt;
            // A streamed or cut file declares more than it holds: what it holds plays.
            uint64_t const data = std::min(size, file_size - uint64_t(body));
            if (data == 0)
                return 0;
            return std::max(1, int(std::lround(double(data) / double(bytes_per_second))));
        }
        // Chunks are padded to even length, so size 5 moves on by 6. The cap keeps a huge declared
        // size from overflowing `at`; it still ends the loop.
        at = body + qsizetype(std::min<uint64_t>(size + (size & 1), uint64_t(head.size())));
    }
    return std::nullopt;
}

} // namespace ambrel
