/*
 * Keeps a plug-in library loaded for the sake of the Qt resources inside it and one exported
 * function. load() finds that function, and the getters answer with empty values until it has
 * succeeded. Lookups go by number through fixed resource paths, so the caller needs no file names.
 */
#include "ResourceLibrary.h"

#include "Notifier.h"
#include "Paths.h"

#include <QFile>

namespace ambrel {

namespace {

// A number outside this table gives an empty path, which bitmap() turns into a null pixmap.
QString bitmap_path(int number)
{
    switch (number) {
    case 101:
        return ":/QuillonRediri/bitmaps/app101.png";
    case 103:
        return ":/QuillonRediri/bitmaps/tray103.png";
    case 107:
        return ":/QuillonRediri/bitmaps/toolbar107.png";
    case 124:
        return ":/QuillonRediri/bitmaps/folders124.png";
    case 211:
        return ":/QuillonRediri/bitmaps/send211.png";
    case 212:
        return ":/QuillonRediri/bitmaps/send212.png";
    default:
        return {};
    }
}

} // namespace

ResourceLibrary::~ResourceLibrary()
{
    free();
}

bool ResourceLibrary::load()
{
    // A repeated load starts from nothing, so m_version cannot point into a library that is gone.
    free();
    QString const path = library_dir() + "/" + FILE_NAME;
    m_library.setFileName(path);
    if (!m_library.load()) {
        report_failure(
            QString("the resource library %1 cannot be loaded: %2").arg(path, m_library.errorString()));
        return false;
    }
    m_version = reinterpret_cast<VersionFunction>(m_library.resolve("QuillonRediriResources_Version"));
    // The entry point doubles as the identity check. Unloading here keeps loaded() false after a
    // failed load.
    if (!m_version) {
        report_failure(QString("the resource library %1 has no version entry point").arg(path));
        m_library.unload();
        return false;
    }
    return true;
}

void ResourceLibrary::free()
{
    m_version = nullptr;
    if (m_library.isLoaded())
        m_library.unload();
}

QString ResourceLibrary::version() const
{
    if (!m_version)
        return {};
    // fromUtf8() copies the text, so the result outlives the library.
    return QString::fromUtf8(m_version());
}

QByteArray ResourceLibrary::dialog_template(int number) const
{
    if (!loaded())
        return {};
    // Number 201 opens ":/QuillonRediri/templates/201.ui".
    QFile file(QString(":/QuillonRediri/templates/%1.ui").arg(number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QPixmap ResourceLibrary::bitmap(int number) const
{
    QString const path = bitmap_path(number);
    if (!loaded() || path.isEmpty())
        return {};
    return QPixmap(path);
}

} // namespace ambrel
