/*
 * Drives the installation as a chain of callbacks: each dialog's answer either opens the next step
 * or ends the flow, and the last step starts the package installer. Each way out goes through
 * end(), which shows a notice and then emits finished().
 */
#include "InstallerFlow.h"

#include "SetupDialogs.h"
#include "SetupTexts.h"

#include <QDir>

namespace ambrel::setup {

InstallerFlow::InstallerFlow(QString folder, QString command, QString version, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_version(std::move(version))
    , m_install(std::move(command))
{
    connect(&m_install, &PackageInstall::finished, this, &InstallerFlow::on_installed);
}

InstallerFlow::~InstallerFlow()
{
    // The dialogs are created without a parent, so one still open is deleted here; a null pointer
    // is harmless.
    delete m_dialog;
}

void InstallerFlow::start()
{
    show(make_welcome_dialog(), &InstallerFlow::show_licence);
}

// Anything but the accepting button aborts, the window's close button included.
void InstallerFlow::show(QDialog* dialog, void (InstallerFlow::*next)())
{
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, next](int answer) {
        // The dialog is still emitting its signal, so deletion waits for the event loop. m_dialog
        // is cleared before the next step because that step stores its own dialog there.
        dialog->deleteLater();
        m_dialog = nullptr;
        if (answer == QDialog::Accepted)
            (this->*next)();
        else
            end(SetupResult::Aborted, ABORTED, NoticeIcon::Information);
    });
    // Returns at once; the answer arrives through the handler above.
    dialog->open();
}

void InstallerFlow::show_licence()
{
    QString const text = licence_text(QDir(m_folder).filePath(LICENCE_FILE));
    show(make_licence_dialog(text), &InstallerFlow::show_ready);
}

void InstallerFlow::show_ready()
{
    show(make_ready_dialog(), &InstallerFlow::launch);
}

void InstallerFlow::launch()
{
    QString const package = find_package(m_folder, m_version);
    if (package.isEmpty()) {
        // The message shows the full search pattern, so the user sees which folder was searched.
        QString const where = QDir(m_folder).absoluteFilePath(PACKAGE_PATTERN);
        end(SetupResult::Failed, QString(NO_PACKAGE).arg(where), NoticeIcon::Warning);
        return;
    }
    m_install.start(package);
}

void InstallerFlow::on_installed(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::Installed:
        end(SetupResult::Installed, INSTALLED, NoticeIcon::Information);
        return;
    case InstallOutcome::Dismissed:
        end(SetupResult::Aborted, ABORTED, NoticeIcon::Information);
        return;
    case InstallOutcome::NotStarted:
        end(SetupResult::Failed, QString(NO_INSTALLER).arg(m_install.detail()), NoticeIcon::Warning);
        return;
    case InstallOutcome::Failed:
        end(SetupResult::Failed, QString(INSTALLER_FAILED).arg(m_install.detail()), NoticeIcon::Warning);
        return;
    }
}

void InstallerFlow::end(SetupResult result, QString const& text, NoticeIcon icon)
{
    // The notice comes first, since a listener may quit the application on finished().
    notify(text, SETUP_CAPTION, icon);
    Q_EMIT finished(result);
}

} // namespace ambrel::setup
