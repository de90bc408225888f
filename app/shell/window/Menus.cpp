/*
 * Keeps the command bar in step with the mail and dialogue state and builds the context and tray
 * menus. Commands from the bar and from these menus leave through the same signal, so a receiver
 * need not know where one came from. The bar's items are long-lived and are updated by
 * set_menu_state() and its helpers, whereas a popup menu is filled from the state at the moment it
 * is shown. Switching layouts also removes an open context menu.
 */
#include "Menus.h"

#include "DisplayView.h"
#include "DialogEngine.h"
#include "MailViews.h"
#include "MainWindow.h"

#include <QMenu>

namespace ambrel {

namespace {

// Status bits of a message whose full download is requested, and of one that may be requested.
constexpr uint32_t DOWNLOAD_REQUESTED = 0x4201000;
constexpr uint32_t DOWNLOAD_POSSIBLE = 0x4100000;

} // namespace

Menus::Menus(MainWindow& window, DialogEngine& engine, ShellMail& mail, MailViews& views, MessageQueue queue)
    : m_window(window)
    , m_bar(window.command_bar())
    , m_engine(engine)
    , m_mail(mail)
    , m_views(views)
    , m_queue(queue)
{
    connect(&m_bar, &CommandBar::command, this, &Menus::command);
}

// Needs all three: an active shell, listening switched on, and a mail state that allows a reply.
bool Menus::reply_possible(bool active)
{
    return active && m_engine.state().listening_on != 0 && m_mail.reply_allowed();
}

// Applies the state to the layout now showing; with no layout built, the lookups find nothing and
// the calls have no effect.
void Menus::set_menu_state(bool active)
{
    for (int command : { cmd::LISTEN, cmd::PLAY, cmd::PAUSE_BUTTON })
        m_bar.enable(command, active);
    if (m_bar.layout() == CommandBar::Layout::Message) {
        if (reply_possible(active)) {
            for (int command : { cmd::REPLY, cmd::REPLY_ALL, cmd::FORWARD })
                m_bar.enable(command, true);
        } else {
            m_bar.enable(cmd::REPLY, false);
            m_bar.enable(cmd::REPLY_ALL, false);
        }
        m_bar.enable(cmd::STOP, active);
        m_bar.enable(cmd::EDIT_MESSAGE, m_mail.folder_name() == "Drafts");
        for (int command : { cmd::DELETE, cmd::PREVIOUS, cmd::NEXT })
            m_bar.enable(command, active);
    } else if (m_bar.layout() == CommandBar::Layout::Normal) {
        for (int command : { cmd::OPTIONS, cmd::HELP, cmd::ABOUT, cmd::SELECT_FOLDER })
            m_bar.enable(command, active);
        bool const dialogue_active = m_engine.state().dialogue_active;
        // Pause and Restart are opposites: with `active` true, a running dialogue enables Pause
        // and greys Restart, and a stopped one does the reverse. With `active` false both are
        // grey.
        m_bar.enable(cmd::PAUSE, active && dialogue_active);
        m_bar.enable(cmd::RESTART, active && !dialogue_active);
        if (active) {
            update_connect_buttons();
        } else {
            m_bar.enable(cmd::CONNECT, false);
            m_bar.enable(cmd::SEND_RECEIVE, false);
        }
    }
}

void Menus::update_connect_buttons()
{
    bool const available = m_mail.transport_available();
    m_bar.enable(cmd::CONNECT, available);
    m_bar.enable(cmd::SEND_RECEIVE, available);
    // Without a transport the check mark is removed too, and connected() is not asked.
    m_bar.set_checked(cmd::CONNECT, available && m_mail.connected());
}

void Menus::set_halt_reply(bool enabled)
{
    m_bar.enable(cmd::HALT_REPLY, enabled);
}

void Menus::build_normal_bar(bool force)
{
    // When this layout is already up, only the bar as a whole is enabled again; the page, folder
    // strip and button states are left alone. `force` rebuilds anyway, for instance to take in new
    // account names.
    if (m_bar.layout() == CommandBar::Layout::Normal && !force) {
        m_bar.setEnabled(true);
        return;
    }
    destroy_context_menu();
    m_bar.build_normal(m_mail.account_names(), m_mail.current_account(), m_small_device);
    m_bar.setEnabled(true);
    // The build leaves Connect and Send/Receive grey, so their real state has to be applied after
    // it.
    update_connect_buttons();
    m_window.display().clear_page();
    QString folder = m_mail.folder_name();
    m_window.show_folder_strip(folder.isEmpty() ? QString("Inbox") : folder);
    // Freshly built Play and Pause buttons are both unchecked, so one is marked to match the
    // dialogue.
    press_play(m_engine.state().dialogue_active);
}

// Unlike the normal bar, this one leaves the display and the folder strip as they are.
void Menus::build_message_bar(bool force)
{
    if (m_bar.layout() == CommandBar::Layout::Message && !force) {
        m_bar.setEnabled(true);
        return;
    }
    destroy_context_menu();
    m_bar.build_message();
    m_bar.setEnabled(true);
}

void Menus::press_play(bool play)
{
    // The buttons share an exclusive group, so checking one releases the other.
    m_bar.set_checked(play ? cmd::PLAY : cmd::PAUSE_BUTTON, true);
}

QMenu* Menus::new_menu(char const* name)
{
    // The parent is the bar's parent, not the bar: these items use the same "cmd" names, and the
    // bar's recursive lookup would otherwise find them as its own.
    auto* menu = new QMenu(m_bar.parentWidget());
    menu->setObjectName(name);
    // The menu deletes itself once closed. Its commands are delivered later, which works because
    // the handler holds the number by value and does not touch the action.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

QAction* Menus::add_item(QMenu* menu, int command, QString const& text, bool enabled)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString("cmd%1").arg(command));
    action->setData(command);
    action->setEnabled(enabled && m_bar.is_available(command));
    // Queued, so the command runs after the menu has closed, as a posted command would.
    connect(
        action, &QAction::triggered, this, [this, command] { Q_EMIT this->command(command); },
        Qt::QueuedConnection);
    return action;
}

