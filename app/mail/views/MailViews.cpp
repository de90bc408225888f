/*
 * Shows either the Inbox list or one message in the display window, and turns scroll events into a
 * new selection. draw_inbox reads the page's rows from the source, writes the HTML to a file and
 * gives the same bytes to the screen. show_message collects the header at once and the attachments
 * and body through callbacks that may run later. Scrolling moves only the selection and the bar;
 * once it pauses, the settle timer posts MSG_RESTART. The mode flags and a page number decide
 * whether late data may still be drawn.
 */
#include "MailViews.h"

#include "InboxPage.h"
#include "MessagePage.h"
#include "Paths.h"

#include <QFile>
#include <algorithm>
#include <memory>

namespace ambrel {

namespace {

// Positions count from 0, so 5 messages give 4 and 30 give 24.
int scroll_maximum(int count)
{
    return std::min(count - 1, INBOX_WINDOW - 1);
}

} // namespace

MailViews::MailViews(MailViewSource& source, ViewScreen& screen, MessageQueue queue)
    : m_source(source)
    , m_screen(screen)
    , m_queue(queue)
{
    m_settle_timer.setInterval(SETTLE_PERIOD_MS);
    m_settle_timer.setObjectName("timer4");
    connect(&m_settle_timer, &QTimer::timeout, this, [this] { settle_tick(m_last_scroll.elapsed()); });
    // A big message's row shows its attachment count once its file has been read elsewhere.
    // Posted, so that several rows coming in together draw the page once.
    m_source.set_rows_changed([this] {
        if (m_rows_redraw_posted)
            return;
        m_rows_redraw_posted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before drawing, so that a change reported during the drawing posts
                // another redraw.
                m_rows_redraw_posted = false;
                if (m_inbox_showing)
                    (void)draw_inbox(true);
            },
            Qt::QueuedConnection);
    });
}

MailViews::~MailViews()
{
    // The callback holds a pointer to this object, and the source may live on. A redraw already
    // posted needs no care: Qt drops it together with its receiver.
    m_source.set_rows_changed({});
}

