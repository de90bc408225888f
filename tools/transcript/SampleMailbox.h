/*
 * Joins six interfaces in one object, so that what one of them changes is seen through the others
 * at once. Selecting or deleting through MessageListPort changes what MessageListFacts reports and
 * what ReaderPort reads next. The header reader is given this same object as its source of facts,
 * so spoken headers and summaries follow the current selection.
 */
#pragma once

// A small Inbox held in memory, offering what the dialog engine and the header reader ask of
// the mail store. Bodies are prepared and cut into sections by the real text rules.

#include "EngineServices.h"
#include "HeaderReader.h"
#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"

#include <QString>
#include <functional>
#include <vector>

namespace ambrel {

// With the defaults a message counts as unread but not new; arrive() sets both flags itself.
struct SampleMessage {
    QString sender;
    QString subject;
    QString date;
    QString time;
    QString body;
    bool read = false;
    bool is_new = false;
    // Empty stands for a voice part that is there but cannot be played.
    enum class Voice { None, Playable, Empty } voice = Voice::None;
};

// The options record is held by reference and must outlive the mailbox.
class SampleMailbox : public MessageListFacts,
                      public AttachmentFacts,
                      public MailboxPort,
                      public MessageListPort,
                      public ReaderPort,
                      public StorePort {
public:
    // `reading` receives each section read in the message voice.
    SampleMailbox(std::vector<SampleMessage> messages, OptionsRecord& options,
        std::function<void(QString const&)> reading);

    SampleMessage const* selected() const;
    // A message arriving: it becomes the newest, unread and new.
    void arrive(SampleMessage message);

    // MessageListFacts
    uint32_t total() override { return uint32_t(m_messages.size()); }
    uint32_t new_count() override;
    uint32_t unread_count() override;
    // Counted from zero; an index of 0 can also mean that the mailbox is empty.
    uint32_t selection() override { return uint32_t(m_selection); }
    bool has_sender_name() override { return true; }
    QString sender_name() override { return text(&SampleMessage::sender); }
    QString to_list() override { return {}; }
    QString subject() override { return text(&SampleMessage::subject); }
    QString date_text() override { return text(&SampleMessage::date); }
    QString time_text() override { return text(&SampleMessage::time); }
    bool is_selected_read() override { return selected() && selected()->read; }
    bool is_selected_new() override { return selected() && selected()->is_new; }

    // AttachmentFacts
    bool read_selected_attachments(bool& has_voice) override;

    // MailboxPort
    QString status_text() override { return m_header_reader.mailbox_summary(); }
    QString header_text(bool no_talk, bool& full_header_requested) override;
    // Trimming makes a body of blanks empty.
    QString body_text() override { return selected() ? selected()->body.trimmed() : QString(); }
    bool has_voice_attachment() override { return m_header_reader.voice_attachment(); }

    // MessageListPort
    int count() override { return int(m_messages.size()); }
    bool move_selection(int delta) override;
    void select(int index) override;
    // Index 0 is the newest message, since arrive() inserts at the front. If it is already
    // selected, the reading position is kept.
    void open_inbox() override { set_selection(0); }
    void new_mail() override { set_selection(0); }
    void refresh_in_place() override { }
    void mark_selected_read() override;
    void delete_selected() override;

    // ReaderPort
    void start_reading(std::function<void(bool)> started) override;
    void reset_position() override { m_position = 0; }
    // There is no countdown to stop, because read_selected marks the message read at once.
    void stop_reading_countdown() override { }

    // StorePort
    bool replies_allowed() override { return true; }
    // Answers before returning, so the caller must be ready for its callback during the call.
    void probe(std::function<void(bool)> answer) override { answer(true); }

private:
    bool read_selected();
    QString text(QString SampleMessage::*field) const;
    void set_selection(int index);

    std::vector<SampleMessage> m_messages;
    // Never negative; selected() still checks the upper end, as the vector may be empty.
    int m_selection = 0;
    // Where the next section starts in the prepared text. That text is rebuilt for each reading,
    // so the position only fits while the preparation gives the same result.
    int m_position = 0;
    OptionsRecord& m_options;
    // Must stay declared before m_header_reader, whose constructor receives it.
    SpeechHost m_host;
    HeaderReader m_header_reader;
    std::function<void(QString const&)> m_reading;
};

} // namespace ambrel
