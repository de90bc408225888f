/*
 * Passes calls from the mail pages, the message list and the dialog engine on to the window, its
 * display, the menus, the mail views and the hot keys. The three adapters keep no state beyond
 * references, so the WindowParts, engine and mail they are built with must outlive them. Control
 * also runs back to the engine: a page can interrupt the dialogue, while a menu command the engine
 * asks for is posted to the event loop instead of run at once.
 */
#include "ShellAdapters.h"

#include "CommandBar.h"
#include "DialogEngine.h"
#include "DisplayView.h"
#include "HotKeys.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"

#include <QScrollBar>
#include <QSignalBlocker>

namespace ambrel {

void ViewScreenAdapter::clear()
{
    m_ui.window->display().clear_page();
}

void ViewScreenAdapter::add_text(QByteArray const& bytes)
{
    m_ui.window->display().add_text(bytes);
}

void ViewScreenAdapter::end_source()
{
    m_ui.window->display().end_source();
}

void ViewScreenAdapter::set_scroll(int maximum, int position)
{
    QScrollBar& bar = m_ui.window->inbox_scroll_bar();
    // Keeps the bar's own signals quiet while the page sets it, so a position that comes from the
    // page is not reported back as if the user had scrolled.
    QSignalBlocker blocker(bar);
    // The range goes before the value because a scroll bar clamps its value to the current range:
    // with an old range of 0..10, setting 25 first would leave it at 10. A negative maximum, say
    // -3, becomes 0, and the bar is then hidden below.
    bar.setRange(0, std::max(maximum, 0));
    bar.setValue(position);
    bar.setVisible(maximum > 0);
}

bool ViewScreenAdapter::command_band_showing()
{
    return m_ui.window->folder_strip_showing();
}

void ViewScreenAdapter::hide_command_band()
{
    m_ui.window->hide_folder_strip();
}

void ViewScreenAdapter::set_menu_bar_enabled(bool enabled)
{
    m_ui.window->command_bar().setEnabled(enabled);
}

void ViewScreenAdapter::use_inbox_menus()
{
    m_ui.menus->set_menu_state(true);
    // EngineWindowAdapter::grey_close_inbox() switches this same command off again.
    m_ui.window->command_bar().enable(cmd::CLOSE_INBOX, true);
}

void ViewScreenAdapter::use_message_menus()
{
    m_ui.menus->build_message_bar();
    m_ui.menus->set_menu_state(true);
}

void ViewScreenAdapter::register_arrow_keys(bool registered)
{
    // Up and Down are registered and released as a pair.
    for (int key : { HOT_KEY_UP, HOT_KEY_DOWN }) {
        if (registered)
            m_ui.hot_keys->register_key(key);
        else
            m_ui.hot_keys->unregister_key(key);
    }
}

void ViewScreenAdapter::set_clear_type(bool)
{
    // Text is always drawn with the desktop's own antialiasing.
}

void ListScreenAdapter::status_text(QString const& text)
{
    m_ui.window->set_status_text(text);
}

void ListScreenAdapter::folder_box(QString const& name)
{
    // An empty name shows as "Inbox", the same fallback show_inbox_list() uses for the folder
    // strip.
    m_ui.window->set_folder_name(name.isEmpty() ? "Inbox" : name);
}

void ListScreenAdapter::reset_inbox_view()
{
    m_ui.views->set_last_drawn_selection(0);
    m_ui.views->set_inbox_mode_off();
}

void ListScreenAdapter::draw_inbox()
{
    m_ui.views->draw_inbox(false);
}

void ListScreenAdapter::inbox_menus()
{
    m_ui.menus->build_normal_bar(false);
}

void ListScreenAdapter::active_menus()
{
    m_ui.menus->set_menu_state(true);
}

void ViewScreenAdapter::interrupt_dialogue()
{
    // With no dialogue active the call does nothing, so a page may ask without checking first.
    if (m_engine.state().dialogue_active)
        m_engine.interrupt();
}

void EngineWindowAdapter::set_menus_active(bool active)
{
    m_ui.menus->set_menu_state(active);
}

void EngineWindowAdapter::enable_halt_reply(bool enabled)
{
    m_ui.menus->set_halt_reply(enabled);
}

void EngineWindowAdapter::enable_reply_item(bool enabled)
{
    m_ui.window->command_bar().enable_in_menu(cmd::EDIT, cmd::REPLY, enabled);
}

void EngineWindowAdapter::use_normal_layout()
{
    m_ui.menus->build_normal_bar(true);
}

void EngineWindowAdapter::enable_play_pause(bool enabled)
{
    // Play and Pause are switched together; this does not choose between them.
    m_ui.window->command_bar().enable(cmd::PLAY, enabled);
    m_ui.window->command_bar().enable(cmd::PAUSE_BUTTON, enabled);
}

void EngineWindowAdapter::grey_close_inbox()
{
    m_ui.window->command_bar().enable(cmd::CLOSE_INBOX, false);
}

void EngineWindowAdapter::press_play()
{
    m_ui.menus->press_play(true);
}

void EngineWindowAdapter::destroy_context_menu()
{
    m_ui.menus->destroy_context_menu();
}

void EngineWindowAdapter::set_title(QString const& title)
{
    m_ui.window->setWindowTitle(title);
}

bool EngineWindowAdapter::inbox_view_showing()
{
    return m_ui.views->inbox_showing();
}

bool EngineWindowAdapter::message_view_showing()
{
    return m_ui.views->message_showing();
}

void EngineWindowAdapter::leave_views()
{
    MailViews& views = *m_ui.views;
    // Asked before leave(), while the views can still tell which page is up; the band is hidden
    // only when that page is the Inbox.
    if (views.inbox_showing())
        views.hide_command_band();
    views.leave();
    views.reset_scroll();
}

void EngineWindowAdapter::set_message_view_off()
{
    m_ui.views->set_message_mode_off();
}

void EngineWindowAdapter::show_inbox_list()
{
    // The Inbox page shows the folder strip above it.
    MainWindow& window = *m_ui.window;
    // Held in a local because it is both tested for emptiness and shown.
    QString folder = m_mail.folder_name();
    window.show_folder_strip(folder.isEmpty() ? QString("Inbox") : folder);
    m_ui.views->draw_inbox(false);
}

void EngineWindowAdapter::show_message()
{
    m_ui.views->show_message();
}

void EngineWindowAdapter::clear_display()
{
    m_ui.window->display().clear_page();
}

void EngineWindowAdapter::hide_done_button()
{
    // The window has no Done button.
}

void EngineWindowAdapter::keep_menus_disabled_on_rebuild()
{
    m_ui.views->keep_menu_bar_disabled_once();
}

void EngineWindowAdapter::clear()
{
    m_ui.window->display().clear_page();
}

void EngineWindowAdapter::add_text(QByteArray const& bytes)
{
    m_ui.window->display().add_text(bytes);
}

void EngineWindowAdapter::end_source()
{
    m_ui.window->display().end_source();
}

void EngineWindowAdapter::navigate(QString const& url)
{
    m_ui.window->display().navigate(url);
}

void EngineWindowAdapter::set_tap_and_hold(bool on)
{
    m_ui.window->display().set_tap_and_hold(on);
}

void EngineWindowAdapter::close_main_window()
{
    m_ui.window->close();
}

// Queued: the command interrupts the engine, which is still dispatching.
void EngineWindowAdapter::run_menu_command(int command)
{
    CommandBar* bar = &m_ui.window->command_bar();
    // The bar is also the context object, so Qt drops the call if the bar is destroyed before the
    // event loop reaches it. The lambda captures by value because it runs after this function has
    // returned.
    QMetaObject::invokeMethod(
        bar, [bar, command] { Q_EMIT bar->command(command); }, Qt::QueuedConnection);
}

} // namespace ambrel
