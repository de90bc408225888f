// libFuzzer target: reading only a message's head, with GMime or with our header scanner, gives
// what parsing it whole gives. The first byte picks how the bytes are handed over, so reads end
// at every kind of place.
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
    qsizetype const first = std::min<qsizetype>(step * 3, bytes.size());
    qsizetype position = first;
    ambrel::mime::ReadMore more = [&](QByteArray& into, qsizetype want) {
        qsizetype const n = std::min({ want, step, bytes.size() - position });
        into.append(bytes.constData() + position, n);
        position += n;
        return n;
    };
    auto const head = ambrel::mime::summarise_head(bytes.left(first), more, 16 * 1024 * 1024);
    position = first;
    auto const scan = ambrel::mime::scan_head(bytes.left(first), more, 16 * 1024 * 1024);
    auto const whole = ambrel::mime::summarise(bytes);
    auto same = [&](ambrel::mime::Summary const& a) {
        return a.has_attachments == whole.has_attachments && a.subject == whole.subject
            && a.from.has_value() == whole.from.has_value()
            && (!a.from || (a.from->name == whole.from->name && a.from->address == whole.from->address));
    };
    if (!same(head) || head.date != whole.date || !same(scan) || scan.date)
        std::abort();
    return 0;
}
