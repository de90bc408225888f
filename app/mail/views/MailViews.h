#pragma once

// The Inbox page and the message page in the display window, and the Inbox scroll bar that
// moves the selection. The two pages exclude each other.

#include "MailViewPorts.h"
#include "WindowMessages.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace ambrel {

// Scroll bar event codes, as the display window reports them.
enum ScrollCode : int {
    SCROLL_LINE_UP = 0,
    SCROLL_LINE_DOWN = 1,
    SCROLL_PAGE_UP = 2,
    SCROLL_PAGE_DOWN = 3,
    SCROLL_THUMB_POSITION = 4,
    SCROLL_THUMB_TRACK = 5,
    SCROLL_TOP = 6,
    SCROLL_BOTTOM = 7,
    SCROLL_END = 8,
};

struct MessagePageText;

class MailViews : public QObject {
    Q_OBJECT
public:
    // Scrolling settles this long after the last scroll event; the timer checks every 200 ms.
    static constexpr int SETTLE_PERIOD_MS = 200;
    static constexpr int SETTLE_DELAY_MS = 600;
    // The timer id the main window knows the settle timer by.
    static constexpr int SETTLE_TIMER_ID = 4;

    MailViews(MailViewSource& source, ViewScreen& screen, MessageQueue queue);
    ~MailViews() override;

    // Draws the Inbox page. Without `force`, nothing happens when it already shows the
    // selection and no redraw was asked for. Returns 0, the store code that stopped the
    // reading of rows, or 1 when "InboxView.Html" cannot be written.
    int draw_inbox(bool force);
    void show_message();
    void hide_command_band();
    void reset_scroll();
    void on_scroll(int code, int position);
    // The settle timer's tick; `elapsed_ms` is the time since the last scroll event.
    void settle_tick(qint64 elapsed_ms);

    bool inbox_showing() const { return m_inbox_showing; }
    bool message_showing() const { return m_message_showing; }
    // Both modes off, as when a dialog page replaces the mail pages.
    void leave();
    void set_message_mode_off() { m_message_showing = false; }
    void set_inbox_mode_off() { m_inbox_showing = false; }
    bool arrow_keys_registered() const { return m_arrow_keys; }
    // The menu bar stays disabled while the next Inbox drawing runs.
    void keep_menu_bar_disabled_once() { m_disable_menu_bar = true; }
    // The entry the first drawn row shows, and how many rows were drawn.
    int drawn_top() const { return m_drawn_top; }
    int drawn_rows() const { return m_drawn_rows; }
    void set_last_drawn_selection(int selection) { m_last_drawn = selection; }
    bool settle_timer_running() const { return m_settle_timer.isActive(); }

private:
    void apply_step(int step);
    void draw_message(MessagePageText const& text);

    MailViewSource& m_source;
    ViewScreen& m_screen;
    MessageQueue m_queue;
    bool m_inbox_showing = false;
    bool m_rows_redraw_posted = false;
    bool m_message_showing = false;
    bool m_arrow_keys = false;
    bool m_attachments_read_once = false;
    // Counts message pages, so a body that arrives late goes only onto its own page.
    int m_message_page = 0;
    bool m_disable_menu_bar = false;
    int m_last_drawn = 0;
    int m_drawn_top = 0;
    int m_drawn_rows = 0;
    QTimer m_settle_timer;
    QElapsedTimer m_last_scroll;
    int m_thumb_position = 0;
    bool m_thumb_dragged = false;
};

} // namespace ambrel
