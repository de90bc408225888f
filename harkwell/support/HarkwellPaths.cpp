/*
 * Works out the runtime, state and data folders by trying sources in a fixed order and taking the
 * first that is not empty. The *_file() functions then join a name to the folder, creating it
 * first for runtime and state files.
 */
#include "HarkwellPaths.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harkwell {

namespace {

std::string env(char const* name)
{
    // An unset variable and an empty one both come back empty, so callers treat them alike.
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void make_dirs(std::string const& dir)
{
    // Creates each level in turn: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. Starting at 1
    // skips the leading slash. The result of mkdir is ignored, as existing levels are the normal
    // case.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/')
            ::mkdir(dir.substr(0, i).c_str(), 0700);
    }
}

std::string join(std::string const& dir, std::string const& name, bool create)
{
    if (create)
        make_dirs(dir);
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// The data folder of the tree this code was loaded from (<prefix>/share/ambrel beside the
// library folder), so an installed tree works wherever its prefix is; empty when there is none.
std::string beside_library()
{
    Dl_info info {};
    // Looks up this function's own address, which yields the path of the binary that contains it.
    if (::dladdr(reinterpret_cast<void const*>(&beside_library), &info) == 0 || !info.dli_fname)
        return {};
    std::string const library = info.dli_fname;
    size_t const slash = library.rfind('/');
    if (slash == std::string::npos)
        return {};
    // The slash is kept, so the configured relative path can be appended directly.
    std::string const dir = library.substr(0, slash + 1) + HARKWELL_LIBRARY_TO_DATA_DIR;
    struct stat status {};
    return ::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? dir : std::string();
}

} // namespace

std::string runtime_dir()
{
    if (auto dir = env("HARKWELL_RUNTIME_DIR"); !dir.empty())
        return dir;
    if (auto dir = env("XDG_RUNTIME_DIR"); !dir.empty())
        return dir + "/harkwell";
    return "/tmp/harkwell-" + std::to_string(::getuid());
}

std::string state_dir()
{
    if (auto dir = env("HARKWELL_STATE_DIR"); !dir.empty())
        return dir;
    if (auto dir = env("XDG_STATE_HOME"); !dir.empty())
        return dir + "/harkwell";
    if (auto home = env("HOME"); !home.empty())
        return home + "/.local/state/harkwell";
    return runtime_dir();
}

std::string data_dir()
{
    if (auto dir = env("HARKWELL_DATA_DIR"); !dir.empty())
        return dir;
    if (auto dir = env("AMBREL_INSTALL_DIR"); !dir.empty())
        return dir;
    if (auto dir = beside_library(); !dir.empty())
        return dir;
    return HARKWELL_DEFAULT_DATA_DIR;
}

std::string runtime_file(std::string const& name) { return join(runtime_dir(), name, true); }
std::string state_file(std::string const& name) { return join(state_dir(), name, true); }
// The data folder is only read from, so it is not created.
std::string data_file(std::string const& name) { return join(data_dir(), name, false); }

} // namespace harkwell
