// ambrel-setup: the desktop installer. Shows its three dialogs, then hands the Ambrel package
// beside it to the system's package installer and says how that went.

#include "InstallerFlow.h"
#include "Notifier.h"
#include "PackageInstall.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Translates the notice's icon to Qt's; a value not listed here shows no icon.
void show_message_box(ambrel::Notice const& notice)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (notice.icon == ambrel::NoticeIcon::Information)
        icon = QMessageBox::Information;
    else if (notice.icon == ambrel::NoticeIcon::Warning)
        icon = QMessageBox::Warning;
    else if (notice.icon == ambrel::NoticeIcon::Error)
        icon = QMessageBox::Critical;
    QMessageBox box(icon, notice.caption, notice.text, QMessageBox::Ok);
    // Blocks until the box is dismissed, so whatever the caller does next happens after the user
    // has read it.
    box.exec();
}

} // namespace

// --help and --version answer without a display, as every command-line program does.
bool only_asks_about_itself(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (char const* option : { "-h", "--help", "--help-all", "-v", "--version" })
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

int main(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> application = only_asks_about_itself(argc, argv)
        ? std::make_unique<QCoreApplication>(argc, argv)
        : std::make_unique<QApplication>(argc, argv);
    QCoreApplication& app = *application;
    QApplication::setApplicationName("ambrel-setup");
    QApplication::setApplicationVersion(SETUP_VERSION);

    QCommandLineParser options;
    options.setApplicationDescription(
        "Installs the Ambrel package in FOLDER (the current folder) through the "
        "system's package installer, after the licence agreement in "
        "FOLDER/license.txt.\nExit status: 0 installed, 1 failed, 2 aborted.");
    QCommandLineOption const help = options.addHelpOption();
    options.addVersionOption();
    options.addOption(
        { "folder", "The folder of the package and license.txt.", "FOLDER", QDir::currentPath() });
    options.addOption({ "install-command",
        "The command that installs a package file, given as its last argument (default: \""
            + QString(ambrel::setup::DEFAULT_INSTALL_COMMAND) + "\").",
        "COMMAND", ambrel::setup::DEFAULT_INSTALL_COMMAND });
    // The help names the program, not the path it was started by.
    if (options.parse(QCoreApplication::arguments()) && options.isSet(help)) {
        QString text = options.helpText();
        text.replace(QCoreApplication::arguments().constFirst(), "ambrel-setup");
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    options.process(app);

    ambrel::set_notifier(show_message_box);
    ambrel::setup::InstallerFlow flow(
        options.value("folder"), options.value("install-command"), SETUP_VERSION);
    int status = 1;
    QObject::connect(
        &flow, &ambrel::setup::InstallerFlow::finished, &app, [&status](ambrel::setup::SetupResult result) {
            status = result == ambrel::setup::SetupResult::Installed ? 0
                : result == ambrel::setup::SetupResult::Aborted      ? 2
                                                                     : 1;
            QCoreApplication::quit();
        });
    flow.start();
    app.exec();
    return status;
}
