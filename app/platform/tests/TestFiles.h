#pragma once

// Small helpers every folder's tests share: a Qt application object for code that needs an
// event loop, and whole-file reads and writes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace ambrel::testing {

// Creates the process's QCoreApplication unless one exists already.
inline void ensure_application()
{
    static int argc = 1;
    static char name[] = "ambrel_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The whole file, or nothing when it cannot be read.
inline QByteArray read_file(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` as the whole file, creating its folder; false when that fails.
inline bool write_file(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The permission bits of a file or folder, or -1 when it is missing.
inline int file_mode(QString const& path)
{
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace ambrel::testing
