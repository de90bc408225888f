/* libsetup_device.so: the four hooks that the package's installation calls around copying and
 * removing Ambrel's files. Paths are UTF-8; `parent` is received and ignored. */
#ifndef SETUP_DEVICE_H
#define SETUP_DEVICE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SETUP_DEVICE_EXPORT __attribute__((visibility("default")))

/* Before files are copied. Does nothing; returns 0 (continue). */
SETUP_DEVICE_EXPORT int Install_Init(
    void* parent, int first_call, int previously_installed, char const* install_dir);

/* After files are copied: chooses the microphone transform for this machine's model and records
 * its full path as VoiceConfig/TransferFile in settings.ini of `install_dir` (the data folder; the
 * built-in one when null or empty). Returns 0 when recorded, 1 when the setting could not be
 * written (the installation is then to be undone). */
SETUP_DEVICE_EXPORT int Install_Exit(void* parent, char const* install_dir, unsigned failed_dirs,
    unsigned failed_files, unsigned failed_registry_keys, unsigned failed_registry_values,
    unsigned failed_shortcuts);

/* Before files are removed: deletes the data files Ambrel wrote in `data_dir` (the current folder
 * when empty). Only regular files of those names are deleted, compared without regard to case;
 * a path that passes through a symbolic link is left alone. Returns 0. */
SETUP_DEVICE_EXPORT int Uninstall_Init(void* parent, char const* data_dir);

/* After files are removed. Does nothing; returns 0. */
SETUP_DEVICE_EXPORT int Uninstall_Exit(void* parent);

#ifdef __cplusplus
}
#endif

#endif
