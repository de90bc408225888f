// The folder chooser and the composer, opened from the menus and the command bar.

#include "AmbrelParts.h"
#include "Application.h"
#include "ComposerDialog.h"
#include "DialogEngine.h"
#include "FolderDialog.h"
#include "MailAdapters.h"
#include "MainWindow.h"
#include "OptionsRecord.h"
#include "ResourceLibrary.h"
#include "SpeechOutput.h"

#include <QTimer>

namespace ambrel {

namespace {

constexpr int FOLDER_TEMPLATE = 202;
constexpr int FOLDER_IMAGES = 124;
// The composer's template and its first picture share the number 211, but one goes to
// dialog_template() and the other to bitmap().
constexpr int COMPOSER_TEMPLATE = 211;
constexpr int SEND_OFF_PICTURE = 211;
constexpr int SEND_ON_PICTURE = 212;

char const* title_suffix(ComposeMode mode)
{
    switch (mode) {
    case ComposeMode::New:
        return "New";
    case ComposeMode::Forward:
        return "Fwd";
    case ComposeMode::Edit:
        return "Edit";
    }
    return "";
}

} // namespace

// True means the command belongs here, even when its dialog declined to open; the caller need not
// look further.
bool Application::run_dialog_command(int command)
{
    switch (command) {
    case cmd::SELECT_FOLDER:
        select_folder();
        return true;
    case cmd::NEW:
        open_composer(ComposeMode::New);
        return true;
    case cmd::FORWARD:
        open_composer(ComposeMode::Forward);
        return true;
    case cmd::EDIT_MESSAGE:
        open_composer(ComposeMode::Edit);
        return true;
    default:
        return false;
    }
}

void Application::select_folder()
{
    // Tested before the interrupt, so a command refused because of an open dialog leaves the
    // dialogue undisturbed.
    if (any_dialog_open())
        return;
    if (m_parts.speech().logging_enabled())
        m_parts.speech().log("Menu", {});
    m_engine->interrupt();
    MailParts& mail = m_parts.mail_parts();
    m_ui.hot_keys->set_blocked(true);
    m_folder_dialog = std::make_unique<FolderDialog>(m_resources->dialog_template(FOLDER_TEMPLATE),
        m_resources->bitmap(FOLDER_IMAGES), mail.session.folder_list(), m_ui.window.get());
    // Closed from inside its own handlers, so it is let go afterwards.
    connect(m_folder_dialog.get(), &FolderDialog::finished, this,
        [this] { QTimer::singleShot(0, this, &Application::end_folder_choice); });
    m_folder_dialog->dialog()->open();
}

void Application::end_folder_choice()
{
    // A second queued call finds the pointer empty and ends here.
    if (!m_folder_dialog)
        return;
    // Copied out first, because the result is asked of the dialog that the next line destroys.
    std::optional<int> const choice = m_folder_dialog->result();
    m_folder_dialog.reset();
    m_ui.hot_keys->set_blocked(false);
    if (!m_ui.window || m_shutting_down)
        return;
    if (choice) {
        MailParts& mail = m_parts.mail_parts();
        // open_current_folder() is given no number, so the choice must be set before it. The list
        // is reloaded last, also when opening reported an error. Without a choice the folder stays
        // as it is and only the header is restarted.
        mail.session.set_selected_folder(*choice);
        mail.session.report_store_error(mail.session.open_current_folder());
        mail.list.reload_folder();
    }
    m_engine->restart_header();
}

void Application::open_composer(ComposeMode mode)
{
    if (any_dialog_open())
        return;
    EngineState const& state = m_engine->state();
    // A new message has to wait until the connection was announced and no reply is in progress.
    // Forward and Edit are not held to this.
    if (mode == ComposeMode::New && (state.reply_in_progress || !state.connection_announced))
        return;
    SpeechOutput& speech = m_parts.speech();
    if (speech.logging_enabled())
        speech.log("Menu", {});
    m_engine->interrupt();
    MailParts& mail = m_parts.mail_parts();
    // Forward and Edit work on the selected message; an empty folder has none.
    if (mode != ComposeMode::New && mail.list.count() == 0) {
        // The dialogue is already interrupted at this point, so each early return from here on has
        // to restart it.
        m_engine->restart_header();
        return;
    }
    if (mode != ComposeMode::New)
        speech.reset_log();
    // A chooser that is already set is kept. Otherwise m_file_dialog owns the one made here and
    // m_chooser only points to it, for later composers too.
    if (!m_chooser) {
        m_file_dialog = std::make_unique<FileDialogChooser>();
        m_chooser = m_file_dialog.get();
    }
    // The composer is built on this draft, so the draft is made first and let go last, both below
    // and in end_composer().
    m_draft = std::make_unique<ComposeDraft>(
        mail.composer, mail.list, mail.reader, mode, m_parts.options().include_original());
    m_composer = std::make_unique<ComposerDialog>(m_resources->dialog_template(COMPOSER_TEMPLATE),
        m_resources->bitmap(SEND_OFF_PICTURE), m_resources->bitmap(SEND_ON_PICTURE), *m_draft, *m_chooser,
        m_ui.window.get());
    // Title and hot keys are still untouched here, so dropping the two objects and restarting the
    // header undoes everything.
    if (!m_composer->usable()) {
        m_composer.reset();
        m_draft.reset();
        m_engine->restart_header();
        return;
    }
    // The whole title is kept for end_composer() to put back: "Inbox" becomes "Inbox - Fwd" and
    // then "Inbox" again.
    m_saved_title = m_ui.window->windowTitle();
    m_ui.window->setWindowTitle(m_saved_title + " - " + title_suffix(mode));
    m_ui.hot_keys->set_blocked(true);
    // The composer is still emitting its signal here, and end_composer() destroys it, so that call
    // waits for the event loop.
    connect(m_composer.get(), &ComposerDialog::closed, this, [this](bool handed_over) {
        QTimer::singleShot(0, this, [this, handed_over] { end_composer(handed_over); });
    });
    m_composer->dialog()->open();
}

void Application::end_composer(bool handed_over)
{
    if (!m_composer)
        return;
    m_composer.reset();
    // The forwarded attachments' files go with the draft.
    m_draft.reset();
    m_ui.hot_keys->set_blocked(false);
    if (!m_ui.window || m_shutting_down)
        return;
    m_ui.window->setWindowTitle(m_saved_title);
    MailParts& mail = m_parts.mail_parts();
    // Whatever the store made of it, the folder may hold the message now.
    if (handed_over)
        mail.list.reload_folder();
    if (mail.session.selected_folder() == NO_FOLDER)
        m_ui.window->set_folder_name("Inbox");
    m_engine->restart_header();
}

} // namespace ambrel
