#pragma once

// What speech output reads of the mail: the current folder's list and its selected message,
// the selected message's attachments and its body. The mail store implements these; speech
// never reaches the store itself.

#include <QString>

#include <cstdint>
#include <functional>

namespace ambrel {

class MessageListFacts {
public:
    virtual ~MessageListFacts() = default;
    // Every message of the folder, not only the selectable ones.
    virtual uint32_t total() = 0;
    virtual uint32_t new_count() = 0;
    virtual uint32_t unread_count() = 0;
    // 0-based index of the selected message.
    virtual uint32_t selection() = 0;
    // The selected message; empty texts when it cannot be read.
    virtual bool has_sender_name() = 0;
    virtual QString sender_name() = 0;
    // Bare addresses, each followed by ";".
    virtual QString to_list() = 0;
    virtual QString subject() = 0;
    // The user's short date format and time format without seconds.
    virtual QString date_text() = 0;
    virtual QString time_text() = 0;
    virtual bool is_selected_read() = 0;
    virtual bool is_selected_new() = 0;
};

class AttachmentFacts {
public:
    virtual ~AttachmentFacts() = default;
    // Empties the current attachment list and reads the selected message's attachments again.
    // Returns false when they cannot be read; `has_voice` is set when one is a voice attachment.
    virtual bool read_selected_attachments(bool& has_voice) = 0;
    // Whether read_selected_attachments can answer now without holding this thread; else
    // when_attachments_ready calls `ready` later on this thread, once the selected message's
    // file has been read elsewhere.
    virtual bool attachments_ready() { return true; }
    virtual void when_attachments_ready(std::function<void()> ready) { ready(); }
};

class BodySource {
public:
    virtual ~BodySource() = default;
    // The selected message's body text with white space trimmed from both ends; empty when it
    // has none or cannot be read.
    virtual QString body_text() = 0;
    // Hands `ready` the selected message's body in its spoken form (BodyReader::spoken_form),
    // at once or, for a body that takes long to prepare, later on this thread. By default it
    // prepares body_text() at once.
    virtual void spoken_body(std::function<void(QString)> ready);
};

} // namespace ambrel
