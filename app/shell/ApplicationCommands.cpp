// The commands of the command bar, the context menus and the tray menu.

#include "AmbrelParts.h"
#include "RecogniserBinding.h"
#include "SpeechOutput.h"
#include "VoiceReply.h"
#include "VoiceSetup.h"
#include "VoiceSetupDialog.h"
#include "Application.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "Menus.h"
#include "Notifier.h"
#include "Product.h"

#include <QTimer>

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
    // The set-up has its own buttons; the menus would interrupt its recording.
    if (m_setup && command != cmd::TOGGLE_LOGGING)
        return;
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
    case cmd::RECOGNITION_SETUP:
        log_menu();
        start_voice_setup();
        return true;
    case cmd::OPTIONS:
        log_menu();
        show_options_sheet();
        return true;
    case cmd::ABOUT:
        log_menu();
        show_about();
        return true;
    case cmd::FORGET_VOICE:
        log_menu();
        forget_voice();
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

// The recognition set-up takes over speech and listening until it ends; the dialogue then goes
// on where it was, or at the start page when the set-up page opened it.
void Application::start_voice_setup()
{
    if (m_setup)
        return;
    m_engine->interrupt();
    m_setup = std::make_unique<voice::VoiceSetup>(m_parts.recogniser(), m_parts.setup_speech());
    m_setup_dialog = new VoiceSetupDialog(*m_setup, m_ui.window.get());
    m_setup->set_changed_handler([this] {
        if (m_setup_dialog)
            m_setup_dialog->refresh();
    });
    m_setup->set_finished_handler([this](voice::VoiceSetup::Stage) { end_voice_setup(); });
    m_setup_dialog->show();
    m_setup->start();
}

void Application::end_voice_setup()
{
    if (m_setup_dialog) {
        m_setup_dialog->hide();
        m_setup_dialog->deleteLater();
    }
    bool const from_page = m_engine->state().current_page.contains("voicesetup");
    SpeechOutput& speech = m_parts.speech();
    if (speech.logging_enabled())
        speech.log("Voice",
            m_parts.recogniser().uses_voice_models() ? "adapted models in use" : "installed models in use");
    // The session is still reporting its end.
    QTimer::singleShot(0, this, [this, from_page] {
        m_setup.reset();
        if (!m_ui.window || m_shutting_down)
            return;
        if (from_page)
            queue().post_text(MSG_DOCMD, "start.html");
        else
            m_engine->restart_header();
    });
}

void Application::forget_voice()
{
    if (m_setup)
        return;
    m_engine->interrupt();
    if (!m_parts.recogniser().forget_voice())
        notify("Your voice could not be forgotten completely.", PRODUCT_NAME, NoticeIcon::Error);
    queue().post_text(MSG_DOCMD, "voiceforgot.html");
}

// While the set-up runs, the end of speech and the words heard are its own; what the dialogue
// would do next waits until it is over.
bool Application::voice_setup_message(WindowMessage& message)
{
    switch (message.number()) {
    case MSG_TTS_DONE:
        m_setup->on_speech_done();
        return true;
    case MSG_WORD:
        m_setup->on_word(message.has_text() ? message.text() : QString());
        return true;
    case MSG_LISTEN:
    case MSG_DOCMD:
    case MSG_RECORD:
    case MSG_REPLY_HALTED:
    // These interrupt the dialogue, which would stop the set-up's recording; new mail is found
    // again at the next poll.
    case MSG_STOP_ALL:
    case MSG_RESTART:
    case MSG_NEW_MAIL:
        return true;
    default:
        return false;
    }
}

} // namespace ambrel
