#pragma once

// GMime objects owned by RAII handles; GMime is initialised once per process.

#include <gmime/gmime.h>

#include "MimeReader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

namespace ambrel::gmime {

void ensure_initialised();

// The parser settings every reading shares: raw 8-bit headers are UTF-8 when they can be,
// else Windows-1252. Initialises GMime.
GMimeParserOptions* parser_options();

struct ObjectUnref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

template<typename T>
using Ptr = std::unique_ptr<T, ObjectUnref>;
using CharPtr = std::unique_ptr<char, GFree>;

// A memory stream holding a copy of `size` bytes; GMime refuses a null buffer, which is what an
// empty QByteArray gives.
GMimeStream* memory_stream(char const* data, qsizetype size);

// Parses a whole message held in memory; null when GMime finds no message at all. No bytes are
// an empty message.
Ptr<GMimeMessage> parse_message(QByteArrayView bytes);

// The mailboxes of an address list, groups flattened, names decoded and trimmed.
std::vector<MimeAddress> addresses(InternetAddressList* list);

// The object's "type/subtype" as it is written; empty when it has no content type.
QString mime_type(GMimeObject* object);

// True when the object's content type matches (`subtype` may be "*").
bool is_type(GMimeObject* object, char const* type, char const* subtype);

// True when the object's own header list holds a field of that name (case-insensitive).
bool has_header(GMimeObject* object, char const* name);

// The body bytes of a leaf part as stored, before any transfer decoding.
QByteArray raw_content(GMimePart* part);

// The body of a leaf part with quoted-printable or base64 removed; every other encoding
// (7bit, 8bit, binary, uuencode, unknown) is left as it is.
QByteArray decoded_content(GMimePart* part);

// The body of a leaf part with every transfer encoding GMime knows removed (for attachments);
// an enclosed message gives its whole text.
QByteArray attachment_content(GMimeObject* object);

} // namespace ambrel::gmime
