#pragma once

// The application's picture of the current folder: one entry per message, newest first, with
// the new and unread counts, the selection that read, reply, delete and next-message commands
// work on, and the first row of the Inbox page. Whether an unread message is new is decided
// against the Watermark. Rows are read from the session's contents table.

#include "ListSession.h"
#include "Watermark.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace ambrel {

struct MessageEntry {
    int32_t row = 0;    // the message's row in the contents table when the list was built
    uint32_t flags = 0; // PR_MESSAGE_FLAGS: 0x1 read, 0x10 attachments
    uint64_t time = 0;  // local time, 100-ns units since 1601
};

// Only the 25 newest messages can be selected, shown and counted on the status line.
inline constexpr int LIST_WINDOW = 25;
// The Inbox page shows this many entries from page_top.
inline constexpr int INBOX_PAGE_ROWS = 8;

// Bits set_download_mark sets or clears in PR_MESSAGE_STATUS.
inline constexpr uint32_t DOWNLOAD_MARK_BITS = 0x00201000;

// What the list asks of the screen; the shell fills in what it has. Unset hooks do nothing.
// What the list asks of the window when it changes. The shell implements it; the defaults do
// nothing, for lists without a window.
class ListScreen {
public:
    virtual ~ListScreen() = default;
    // The main window's status bar.
    virtual void status_text(QString const&) { }
    // The command band's folder name ("" for the Inbox).
    virtual void folder_box(QString const&) { }
    // Last-drawn selection 0, Inbox page mode off.
    virtual void reset_inbox_view() { }
    // Draws the Inbox page now.
    virtual void draw_inbox() { }
    virtual void inbox_menus() { }
    // Menus to their active state.
    virtual void active_menus() { }
};

// False for the folders whose messages are the user's own or thrown away (Outbox, Drafts, Sent
// Items, Deleted Items): their messages get no reply.
bool replies_allowed_in(QString const& folder);

class MessageList {
public:
    MessageList(ListSession& session, Watermark watermark = Watermark());

    // The window; it must outlive the list.
    void set_screen(ListScreen& screen) { m_screen = &screen; }
    // Reads the watermark file (once, at start-up).
    void read_watermark() { m_watermark.read(); }
    Watermark const& watermark() const { return m_watermark; }

    // Sets the six contents-table columns; the time column is PR_LAST_MODIFICATION_TIME when
    // `last_modification`, else PR_MESSAGE_DELIVERY_TIME. Returns 0 or the store code.
    store::StoreCode set_columns(bool last_modification);
    uint32_t time_column() const
    {
        return m_last_modification ? store::PR_LAST_MODIFICATION_TIME : store::PR_MESSAGE_DELIVERY_TIME;
    }

    // Rereads the current folder: reads the time and flags of every row, sorts newest first,
    // saves the watermark. Returns 0 or the code of the fetch that stopped the reading (the
    // entries read until then stay). The selection is kept within the list and the window.
    store::StoreCode rebuild();
    // Later rebuilds read only the row count and the newest `messages` entries (at least the
    // window), where the table's order allows (by delivery time): enough for a command on one
    // of them without reading a large folder whole. The new and unread counts then count those
    // entries only. 0 reads every row again.
    void set_newest_only(int messages) { m_newest_only = std::max(messages, 0); }
    int count() const { return m_count; }
    uint32_t new_count() const { return m_new_count; }
    uint32_t unread_count() const { return m_unread_count; }
    std::vector<MessageEntry> const& entries() const { return m_entries; }
    // Rows the contents table has now.
    int row_count();

    // Sets the list up for the selected folder after a folder or account change, or after a
    // message was sent or saved.
    void reload_folder();
    // Selection 0, Inbox view reset, rebuild, Inbox menus, status line.
    void open_inbox();
    // Rebuild and select the newest message; the Inbox is redrawn.
    void refresh_to_newest();
    // Rebuild keeping the selected message selected when it is still there; otherwise the
    // selection keeps its index, brought within the list and the window. The Inbox is redrawn.
    void refresh_in_place();
    // "%s: %u items, %u New, %u Unread" with the account name (cut to 7 characters and "..."
    // past 10), the smaller of count and 25, and the counts.
    void update_status();
    QString status_text() const;

