#pragma once

// What the hooks do, apart from their C shims.

#include <string>
#include <string_view>

namespace setup_device {

// The transform file (a bare name) for a model text, upper-cased first.
std::string_view choose_transform(std::string_view model_text);

// The machine's model: $AMBREL_DEVICE_MODEL, else the firmware's product name, else a board's
// device-tree model.
std::string machine_model();

// Writes VoiceConfig/TransferFile in `install_dir`/settings.ini; false when it was not written.
bool record_transfer_file(std::string const& install_dir, std::string const& transform_path);

// Deletes the listed data files in `dir` ("" is the current folder); see Uninstall_Init.
// Returns how many were deleted.
int remove_data_files(std::string const& dir);

} // namespace setup_device
