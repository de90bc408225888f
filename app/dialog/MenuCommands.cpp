#include "MenuCommands.h"

#include "EngineContext.h"
#include "Listener.h"
#include "Navigator.h"

namespace ambrel {

// Commands that only open a page.
MenuCommands::PageCommand const MenuCommands::s_pages[] = {
    { cmd::CLOSE_INBOX, "closeconfirm.html" },
    { cmd::DELETE, "delconf.html" },
    { cmd::READ_MESSAGE, "beforeread.html" },
    { cmd::REPLY, "beforereply.html" },
    { cmd::REPLY_ALL, "beforereplytoall.html" },
    { cmd::PREFERENCES, "contpref.html" },
};

bool MenuCommands::run(int command)
{
    m_context.log("Menu", QString::number(command));
    for (auto const& entry : s_pages) {
        if (entry.command == command) {
            m_listener.interrupt();
            m_context.post_command(entry.page);
            return true;
        }
    }
    switch (command) {
    case cmd::HELP:
        help();
        return true;
    case cmd::CANCEL:
        cancel();
        return true;
    case cmd::PREVIOUS:
    case cmd::NEXT:
        step(command == cmd::NEXT);
        return true;
    case cmd::STOP:
        stop();
        return true;
    case cmd::BACK_TO_DIALOG:
        back_to_dialog();
        return true;
    case cmd::LISTEN:
        m_listener.toggle_listening();
        return true;
    default:
        return false;
    }
}

bool MenuCommands::handles(int command)
{
    for (auto const& entry : s_pages) {
        if (entry.command == command)
            return true;
    }
    switch (command) {
    case cmd::HELP:
    case cmd::CANCEL:
    case cmd::PREVIOUS:
    case cmd::NEXT:
    case cmd::STOP:
    case cmd::BACK_TO_DIALOG:
    case cmd::LISTEN:
        return true;
    default:
        return false;
    }
}

void MenuCommands::help()
{
    m_listener.interrupt();
    m_context.state.help_level = 1;
    m_context.post_command("navinbox_help.html");
    m_context.services.menus.set_menus_active(false);
}

// The lookup serves only to learn whether the current page offers "cancel"; the target it fills in
// is not used. A page without that word gets "*refresh" instead.
void MenuCommands::cancel()
{
    m_listener.interrupt();
    QString target;
    bool const offered = m_context.commands().lookup("cancel", target);
    m_context.queue.send_text(MSG_WORD, offered ? "cancel" : "*refresh");
}

void MenuCommands::step(bool forwards)
{
    // A page ends the step with "!navcomplete"; until then further steps are ignored.
    if (m_context.state.navigation_in_progress)
        return;
    // Comes after the guard, so a step that is ignored leaves the current speech and the queued
    // messages alone.
    m_listener.interrupt();
    if (forwards)
        m_navigator.step_forward(1);
    else
        m_navigator.step_back(1);
    m_context.services.speech.clear_paused();
    m_context.services.menus.press_play();
}

void MenuCommands::stop()
{
    m_listener.interrupt();
    m_context.state.dialogue_active = true;
    m_context.services.menus.set_menus_active(true);
    m_context.post_command("afterok.html");
    m_context.state.reading_sequence = false;
    m_context.services.speech.clear_paused();
}

void MenuCommands::back_to_dialog()
{
    m_listener.interrupt();
    m_context.services.views.keep_menus_disabled_on_rebuild();
    m_context.post_command("popnode");
    m_context.services.menus.press_play();
}

} // namespace ambrel
