// The commands of the command bar, the context menus and the tray menu.

#include "AmbrelParts.h"
#include "RecogniserBinding.h"
#include "SpeechOutput.h"
#include "VoiceReply.h"
#include "Application.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"
#include "Notifier.h"

namespace ambrel {

void Application::on_command(int command)
{
    if (!m_ui.window)
        return;
    CommandBar& bar = m_ui.window->command_bar();
    // A command whose dialog this program does not have yet does nothing.
    if (!bar.is_available(command))
        return;
    if (command >= cmd::FIRST_ACCOUNT && command <= cmd::LAST_ACCOUNT) {
        switch_account(command - cmd::FIRST_ACCOUNT);
        return;
    }
    if (run_shell_command(command))
        return;
    m_engine->run_menu_command(command);
}

// The commands the shell carries out itself; false for those of the engine.
bool Application::run_shell_command(int command)
{
    SpeechOutput& speech = m_parts.speech();
    ShellMail& mail = m_parts.mail();
    auto log_menu = [&] {
        if (speech.logging_enabled())
            speech.log("Menu", {});
    };
    switch (command) {
    case cmd::MARK_UNREAD:
        log_menu();
        m_engine->interrupt();
        mail.mark_unread();
        m_ui.views->draw_inbox(true);
        m_engine->restart_header();
        return true;
    case cmd::MARK_FOR_DOWNLOAD:
    case cmd::DO_NOT_DOWNLOAD:
        log_menu();
        m_engine->interrupt();
        mail.set_download_mark(command == cmd::MARK_FOR_DOWNLOAD);
        m_engine->restart_header();
        return true;
    // Play and Pause on the bar act as Restart and Pause in the menu: an interrupt first would
    // leave nothing to resume or pause.
    case cmd::RESTART:
    case cmd::PLAY:
        log_menu();
        resume();
        return true;
    case cmd::PAUSE:
    case cmd::PAUSE_BUTTON:
        log_menu();
        pause();
        return true;
    case cmd::HALT_REPLY:
        log_menu();
        m_parts.voice().set_reply_stopped_by_user();
        m_parts.recogniser().abort_listening();
        queue().post(MSG_REPLY_HALTED);
        return true;
    case cmd::TOGGLE_LOGGING:
        log_menu();
        speech.toggle_logging();
        m_parts.recogniser().set_detailed_logging(speech.logging_enabled());
        return true;
    case cmd::RESTORE:
        log_menu();
        m_ui.window->bring_forward();
        return true;
    case cmd::REPLY_BUTTON:
        log_menu();
        m_engine->interrupt();
        notify("Need to init menu", {});
        m_ui.window->command_bar().enable_in_menu(
            cmd::REPLY_BUTTON, cmd::REPLY, m_engine->state().listening_on != 0 && mail.reply_allowed());
        return true;
    default:
        return false;
    }
}

void Application::switch_account(int index)
{
    ShellMail& mail = m_parts.mail();
    if (index == mail.current_account() || index >= mail.account_names().size())
        return;
    if (m_parts.speech().logging_enabled())
        m_parts.speech().log("Menu", {});
    m_engine->interrupt();
    mail.switch_account(index);
    m_ui.window->command_bar().check_account(index);
    m_parts.speech().speak(mail.mailbox_summary(), SpeechStyle::help);
    m_ui.window->set_folder_name("Inbox");
    m_ui.menus->update_connect_buttons();
    m_engine->restart_header();
}

} // namespace ambrel
