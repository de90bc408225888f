#pragma once

// The application: start-up in its order, the window messages, timers, hot keys and commands of
// the main window, and shutdown in the reverse order. It wires the parts together; what each
// part does stays with the part.

#include "AboutBox.h"
#include "OptionsSheet.h"
#include "VoiceSetupDialog.h"
#include "WindowParts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace ambrel {

class AmbrelParts;
class DialogEngine;
class GainBinding;
class ResourceLibrary;
class SingleInstance;
class ViewScreenAdapter;
namespace voice {
class VoiceSetup;
}

// Timer ids of the main window.
enum ShellTimer : int {
    TIMER_TICK = 1,
    TIMER_RESOURCE_WATCH = 2,
    TIMER_POWER = 3,
    TIMER_SCROLL_SETTLE = 4,
    TIMER_NEW_MAIL = 5,
};

class Application : public QObject, public WindowOwner {
    Q_OBJECT
public:
    // The notification-area icon reports a lifted pen with this mouse message.
    static constexpr int PEN_UP = 514;

    // The parts live as long as the application object.
    explicit Application(AmbrelParts& parts);
    ~Application() override;

    // Start-up up to the first window message. False when the program is to end at once: another
    // instance runs, the resource library is missing, or the main window could not be created.
    bool initialise();
    // After a false initialise(): another instance was brought forward, which is no failure.
    bool other_instance_raised() const { return m_other_instance; }
    // Closes the main window as the "exit" command or the system does; shutdown follows.
    void close();
    bool running() const { return m_ui.window != nullptr; }
    // Ends the message loop with `code` (the store went away); shutdown follows.
    void quit(int code) { Q_EMIT finished(code); }

    // The main window's handlers, public so that tests reach them.
    bool on_window_message(QEvent* event) override;
    void on_command(int command);
    void on_timer(int id);
    void on_hot_key(int id);
    void resume();
    void pause();
    bool pause_ignored() const { return m_ui.play.pause_ignored; }
    // The message reader's mark-as-read countdown, counted by timer 1 while a reading runs.
    int mark_read_ticks() const { return m_ui.play.mark_read_ticks; }
    void set_reading_in_progress(bool reading) { m_ui.play.reading = reading; }
    bool reading_in_progress() const { return m_ui.play.reading; }
    // The Inbox entry under a point of the display, when the Inbox page shows one there.
    std::optional<int> inbox_row_at(QPoint viewport_position) const;
    void show_context_menu(QPoint viewport_position);

    MainWindow* window() const { return m_ui.window.get(); }
    Menus* menus() const { return m_ui.menus.get(); }
    MailViews* views() const { return m_ui.views.get(); }
    HotKeys* hot_keys() const { return m_ui.hot_keys.get(); }
    DialogEngine* engine() const { return m_engine; }
    ResourceLibrary& resources() { return *m_resources; }
    MessageQueue queue() const;
    QTimer* timer(int id) const;
    bool small_device() const;
    // The recognition set-up while it runs.
    voice::VoiceSetup* voice_setup() const { return m_setup.get(); }
    VoiceSetupDialog* voice_setup_dialog() const { return m_setup_dialog; }
    // The Options sheet and the About box while they are open.
    OptionsSheet* options_sheet() const { return m_options_sheet; }
    AboutBox* about_box() const { return m_about_box; }

Q_SIGNALS:
    // The main window is gone and the message loop is asked to end with `code`.
    void finished(int code);

private:
    bool on_close() override { return shut_down(); }
    void on_activated() override { add_tray_icon(); }
    // Writes the detail of a failure while the window was made into the log it has just
    // emptied; returns false.
    bool log_failure();
    bool create_main_window();
    bool on_create();
    void on_init();
    void check_device();
    void start_power_timer();
    void on_destroy();
    bool shut_down();
    void add_tray_icon();
    void on_new_mail_poll();
    void on_tick();
    void switch_account(int index);
    bool run_shell_command(int command);
    void start_voice_setup();
    void end_voice_setup();
    void forget_voice();
    bool voice_setup_message(WindowMessage& message);
    void add_dialog_shortcuts();
    void open_dialog(QDialog* dialog);
    void show_options_sheet();
    void show_about();

    AmbrelParts& m_parts;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<ResourceLibrary> m_resources;
    std::unique_ptr<GainBinding> m_gain;
    WindowParts m_ui;
    std::unique_ptr<ViewScreenAdapter> m_screen;
    QPointer<QSystemTrayIcon> m_tray;
    DialogEngine* m_engine = nullptr;
    QTimer* m_timers[6] = {};
    int m_ticks = 0;
    bool m_speech_started = false;
    bool m_recogniser_bound = false;
    bool m_session_open = false;
    bool m_shutting_down = false;
    // Set at the first start of a device that offers the recognition set-up.
    bool m_offer_setup = false;
    std::unique_ptr<voice::VoiceSetup> m_setup;
    QPointer<VoiceSetupDialog> m_setup_dialog;
    QPointer<OptionsSheet> m_options_sheet;
    QPointer<AboutBox> m_about_box;
    bool m_other_instance = false;
};

} // namespace ambrel
