#include "GMimeSupport_p.h"

#include <mutex>

namespace ambrel::gmime {

void ensure_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

Ptr<GMimeMessage> parse_message(QByteArrayView bytes)
{
    ensure_initialised();
    // The memory stream copies the bytes, so the caller's buffer may go away afterwards.
    Ptr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), size_t(bytes.size())));
    if (!stream)
        return nullptr;
    Ptr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    if (!parser)
        return nullptr;
    return Ptr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

bool has_header(GMimeObject* object, char const* name)
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    return headers && g_mime_header_list_contains(headers, name);
}

QByteArray raw_content(GMimePart* part)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
    if (!source)
        return {};
    Ptr<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_stream_reset(source);
    if (g_mime_stream_write_to_stream(source, sink.get()) < 0)
        return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<char const*>(array->data), qsizetype(array->len));
}

QByteArray decoded_content(GMimePart* part)
{
    QByteArray raw = raw_content(part);
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeContentEncoding encoding = wrapper ? g_mime_data_wrapper_get_encoding(wrapper)
                                            : GMIME_CONTENT_ENCODING_DEFAULT;
    if (encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && encoding != GMIME_CONTENT_ENCODING_BASE64)
        return raw;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    QByteArray out;
    out.resize(qsizetype(g_mime_encoding_outlen(&state, size_t(raw.size()))) + 16);
    size_t length = g_mime_encoding_flush(&state, raw.constData(), size_t(raw.size()), out.data());
    out.truncate(qsizetype(length));
    return out;
}

QByteArray attachment_content(GMimePart* part)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    Ptr<GMimeStream> sink(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, sink.get()) < 0)
        return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<char const*>(array->data), qsizetype(array->len));
}

} // namespace ambrel::gmime
