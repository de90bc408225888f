#pragma once

// The enabling rules of the command bar in both layouts, the tap-and-hold context menu of the
// display and the menu of the notification-area icon. A chosen item is reported as a command.

#include "CommandBar.h"
#include "ShellPorts.h"
#include "WindowMessages.h"

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <optional>

namespace ambrel {

class DialogEngine;
class MailViews;
class MainWindow;

class Menus : public QObject {
    Q_OBJECT
public:
    // Building the normal bar also clears the display and shows the folder strip of `window`.
    Menus(MainWindow& window, DialogEngine& engine, ShellMail& mail, MailViews& views, MessageQueue queue);

    void set_small_device(bool small) { m_small_device = small; }
    bool small_device() const { return m_small_device; }

    void set_menu_state(bool active);
    void set_halt_reply(bool enabled);
    // Each returns at once, only re-enabling the bar, when its layout is present, unless forced.
    void build_normal_bar(bool force);
    void build_message_bar(bool force = false);
    // Checks Play (true) or Pause (false).
    void press_play(bool play);
    // The Connect and Send/Receive buttons follow the transport.
    void update_connect_buttons();

    // `tapped_row` is the Inbox entry under the tap, when the Inbox page shows one there.
    void show_context_menu(QPoint global_position, std::optional<int> tapped_row);
    void show_tray_menu(QPoint global_position);
    void destroy_context_menu();
    QMenu* context_menu() const { return m_context_menu; }
    QMenu* tray_menu() const { return m_tray_menu; }

Q_SIGNALS:
    void command(int id);

private:
    bool reply_possible(bool active);
    QMenu* new_menu(char const* name);
    QAction* add_item(QMenu* menu, int command, QString const& text, bool enabled);
    void select_tapped_row(int row);

    MainWindow& m_window;
    CommandBar& m_bar;
    DialogEngine& m_engine;
    ShellMail& m_mail;
    MailViews& m_views;
    MessageQueue m_queue;
    bool m_small_device = false;
    QPointer<QMenu> m_context_menu;
    QPointer<QMenu> m_tray_menu;
};

} // namespace ambrel
