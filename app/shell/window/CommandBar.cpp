/*
 * Builds the buttons and drop-down menus of a layout, then finds them again by object name instead
 * of keeping a pointer to each. A build first destroys what the last one made, adds its actions,
 * and finally greys the commands held as unavailable. Later state changes go through the name
 * lookups, so one call reaches a command's button and its menu items alike. A triggered button or
 * item leaves through the one command signal with its number. The Listen image and the set of
 * unavailable commands survive a rebuild, while enabled and checked states start afresh.
 */
#include "CommandBar.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

namespace ambrel {

namespace {

constexpr int IMAGE_SIZE = 16;
constexpr int IMAGE_ACCOUNT = 12;

// Commands whose dialogs or transports are not built into this program.
constexpr int NOT_YET_AVAILABLE[] = { cmd::SELECT_FOLDER, cmd::NEW, cmd::FORWARD,
    cmd::EDIT_MESSAGE, cmd::CONNECT, cmd::SEND_RECEIVE };

// This name is the lookup key of actions_of(), so an action created without it would be missed by
// enable() and set_checked().
QString action_name(int command)
{
    return QString("cmd%1").arg(command);
}

} // namespace

CommandBar::CommandBar(QPixmap strip, QWidget* parent)
    : QToolBar(parent)
    , m_strip(std::move(strip))
{
    setObjectName("commandBar");
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(IMAGE_SIZE, IMAGE_SIZE));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int command : NOT_YET_AVAILABLE)
        m_unavailable.insert(command);
}

// Cuts square number `index` out of the strip, counted from the left. Index 12 covers x 192 to 207
// and so needs a strip at least 208 pixels wide. A null strip, a negative index or a square past
// the right edge gives an empty icon.
QIcon CommandBar::image(int index) const
{
    if (m_strip.isNull() || index < 0 || (index + 1) * IMAGE_SIZE > m_strip.width())
        return {};
    return QIcon(m_strip.copy(index * IMAGE_SIZE, 0, IMAGE_SIZE, IMAGE_SIZE));
}

void CommandBar::clear_layout()
{
    // clear() only takes the actions off the bar. They remain its children and would still be
    // found by name, next to those of the new layout, so they are deleted as well.
    clear();
    for (QObject* object : m_owned)
        delete object;
    m_owned.clear();
    // The group was in m_owned and has just been deleted, so the pointer must not keep its
    // address.
    m_play_group = nullptr;
    m_layout = Layout::None;
}

QAction* CommandBar::add_button(int command, QString const& text, int image_index)
{
    auto* action = new QAction(image(image_index), text, this);
    action->setObjectName(action_name(command));
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { Q_EMIT this->command(command); });
    m_owned.push_back(action);
    addAction(action);
    if (image_index < 0) {
        // widgetForAction() has a button to return only after addAction(), so this step must
        // follow it. The override applies to this one button; the rest of the bar stays icon-only.
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    return action;
}

// Adds a button with an empty drop-down for the caller to fill through the action's menu(). With
// `button_is_command` a press on the button triggers the command and only its arrow opens the
// menu; otherwise any press opens the menu and the button's own command is not triggered.
QAction* CommandBar::add_menu_button(
    int command, QString const& text, int image_index, bool button_is_command)
{
    auto* menu = new QMenu(text, this);
    menu->setObjectName(QString("menu%1").arg(command));
    m_owned.push_back(menu);
    QAction* action = add_button(command, text, image_index);
    action->setMenu(menu);
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
        button->setPopupMode(button_is_command ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
    return action;
}

// The item belongs to the menu, so it is not put in m_owned: it goes when the menu is deleted or
// cleared.
QAction* CommandBar::add_item(QMenu* menu, int command, QString const& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(action_name(command));
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { Q_EMIT this->command(command); });
    return action;
}

void CommandBar::add_listen_play_pause()
{
    addSeparator();
    add_button(cmd::LISTEN, "Listen", 0);
    m_play_group = new QActionGroup(this);
    // Checking Play unchecks Pause and the reverse, so callers need to set only one of them.
    m_play_group->setExclusive(true);
    m_owned.push_back(m_play_group);
    for (auto [command, text, index] :
        { std::tuple { cmd::PLAY, "Play", 10 }, { cmd::PAUSE_BUTTON, "Pause", 11 } }) {
        QAction* action = add_button(command, text, index);
        action->setCheckable(true);
        m_play_group->addAction(action);
    }
    // The new button was made with image 0; this restores the image last set, so that a rebuild
    // does not lose it.
    set_listen_image(m_listen_image);
}

void CommandBar::build_normal(QStringList const& accounts, int current_account, bool small_device)
{
    clear_layout();
    add_button(cmd::NEW, "New");

    QMenu* tools = add_menu_button(cmd::TOOLS, "Tools", -1, false)->menu();
    if (small_device) {
        add_item(tools, cmd::RECOGNITION_SETUP, "Recognition Setup");
        add_item(tools, cmd::FORGET_VOICE, "Forget my voice");
        tools->addSeparator();
    }
    std::pair<int, char const*> const items[]
        = { { cmd::OPTIONS, "Options..." }, { cmd::PAUSE, "Pause" }, { cmd::RESTART, "Restart" },
              { cmd::HELP, "Help" }, { cmd::ABOUT, "About" }, { cmd::HALT_REPLY, "Halt Reply" },
              { cmd::SELECT_FOLDER, "Select Folder" }, { cmd::CLOSE_INBOX, "Close Inbox" } };
    for (size_t i = 0; i < std::size(items); ++i) {
        if (i > 0)
            tools->addSeparator();
        add_item(tools, items[i].first, items[i].second);
    }

    add_menu_button(cmd::ACCOUNTS, "Accounts", IMAGE_ACCOUNT, false);
    // set_accounts() finds the drop-down by name and does nothing without it, so the Accounts
    // button has to be added first.
    set_accounts(accounts, current_account);

    add_listen_play_pause();
    add_button(cmd::CONNECT, "Connect", 4)->setCheckable(true);
    add_button(cmd::SEND_RECEIVE, "Send/Receive", 5);
    // New actions start enabled. These four depend on the dialogue or the transport and stay grey
    // until a caller enables them.
    for (int command : { cmd::PAUSE, cmd::RESTART, cmd::CONNECT, cmd::SEND_RECEIVE })
        enable(command, false);
    for (int command : m_unavailable)
        enable(command, false);
    m_layout = Layout::Normal;
}

