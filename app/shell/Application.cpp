/*
 * Starts the application shell, wires its window to speech, mail and the recogniser, and takes it
 * all down again. initialise claims the single instance and loads the resources, then
 * create_main_window builds the window, engine, views and menus, and on_create starts the timers
 * and services. on_init speaks the welcome and opens the first page. Flags record which services
 * have started, so on_destroy can clean up after a start that failed halfway as well as after a
 * normal shut_down.
 */
#include "Application.h"

#include "AmbrelParts.h"
#include "OptionsRecord.h"
#include "RecogniserBinding.h"
#include "SpeechOutput.h"
#include "VoiceSetup.h"
#include "VoiceSetupDialog.h"
#include "CommandBar.h"
#include "DeviceCheck.h"
#include "DisplayView.h"
#include "DialogEngine.h"
#include "GainBinding.h"
#include "HotKeys.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"
#include "Notifier.h"
#include "Product.h"
#include "ResourceLibrary.h"
#include "Settings.h"
#include "ShellAdapters.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QScrollBar>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTextTable>
#include <QTimer>

namespace ambrel {

namespace {

constexpr int TICK_MS = 250;
constexpr int RESOURCE_WATCH_MS = 60 * 1000;
constexpr int NEW_MAIL_POLL_MS = 10 * 1000;

// Maps the Inbox scroll bar's actions onto the display window's scroll codes.
void connect_scroll_bar(QScrollBar& bar, MailViews& views)
{
    bar.setSingleStep(1);
    bar.setPageStep(8);
    // The views are the context object, so the connection ends with them; on_destroy deletes them
    // before the window that owns the bar.
    QObject::connect(&bar, &QAbstractSlider::actionTriggered, &views, [&bar, &views](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return views.on_scroll(SCROLL_LINE_UP, 0);
        case QAbstractSlider::SliderSingleStepAdd:
            return views.on_scroll(SCROLL_LINE_DOWN, 0);
        case QAbstractSlider::SliderPageStepSub:
            return views.on_scroll(SCROLL_PAGE_UP, 0);
        case QAbstractSlider::SliderPageStepAdd:
            return views.on_scroll(SCROLL_PAGE_DOWN, 0);
        case QAbstractSlider::SliderToMinimum:
            return views.on_scroll(SCROLL_TOP, 0);
        case QAbstractSlider::SliderToMaximum:
            return views.on_scroll(SCROLL_BOTTOM, 0);
        case QAbstractSlider::SliderMove:
            // Qt emits actionTriggered before the bar's value changes, so the new place is read
            // from sliderPosition.
            views.on_scroll(SCROLL_THUMB_TRACK, bar.sliderPosition());
            views.on_scroll(SCROLL_THUMB_POSITION, bar.sliderPosition());
            // A wheel moves the thumb without a drag that ends.
            if (!bar.isSliderDown())
                views.on_scroll(SCROLL_END, 0);
            return;
        default:
            return;
        }
    });
    // Ends a real drag, for which the move case above sends no SCROLL_END.
    QObject::connect(
        &bar, &QAbstractSlider::sliderReleased, &views, [&views] { views.on_scroll(SCROLL_END, 0); });
}

} // namespace

Application::Application(AmbrelParts& parts)
    : m_parts(parts)
{
}

Application::~Application()
{
    // The on_destroy that shut_down queues could not run once this object is gone, so it is called
    // directly. After an earlier shut_down the first call returns at once.
    if (m_ui.window) {
        shut_down();
        on_destroy();
    }
}

MessageQueue Application::queue() const
{
    // Made afresh on each call so that it follows the current window; without a window its posts
    // and sends do nothing.
    return MessageQueue(m_ui.window.get());
}

QTimer* Application::timer(int id) const
{
    // The id is used directly as an index, so anything outside 1 to 5 gives null.
    return id >= 1 && id <= 5 ? m_timers[id] : nullptr;
}

bool Application::small_device() const
{
    // The menus exist only between create_main_window and on_destroy; at other times the answer is
    // false.
    return m_ui.menus && m_ui.menus->small_device();
}

bool Application::initialise()
{
    clear_failure();
    m_instance = std::make_unique<SingleInstance>();
    // Claimed before anything is loaded. m_other_instance lets the caller tell this false from a
    // real failure.
    if (!m_instance->claim()) {
        m_other_instance = true;
        return false;
    }
    m_resources = std::make_unique<ResourceLibrary>();
    if (!m_resources->load()) {
        notify("Unable to find resource file!", PRODUCT_NAME, NoticeIcon::Error);
        return false;
    }
    if (!create_main_window())
        return log_failure();
    connect(
        m_instance.get(), &SingleInstance::raise_requested, m_ui.window.get(), &MainWindow::bring_forward);
    // Needs this order: check_device reads the loaded options and changes the menus made by
    // create_main_window.
    m_parts.options().load();
    check_device();
    m_ui.window->show();
    m_ui.window->set_status_text({});
    // Posted rather than sent, so it waits in the queue until events are next processed.
    queue().post(MSG_INIT);
    start_power_timer();
    // FIXME: the memory watch runs here and on timer 2 once it exists.
    m_gain = std::make_unique<GainBinding>();
    m_gain->bind_and_set_up();
    m_ui.hot_keys->register_key(HOT_KEY_ENTER);
    return true;
}

