/*
 * Two function pointers carry the state between the calls: bind_and_set_up() fills them from the
 * library and release() uses and clears them.
 */
#include "GainBinding.h"

#include "Notifier.h"
#include "Paths.h"

#include <QFileInfo>

namespace ambrel {

void GainBinding::bind_and_set_up()
{
    QString const path = library_dir() + "/" + FILE_NAME;
    // Without the library there is no gain control to set up, and nothing is wrong.
    if (!QFileInfo::exists(path))
        return;
    m_library.setFileName(path);
    if (!m_library.load()) {
        notify("Failed to load library");
        return;
    }
    m_set_up = reinterpret_cast<Function>(m_library.resolve("AGCUtils_SetUpAGC"));
    if (!m_set_up)
        notify("Failed to find Setup func");
    m_restore = reinterpret_cast<Function>(m_library.resolve("AGCUtils_RestoreAGC"));
    if (!m_restore)
        notify("Failed to find restore func");
    if (m_set_up)
        m_set_up();
}

void GainBinding::release()
{
    // The restore must run while the library is still mapped. Clearing both pointers makes a
    // repeated call harmless, as when the destructor follows an explicit release().
    if (m_restore)
        m_restore();
    m_set_up = nullptr;
    m_restore = nullptr;
    if (m_library.isLoaded())
        m_library.unload();
}

} // namespace ambrel
