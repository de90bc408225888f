#pragma once

// The command bar at the bottom of the main window, in its two layouts: the normal one (New,
// Tools, the accounts, Listen, Play, Pause, Connect, Send/Receive) and the message view's (Edit,
// Delete, Reply, Previous, Next, Listen, Play, Pause). Every button and menu item is a QAction
// named "cmd" and its command number; drop-down menus are named "menu" and the number.

#include "Commands.h"

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QStringList>
#include <QToolBar>

class QActionGroup;
class QMenu;

namespace ambrel {

class CommandBar : public QToolBar {
    Q_OBJECT
public:
    enum class Layout { None, Normal, Message };

    // `strip` is the bitmap strip of the button images (16 x 16 each).
    explicit CommandBar(QPixmap strip, QWidget* parent = nullptr);

    // Replaces the bar's buttons with the normal layout.
    void build_normal(QStringList const& accounts, int current_account, bool small_device);
    void build_message();
    Layout layout() const { return m_layout; }

    // Every action of the bar with this command number (a command may sit in two menus).
    QList<QAction*> actions_of(int command) const;
    QMenu* menu_of(int command) const;
    // Enables or greys every action of `command`. A command that is not available stays grey.
    void enable(int command, bool enabled);
    bool is_enabled(int command) const;
    void set_checked(int command, bool checked);
    bool is_checked(int command) const;
    void check_account(int index);
    // Refills the account drop-down of the normal layout.
    void set_accounts(QStringList const& accounts, int current_account);
    // Enables or greys `command` in the drop-down menu of `menu_command` only.
    void enable_in_menu(int menu_command, int command, bool enabled);
    // Image 0 (listening off) or 1..3 (listening on) of the Listen button.
    void set_listen_image(int image);
    int listen_image() const { return m_listen_image; }

    // Commands whose dialogs are not part of this program yet stay grey whatever the state.
    void set_available(int command, bool available);
    bool is_available(int command) const { return !m_unavailable.contains(command); }

Q_SIGNALS:
    void command(int id);

private:
    QAction* add_button(int command, QString const& text, int image = -1);
    QAction* add_menu_button(int command, QString const& text, int image, bool button_is_command);
    QAction* add_item(QMenu* menu, int command, QString const& text);
    void add_listen_play_pause();
    void clear_layout();
    QIcon image(int index) const;

    QPixmap m_strip;
    Layout m_layout = Layout::None;
    QActionGroup* m_play_group = nullptr;
    int m_listen_image = 0;
    QSet<int> m_unavailable;
    // Everything the current layout made; a rebuild deletes it.
    QList<QObject*> m_owned;
};

} // namespace ambrel
