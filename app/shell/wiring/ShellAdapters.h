#pragma once

// The shell's side of the other parts' interfaces: the screen of the mail pages, and the menus,
// views, viewer and window that the dialog engine drives.

#include "EngineServices.h"
#include "MailViewPorts.h"
#include "MessageList.h"
#include "ShellPorts.h"
#include "WindowParts.h"

namespace ambrel {

class DialogEngine;

// The display window, its folder strip and Inbox scroll bar, for the mail pages.
class ViewScreenAdapter final : public ViewScreen {
public:
    ViewScreenAdapter(WindowParts& ui, DialogEngine& engine)
        : m_ui(ui)
        , m_engine(engine)
    {
    }
    void clear() override;
    void add_text(QByteArray const& bytes) override;
    void end_source() override;
    void set_scroll(int maximum, int position) override;
    bool command_band_showing() override;
    void hide_command_band() override;
    void set_menu_bar_enabled(bool enabled) override;
    void use_inbox_menus() override;
    void use_message_menus() override;
    void register_arrow_keys(bool registered) override;
    void set_clear_type(bool on) override;
    void interrupt_dialogue() override;

private:
    WindowParts& m_ui;
    DialogEngine& m_engine;
};

// What the message list asks of the window when it changes.
class ListScreenAdapter final : public ListScreen {
public:
    explicit ListScreenAdapter(WindowParts& ui)
        : m_ui(ui)
    {
    }
    void status_text(QString const& text) override;
    void folder_box(QString const& name) override;
    void reset_inbox_view() override;
    void draw_inbox() override;
    void inbox_menus() override;
    void active_menus() override;

private:
    WindowParts& m_ui;
};

// What the dialog engine asks of the window: menus, mail views, the viewer and closing.
class EngineWindowAdapter final : public MenuPort, public ViewsPort, public ViewerPort, public WindowPort {
public:
    EngineWindowAdapter(WindowParts& ui, ShellMail& mail)
        : m_ui(ui)
        , m_mail(mail)
    {
    }

    void set_menus_active(bool active) override;
    void enable_halt_reply(bool enabled) override;
    void enable_reply_item(bool enabled) override;
    void use_normal_layout() override;
    void enable_play_pause(bool enabled) override;
    void grey_close_inbox() override;
    void press_play() override;
    void destroy_context_menu() override;
    void set_title(QString const& title) override;

    bool inbox_view_showing() override;
    bool message_view_showing() override;
    void leave_views() override;
    void set_message_view_off() override;
    void show_inbox_list() override;
    void show_message() override;
    void clear_display() override;
    void hide_done_button() override;
    void keep_menus_disabled_on_rebuild() override;

    void clear() override;
    void add_text(QByteArray const& bytes) override;
    void end_source() override;
    void navigate(QString const& url) override;
    void set_tap_and_hold(bool on) override;

    void close_main_window() override;
    void run_menu_command(int command) override;

private:
    WindowParts& m_ui;
    ShellMail& m_mail;
};

} // namespace ambrel
