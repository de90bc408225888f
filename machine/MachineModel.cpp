/*
 * Returns the first model text that is not empty, from the environment variable or else from the
 * system files in their listed order, cut to 260 characters.
 */
#include "MachineModel.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace machine {

namespace {

constexpr size_t MODEL_MAX_LENGTH = 260;
constexpr char const* MODEL_FILES[] = { "/sys/class/dmi/id/product_name", "/proc/device-tree/model" };

} // namespace

std::string machine_model()
{
    if (char const* model = std::getenv("AMBREL_DEVICE_MODEL"); model && *model)
        return std::string(model).substr(0, MODEL_MAX_LENGTH);
    for (char const* path : MODEL_FILES) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            continue;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The device tree ends its text with a zero, the firmware with a newline.
        while (!text.empty() && (text.back() == '\0' || text.back() == '\n'))
            text.pop_back();
        // A file holding only terminators is empty by now, so the next path gets its turn.
        if (!text.empty())
            return text.substr(0, MODEL_MAX_LENGTH);
    }
    return {};
}

} // namespace machine
