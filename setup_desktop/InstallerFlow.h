#pragma once

// The desktop installer's flow: the welcome, the licence and the ready dialogs, each of which
// can abort the installation, then the package handed to the system's installer and its result
// shown. Boxes go through ambrel::notify(). Dialogs are opened, never run in a loop of their own.

#include "Notifier.h"
#include "PackageInstall.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ambrel::setup {

enum class SetupResult { Installed, Aborted, Failed };

class InstallerFlow : public QObject {
    Q_OBJECT
public:
    // `folder` holds the licence text and the package; `command` installs a package file.
    InstallerFlow(QString folder, QString command, QString version, QObject* parent = nullptr);
    ~InstallerFlow() override;

    void start();

    // The dialog waiting for an answer, if any.
    QDialog* current_dialog() const { return m_dialog; }

Q_SIGNALS:
    void finished(ambrel::setup::SetupResult result);

private:
    void show(QDialog* dialog, void (InstallerFlow::*next)());
    void show_licence();
    void show_ready();
    void launch();
    void on_installed(InstallOutcome outcome);
    void end(SetupResult result, QString const& text, NoticeIcon icon);

    QString m_folder;
    QString m_version;
    PackageInstall m_install;
    QPointer<QDialog> m_dialog;
};

} // namespace ambrel::setup
