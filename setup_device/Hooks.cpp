// The four hooks: thin shims over DeviceSetup.

#include "DeviceSetup.h"
#include "setup_device.h"

#include <cstdio>
#include <string>

#ifndef SETUP_DEVICE_DATA_DIR
// A build can define another folder; Install_Exit falls back on this one.
#define SETUP_DEVICE_DATA_DIR "/usr/local/share/ambrel"
#endif

extern "C" int Install_Init(void*, int, int, char const*)
{
    return 0;
}

extern "C" int Install_Exit(void*, char const* install_dir, unsigned, unsigned, unsigned, unsigned, unsigned)
{
    // No exception may cross into a C caller, so one thrown here ends as the failure code 1.
    try {
        std::string dir = install_dir && *install_dir ? install_dir : SETUP_DEVICE_DATA_DIR;
        // "/opt/ambrel//" becomes "/opt/ambrel", so the recorded path has a single slash before
        // the file name; a lone "/" is kept.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        std::string const path
            = dir + "/" + std::string(setup_device::choose_transform(setup_device::machine_model()));
        if (setup_device::record_transfer_file(dir, path))
            return 0;
        std::fprintf(stderr,
            "Setup: An error occurred determining the device type and saving it to %s/settings.ini\n",
            dir.c_str());
    } catch (...) {
    }
    return 1;
}

extern "C" int Uninstall_Init(void*, char const* data_dir)
{
    // A failed clean-up does not stop the removal: the count is dropped and exceptions are
    // swallowed.
    try {
        (void)setup_device::remove_data_files(data_dir ? data_dir : "");
    } catch (...) {
    }
    return 0;
}

extern "C" int Uninstall_Exit(void*)
{
    return 0;
}