// Returns false so that a failing step can end with this call; nothing is logged when no detail
// was recorded.
bool Application::log_failure()
{
    if (QString const detail = last_failure(); !detail.isEmpty())
        m_parts.speech().log("Failed", detail);
    return false;
}

bool Application::create_main_window()
{
    m_ui.window = std::make_unique<MainWindow>(m_resources->bitmap(107));
    m_ui.window->setWindowIcon(QIcon(m_resources->bitmap(101)));
    m_ui.window->set_owner(*this);
    connect(m_ui.window.get(), &MainWindow::quit_requested, this, &Application::quit);
    m_ui.hot_keys = std::make_unique<HotKeys>();
    connect(m_ui.hot_keys.get(), &HotKeys::pressed, this, &Application::on_hot_key);
    // The engine's adapters reach the views and the menus only once these exist.
    m_engine = &m_parts.engine(m_ui);
    // Each object takes references to earlier ones: the screen to the engine, the views to the
    // screen, the menus to the views. The order cannot change.
    m_screen = std::make_unique<ViewScreenAdapter>(m_ui, *m_engine);
    m_ui.views = std::make_unique<MailViews>(m_parts.view_source(), *m_screen, queue());
    m_ui.menus = std::make_unique<Menus>(*m_ui.window, *m_engine, m_parts.mail(), *m_ui.views, queue());
    connect(m_ui.menus.get(), &Menus::command, this, &Application::on_command);
    connect_scroll_bar(m_ui.window->inbox_scroll_bar(), *m_ui.views);
    DisplayView& display = m_ui.window->display();
    connect(&display, &DisplayView::link_tapped, this,
        [this](QString const& target) { m_engine->on_link_tapped(target); });
    connect(&display, &DisplayView::context_menu_requested, this, &Application::show_context_menu);
    auto* logging = new QShortcut(QKeySequence("Ctrl+G"), m_ui.window.get());
    // Lets Ctrl+G work whichever of the application's windows is active.
    logging->setContext(Qt::ApplicationShortcut);
    connect(logging, &QShortcut::activated, this, [this] { on_command(cmd::TOGGLE_LOGGING); });
    add_dialog_shortcuts();

    // on_create can fail with timers and some services already running; on_destroy undoes just
    // what was started.
    if (!on_create()) {
        on_destroy();
        return false;
    }
    return true;
}

bool Application::on_create()
{
    // Indexed by timer id. A 0 marks an id that the loop does not start; the power timer takes its
    // period from the settings in start_power_timer.
    int const periods[] = { 0, TICK_MS, RESOURCE_WATCH_MS, 0, 0, NEW_MAIL_POLL_MS };
    for (int id : { TIMER_TICK, TIMER_RESOURCE_WATCH, TIMER_NEW_MAIL }) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString("timer%1").arg(id));
        timer->setInterval(periods[id]);
        connect(timer, &QTimer::timeout, this, [this, id] { on_timer(id); });
        timer->start();
        m_timers[id] = timer;
    }
    m_ticks = 0;

    m_ui.menus->build_normal_bar(true);
    m_ui.menus->set_menu_state(false);
    m_ui.menus->set_halt_reply(false);
    SpeechOutput& speech = m_parts.speech();
    speech.reset_log();
    if (!speech.start()) {
        // m_speech_started is not set yet, so on_destroy would skip this shutdown.
        speech.shutdown();
        return false;
    }
    m_speech_started = true;
    // Speech is left running on failure here; its flag is set, so the on_destroy in
    // create_main_window stops it.
    if (!m_parts.recogniser().bind_recogniser())
        return false;
    m_recogniser_bound = true;
    m_parts.mail().open_session();
    m_session_open = true;
    // The accounts are known once the session is open; the bar was built before.
    m_ui.window->command_bar().set_accounts(m_parts.mail().account_names(), m_parts.mail().current_account());
    return true;
}

void Application::check_device()
{
    bool const small = is_small_device(device_model());
    m_ui.menus->set_small_device(small);
    // on_create built the bar before the device was known, so a small device has it built again.
    // The set-up offer is stored for on_init because the option is cleared just below.
    if (small) {
        m_ui.menus->build_normal_bar(true);
        m_ui.menus->set_menu_state(false);
        m_ui.menus->set_halt_reply(false);
        m_offer_setup = m_parts.options().show_recognition_setup();
    }
    if (m_parts.options().show_recognition_setup())
        m_parts.options().set_show_recognition_setup(false);
}

