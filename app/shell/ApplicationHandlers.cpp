// The main window's window messages, timers and hot keys.

#include "AmbrelParts.h"
#include "Application.h"
#include "CommandBar.h"
#include "DialogEngine.h"
#include "DisplayView.h"
#include "HotKeys.h"
#include "IdleInhibitor.h"
#include "MailViews.h"
#include "MainWindow.h"
#include "MemoryWatch.h"
#include "Menus.h"
#include "SpeechOutput.h"
#include "VoiceReply.h"

#include <QCursor>
#include <QTextCursor>
#include <QTextTable>

namespace ambrel {

// True means the message was dealt with here. An event that is not a WindowMessage, or one that
// arrives once the main window is gone, gives false.
bool Application::on_window_message(QEvent* event)
{
    auto* message = dynamic_cast<WindowMessage*>(event);
    if (!message || !m_ui.window)
        return false;
    ShellMail& mail = m_parts.mail();
    // The set-up is asked before the switch, so while it runs the end of speech and the heard
    // words go to it and not to the engine. MSG_INIT, MSG_REFRESH_STATUS and MSG_TRAY are not
    // claimed there and still reach their cases below.
    if (m_setup && voice_setup_message(*message))
        return true;
    switch (message->number()) {
    case MSG_INIT:
        on_init();
        return true;
    case MSG_WORD:
    case MSG_LISTEN:
    case MSG_DOCMD:
    case MSG_TTS_DONE:
        return m_engine->handle_message(*message);
    case MSG_RECORD:
        m_parts.voice().record_reply();
        return true;
    case MSG_REFRESH_STATUS:
        mail.update_status();
        return true;
    // The halt command posts this after it has aborted listening. The page is chosen from the
    // engine's state when the message is handled, not when the command was given.
    case MSG_REPLY_HALTED:
        queue().post_text(MSG_DOCMD,
            m_engine->state().reply_in_progress ? QString("duringrecord.html") : QString("header.html"));
        return true;
    case MSG_STOP_ALL:
        m_engine->interrupt();
        return true;
    case MSG_RESTART:
        m_engine->interrupt();
        m_engine->restart_header();
        return true;
    case MSG_NEW_MAIL:
        // Counted again because the message waited for the speech to end, and the list may have
        // caught up with the folder meanwhile.
        if (mail.row_count() > mail.count()) {
            m_engine->interrupt();
            queue().post_text(MSG_DOCMD, "readnewmailconf.html");
        }
        return true;
    case MSG_TRAY:
        // Other mouse messages from the icon count as handled but open nothing.
        if (message->lparam() == PEN_UP)
            m_ui.menus->show_tray_menu(QCursor::pos());
        return true;
    default:
        return false;
    }
}

void Application::on_timer(int id)
{
    if (!m_ui.window)
        return;
    switch (id) {
    case TIMER_TICK:
        on_tick();
        return;
    case TIMER_RESOURCE_WATCH:
        if (m_memory_watch)
            m_memory_watch->check_memory();
        return;
    case TIMER_POWER:
        keep_awake();
        return;
    case TIMER_NEW_MAIL:
        on_new_mail_poll();
        return;
    default:
        return;
    }
}

// The desktop is kept awake while a conversation runs and is not paused; looked at every tick,
// so that a pause releases it at once. The service is called only when this changes.
void Application::keep_awake()
{
    if (m_inhibitor)
        m_inhibitor->set_held(m_engine->state().dialogue_active && !m_parts.speech().paused());
}

void Application::on_tick()
{
    // The engine goes first, so that the wake state and the listening image below follow the state
    // this tick leaves behind.
    m_engine->tick();
    keep_awake();
    // Counts down only during a reading and stops at zero, so an entry is marked once: from 3, the
    // third tick marks it and later ticks do nothing.
    if (m_ui.play.reading && m_ui.play.mark_read_ticks > 0 && --m_ui.play.mark_read_ticks == 0)
        m_parts.mail().mark_read(m_ui.play.reading_entry);
    CommandBar& bar = m_ui.window->command_bar();
    // Image 0 stands for not listening. Otherwise the images run 1, 2, 3, 1 and so on; m_ticks
    // advances only while listening, so the cycle goes on where it last stopped.
    if (m_engine->state().listening_on == 0)
        bar.set_listen_image(0);
    else
        bar.set_listen_image(1 + m_ticks++ % 3);
}

void Application::on_new_mail_poll()
{
    if (!m_ui.views->inbox_showing())
        return;
    ShellMail& mail = m_parts.mail();
    int const rows = mail.row_count();
    int const count = mail.count();
    // More rows than listed means new mail, which is left for the engine to raise after speech.
    // Fewer means listed messages are gone, so the dialogue is cut off at once and the list
    // refreshed. With 10 listed, 12 rows take the first way and 9 the second; equal numbers change
    // nothing.
    if (rows > count) {
        m_engine->set_after_speech(MSG_NEW_MAIL);
    } else if (rows < count) {
        m_engine->interrupt();
        mail.refresh_in_place();
        m_engine->restart_header();
    }
}

void Application::on_hot_key(int id)
{
    // The dialogs block the keys while they are open, so that a key press cannot restart the
    // dialogue behind them.
    if (!m_ui.window || m_ui.hot_keys->blocked())
        return;
    if (m_ui.views->inbox_showing()) {
        if (id == HOT_KEY_ENTER) {
            if (m_engine->state().dialogue_active)
                pause();
            else
                resume();
        } else {
            // Every key but Enter scrolls here, and any id other than HOT_KEY_UP scrolls down.
            m_ui.views->on_scroll(id == HOT_KEY_UP ? SCROLL_LINE_UP : SCROLL_LINE_DOWN, 0);
        }
    } else if (m_ui.views->message_showing() && id == HOT_KEY_ENTER) {
        SpeechOutput& speech = m_parts.speech();
        speech.toggle_pause();
        // Read after the toggle, so the button shows the new state.
        m_ui.menus->press_play(!speech.paused());
    } else if (id == HOT_KEY_ENTER && m_engine->state().listening_on == 0) {
        // On a page, with listening off, the action key is the way back to speaking.
        on_command(cmd::LISTEN);
    }
}

void Application::resume()
{
    CommandBar& bar = m_ui.window->command_bar();
    if (m_ui.views->inbox_showing()) {
        bar.enable(cmd::PAUSE, true);
        bar.enable(cmd::RESTART, false);
        // From here pause() returns at once until the flag is cleared.
        m_ui.play.pause_ignored = true;
        m_engine->restart_header();
    } else if (m_parts.speech().paused()) {
        // Speech has only a toggle, so the test for paused() keeps a second resume from pausing it
        // again.
        m_parts.speech().toggle_pause();
    }
    m_ui.menus->press_play(true);
}

void Application::pause()
{
    if (m_ui.play.pause_ignored)
        return;
    CommandBar& bar = m_ui.window->command_bar();
    if (m_ui.views->inbox_showing()) {
        bar.enable(cmd::PAUSE, false);
        bar.enable(cmd::RESTART, true);
        // On the Inbox page the dialogue is interrupted rather than held, which is why resume()
        // starts again at the header there instead of continuing.
        m_engine->interrupt();
    } else if (!m_parts.speech().paused()) {
        m_parts.speech().toggle_pause();
    }
    m_ui.menus->press_play(false);
}

std::optional<int> Application::inbox_row_at(QPoint viewport_position) const
{
    // Without drawn rows the fallback below would be row -1.
    if (!m_ui.views->inbox_showing() || m_ui.views->drawn_rows() == 0)
        return std::nullopt;
    DisplayView& display = m_ui.window->display();
    QTextCursor const cursor = display.cursorForPosition(viewport_position);
    // Below the table is the last row.
    int row = m_ui.views->drawn_rows() - 1;
    if (QTextTable* table = cursor.currentTable()) {
        // Each message takes two table rows; the envelope cell spans both.
        QTextTableCell const cell = table->cellAt(cursor);
        // Table rows 6 and 7 both give message 3. The minimum keeps the result within the drawn
        // rows.
        if (cell.isValid())
            row = std::min(cell.row() / 2, row);
    }
    // The row counts from the top of the drawn part: with 20 as the first drawn entry, row 3 is
    // entry 23.
    return m_ui.views->drawn_top() + row;
}

void Application::show_context_menu(QPoint viewport_position)
{
    // The menu is placed in screen coordinates, while the row is looked up in those of the
    // viewport.
    QPoint const global = m_ui.window->display().viewport()->mapToGlobal(viewport_position);
    m_ui.menus->show_context_menu(global, inbox_row_at(viewport_position));
}

} // namespace ambrel
