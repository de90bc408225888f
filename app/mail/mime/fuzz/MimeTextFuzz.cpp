// libFuzzer target: any bytes given as a message's MIME source.
#include "MimeText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    QString text = ambrel::extract_mime_text(QByteArrayView(reinterpret_cast<char const*>(data), qsizetype(size)));
    (void)text.size();
    return 0;
}