void Menus::destroy_context_menu()
{
    if (m_context_menu)
        delete m_context_menu.data();
}

// Selects the row, interrupts the engine and resumes the dialogue, then sets Pause, Restart and
// Play as for a running dialogue. The page request goes out last, when the new selection is in
// place.
void Menus::select_tapped_row(int row)
{
    m_mail.select(row);
    m_engine.interrupt();
    m_engine.resume_dialogue();
    m_bar.enable(cmd::PAUSE, true);
    m_bar.enable(cmd::RESTART, false);
    press_play(true);
    m_queue.send_text(MSG_DOCMD, "navinbox.html");
}

// Shows the menu for the first view that applies: Inbox, message, then help. If none does, an
// earlier menu is still removed but no new one appears.
void Menus::show_context_menu(QPoint global_position, std::optional<int> tapped_row)
{
    destroy_context_menu();
    bool const inbox = m_views.inbox_showing();
    bool const message = m_views.message_showing();
    bool const help = m_engine.help_context_menu();
    if (!inbox && !message && !help)
        return;
    bool const replying = m_engine.state().reply_in_progress;
    bool const enabled = !replying;
    QMenu* menu = new_menu("contextMenu");
    if (inbox) {
        // The row is selected before any item is added, because the read and download states below
        // are those of the selected message. During a reply the selection stays where it was.
        if (!replying && tapped_row)
            select_tapped_row(*tapped_row);
        bool const replies = enabled && reply_possible(true);
        add_item(menu, cmd::READ_MESSAGE, "Read Message", enabled);
        add_item(menu, cmd::MARK_UNREAD, "Mark As Unread", enabled && m_mail.is_selected_read());
        add_item(menu, cmd::REPLY, "Reply", replies);
        add_item(menu, cmd::REPLY_ALL, "Reply To All", replies);
        add_item(menu, cmd::FORWARD, "Forward", true);
        add_item(menu, cmd::DELETE, "Delete", enabled);
        if (auto status = m_mail.download_status()) {
            // All bits of the mask must be set, not just some. A status of 0x4201000 offers Do Not
            // Download and 0x4100000 an enabled Mark For Download, while 0x4000000 shares a bit
            // with both masks but completes neither, so Mark For Download appears grey.
            if ((*status & DOWNLOAD_REQUESTED) == DOWNLOAD_REQUESTED)
                add_item(menu, cmd::DO_NOT_DOWNLOAD, "Do Not Download", enabled);
            else
                add_item(menu, cmd::MARK_FOR_DOWNLOAD, "Mark For Download",
                    enabled && (*status & DOWNLOAD_POSSIBLE) == DOWNLOAD_POSSIBLE);
        }
    } else if (message) {
        bool const replies = enabled && reply_possible(true);
        add_item(menu, cmd::REPLY, "Reply", replies);
        add_item(menu, cmd::REPLY_ALL, "Reply To All", replies);
        add_item(menu, cmd::FORWARD, "Forward", true);
        add_item(menu, cmd::DELETE, "Delete", enabled);
        add_item(menu, cmd::STOP, "Stop", enabled);
    } else {
        add_item(menu, cmd::BACK_TO_DIALOG, "Stop", enabled);
    }
    m_context_menu = menu;
    // popup() returns at once, so the menu outlives this call and is remembered for
    // destroy_context_menu() to remove.
    menu->popup(global_position);
}

void Menus::show_tray_menu(QPoint global_position)
{
    if (m_tray_menu)
        delete m_tray_menu.data();
    QMenu* menu = new_menu("trayMenu");
    bool const dialogue_active = m_engine.state().dialogue_active;
    add_item(menu, cmd::RESTORE, "Restore", true);
    // Exactly one of Restart and Pause is offered, depending on whether the dialogue is running,
    // unless the bar holds that command as unavailable.
    add_item(menu, cmd::RESTART, "Restart", !dialogue_active);
    add_item(menu, cmd::PAUSE, "Pause", dialogue_active);
    m_tray_menu = menu;
    menu->popup(global_position);
}

} // namespace ambrel
