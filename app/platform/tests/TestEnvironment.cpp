/*
 * Points four XDG variables at subfolders of a temporary folder and restores them, with
 * AMBREL_INSTALL_DIR, on destruction.
 */
#include "TestEnvironment.h"

#include "Settings.h"

#include <QDir>

namespace ambrel::testing {

namespace {
// Matched by index with s_folders and m_saved, so all three must keep four entries in step.
char const* const s_variables[] = { "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" };
char const* const s_folders[] = { "config", "state", "data", "runtime" };
}

TestEnvironment::TestEnvironment()
{
    for (int i = 0; i < 4; ++i) {
        m_saved[i] = qgetenv(s_variables[i]);
        QString folder = m_dir.path() + "/" + s_folders[i];
        QDir().mkpath(folder);
        qputenv(s_variables[i], folder.toUtf8());
    }
    m_saved_install = qgetenv("AMBREL_INSTALL_DIR");
    // Shared settings opened earlier would otherwise still use the old folders.
    Settings::reset_shared();
}

TestEnvironment::~TestEnvironment()
{
    for (int i = 0; i < 4; ++i) {
        // A null array means the variable was unset, which differs from set but empty.
        if (m_saved[i].isNull())
            qunsetenv(s_variables[i]);
        else
            qputenv(s_variables[i], m_saved[i]);
    }
    if (m_saved_install.isNull())
        qunsetenv("AMBREL_INSTALL_DIR");
    else
        qputenv("AMBREL_INSTALL_DIR", m_saved_install);
    Settings::reset_shared();
}

} // namespace ambrel::testing
