#include "MimeComposer.h"

#include "GMimeSupport_p.h"
#include "MimeReader.h"

namespace ambrel {

namespace {

using namespace gmime;

QString single_line(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(' ');
    }
    return text;
}

bool valid_address(QString const& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == '<' || c == '>' || c == ',' || c == ';')
            return false;
    }
    return true;
}

bool add_mailbox(GMimeMessage* message, GMimeAddressType type, QString const& name, QString const& address)
{
    QString bare = address.trimmed();
    if (bare.isEmpty())
        return true;
    if (!valid_address(bare))
        return false;
    QByteArray name_utf8 = single_line(name).trimmed().toUtf8();
    QByteArray address_utf8 = bare.toUtf8();
    Ptr<InternetAddress> mailbox(
        internet_address_mailbox_new(name_utf8.isEmpty() ? nullptr : name_utf8.constData(), address_utf8.constData()));
    internet_address_set_charset(mailbox.get(), "utf-8");
    internet_address_list_add(g_mime_message_get_addresses(message, type), mailbox.get());
    return true;
}

Ptr<GMimeDataWrapper> wrap(QByteArray const& bytes)
{
    Ptr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    return Ptr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

Ptr<GMimeObject> text_part(QString const& body)
{
    GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content(GMIME_PART(part), wrap(body.toUtf8()).get());
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return Ptr<GMimeObject>(GMIME_OBJECT(part));
}

Ptr<GMimeObject> attachment_part(OutgoingAttachment const& attachment)
{
    QString name = plain_file_name(attachment.file_name);
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    QByteArray type = attachment.content_type.isEmpty() ? content_type_for(name) : attachment.content_type;
    qsizetype slash = type.indexOf('/');
    QByteArray media = slash > 0 ? type.left(slash) : QByteArray("application");
    QByteArray subtype = slash > 0 ? type.mid(slash + 1) : QByteArray("octet-stream");
    GMimePart* part = g_mime_part_new_with_type(media.constData(), subtype.constData());
    g_mime_part_set_content(part, wrap(attachment.data).get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_part_set_filename(part, name.toUtf8().constData());
    return Ptr<GMimeObject>(GMIME_OBJECT(part));
}

QByteArray id_domain(QString const& address)
{
    qsizetype at = address.lastIndexOf('@');
    QByteArray domain = at >= 0 ? address.mid(at + 1).toUtf8() : QByteArray();
    for (char c : domain) {
        if (!g_ascii_isalnum(c) && c != '.' && c != '-')
            return "localhost";
    }
    return domain.isEmpty() ? QByteArray("localhost") : domain;
}

} // namespace

char const* compose_status_to_string(ComposeStatus status)
{
    switch (status) {
    case ComposeStatus::Ok:
        return "ok";
    case ComposeStatus::InvalidAddress:
        return "invalid address";
    case ComposeStatus::Failed:
        return "composing failed";
    }
    return "unknown";
}

QByteArray content_type_for(QString const& file_name)
{
    QString lower = file_name.toLower();
    if (lower.endsWith(".wav"))
        return "audio/wav";
    if (lower.endsWith(".txt"))
        return "text/plain";
    return "application/octet-stream";
}

Result<QByteArray, ComposeStatus> compose_mime(OutgoingMessage const& outgoing, Newlines newlines)
{
    ensure_initialised();
    Ptr<GMimeMessage> message(g_mime_message_new(TRUE));
    bool addresses_ok = add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, outgoing.from_name, outgoing.from_address);
    struct Kind {
        GMimeAddressType type;
        QStringList const& list;
    };
    for (Kind kind : { Kind { GMIME_ADDRESS_TYPE_TO, outgoing.to }, Kind { GMIME_ADDRESS_TYPE_CC, outgoing.cc },
             Kind { GMIME_ADDRESS_TYPE_BCC, outgoing.bcc } }) {
        for (QString const& address : kind.list)
            addresses_ok = add_mailbox(message.get(), kind.type, {}, address) && addresses_ok;
    }
    if (!addresses_ok)
        return Result<QByteArray, ComposeStatus>::failure(ComposeStatus::InvalidAddress);

    g_mime_message_set_subject(message.get(), single_line(outgoing.subject).toUtf8().constData(), "utf-8");
    QDateTime when = outgoing.date.isValid() ? outgoing.date : QDateTime::currentDateTime();
    GDateTime* date = g_date_time_new_from_unix_local(when.toSecsSinceEpoch());
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);
    CharPtr id(g_mime_utils_generate_message_id(id_domain(outgoing.from_address).constData()));
    g_mime_message_set_message_id(message.get(), id.get());

    Ptr<GMimeObject> body = text_part(outgoing.body);
    if (outgoing.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), body.get());
    } else {
        Ptr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), body.get());
        for (OutgoingAttachment const& attachment : outgoing.attachments)
            g_mime_multipart_add(mixed.get(), attachment_part(attachment).get());
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(
        options, newlines == Newlines::Dos ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    CharPtr text(g_mime_object_to_string(GMIME_OBJECT(message.get()), options));
    g_mime_format_options_free(options);
    if (!text)
        return Result<QByteArray, ComposeStatus>::failure(ComposeStatus::Failed);
    return QByteArray(text.get());
}

} // namespace ambrel
