#pragma once

// The text of an internet message, chosen from its MIME structure.

#include <QByteArrayView>
#include <QString>

namespace ambrel {

// The text to read of a message's whole MIME source:
// - the message itself without a "Content-Type" header, or of type text/*: its decoded body;
// - of type message/*: its body exactly as stored (headers of the enclosed message included);
// - of type multipart/*: the first body part, when it has no "Content-Type" header or is
//   text/* (its decoded body), or multipart/* (chosen again by this rule); anything else
//   gives an empty text;
// - any other type: empty.
// Only the top-level media type counts, so text/html is taken like text/plain, markup and all,
// and later parts (alternatives, attachments) are never read. Decoding removes quoted-printable
// and base64 only. The text is converted from the charset its part declares (see decode_text).
// A source GMime cannot make sense of gives whatever its reading yields, often empty.
QString extract_mime_text(QByteArrayView bytes);

} // namespace ambrel
