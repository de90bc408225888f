#pragma once

// The message page: the selected message's header line, body and attachments. The sender,
// dates and body are HTML-escaped; the body keeps its line breaks.

#include "MailViewPorts.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace ambrel {

struct MessagePageText {
    // True for "Sender : " with the sender name, false for "To : " with the To list.
    bool has_sender_name = true;
    QString who;
    QString date;
    QString time;
    QString subject;
    // The body, or as much of its start as the page shows.
    QString body;
    std::vector<AttachmentItem> attachments;
    // The whole body's length, when `body` holds only its start.
    qsizetype body_length = 0;
    // The body is still being read: the page says so in its place.
    bool body_pending = false;
};

// The most of a body the page shows: a bigger one would hold the window for minutes.
inline constexpr qsizetype SHOWN_BODY_LIMIT = 256 * 1024;

QByteArray message_html(MessagePageText const& text);

} // namespace ambrel
