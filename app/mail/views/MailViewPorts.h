#pragma once

// What the Inbox and message pages read from the mail and ask of the screen.

#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ambrel {

// One message of the Inbox page, with what its attachments add.
struct InboxRow {
    // The sender name column, or the To list when the row has no sender name.
    QString sender;
    QString subject;
    // The row's time column in local time.
    QDateTime time;
    // Message flags; bit 0x1 means read.
    uint32_t flags = 0;
    uint32_t message_size = 0;
    int attachment_count = 0;
    uint64_t attachment_size = 0;
    // The folder knows of attachments that are not counted yet (the row is drawn again when
    // they are).
    bool attachments_unknown = false;
};

struct AttachmentItem {
    QString name;
    bool voice = false;
    uint32_t size = 0; // bytes
    // How long a voice attachment plays, when its header says.
    std::optional<int> seconds;
};

// The message list of the current folder, its selected message and attachments.
class MailViewSource {
public:
    virtual ~MailViewSource() = default;
    virtual int count() = 0;
    virtual int selection() = 0;
    // Selects `index`, which the caller keeps within the list.
    virtual void select(int index) = 0;
    virtual int page_top() = 0;
    virtual void set_page_top(int index) = 0;
    // The list changed since the last drawing and asks for the scroll bar to follow.
    virtual bool redraw_requested() = 0;
    virtual void clear_redraw_request() = 0;
    virtual void request_redraw() = 0;
    // Reads entry `index` with its attachment count and size (which also become the current
    // attachment list). Returns the store code of a failed read, or 1 when no row came back.
    virtual Result<InboxRow> fetch_row(int index) = 0;
    // `changed` runs on this thread whenever a row drawn with its attachments unknown has them.
    virtual void set_rows_changed(std::function<void()> changed) { (void)changed; }

    // The selected message.
    virtual bool has_sender_name() = 0;
    virtual QString sender_name() = 0;
    virtual QString to_list() = 0;
    virtual QString subject() = 0;
    virtual QString date_text() = 0;
    virtual QString time_text() = 0;
    virtual QString body_text() = 0;
    // Hands `ready` the start of the selected message's body that the page shows (at least
    // SHOWN_BODY_LIMIT characters of it, when it has them) and the whole body's length: at
    // once or, for a body that takes long to read, later on this thread. By default it takes
    // body_text() at once.
    virtual void shown_body(std::function<void(QString, qsizetype)> ready)
    {
        QString body = body_text();
        qsizetype const length = body.size();
        ready(std::move(body), length);
    }
    // Empties the current attachment list and reads the selected message's attachments.
    virtual void read_selected_attachments() = 0;
    virtual std::vector<AttachmentItem> current_attachments() = 0;
    // Hands `ready` the attachments the page lists: the selected message's, read first when
    // `read_first`, else the current list. At once or, when the message file takes long to
    // read, later on this thread. By default at once from the two above.
    virtual void shown_attachments(bool read_first, std::function<void(std::vector<AttachmentItem>)> ready)
    {
        if (read_first)
            read_selected_attachments();
        ready(current_attachments());
    }
    virtual bool clear_type() = 0;
};

// The display window, its folder strip and scroll bar, the menu bar and the arrow keys.
class ViewScreen {
public:
    virtual ~ViewScreen() = default;
    virtual void clear() = 0;
    virtual void add_text(QByteArray const& bytes) = 0;
    virtual void end_source() = 0;
    // The selection scroll bar beside the page: range 0..maximum, at `position`.
    virtual void set_scroll(int maximum, int position) = 0;
    virtual bool command_band_showing() = 0;
    // Hides the folder strip; the viewer takes its place.
    virtual void hide_command_band() = 0;
    virtual void set_menu_bar_enabled(bool enabled) = 0;
    // The Inbox page's menus: active state and "Close Inbox" enabled.
    virtual void use_inbox_menus() = 0;
    // The message page's menu bar in its message state.
    virtual void use_message_menus() = 0;
    virtual void register_arrow_keys(bool registered) = 0;
    virtual void set_clear_type(bool on) = 0;
    // Called before a scroll moves the selection; it stops a running dialogue.
    virtual void interrupt_dialogue() = 0;
};

} // namespace ambrel
