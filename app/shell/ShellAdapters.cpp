/*
 * Forwards the requests of the mail views and the engine to the window, menus, hot keys and views
 * that carry them out. Both adapters reach their targets through m_app at the time of the call and
 * keep no widget pointers, so those objects must exist whenever a request arrives. Page text takes
 * the same route in both: clear_page(), add_text() and end_source() on the window's display.
 */
#include "ShellAdapters.h"

#include "Application.h"
#include "CommandBar.h"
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
    m_app.window()->display().clear_page();
}

// The bytes go on undecoded; the display has to make sense of them.
void ViewScreenAdapter::add_text(QByteArray const& bytes)
{
    m_app.window()->display().add_text(bytes);
}

void ViewScreenAdapter::end_source()
{
    m_app.window()->display().end_source();
}

// The range is set before the position because a scroll bar clamps its value to the current range.
// Signals are blocked so that a position set by the program does not come back as a scroll by the
// user. A maximum of -3 gives the range 0 to 0 and hides the bar.
void ViewScreenAdapter::set_scroll(int maximum, int position)
{
    QScrollBar& bar = m_app.window()->inbox_scroll_bar();
    QSignalBlocker blocker(bar);
    bar.setRange(0, std::max(maximum, 0));
    bar.setValue(position);
    bar.setVisible(maximum > 0);
}

// What this interface calls the command band is the window's folder strip.
bool ViewScreenAdapter::command_band_showing()
{
    return m_app.window()->folder_strip_showing();
}

void ViewScreenAdapter::hide_command_band()
{
    m_app.window()->hide_folder_strip();
}

void ViewScreenAdapter::set_menu_bar_enabled(bool enabled)
{
    m_app.window()->command_bar().setEnabled(enabled);
}

// CLOSE_INBOX is enabled last, so the general menu state cannot override it.
// EngineWindowAdapter::grey_close_inbox() is the opposite step.
void ViewScreenAdapter::use_inbox_menus()
{
    m_app.menus()->set_menu_state(true);
    m_app.window()->command_bar().enable(cmd::CLOSE_INBOX, true);
}

// The bar is built first so that the menu state applies to the new items.
void ViewScreenAdapter::use_message_menus()
{
    m_app.menus()->build_message_bar();
    m_app.menus()->set_menu_state(true);
}

// Up and Down are taken and given back as a pair, so both calls must go through here to stay
// balanced.
void ViewScreenAdapter::register_arrow_keys(bool registered)
{
    for (int key : { HOT_KEY_UP, HOT_KEY_DOWN }) {
        if (registered)
            m_app.hot_keys()->register_key(key);
        else
            m_app.hot_keys()->unregister_key(key);
    }
}

void ViewScreenAdapter::set_clear_type(bool)
{
    // Text is always drawn with the desktop's own antialiasing.
}

void EngineWindowAdapter::set_menus_active(bool active)
{
    m_app.menus()->set_menu_state(active);
}

void EngineWindowAdapter::enable_halt_reply(bool enabled)
{
    m_app.menus()->set_halt_reply(enabled);
}

// Names the EDIT menu as well as the command, unlike the plain enable() used for the other items
// here.
void EngineWindowAdapter::enable_reply_item(bool enabled)
{
    m_app.window()->command_bar().enable_in_menu(cmd::EDIT, cmd::REPLY, enabled);
}

void EngineWindowAdapter::use_normal_layout()
{
    m_app.menus()->build_normal_bar(true);
}

// Both commands change together, so neither is left usable without the other.
void EngineWindowAdapter::enable_play_pause(bool enabled)
{
    m_app.window()->command_bar().enable(cmd::PLAY, enabled);
    m_app.window()->command_bar().enable(cmd::PAUSE_BUTTON, enabled);
}

void EngineWindowAdapter::grey_close_inbox()
{
    m_app.window()->command_bar().enable(cmd::CLOSE_INBOX, false);
}

void EngineWindowAdapter::press_play()
{
    m_app.menus()->press_play(true);
}

void EngineWindowAdapter::destroy_context_menu()
{
    m_app.menus()->destroy_context_menu();
}

void EngineWindowAdapter::set_title(QString const& title)
{
    m_app.window()->setWindowTitle(title);
}

bool EngineWindowAdapter::inbox_view_showing()
{
    return m_app.views()->inbox_showing();
}

bool EngineWindowAdapter::message_view_showing()
{
    return m_app.views()->message_showing();
}

// The Inbox test comes before leave(), while the views can still tell which page is up. The band
// is hidden only for the Inbox, the page that puts it there.
void EngineWindowAdapter::leave_views()
{
    MailViews& views = *m_app.views();
    if (views.inbox_showing())
        views.hide_command_band();
    views.leave();
    views.reset_scroll();
}

void EngineWindowAdapter::set_message_view_off()
{
    m_app.views()->set_message_mode_off();
}

void EngineWindowAdapter::show_inbox_list()
{
    // The Inbox page shows the folder strip above it.
    MainWindow& window = *m_app.window();
    // An empty folder name shows as "Inbox", so the strip is not left without a title.
    QString folder = m_app.parts().mail().folder_name();
    window.show_folder_strip(folder.isEmpty() ? QString("Inbox") : folder);
    m_app.views()->draw_inbox(false);
}

void EngineWindowAdapter::show_message()
{
    m_app.views()->show_message();
}

void EngineWindowAdapter::clear_display()
{
    m_app.window()->display().clear_page();
}

void EngineWindowAdapter::hide_done_button()
{
    // The window has no Done button.
}

void EngineWindowAdapter::keep_menus_disabled_on_rebuild()
{
    m_app.views()->keep_menu_bar_disabled_once();
}

// Does the same as clear_display(); a change to one probably belongs in both.
void EngineWindowAdapter::clear()
{
    m_app.window()->display().clear_page();
}

void EngineWindowAdapter::add_text(QByteArray const& bytes)
{
    m_app.window()->display().add_text(bytes);
}

void EngineWindowAdapter::end_source()
{
    m_app.window()->display().end_source();
}

void EngineWindowAdapter::navigate(QString const& url)
{
    m_app.window()->display().navigate(url);
}

void EngineWindowAdapter::set_tap_and_hold(bool on)
{
    m_app.window()->display().set_tap_and_hold(on);
}

// Closes through the application object and not through the window itself.
void EngineWindowAdapter::close_main_window()
{
    m_app.close();
}

} // namespace ambrel