// Reply sits in both the Edit menu and the Reply drop-down under the same number, so a single
// enable() covers both. The Reply button itself has its own number and is not greyed along with
// them.
void CommandBar::build_message()
{
    clear_layout();
    QMenu* edit = add_menu_button(cmd::EDIT, "Edit", -1, false)->menu();
    std::pair<int, char const*> const items[] = { { cmd::REPLY, "Reply" }, { cmd::STOP, "Stop" },
        { cmd::HALT_REPLY, "Halt Reply" }, { cmd::EDIT_MESSAGE, "Edit Message" } };
    for (size_t i = 0; i < std::size(items); ++i) {
        if (i > 0)
            edit->addSeparator();
        add_item(edit, items[i].first, items[i].second);
    }
    add_button(cmd::DELETE, "Delete", 6);
    QMenu* reply = add_menu_button(cmd::REPLY_BUTTON, "Reply", 7, true)->menu();
    add_item(reply, cmd::REPLY, "Reply");
    add_item(reply, cmd::REPLY_ALL, "Reply To All");
    add_item(reply, cmd::FORWARD, "Forward");
    add_button(cmd::PREVIOUS, "Previous", 8);
    add_button(cmd::NEXT, "Next", 9);
    add_listen_play_pause();
    for (int command : m_unavailable)
        enable(command, false);
    m_layout = Layout::Message;
}

// The search is recursive and therefore also reaches items inside the drop-down menus. The list is
// empty when the current layout lacks the command.
QList<QAction*> CommandBar::actions_of(int command) const
{
    QList<QAction*> found;
    QString const name = action_name(command);
    for (QAction* action : findChildren<QAction*>(name))
        found.push_back(action);
    return found;
}

QMenu* CommandBar::menu_of(int command) const
{
    return findChild<QMenu*>(QString("menu%1").arg(command));
}

void CommandBar::enable(int command, bool enabled)
{
    bool const allowed = enabled && is_available(command);
    for (QAction* action : actions_of(command))
        action->setEnabled(allowed);
}

// The first action found speaks for all. enable() keeps them alike, but enable_in_menu() can set
// them apart. A command missing from the layout counts as disabled.
bool CommandBar::is_enabled(int command) const
{
    auto const found = actions_of(command);
    return !found.isEmpty() && found.first()->isEnabled();
}

// setChecked() does not emit triggered, so marking a button from code sends no command.
void CommandBar::set_checked(int command, bool checked)
{
    for (QAction* action : actions_of(command))
        action->setChecked(checked);
}

bool CommandBar::is_checked(int command) const
{
    auto const found = actions_of(command);
    return !found.isEmpty() && found.first()->isChecked();
}

void CommandBar::check_account(int index)
{
    QMenu* accounts = menu_of(cmd::ACCOUNTS);
    if (!accounts)
        return;
    // Sets each item rather than just the chosen one, because the accounts are in no exclusive
    // group and the old mark has to be removed here. An index of -1 matches no item and clears
    // them all.
    for (QAction* item : accounts->actions())
        item->setChecked(item->data().toInt() == cmd::FIRST_ACCOUNT + index);
}

void CommandBar::set_accounts(QStringList const& accounts, int current_account)
{
    QMenu* account_menu = menu_of(cmd::ACCOUNTS);
    if (!account_menu)
        return;
    account_menu->clear();
    // Accounts beyond the number range FIRST_ACCOUNT to LAST_ACCOUNT get no item, so their numbers
    // cannot run into those of other commands.
    for (int i = 0; i < accounts.size() && cmd::FIRST_ACCOUNT + i <= cmd::LAST_ACCOUNT; ++i) {
        QAction* item = add_item(account_menu, cmd::FIRST_ACCOUNT + i, accounts[i]);
        item->setCheckable(true);
        item->setChecked(i == current_account);
    }
}

void CommandBar::enable_in_menu(int menu_command, int command, bool enabled)
{
    QMenu* menu = menu_of(menu_command);
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == command)
            action->setEnabled(enabled && is_available(command));
    }
}

void CommandBar::set_listen_image(int image_index)
{
    // Stored even when no Listen button exists yet; the next build picks it up.
    m_listen_image = image_index;
    for (QAction* action : actions_of(cmd::LISTEN))
        action->setIcon(image(image_index));
}

void CommandBar::set_available(int command, bool available)
{
    if (available)
        m_unavailable.remove(command);
    else
        m_unavailable.insert(command);
    // Withdrawing a command greys it at once. Making it available again only lifts the block:
    // existing actions keep their state until the next enable().
    if (!available)
        enable(command, false);
}

} // namespace ambrel