int MailViews::draw_inbox(bool force)
{
    int const selection = m_source.selection();
    if (!force && m_inbox_showing && selection == m_last_drawn && !m_source.redraw_requested())
        return 0;
    bool const disabled_bar = m_disable_menu_bar;
    if (disabled_bar)
        m_screen.set_menu_bar_enabled(false);
    // The request is used up here, while the local copy sees to it that both ways out below enable
    // the bar again. A call that returned above leaves the request for the next drawing.
    m_disable_menu_bar = false;

    QFile file(full_path("InboxView.Html"));
    if (!open_private_file(file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (disabled_bar)
            m_screen.set_menu_bar_enabled(true);
        return 1;
    }

    int const count = m_source.count();
    int const top = aligned_page_top(selection, m_source.page_top(), count);
    m_source.set_page_top(top);
    std::vector<InboxRow> rows;
    int code = 0;
    for (int i = 0; i < INBOX_PAGE_ROWS && top + i < count; ++i) {
        auto row = m_source.fetch_row(top + i);
        if (!row) {
            // Code 1 means that no row came back and just ends the page early. Another code
            // empties the whole table, including the rows already read.
            code = row.status() == 1 ? 0 : row.status();
            break;
        }
        rows.push_back(std::move(row.value()));
    }
    QByteArray const html = inbox_html(rows, top, selection, code != 0);
    file.write(html);
    file.close();
    m_screen.clear();
    m_screen.add_text(html);
    m_screen.end_source();
    m_drawn_top = top;
    m_drawn_rows = code != 0 ? 0 : int(rows.size());

    if (!m_arrow_keys) {
        m_screen.register_arrow_keys(true);
        m_arrow_keys = true;
    }
    m_inbox_showing = true;
    m_message_showing = false;
    m_screen.use_inbox_menus();
    m_last_drawn = selection;
    if (m_source.redraw_requested()) {
        m_screen.set_scroll(scroll_maximum(count), selection);
        m_source.clear_redraw_request();
    }
    if (disabled_bar)
        m_screen.set_menu_bar_enabled(true);
    return code;
}

void MailViews::show_message()
{
    if (m_message_showing || m_source.count() == 0)
        return;
    reset_scroll();
    hide_command_band();
    m_screen.set_menu_bar_enabled(false);

    auto text = std::make_shared<MessagePageText>();
    text->has_sender_name = m_source.has_sender_name();
    text->who = text->has_sender_name ? m_source.sender_name() : m_source.to_list();
    text->date = m_source.date_text();
    text->time = m_source.time_text();
    text->subject = m_source.subject();
    // The first time, read the attachments here; afterwards the header reading or the last
    // Inbox drawing has left the current list for this message.
    bool const read_first = !m_attachments_read_once;
    m_attachments_read_once = true;
    // The flags and the page number must be set before the callbacks are handed out: the source
    // may call them at once, and the page is drawn only if they match.
    m_inbox_showing = false;
    m_message_showing = true;
    // After leave() and another show_message() the mode flag is on again, so only this number
    // tells an old page's late body from the new one's.
    int const page = ++m_message_page;
    // The page is drawn whole once both the attachments and the body are in.
    auto missing = std::make_shared<int>(2);
    auto arrived = [this, text, page, missing] {
        if (--*missing > 0)
            return;
        // Another page has replaced this one while a big message file was read.
        if (page != m_message_page || !m_message_showing)
            return;
        draw_message(*text);
    };
    m_source.shown_attachments(read_first, [text, arrived](std::vector<AttachmentItem> attachments) {
        text->attachments = std::move(attachments);
        arrived();
    });
    m_source.shown_body([text, arrived](QString body, qsizetype length) {
        text->body = std::move(body);
        text->body_length = length;
        arrived();
    });
    if (*missing > 0) {
        // The notice goes into a copy, because the shared text is drawn again when the missing
        // parts are in and must not carry it then.
        MessagePageText opening = *text;
        opening.body_pending = true;
        draw_message(opening);
    }

    if (m_arrow_keys) {
        m_screen.register_arrow_keys(false);
        m_arrow_keys = false;
    }
    m_screen.use_message_menus();
}

void MailViews::draw_message(MessagePageText const& text)
{
    m_screen.clear();
    bool const clear_type = m_source.clear_type();
    if (clear_type)
        m_screen.set_clear_type(true);
    m_screen.add_text(message_html(text));
    m_screen.end_source();
    if (clear_type)
        m_screen.set_clear_type(false);
}

void MailViews::hide_command_band()
{
    if (!m_screen.command_band_showing())
        return;
    m_screen.hide_command_band();
    m_screen.clear();
}

void MailViews::reset_scroll()
{
    m_screen.set_scroll(0, 0);
    // The request stays until the next draw_inbox, which then gives the scroll bar its range back.
    m_source.request_redraw();
}

void MailViews::leave()
{
    m_inbox_showing = false;
    m_message_showing = false;
}

void MailViews::on_scroll(int code, int position)
{
    int const count = m_source.count();
    if (count == 0)
        return;
    m_screen.interrupt_dialogue();
    int const selection = m_source.selection();
    switch (code) {
    case SCROLL_LINE_UP:
        return apply_step(-1);
    case SCROLL_LINE_DOWN:
        return apply_step(1);
    case SCROLL_PAGE_UP:
        return apply_step(-INBOX_PAGE_ROWS);
    case SCROLL_PAGE_DOWN:
        return apply_step(INBOX_PAGE_ROWS);
    case SCROLL_TOP:
        return apply_step(-selection);
    case SCROLL_BOTTOM:
        return apply_step(count - selection - 1);
    case SCROLL_THUMB_POSITION:
        m_thumb_position = position;
        return;
    case SCROLL_THUMB_TRACK:
        m_thumb_dragged = true;
        return;
    // A remembered thumb position counts only after a track event. From selection 0, track,
    // position 12 and end move the selection by 12; position and end alone move nothing.
    case SCROLL_END:
        if (m_thumb_dragged) {
            m_thumb_dragged = false;
            apply_step(m_thumb_position - selection);
        }
        return;
    default:
        return;
    }
}

void MailViews::apply_step(int step)
{
    if (!m_settle_timer.isActive())
        m_settle_timer.start();
    m_last_scroll.start();
    int const count = m_source.count();
    // Kept within the list and the window: from 9, a step of 20 gives 29, which is cut to 24. The
    // count must be at least 1, as on_scroll makes sure, or the upper bound would fall below 0.
    int const selection = std::clamp(m_source.selection() + step, 0, std::min(INBOX_WINDOW - 1, count - 1));
    m_source.select(selection);
    m_screen.set_scroll(scroll_maximum(count), selection);
}

// With ticks 200 ms apart, the message goes out roughly 600 to 800 ms after the last scroll.
// Stopping the timer keeps it to one message for each pause.
void MailViews::settle_tick(qint64 elapsed_ms)
{
    if (elapsed_ms < SETTLE_DELAY_MS)
        return;
    m_settle_timer.stop();
    m_queue.post(MSG_RESTART);
}

} // namespace ambrel
