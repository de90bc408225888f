#pragma once

// Points the XDG folders of this process at a fresh temporary folder for one test, and puts
// them (and AMBREL_INSTALL_DIR) back afterwards.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace ambrel::testing {

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    QString root() const { return m_dir.path(); }
    QString path(QString const& relative) const { return m_dir.path() + "/" + relative; }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved[4];
    QByteArray m_saved_install;
};

} // namespace ambrel::testing
