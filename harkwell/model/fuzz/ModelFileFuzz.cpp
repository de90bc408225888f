// Feeds arbitrary bytes to the model reader: it must reject them without reading out of bounds
// or allocating without limit.
#include "ModelFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto set = harkwell::parse_model_set({data, size});
    (void)set;
    return 0;
}