void Application::start_power_timer()
{
    // The user's own value wins and the system default fills in; when neither can be read there is
    // no power timer.
    auto seconds = Settings::user().read_dword("Power", "BattPowerOff");
    if (!seconds)
        seconds = Settings::defaults().read_dword("Power", "BattPowerOff");
    // 0 and 1 both halve to 0, and a timer with interval 0 would fire on every pass of the event
    // loop.
    if (!seconds || *seconds / 2 == 0)
        return;
    auto* timer = new QTimer(this);
    timer->setObjectName("timer3");
    // Fires at half the configured time: 180 seconds gives 90 * 1000 = 90000 ms.
    timer->setInterval(int(*seconds / 2) * 1000);
    connect(timer, &QTimer::timeout, this, [this] { on_timer(TIMER_POWER); });
    timer->start();
    m_timers[TIMER_POWER] = timer;
}

void Application::on_init()
{
    DisplayView& display = m_ui.window->display();
    m_screen->set_scroll(0, 0);
    display.set_tap_and_hold(false);
    display.show();
    m_parts.speech().speak(welcome_sentence(), SpeechStyle::help);
    // A listener cannot see the boxes: what is wrong with the accounts is said, once, and stays
    // in the status bar until the list's own text replaces it.
    QStringList const problems = m_parts.mail().start_up_problems();
    for (QString const& problem : problems) {
        m_parts.speech().speak(problem, SpeechStyle::help);
        report_failure(problem);
    }
    if (!problems.isEmpty())
        m_ui.window->set_status_text(problems.join(' '));
    // The first start of a device that offers it asks whether to learn the user's voice.
    queue().send_text(MSG_WORD, m_offer_setup ? "voicesetup.html" : "start.html");
    // send_text returns only after the page message has been handled, so these four commands end
    // up disabled whatever its handler did to the bar.
    CommandBar& bar = m_ui.window->command_bar();
    for (int command : { cmd::PLAY, cmd::PAUSE_BUTTON, cmd::CONNECT, cmd::SEND_RECEIVE })
        bar.enable(command, false);
}

void Application::add_tray_icon()
{
    // Leaves things alone when an icon exists, the desktop has no tray or the window is gone, so
    // it can be called again.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable() || !m_ui.window)
        return;
    m_tray = new QSystemTrayIcon(QIcon(m_resources->bitmap(103)), this);
    m_tray->setObjectName("trayIcon");
    m_tray->setToolTip(PRODUCT_NAME);
    // Every kind of activation is reported alike, as a pen lifted from the icon.
    connect(m_tray, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason) { queue().post(MSG_TRAY, 0, PEN_UP); });
    m_tray->show();
}

void Application::close()
{
    if (m_ui.window)
        m_ui.window->close();
}

bool Application::shut_down()
{
    // Runs its steps once; a repeated call would save the options, free the resources and queue
    // on_destroy again.
    if (m_shutting_down)
        return true;
    m_shutting_down = true;
    m_parts.options().save();
    if (m_gain)
        m_gain->release();
    m_resources->free();
    for (int key : { HOT_KEY_ENTER, HOT_KEY_UP, HOT_KEY_DOWN })
        m_ui.hot_keys->unregister_key(key);
    // The window goes once its close has been handled.
    QMetaObject::invokeMethod(this, &Application::on_destroy, Qt::QueuedConnection);
    return true;
}

void Application::on_destroy()
{
    // The window marks a live shell. It is reset below, so a second call, such as the queued one
    // after a direct one, does nothing.
    if (!m_ui.window)
        return;
    if (m_session_open)
        m_parts.mail().close_session();
    m_session_open = false;
    if (m_speech_started)
        m_parts.speech().shutdown();
    m_speech_started = false;
    // Taken by reference so that each slot becomes null and timer() cannot return a deleted timer.
    for (QTimer*& timer : m_timers) {
        delete timer;
        timer = nullptr;
    }
    m_ui.menus->destroy_context_menu();
    delete m_tray.data();
    // The set-up records and adapts through the recogniser; it ends first.
    m_setup.reset();
    if (m_recogniser_bound)
        m_parts.recogniser().unbind_recogniser();
    m_recogniser_bound = false;
    // The menus go before the views they refer to, and both before the window and the screen
    // adapter.
    m_ui.menus.reset();
    m_ui.views.reset();
    m_ui.hot_keys.reset();
    m_engine = nullptr;
    m_ui.window.reset();
    m_screen.reset();
    // Emitted last, so whoever receives it finds the window and the services already released.
    Q_EMIT finished(0);
}

} // namespace ambrel
