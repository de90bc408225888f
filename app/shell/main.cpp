// ambrel: the voice-driven e-mail client.

#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "MainWindow.h"
#include "Notifier.h"
#include "Product.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

namespace {

// The platform must be chosen before QApplication exists.
void choose_platform(int argc, char** argv)
{
    bool offscreen = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offscreen") == 0)
            offscreen = true;
    }
    bool const display
        = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (offscreen || (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void show_message_box(ambrel::Notice const& notice)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (notice.icon) {
    case ambrel::NoticeIcon::Information:
        icon = QMessageBox::Information;
        break;
    case ambrel::NoticeIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case ambrel::NoticeIcon::Error:
        icon = QMessageBox::Critical;
        break;
    case ambrel::NoticeIcon::Question:
        icon = QMessageBox::Question;
        break;
    case ambrel::NoticeIcon::None:
        break;
    }
    // Offscreen nobody could dismiss a box; it goes to standard error instead.
    if (QGuiApplication::platformName() == "offscreen") {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(notice.caption), qPrintable(notice.text));
        return;
    }
    QMessageBox box(icon, notice.caption, notice.text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace

int main(int argc, char** argv)
{
    choose_platform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("ambrel");
    QApplication::setApplicationDisplayName(ambrel::PRODUCT_NAME);
    QApplication::setApplicationVersion(AMBREL_VERSION);

    QCommandLineParser options;
    options.setApplicationDescription("Ambrel, the voice-driven e-mail client.");
    options.addHelpOption();
    options.addVersionOption();
    options.addOption({ "offscreen", "Run without a visible window." });
    options.addOption({ "log", "Start with diagnostic logging on (as Ctrl+G does)." });
    options.process(app);

    ambrel::set_notifier(show_message_box);
    ambrel::AmbrelParts parts;
    ambrel::Application shell(parts);
    QObject::connect(
        &shell, &ambrel::Application::finished, &app, [](int code) { QCoreApplication::exit(code); });
    // Being told to end by the system is a close like any other: options saved, session ended.
    // During start-up the close waits for it to finish; an open box is dismissed first, and the
    // close runs once its handler has returned.
    ambrel::TerminationSignals termination;
    bool started = false;
    bool close_pending = false;
    auto close_shell = [&shell] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
        QMetaObject::invokeMethod(&shell, &ambrel::Application::close, Qt::QueuedConnection);
    };
    QObject::connect(&termination, &ambrel::TerminationSignals::received, &shell, [&](int) {
        if (started)
            close_shell();
        else
            close_pending = true;
    });
    // A failed start ends with a status; why went to standard error.
    if (!shell.initialise())
        return shell.other_instance_raised() ? 0 : 1;
    started = true;
    if (options.isSet("log"))
        shell.on_command(ambrel::cmd::TOGGLE_LOGGING);
    if (close_pending)
        close_shell();
    return app.exec();
}
