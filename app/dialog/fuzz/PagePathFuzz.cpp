// Feeds arbitrary names to the page lookup, as words and link targets reach it. A name either
// finds nothing or a file inside one of the page folders, never a path outside them.

#include "Navigator.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Folders {
    Folders()
    {
        qputenv("AMBREL_INSTALL_DIR", install.path().toUtf8());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        for (QString const& dir : ambrel::pages_dirs()) {
            QDir().mkpath(dir);
            QFile page(dir + "/Inbox.html");
            page.open(QIODevice::WriteOnly);
        }
        QFile outside(install.path() + "/secret.html");
        outside.open(QIODevice::WriteOnly);
    }
    QTemporaryDir install, data;
};

bool inside(QString const& path, QStringList const& dirs)
{
    QString const clean = QDir::cleanPath(path);
    for (QString const& dir : dirs) {
        if (clean.startsWith(QDir::cleanPath(dir) + "/"))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Folders const folders;
    static QStringList const dirs = ambrel::pages_dirs();
    QString const name = QString::fromUtf8(reinterpret_cast<char const*>(data), qsizetype(size));
    QString const path = ambrel::Navigator::page_path(name);
    if (!path.isEmpty() && QFile::exists(path) && !inside(path, dirs))
        std::abort();
    return 0;
}
