#include "DeviceFamily.h"

#include "MachineModel.h"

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
    return machine::machine_model();
}

} // namespace gainsley
