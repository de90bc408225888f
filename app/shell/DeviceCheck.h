#pragma once

// The machine's model string and the small devices that get the Recognition Setup item.

#include <QString>

namespace ambrel {

// The model text, upper-cased, at most 200 characters: $AMBREL_DEVICE_MODEL when set, else
// /sys/class/dmi/id/product_name, else /proc/device-tree/model; empty when none is readable.
QString device_model();

// True for "IPAQ" with "191", or any text with "193" or "194" (upper-cased model text).
bool is_small_device(QString const& model);

} // namespace ambrel
