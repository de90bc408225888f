#pragma once

// What the message store needs to know of a stored internet message: its header fields with
// encoded words decoded, and its attachments.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace ambrel {

struct MimeAddress {
    QString name;    // display name, decoded; may be empty
    QString address; // bare address
};

struct MimeAttachmentInfo {
    QString file_name;        // a plain base name, never a path; "attachment" when it has none
    QByteArray content_type;  // "audio/wav", lower case
    qsizetype size = 0;       // decoded size in bytes
};

struct MimeSummary {
    QString from_name;
    QString from_address;
    QString subject;
    QDateTime date; // invalid when the message has no readable Date
    QString message_id;
    std::vector<MimeAddress> to;
    std::vector<MimeAddress> cc;
    std::vector<MimeAddress> bcc;
    std::vector<MimeAttachmentInfo> attachments;
};

// Reads the header fields and lists the attachments: every leaf part that has a file name or
// an "attachment" disposition, in the order they appear. Nothing when the bytes hold no message.
std::optional<MimeSummary> read_mime_summary(QByteArrayView bytes);

// The decoded bytes of attachment `index` in the order of read_mime_summary; nothing when there
// is no such attachment.
std::optional<QByteArray> mime_attachment_data(QByteArrayView bytes, int index);

// Reduces a file name from a message to a plain base name: the part after the last "/" or "\",
// without control characters, and never "." or "..". Empty when nothing is left.
QString plain_file_name(QString const& name);

} // namespace ambrel
