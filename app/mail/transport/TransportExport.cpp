// The library's one export lives with the handler; this file makes the module pull it in.
#include "OneStop.h"

namespace {
[[maybe_unused]] ambrel::transport::OneStopFactoryFunction const s_export = &OneStopFactory;
}
