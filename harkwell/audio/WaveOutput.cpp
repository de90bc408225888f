/*
 * Joins bytes, low byte first, into 16-bit samples and plays them on a device made anew for each
 * call, under the lock throughout.
 */
#include "WaveOutput.h"

#include "AudioDevice.h"

#include <vector>

namespace harkwell {

int WaveOutput::play(uint8_t const* bytes, size_t byte_count)
{
    std::lock_guard lock(m_lock);
    // An odd last byte is dropped.
    std::vector<int16_t> samples(byte_count / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    auto device = make_playback_device();
    return device ? device->play(samples.data(), samples.size()) : 1;
}

} // namespace harkwell
