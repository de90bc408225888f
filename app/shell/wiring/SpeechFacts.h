#pragma once

// The mail as speech output reads it: the message list, the selected message's attachments and
// its body, over the MessageList and the MessageReader. Mail and speech know nothing of each
// other; this is where the one meets the other's ports.

#include "BodyPreparer.h"
#include "MailFacts.h"
#include "MessageList.h"
#include "MessageReader.h"

namespace ambrel {

class ListSpeechFacts final : public MessageListFacts, public AttachmentFacts, public BodySource {
public:
    // `bodies` (when given) prepares the spoken body, off this thread when it is long.
    ListSpeechFacts(MessageList& list, MessageReader& reader, BodyPreparer* bodies = nullptr);

    uint32_t total() override;
    uint32_t new_count() override;
    uint32_t unread_count() override;
    uint32_t selection() override;
    bool has_sender_name() override;
    QString sender_name() override;
    QString to_list() override;
    QString subject() override;
    QString date_text() override;
    QString time_text() override;
    bool is_selected_read() override;
    bool is_selected_new() override;

    bool read_selected_attachments(bool& has_voice) override;
    bool attachments_ready() override;
    void when_attachments_ready(std::function<void()> ready) override;

    QString body_text() override;
    void spoken_body(std::function<void(QString)> ready) override;

private:
    // The selected message's file when it is too big to be parsed here.
    std::optional<BodyFile> big_selected_file();

    MessageList& m_list;
    MessageReader& m_reader;
    BodyPreparer* m_bodies;
};

} // namespace ambrel
