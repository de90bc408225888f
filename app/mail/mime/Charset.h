#pragma once

// Turning the 8-bit text of a message into Unicode.

#include <QByteArrayView>
#include <QString>

namespace ambrel {

// Converts `bytes` from the character set a MIME part declares. Without a declared set, or
// when the set is unknown or the bytes are not valid in it, the bytes are read as UTF-8 and
// every byte that is not part of a valid UTF-8 sequence is taken as Latin-1, so no text is
// ever lost and plain ASCII always comes out unchanged.
QString decode_text(QByteArrayView bytes, QByteArrayView charset = {});

// The UTF-8 reading with the Latin-1 fallback for single bytes, as above.
QString utf8_or_latin1(QByteArrayView bytes);

} // namespace ambrel
