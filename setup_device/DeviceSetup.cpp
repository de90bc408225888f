#include "DeviceSetup.h"

#include "MachineModel.h"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup_device {

namespace {

// Indexed as the handheld rules number them; the last is for any other machine.
constexpr std::string_view TRANSFORMS[] = { "transf_i19.bin", "transf_i22.bin", "transf_i38.bin",
    "transf_i39.bin", "transf_i54.bin", "transf_xda1.bin", "transf_i19_i38_mod_3.bin" };
constexpr size_t GENERIC = 6;

// Files that Ambrel and its recogniser write in the user's state folder.
constexpr char const* DATA_FILES[]
    = { "ambrel_englog.txt", "ambrelmaillog.txt", "ambrelwatermark.bin", "Inboxview.html" };

// The longest model text looked at, as the handhelds' own text was bounded.

bool contains(std::string const& text, std::string_view marker)
{
    return text.find(marker) != std::string::npos;
}

size_t transform_index(std::string const& upper)
{
    // The order of the tests decides: an iPAQ text holding both "H38" and "22" is an H38.
    if (contains(upper, "IPAQ")) {
        if (contains(upper, "191") || contains(upper, "193") || contains(upper, "194"))
            return 0;
        if (contains(upper, "H38"))
            return 2;
        if (contains(upper, "22"))
            return 1;
        if (contains(upper, "H39"))
            return 3;
        if (contains(upper, "H5000"))
            return 4;
        return 3;
    }
    if (contains(upper, "PW10") || contains(upper, "HTC"))
        return 5;
    return GENERIC;
}

struct FdCloser {
    void operator()(int* fd) const
    {
        ::close(*fd);
        delete fd;
    }
};
using Fd = std::unique_ptr<int, FdCloser>;

Fd adopt(int fd)
{
    return fd < 0 ? Fd() : Fd(new int(fd));
}

// Opens a folder one component at a time, refusing every symbolic link on the way.
Fd open_folder(std::string const& path)
{
    Fd current = adopt(::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (current && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string const part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        current = adopt(::openat(*current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

bool is_data_file(char const* name)
{
    return std::any_of(std::begin(DATA_FILES), std::end(DATA_FILES),
        [name](char const* listed) { return ::strcasecmp(name, listed) == 0; });
}

} // namespace

std::string_view choose_transform(std::string_view model_text)
{
    std::string upper(model_text);
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return TRANSFORMS[transform_index(upper)];
}

std::string machine_model()
{
    return machine::machine_model();
}

bool record_transfer_file(std::string const& install_dir, std::string const& transform_path)
{
    QSettings settings(QString::fromStdString(install_dir + "/settings.ini"), QSettings::IniFormat);
    settings.setValue("VoiceConfig/TransferFile", QString::fromStdString(transform_path));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

int remove_data_files(std::string const& dir)
{
    Fd folder = open_folder(dir);
    if (!folder)
        return 0;
    DIR* listing = ::fdopendir(::dup(*folder));
    if (!listing)
        return 0;
    int removed = 0;
    while (dirent const* entry = ::readdir(listing)) {
        if (!is_data_file(entry->d_name))
            continue;
        struct stat info { };
        // A link of such a name is not the application's file; neither is a folder.
        if (::fstatat(*folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(*folder, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

} // namespace setup_device
