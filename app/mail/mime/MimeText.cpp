/*
 * Turns a message's MIME source into its readable text. GMime parses the bytes, and the top part's
 * media type then picks one of three ways: decode that part, follow first parts down through
 * multiparts, or slice the stored body out of the raw bytes. Whatever fits none of them gives an
 * empty string.
 */
#include "MimeText.h"

#include "Charset.h"
#include "GMimeSupport_p.h"

namespace ambrel {

namespace {

using namespace gmime;

QString decoded_text(GMimeObject* object)
{
    if (!GMIME_IS_PART(object))
        return {};
    GMimePart* part = GMIME_PART(object);
    return decode_text(decoded_content(part), g_mime_object_get_content_type_parameter(object, "charset"));
}

// Where the header block of `bytes` ends and the body begins: after the first empty line.
qsizetype body_offset(QByteArrayView bytes)
{
    // With CRLF ends, "A: b\r\n\r\nx" has its second line at 6 holding just the carriage return,
    // so the result is 8, the index of "x".
    qsizetype line_start = 0;
    while (line_start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', line_start);
        if (end < 0)
            return bytes.size();
        qsizetype length = end - line_start;
        if (length == 0 || (length == 1 && bytes[line_start] == '\r'))
            return end + 1;
        line_start = end + 1;
    }
    return bytes.size();
}

QString first_part_text(GMimeObject* object)
{
    // Nested multiparts are followed through their first parts; the depth is bounded by GMime.
    while (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        if (g_mime_multipart_get_count(multipart) <= 0)
            return {};
        object = g_mime_multipart_get_part(multipart, 0);
        if (!has_header(object, "Content-Type") || is_type(object, "text", "*"))
            return decoded_text(object);
        if (!is_type(object, "multipart", "*"))
            return {};
    }
    return {};
}

} // namespace

QString extract_mime_text(QByteArrayView bytes)
{
    Ptr<GMimeMessage> message = parse_message(bytes);
    if (!message)
        return {};
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (!top)
        return {};
    // Checked before the type tests, so a message without this header is decoded as text whatever
    // type GMime reports for it.
    if (!has_header(GMIME_OBJECT(message.get()), "Content-Type") && !has_header(top, "Content-Type"))
        return decoded_text(top);
    if (is_type(top, "text", "*"))
        return decoded_text(top);
    if (is_type(top, "message", "*"))
        return utf8_or_latin1(bytes.sliced(body_offset(bytes)));
    if (is_type(top, "multipart", "*"))
        return first_part_text(top);
    return {};
}

} // namespace ambrel
