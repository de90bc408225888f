#pragma once

// The few header fields a message's summary needs (From, Subject, Content-Type and
// Content-Disposition), read without GMime and exactly as GMime reads them. Whatever it cannot
// be sure of (an unusual charset, comments, groups, a repeated field, RFC 2231 parameters) it
// refuses, and the caller asks GMime.

#include "MimeReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ambrel::mime::scan {

// What the structure walk needs of one MIME entity.
struct PartHead {
    bool multipart = false;
    bool digest = false; // multipart/digest
    bool attachment = false; // a leaf a reader shows as an attachment
    bool html = false; // text/html
    QByteArray boundary; // of a multipart; empty when it has none
};

struct MessageHead {
    std::optional<MimeAddress> from;
    QString subject;
    PartHead top;
};

// A message's header block, up to and including its empty line.
std::optional<MessageHead> read_message_head(QByteArrayView block);

// The header block of one part of a multipart.
std::optional<PartHead> read_part_head(QByteArrayView block);

} // namespace ambrel::mime::scan
