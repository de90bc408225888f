// The Options sheet and the About box, opened from the Tools menu or their keys.

#include "AboutBox.h"
#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "HotKeys.h"
#include "MainWindow.h"
#include "OptionsRecord.h"
#include "OptionsSheet.h"
#include "RecogniserBinding.h"
#include "ResourceLibrary.h"
#include "Settings.h"
#include "SpeechOutput.h"

#include <QShortcut>

namespace ambrel {

namespace {

constexpr int ABOUT_TEMPLATE = 201;

} // namespace

void Application::add_dialog_shortcuts()
{
    std::pair<char const*, int> const keys[] = { { "Ctrl+,", cmd::OPTIONS }, { "Ctrl+I", cmd::ABOUT } };
    for (auto [sequence, command] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(sequence), m_ui.window.get());
        shortcut->setObjectName(QString("shortcut%1").arg(command));
        // The key does what the menu item does, and only while the item can be chosen.
        connect(shortcut, &QShortcut::activated, this, [this, command] {
            if (m_ui.window && m_ui.window->command_bar().is_enabled(command))
                on_command(command);
        });
    }
}

// Both dialogs keep the hardware keys inert while they are open and resume the dialogue at the
// message header when they close.
void Application::open_dialog(QDialog* dialog)
{
    m_engine->interrupt();
    m_ui.hot_keys->set_blocked(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this] {
        if (!m_ui.window || m_shutting_down)
            return;
        m_ui.hot_keys->set_blocked(false);
        m_engine->restart_header();
    });
    dialog->open();
}

void Application::show_options_sheet()
{
    if (m_options_sheet || m_about_box)
        return;
    ResourceLibrary* resources = m_resources.get();
    m_options_sheet = new OptionsSheet(
        m_parts.options(), Settings::user(), m_parts.speech(),
        [resources](int number) { return resources->dialog_template(number); }, m_ui.window.get());
    open_dialog(m_options_sheet);
}

void Application::show_about()
{
    if (m_options_sheet || m_about_box)
        return;
    AboutFacts facts;
    facts.application_version = m_parts.options().version();
    facts.resource_version = m_resources->version().left(OptionsRecord::VERSION_MAX_LENGTH);
    if (auto versions = m_parts.recogniser().versions())
        facts.recogniser = AboutFacts::Recogniser { versions->engine, versions->library, versions->model_id };
    if (auto transfer = Settings::user().read_string("VoiceConfig", "TransferFile"))
        facts.transfer_file = *transfer;
    m_about_box = new AboutBox(m_resources->dialog_template(ABOUT_TEMPLATE), facts, m_ui.window.get());
    open_dialog(m_about_box);
}

} // namespace ambrel
