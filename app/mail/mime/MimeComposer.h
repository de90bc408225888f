#pragma once

// Composing outgoing internet messages.

#include "MimeDocument.h"
#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace ambrel {

enum class ComposeStatus {
    Ok = 0,
    InvalidAddress, // a recipient or sender address holds white space or control characters
    Failed,         // GMime could not write the message
};

char const* compose_status_to_string(ComposeStatus status);

struct OutgoingAttachment {
    QString file_name;       // reduced to a plain base name when written
    QByteArray data;
    QByteArray content_type; // empty: chosen from the file name ("audio/wav" for ".wav")
};

struct OutgoingMessage {
    QString from_name;
    QString from_address; // may be empty: the message then has no From field
    QStringList to;       // bare addresses; surrounding spaces are ignored, empty ones skipped
    QStringList cc;
    QStringList bcc;      // written as a Bcc field, which the transport leaves out when it sends
    QString subject;
    QString body;         // text/plain, UTF-8, quoted-printable
    QDateTime date;       // invalid: now
    std::vector<OutgoingAttachment> attachments; // base64, after the body in multipart/mixed
};

using mime::Newlines;

// The message as RFC 5322 / MIME text with a Date and a fresh Message-ID. Header texts
// (names, subject, file names) are written as encoded words where needed, and their control
// characters become spaces, so nothing can add header lines of its own.
Result<QByteArray, ComposeStatus> compose_mime(OutgoingMessage const& message,
    Newlines newlines = Newlines::Unix);

// The media type used for an attachment of this name when none is given.
QByteArray content_type_for(QString const& file_name);

} // namespace ambrel
