#pragma once

// Where Ambrel's files live. Installed read-only data (pages, images, models, transforms, the
// listen beep, the resource library) is in the installation folder; files the application
// writes are in the user's state folder; user pages in $XDG_DATA_HOME/ambrel/pages override
// the installed ones.

#include <QIODevice>
#include <QString>
#include <QStringList>

class QFile;

namespace ambrel {

// The installation folder: $AMBREL_INSTALL_DIR, else the "Install" / "InstallDir" setting, else
// the folder the program was installed with. Never ends with a separator.
QString install_dir();
// Folder of the libraries loaded at run time: $AMBREL_LIB_DIR, else "Install" / "LibraryDir",
// else the installed library folder.
QString library_dir();
// $XDG_CONFIG_HOME/ambrel, $XDG_STATE_HOME/ambrel, $XDG_DATA_HOME/ambrel, $XDG_RUNTIME_DIR/ambrel.
// state_dir(), user_data_dir() and runtime_dir() are created when missing, private to the user.
QString config_dir();
QString state_dir();
QString user_data_dir();
QString runtime_dir();

// Creates `dir` and its missing parents with mode 0700 and narrows `dir` itself to 0700, since
// Ambrel's folders hold spoken mail, pages and caches. False when `dir` is not a folder after.
bool make_private_dir(QString const& dir);
// Opens `file` for writing in `mode`, creating it with mode 0600 when it is missing.
bool open_private_file(QFile& file, QIODevice::OpenMode mode);

// The folders searched for pages and their images, user folder first.
QStringList pages_dirs();

// True for a plain file name: no path separator, no "..", not ".", not empty.
bool is_plain_name(QString const& name);

// Resolves a name in the folder its kind of file belongs to. A name that already holds the
// installation or state folder, or is absolute, is returned unchanged. A relative name with a
// separator or ".." gives an empty path, which no file open accepts.
QString full_path(QString const& name);

} // namespace ambrel
