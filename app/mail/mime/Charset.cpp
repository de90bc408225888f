/*
 * Turns message bytes into a QString, converting from a declared character set where GMime can
 * name it for iconv. decode_text leaves the conversion to g_convert and hands over to
 * utf8_or_latin1 when the name is empty or unknown, when the set is UTF-8 itself, or when the
 * conversion fails. That reader takes wholly valid text in one go and otherwise walks it sequence
 * by sequence.
 */
#include "Charset.h"

#include "GMimeSupport_p.h"

#include <cstring>

namespace ambrel {

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0 when there is none.
int utf8_sequence_length(unsigned char const* p, qsizetype left)
{
    // `left` must be at least 1, because the lead byte is read before the length is checked.
    unsigned char lead = p[0];
    int length;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // The shift keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82
    // AC gives 0x2, then 0x82, then 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool names_utf8(char const* charset)
{
    return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0;
}

} // namespace

QString utf8_or_latin1(QByteArrayView bytes)
{
    // g_utf8_validate_len also refuses NUL bytes; such text takes the loop below, which keeps
    // them.
    if (g_utf8_validate_len(bytes.data(), size_t(bytes.size()), nullptr))
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            text.append(QChar(p[i]));
            ++i;
            continue;
        }
        int length = utf8_sequence_length(p + i, bytes.size() - i);
        if (length == 0) {
            text.append(QChar(p[i]));
            ++i;
        } else {
            text.append(QString::fromUtf8(reinterpret_cast<char const*>(p + i), length));
            i += length;
        }
    }
    return text;
}

QString decode_text(QByteArrayView bytes, QByteArrayView charset)
{
    QByteArray name = charset.toByteArray().trimmed();
    if (name.isEmpty() || bytes.isEmpty())
        return utf8_or_latin1(bytes);
    gmime::ensure_initialised();
    char const* iconv_name = g_mime_charset_iconv_name(name.constData());
    if (!iconv_name || names_utf8(iconv_name))
        return utf8_or_latin1(bytes);
    gsize written = 0;
    GError* error = nullptr;
    gmime::CharPtr converted(
        g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", iconv_name, nullptr, &written, &error));
    if (error)
        g_error_free(error);
    if (!converted)
        return utf8_or_latin1(bytes);
    return QString::fromUtf8(converted.get(), qsizetype(written));
}

} // namespace ambrel