    int selection() const { return m_selection; }
    int page_top() const { return m_page_top; }
    void set_page_top(int index) { m_page_top = index; }
    // Selects `index`, or the last message when it is outside the list.
    void select(int index);
    // Moves by `step` within the window. Returns 0 when the selection moved, 1 when it could not.
    int move_selection(int step);
    bool is_selected_read() const;
    bool selected_has_attachments() const;
    // The selected entry's time, cut to whole milliseconds, is later than the watermark.
    bool is_selected_new() const;
    bool reply_not_allowed() const { return m_reply_not_allowed; }
    bool inbox_redraw_needed() const { return m_redraw_needed; }
    void clear_inbox_redraw() { m_redraw_needed = false; }
    void request_inbox_redraw() { m_redraw_needed = true; }
    // PR_ENTRYID of the row fetched last for the selection.
    QByteArray const& current_entry_id() const { return m_current_entry_id; }

    // Readers of the selected message: each fetches its row again. Empty texts on failure.
    Result<QString> sender_name();
    Result<QString> subject();
    bool has_sender_name();
    // The selected message's To addresses, each followed by ";".
    Result<QString> to_list();
    // Opens message `index` as the current message and reads its text property `tag`.
    Result<QString> message_text_property(uint32_t tag, int index);
    // The selected entry's local time as calendar fields; invalid without a selection.
    QDateTime local_time() const;
    // The user's short date format, and time format without seconds; at most 31 characters.
    QString date_text() const;
    QString time_text() const;

    // Mark the selected message read or unread. Return 0 or the store code.
    store::StoreCode mark_read();
    // Marks the listed message with this entry identifier read, wherever the list has moved
    // it; nothing when it is no longer listed.
    store::StoreCode mark_read(QByteArray const& entry_id);
    // The selected message's entry identifier; empty when there is none.
    QByteArray selected_entry_id();
    store::StoreCode mark_unread();
    Result<uint32_t> message_status();
    store::StoreCode set_download_mark(bool on);
    // Deletes the selected message (to Deleted Items, or for good there). Returns 0 or the code.
    store::StoreCode delete_selected();

    // Fetches the row of entry `index` (also copying its entry identifier as the current one).
    Result<store::Row> fetch_entry_row(int index);
    Result<store::Row> fetch_selected_row() { return fetch_entry_row(m_selection); }

private:
    ListScreen& screen();
    store::StoreCode mark(int index, bool read);
    store::StoreCode delete_messages(std::vector<QByteArray> const& entry_ids);
    void save_watermark() const;
    int listed() const { return int(m_entries.size()); }
    int wanted_entries() const;
    // Reads the time and flags of the rows from `first` to the end.
    store::StoreCode read_entries(store::Table& table, int32_t first, std::vector<MessageEntry>& entries);
    // Whether rows before `first` could still be among the newest entries wanted.
    bool reaches_back(std::vector<MessageEntry> const& entries, int32_t first) const;
    void keep_selection_in_window();
    int window() const;

    ListSession& m_session;
    Watermark m_watermark;
    ListScreen* m_screen = nullptr;
    std::vector<MessageEntry> m_entries;
    int m_count = 0;
    int m_newest_only = 0;
    uint32_t m_new_count = 0;
    uint32_t m_unread_count = 0;
    int m_selection = 0;
    int m_page_top = 0;
    bool m_reply_not_allowed = false;
    bool m_redraw_needed = false;
    bool m_last_modification = false;
    QByteArray m_current_entry_id;
};

// The text of a date or time as the user's locale writes it (short date; time without seconds).
QString locale_date_text(QDate const& date);
QString locale_time_text(QTime const& time);
// The same; `by_minute` tells whether the text depends only on the hour and minute (the locale's
// format has no seconds left), so that a caller may keep one text per minute of the day.
QString locale_time_text(QTime const& time, bool& by_minute);

} // namespace ambrel
