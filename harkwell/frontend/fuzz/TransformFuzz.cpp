// Feeds arbitrary bytes to the transform reader as a file. Whatever it accepts must survive a
// round trip through the writer unchanged.
#include "MicrophoneTransform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool write_all(int fd, void const* data, size_t size)
{
    return ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static int const fd = memfd_create("transform", 0);
    static std::string const path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || !write_all(fd, data, size))
        return 0;
    harkwell::MicrophoneTransform first;
    if (!harkwell::load_transform(path, first))
        return 0;
    std::string const image = harkwell::transform_file_bytes(first);
    if (!write_all(fd, image.data(), image.size()))
        return 0;
    harkwell::MicrophoneTransform second;
    if (!harkwell::load_transform(path, second) || harkwell::transform_file_bytes(second) != image)
        std::abort();
    return 0;
}
