// Feeds arbitrary bytes to the WAV readers as a file: they must reject what they cannot read
// without reading out of bounds, and convert what they can with sample counts that add up.
#include "WavFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static int const fd = memfd_create("wav", 0);
    static std::string const path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    auto wav = harkwell::read_wav(path);
    if (wav) {
        if (wav->rate <= 0 || wav->channels <= 0 || (wav->bits != 8 && wav->bits != 16))
            std::abort();
        if (wav->samples.size() * static_cast<size_t>(wav->channels) * (wav->bits / 8) > size)
            std::abort();
    }
    (void)harkwell::read_wav_mono_11025(path);
    return 0;
}
