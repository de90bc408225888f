#include "DeviceFamily.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace gainsley {

namespace {

struct Rule {
    std::string_view marker;
    Family family;
};
// Tested in this order; the first marker found wins.
constexpr Rule RULES[] = {
    { "IPAQ H38", Family::A },
    { "IPAQ H39", Family::B },
    { "IPAQ H22", Family::C },
    { "IPAQ H5", Family::C },
};

// The longest model text looked at, as the handhelds' own text was bounded.
constexpr size_t MODEL_MAX_LENGTH = 200;
constexpr char const* MODEL_FILES[] = { "/sys/class/dmi/id/product_name", "/proc/device-tree/model" };

} // namespace

Family handheld_family(std::string_view model_text)
{
    std::string upper(model_text);
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    for (auto const& rule : RULES) {
        if (upper.find(rule.marker) != std::string::npos)
            return rule.family;
    }
    return Family::None;
}

std::string machine_model()
{
    // The same override as the application's own device check.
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
        if (!text.empty())
            return text.substr(0, MODEL_MAX_LENGTH);
    }
    return {};
}

} // namespace gainsley
