#pragma once

// The mail as speech output reads it: the message list, the selected message's attachments and
// its body, over the MessageList and the MessageReader. Mail and speech know nothing of each
// other; this is where the one meets the other's ports.

#include "MailFacts.h"
#include "MessageList.h"
#include "MessageReader.h"

namespace ambrel {

class ListSpeechFacts final : public MessageListFacts, public AttachmentFacts, public BodySource {
public:
    ListSpeechFacts(MessageList& list, MessageReader& reader);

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

    QString body_text() override;

private:
    MessageList& m_list;
    MessageReader& m_reader;
};

} // namespace ambrel
