#pragma once

// GMime objects owned by RAII handles; GMime is initialised once per process.

#include <gmime/gmime.h>

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace ambrel::gmime {

void ensure_initialised();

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

// Parses a whole message held in memory; null when GMime finds no message at all.
Ptr<GMimeMessage> parse_message(QByteArrayView bytes);

// True when the object's own header list holds a field of that name (case-insensitive).
bool has_header(GMimeObject* object, char const* name);

// The body bytes of a leaf part as stored, before any transfer decoding.
QByteArray raw_content(GMimePart* part);

// The body of a leaf part with quoted-printable or base64 removed; every other encoding
// (7bit, 8bit, binary, uuencode, unknown) is left as it is.
QByteArray decoded_content(GMimePart* part);

// The body of a leaf part with every transfer encoding GMime knows removed (for attachments).
QByteArray attachment_content(GMimePart* part);

} // namespace ambrel::gmime
