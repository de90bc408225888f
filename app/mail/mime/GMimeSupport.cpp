/*
 * Wraps GMime's C calls for parsing messages and for reading addresses, types and part bodies, and
 * copies what it reads into Qt values. Objects and strings that GMime newly creates go into Ptr or
 * CharPtr, while the results of its getters stay owned by the object asked and are not released
 * here. Parsing passes through parser_options, whose first call also starts the library. Part
 * bodies are gathered in a memory stream and copied out before that stream is freed.
 */
#include "GMimeSupport_p.h"

namespace ambrel::gmime {

GMimeParserOptions* parser_options()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // g_mime_init has finished before anyone receives the options. The object is kept for the life
    // of the process and callers must not free it.
    static GMimeParserOptions* s_options = [] {
        g_mime_init();
        GMimeParserOptions* options = g_mime_parser_options_new();
        // The list must end in a null pointer, and its order matters: UTF-8 has to come first,
        // because nearly any byte string can be read as windows-1252.
        static char const* charsets[] = { "UTF-8", "windows-1252", nullptr };
        g_mime_parser_options_set_fallback_charsets(options, charsets);
        return options;
    }();
    return s_options;
}

void ensure_initialised() { (void)parser_options(); }

GMimeStream* memory_stream(char const* data, qsizetype size)
{
    return size > 0 ? g_mime_stream_mem_new_with_buffer(data, size_t(size)) : g_mime_stream_mem_new();
}

Ptr<GMimeMessage> parse_message(QByteArrayView bytes)
{
    ensure_initialised();
    // The message made here has no MIME part, so a caller has to allow for a null one, as
    // Document::parse does by adding an empty text body.
    if (bytes.isEmpty())
        return Ptr<GMimeMessage>(g_mime_message_new(FALSE));
    // The memory stream copies the bytes, so the caller's buffer may go away afterwards.
    Ptr<GMimeStream> stream(memory_stream(bytes.data(), bytes.size()));
    if (!stream)
        return nullptr;
    Ptr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    if (!parser)
        return nullptr;
    // One message is expected, not an mbox with separator lines between messages.
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return Ptr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), parser_options()));
}

std::vector<MimeAddress> addresses(InternetAddressList* list)
{
    std::vector<MimeAddress> result;
    if (!list)
        return result;
    int const count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // A group can hold further groups, so its members are read by the same function and
            // added in place, which keeps the order of the list.
            auto members = addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            result.insert(result.end(), members.begin(), members.end());
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            result.push_back({ QString::fromUtf8(internet_address_get_name(address)).trimmed(),
                QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))) });
        }
    }
    return result;
}

QString mime_type(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return {};
    // GMime allocates this string for the caller, hence the CharPtr.
    CharPtr text(g_mime_content_type_get_mime_type(type));
    return QString::fromUtf8(text.get());
}

bool is_type(GMimeObject* object, char const* type, char const* subtype)
{
    GMimeContentType* content_type = g_mime_object_get_content_type(object);
    return content_type && g_mime_content_type_is_type(content_type, type, subtype);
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
    // An earlier read may have left the stream at its end; without the reset the copy could come
    // out short or empty.
    g_mime_stream_reset(source);
    if (g_mime_stream_write_to_stream(source, sink.get()) < 0)
        return {};
    // The array belongs to the sink, so its bytes are copied into the result before the sink goes
    // out of scope.
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<char const*>(array->data), qsizetype(array->len));
}

QByteArray decoded_content(GMimePart* part)
{
    QByteArray raw = raw_content(part);
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    // A part without content counts as DEFAULT and returns the empty bytes that raw_content gave.
    GMimeContentEncoding encoding = wrapper ? g_mime_data_wrapper_get_encoding(wrapper)
                                            : GMIME_CONTENT_ENCODING_DEFAULT;
    if (encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && encoding != GMIME_CONTENT_ENCODING_BASE64)
        return raw;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    QByteArray out;
    // The output must be sized before decoding because flush writes straight into it; the count
    // flush returns then cuts off the unused tail.
    out.resize(qsizetype(g_mime_encoding_outlen(&state, size_t(raw.size()))) + 16);
    size_t length = g_mime_encoding_flush(&state, raw.constData(), size_t(raw.size()), out.data());
    out.truncate(qsizetype(length));
    return out;
}

QByteArray attachment_content(GMimeObject* object)
{
    Ptr<GMimeStream> sink(g_mime_stream_mem_new());
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
        // Writing through the data wrapper undoes the transfer encoding, unlike raw_content, which
        // copies the wrapper's underlying stream.
        if (!wrapper || g_mime_data_wrapper_write_to_stream(wrapper, sink.get()) < 0)
            return {};
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.get());
    }
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    return QByteArray(reinterpret_cast<char const*>(array->data), qsizetype(array->len));
}

} // namespace ambrel::gmime
