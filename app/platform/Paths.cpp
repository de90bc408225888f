/*
 * Works out where the program's files are and creates the private folders it writes to. The
 * installation and library folders come from the first source that answers: environment, user
 * setting, position relative to the program, compiled-in default. The per-user folders follow the
 * XDG variables with fallbacks under the home or temporary folder, and all but the configuration
 * folder are created as they are asked for. full_path() builds on these to place a bare file name
 * by its kind.
 */
#include "Paths.h"

#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef AMBREL_DEFAULT_INSTALL_DIR
#    define AMBREL_DEFAULT_INSTALL_DIR "/usr/local/share/ambrel"
#endif
#ifndef AMBREL_DEFAULT_LIB_DIR
#    define AMBREL_DEFAULT_LIB_DIR "/usr/local/lib/ambrel"
#endif
#ifndef AMBREL_PROGRAM_TO_INSTALL_DIR
#    define AMBREL_PROGRAM_TO_INSTALL_DIR "../share/ambrel"
#endif
#ifndef AMBREL_PROGRAM_TO_LIB_DIR
#    define AMBREL_PROGRAM_TO_LIB_DIR "../lib/ambrel"
#endif

namespace ambrel {

namespace {

// A relative value is treated like an unset one: XDG_CONFIG_HOME set to "conf" still gives
// ".config" under the home folder.
QString env_dir(char const* variable, QString const& fallback_under_home)
{
    QString value = qEnvironmentVariable(variable);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        value = QDir::homePath() + "/" + fallback_under_home;
    return QDir::cleanPath(value);
}

// The size check keeps the root folder "/" from becoming empty.
QString strip_separator(QString dir)
{
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

// The folder `relative` to the running program's own, when it exists: an installed tree keeps
// its layout wherever its prefix is, so the program finds its data with no settings at all.
QString beside_program(char const* relative)
{
    // Resolves links, so a program started through a symbolic link is located by its real file.
    QString const program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        return {};
    // For a program in /opt/bin and "../share/ambrel" this gives /opt/share/ambrel.
    QString const dir = QDir::cleanPath(QFileInfo(program).path() + "/" + QLatin1String(relative));
    return QFileInfo(dir).isDir() ? dir : QString();
}

// Runs at each request for the folder, so one deleted while the program runs is created again.
QString ensured(QString const& dir)
{
    make_private_dir(dir);
    return dir;
}

// Files the application itself writes; they belong in the state folder.
bool is_state_file(QString const& name)
{
    static QStringList const names { "AmbrelMailLog.txt", "AmbrelWatermark.bin", "InboxView.Html",
        "Voice.Pcm", "Record.Pcm", "Voice.wav" };
    return names.contains(name, Qt::CaseInsensitive);
}

bool is_page_file(QString const& name)
{
    static QStringList const suffixes { ".html", ".htm", ".gif", ".png", ".jpg" };
    for (auto const& suffix : suffixes) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString install_dir()
{
    QString dir = qEnvironmentVariable("AMBREL_INSTALL_DIR");
    if (dir.isEmpty()) {
        // Only the user settings can be asked here: Settings::defaults() finds its own file
        // through install_dir() and would call back into this function.
        if (auto value = Settings::user().read_string("Install", "InstallDir"))
            dir = *value;
    }
    if (dir.isEmpty()) {
        // The program's place is looked up once per process, while the environment and the setting
        // are read again on each call.
        static QString const beside = beside_program(AMBREL_PROGRAM_TO_INSTALL_DIR);
        dir = beside;
    }
    if (dir.isEmpty())
        dir = AMBREL_DEFAULT_INSTALL_DIR;
    return strip_separator(dir);
}

QString library_dir()
{
    QString dir = qEnvironmentVariable("AMBREL_LIB_DIR");
    if (dir.isEmpty()) {
        if (auto value = Settings::user().read_string("Install", "LibraryDir"))
            dir = *value;
    }
    if (dir.isEmpty()) {
        static QString const beside = beside_program(AMBREL_PROGRAM_TO_LIB_DIR);
        dir = beside;
    }
    if (dir.isEmpty()) {
        // A build tree keeps its libraries in lib/ beside bin/.
        static QString const built = [] {
            QString const lib = beside_program("../lib");
            // Many prefixes have a lib folder beside bin, so its existence proves nothing; the
            // folder is accepted only when it holds this library.
            return !lib.isEmpty() && QFile::exists(lib + "/libharkwell.so") ? lib : QString();
        }();
        dir = built;
    }
    if (dir.isEmpty())
        dir = AMBREL_DEFAULT_LIB_DIR;
    return strip_separator(dir);
}

QString config_dir()
{
    return env_dir("XDG_CONFIG_HOME", ".config") + "/ambrel";
}

QString state_dir()
{
    return ensured(env_dir("XDG_STATE_HOME", ".local/state") + "/ambrel");
}

QString user_data_dir()
{
    return ensured(env_dir("XDG_DATA_HOME", ".local/share") + "/ambrel");
}

QString runtime_dir()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The user number keeps the fallback folders of different users apart: user 1000 gets
    // ambrel-1000/ambrel under the temporary folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::tempPath() + "/ambrel-" + QString::number(getuid());
    return ensured(QDir::cleanPath(base) + "/ambrel");
}

bool make_private_dir(QString const& dir)
{
    QString const clean = QDir::cleanPath(dir);
    if (clean.isEmpty())
        return false;
    // Each missing folder on the way is made 0700 as it is created; existing ones stay as they are.
    qsizetype next = clean.startsWith('/') ? 1 : 0;
    // Works from the top down: for "/a/b" it makes "/a", then "/a/b". The search starts behind a
    // leading slash so that the root is not taken as an empty part.
    for (;;) {
        qsizetype slash = clean.indexOf('/', next);
        QByteArray const part = QFile::encodeName(slash < 0 ? clean : clean.left(slash));
        // The result is ignored because a folder that exists already also makes mkdir fail; the
        // stat below decides whether the call succeeded.
        if (!part.isEmpty())
            mkdir(part.constData(), 0700);
        if (slash < 0)
            break;
        next = slash + 1;
    }
    QByteArray const path = QFile::encodeName(clean);
    struct stat info {};
    if (stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Touches only a folder the user owns that grants something to group or others. The mask
    // removes those bits and adds none: 0755 becomes 0700, 0555 becomes 0500.
    if ((info.st_mode & 077) != 0 && info.st_uid == getuid())
        chmod(path.constData(), info.st_mode & 0700);
    return true;
}

bool open_private_file(QFile& file, QIODevice::OpenMode mode)
{
    // Created first with its mode; QFile would create it readable by everyone. An existing file
    // is left as it is.
    int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor served only to create the file, without truncating it. What happens to
    // existing content depends on `mode`, and a failure shows in the result of file.open().
    if (fd >= 0)
        ::close(fd);
    return file.open(mode);
}

QStringList pages_dirs()
{
    return { user_data_dir() + "/pages", install_dir() + "/pages" };
}

bool is_plain_name(QString const& name)
{
    // "." names the folder itself.
    return !name.isEmpty() && name != "." && !name.contains('/') && !name.contains('\\') && !name.contains("..");
}

QString full_path(QString const& name)
{
    if (name.isEmpty())
        return {};
    QString const install = install_dir();
    QString const state = state_dir();
    if (name.contains(install) || name.contains(state) || QDir::isAbsolutePath(name))
        return name;
    if (!is_plain_name(name))
        return {};
    // Must come before the page test: "InboxView.Html" is written by the application but also ends
    // in ".html", and would otherwise be looked for among the pages.
    if (is_state_file(name))
        return state + "/" + name;
    if (is_page_file(name)) {
        // The user's copy wins only when it exists; otherwise the installed path is returned
        // without checking that there is a file.
        QString user_page = user_data_dir() + "/pages/" + name;
        if (QFileInfo::exists(user_page))
            return user_page;
        return install + "/pages/" + name;
    }
    return install + "/" + name;
}

} // namespace ambrel
