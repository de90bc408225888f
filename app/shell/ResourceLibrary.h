#pragma once

// The resource library: dialog templates, bitmaps and the version string. Its resources are
// readable (":/QuillonRediri/...") only while it is loaded.

#include <QByteArray>
#include <QLibrary>
#include <QPixmap>
#include <QString>

namespace ambrel {

class ResourceLibrary {
public:
    static constexpr char const FILE_NAME[] = "libQuillonRediriResources.so";

    ResourceLibrary() = default;
    ~ResourceLibrary();
    ResourceLibrary(ResourceLibrary const&) = delete;
    ResourceLibrary& operator=(ResourceLibrary const&) = delete;

    // Loads it from ambrel::library_dir(); false when it is missing or not ours.
    bool load();
    void free();
    bool loaded() const { return m_library.isLoaded(); }

    // String 42000; empty when the library is not loaded or has none.
    QString version() const;
    // A dialog template (".ui" text) by its number; empty when absent.
    QByteArray dialog_template(int number) const;
    // A bitmap by its number (107 the command bar strip, 101 and 103 the icons); null when absent.
    QPixmap bitmap(int number) const;

private:
    QLibrary m_library;
    using VersionFunction = char const* (*)();
    VersionFunction m_version = nullptr;
};

} // namespace ambrel
