#include "Paths.h"

#include "Settings.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#ifndef AMBREL_DEFAULT_INSTALL_DIR
#    define AMBREL_DEFAULT_INSTALL_DIR "/usr/local/share/ambrel"
#endif
#ifndef AMBREL_DEFAULT_LIB_DIR
#    define AMBREL_DEFAULT_LIB_DIR "/usr/local/lib/ambrel"
#endif

namespace ambrel {

namespace {

QString env_dir(char const* variable, QString const& fallback_under_home)
{
    QString value = qEnvironmentVariable(variable);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        value = QDir::homePath() + "/" + fallback_under_home;
    return QDir::cleanPath(value);
}

QString strip_separator(QString dir)
{
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return dir;
}

QString ensured(QString const& dir)
{
    QDir().mkpath(dir);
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
        if (auto value = Settings::user().read_string("Install", "InstallDir"))
            dir = *value;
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
    return env_dir("XDG_DATA_HOME", ".local/share") + "/ambrel";
}

QString runtime_dir()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::tempPath() + "/ambrel-" + QString::number(getuid());
    return ensured(QDir::cleanPath(base) + "/ambrel");
}

QStringList pages_dirs()
{
    return { user_data_dir() + "/pages", install_dir() + "/pages" };
}

bool is_plain_name(QString const& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && !name.contains("..");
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
    if (is_state_file(name))
        return state + "/" + name;
    if (is_page_file(name)) {
        QString user_page = user_data_dir() + "/pages/" + name;
        if (QFileInfo::exists(user_page))
            return user_page;
        return install + "/pages/" + name;
    }
    return install + "/" + name;
}

} // namespace ambrel
