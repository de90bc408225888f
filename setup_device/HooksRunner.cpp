// ambrel-setup-hooks: calls the device set-up hooks as the package's installation would, for the
// package's maintainer scripts.
//
//   ambrel-setup-hooks [--library FILE] install [DATA_DIR]
//   ambrel-setup-hooks [--library FILE] uninstall [STATE_DIR...]
//
// Without folders, uninstall cleans the state folder of the calling user, or, run by root, that
// of every user with a home, each with that user's own rights.

#include "setup_device.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef SETUP_DEVICE_LIBRARY
#define SETUP_DEVICE_LIBRARY "/usr/local/lib/ambrel/libsetup_device.so"
#endif

namespace {

// Regular accounts, as login.defs numbers them by default.
constexpr uid_t FIRST_USER = 1000;
constexpr uid_t LAST_USER = 60000;

struct Hooks {
    decltype(&Install_Init) install_init = nullptr;
    decltype(&Install_Exit) install_exit = nullptr;
    decltype(&Uninstall_Init) uninstall_init = nullptr;
    decltype(&Uninstall_Exit) uninstall_exit = nullptr;
};

bool bind(char const* file, Hooks& hooks)
{
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "ambrel-setup-hooks: cannot load %s: %s\n", file, ::dlerror());
        return false;
    }
    hooks.install_init = reinterpret_cast<decltype(hooks.install_init)>(::dlsym(library, "Install_Init"));
    hooks.install_exit = reinterpret_cast<decltype(hooks.install_exit)>(::dlsym(library, "Install_Exit"));
    hooks.uninstall_init
        = reinterpret_cast<decltype(hooks.uninstall_init)>(::dlsym(library, "Uninstall_Init"));
    hooks.uninstall_exit
        = reinterpret_cast<decltype(hooks.uninstall_exit)>(::dlsym(library, "Uninstall_Exit"));
    if (hooks.install_init && hooks.install_exit && hooks.uninstall_init && hooks.uninstall_exit)
        return true;
    std::fprintf(stderr, "ambrel-setup-hooks: %s lacks a set-up hook\n", file);
    return false;
}

// The real path of a folder the user may have moved elsewhere; below it no link is followed.
std::string resolved(std::string const& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string own_state_folder()
{
    char const* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/')
        base = resolved(state);
    else if (char const* home = std::getenv("HOME"); home && home[0] == '/')
        base = resolved(home) + "/.local/state";
    return base.empty() ? std::string() : base + "/ambrel";
}

struct User {
    uid_t uid;
    gid_t gid;
    std::string home;
};

// Cleans one user's state folder in a child that runs with that user's rights only.
void clean_as_user(User const& user, Hooks const& hooks)
{
    pid_t const child = ::fork();
    if (child < 0)
        return;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(1);
        std::string const home = resolved(user.home);
        if (!home.empty() && home != "/")
            hooks.uninstall_init(nullptr, (home + "/.local/state/ambrel").c_str());
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

void clean_every_user(Hooks const& hooks)
{
    std::vector<User> users;
    ::setpwent();
    while (passwd const* entry = ::getpwent()) {
        if (entry->pw_uid >= FIRST_USER && entry->pw_uid <= LAST_USER && entry->pw_dir)
            users.push_back({ entry->pw_uid, entry->pw_gid, entry->pw_dir });
    }
    ::endpwent();
    for (User const& user : users)
        clean_as_user(user, hooks);
}

char const USAGE[] = "usage: ambrel-setup-hooks [--library FILE] install [DATA_DIR]\n"
                     "       ambrel-setup-hooks [--library FILE] uninstall [STATE_DIR...]\n"
                     "Runs the installer hooks of the setup library, as the package's maintainer\n"
                     "scripts do.\n";

int usage()
{
    std::fputs(USAGE, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ambrel-setup-hooks %s\n", HOOKS_VERSION);
        return 0;
    }
    std::string library = SETUP_DEVICE_LIBRARY;
    if (args.size() >= 2 && args[0] == "--library") {
        library = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    Hooks hooks;
    if (args[0] == "install" && args.size() <= 2) {
        if (!bind(library.c_str(), hooks))
            return 1;
        char const* dir = args.size() == 2 ? args[1].c_str() : nullptr;
        hooks.install_init(nullptr, 1, 0, dir);
        return hooks.install_exit(nullptr, dir, 0, 0, 0, 0, 0) == 0 ? 0 : 1;
    }
    if (args[0] == "uninstall") {
        if (!bind(library.c_str(), hooks))
            return 1;
        if (args.size() > 1) {
            for (size_t i = 1; i < args.size(); ++i)
                hooks.uninstall_init(nullptr, args[i].c_str());
        } else if (::geteuid() == 0) {
            clean_every_user(hooks);
        } else if (std::string const folder = own_state_folder(); !folder.empty()) {
            hooks.uninstall_init(nullptr, folder.c_str());
        }
        hooks.uninstall_exit(nullptr);
        return 0;
    }
    return usage();
}
