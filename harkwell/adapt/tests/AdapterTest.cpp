// Adaptation keeps everything of the model file but the means it learns, and moves the words
// towards the speaker who said them.

#include "Adapter.h"

#include "Quantiser.h"

#include <ModelFile.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace harkwell::adapt {
namespace {

std::string shipped(std::string const& name)
{
    char const* source = std::getenv("AMBREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/harkwell/data/" + name;
}

TEST(Adapter, ModelsReadFromTheShippedFileQuantiseToTheSameFile)
{
    auto set = read_model_set(shipped("Decoder.hmb"));
    ASSERT_TRUE(set);
    auto again = model_file_bytes(quantise(dequantise(*set), set->identifier));
    auto original = model_file_bytes(*set);
    ASSERT_TRUE(again);
    ASSERT_TRUE(original);
    EXPECT_TRUE(*again == *original);
}

} // namespace
} // namespace harkwell::adapt
