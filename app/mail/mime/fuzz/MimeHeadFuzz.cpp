// libFuzzer target: reading only a message's head gives what parsing it whole gives. The first
// byte picks how the bytes are handed over, so reads end at every kind of place.
#include "MimeDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    qsizetype const step = 1 + data[0] % 97;
    QByteArray const bytes(reinterpret_cast<char const*>(data + 1), qsizetype(size - 1));
    qsizetype position = std::min<qsizetype>(step * 3, bytes.size());
    ambrel::mime::ReadMore more = [&](QByteArray& into, qsizetype want) {
        qsizetype const n = std::min({ want, step, bytes.size() - position });
        into.append(bytes.constData() + position, n);
        position += n;
        return n;
    };
    auto const head = ambrel::mime::summarise_head(bytes.left(position), more, 16 * 1024 * 1024);
    auto const whole = ambrel::mime::summarise(bytes);
    bool const same = head.has_attachments == whole.has_attachments && head.subject == whole.subject
        && head.date == whole.date && head.from.has_value() == whole.from.has_value()
        && (!head.from || (head.from->name == whole.from->name && head.from->address == whole.from->address));
    if (!same)
        std::abort();
    return 0;
}
