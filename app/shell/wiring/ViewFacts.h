#pragma once

// The mail as the Inbox and message pages read it, over the MessageList and the MessageReader.

#include "BodyPreparer.h"
#include "MailViewPorts.h"
#include "MessageList.h"
#include "MessageReader.h"

#include <map>

namespace ambrel {

class OptionsRecord;

class ListViewFacts final : public MailViewSource {
public:
    // `options` (when given) answers the user's ClearType option.
    // `bodies` (when given) reads the shown body, off this thread when it is long.
    ListViewFacts(MessageList& list, MessageReader& reader, OptionsRecord const* options = nullptr,
        BodyPreparer* bodies = nullptr);

    int count() override { return m_list.count(); }
    int selection() override { return m_list.selection(); }
    void select(int index) override { m_list.select(index); }
    int page_top() override { return m_list.page_top(); }
    void set_page_top(int index) override { m_list.set_page_top(index); }
    bool redraw_requested() override { return m_list.inbox_redraw_needed(); }
    void clear_redraw_request() override { m_list.clear_inbox_redraw(); }
    void request_redraw() override { m_list.request_inbox_redraw(); }
    Result<InboxRow> fetch_row(int index) override;
    void set_rows_changed(std::function<void()> changed) override { m_rows_changed = std::move(changed); }

    bool has_sender_name() override { return m_list.has_sender_name(); }
    QString sender_name() override { return m_list.sender_name().value_or({}); }
    QString to_list() override { return m_list.to_list().value_or({}); }
    QString subject() override { return m_list.subject().value_or({}); }
    QString date_text() override { return m_list.date_text(); }
    QString time_text() override { return m_list.time_text(); }
    QString body_text() override { return m_reader.body_text(); }
    void shown_body(std::function<void(QString, qsizetype)> ready) override;
    void read_selected_attachments() override;
    std::vector<AttachmentItem> current_attachments() override;
    void shown_attachments(bool read_first, std::function<void(std::vector<AttachmentItem>)> ready) override;
    bool clear_type() override;

private:
    // The attachments of a big message's row from what is known of its file; false when they are
    // still being found, and the row is to be drawn again.
    bool big_row_attachments(BodyFile const& file, AttachmentSummary& summary);

    MessageList& m_list;
    MessageReader& m_reader;
    OptionsRecord const* m_options;
    BodyPreparer* m_bodies;
    std::function<void()> m_rows_changed;
    // The big messages whose rows wait for their attachments, with the count of list changes
    // when each was last drawn.
    struct RowWaiting {
        BodyFile file;
        uint64_t changes = 0;
    };
    std::map<QByteArray, RowWaiting> m_rows_waiting;
};

} // namespace ambrel
