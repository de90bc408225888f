/*
 * Turns raw message bytes into a summary of header fields and attachments, and fetches one
 * attachment's decoded bytes by its place in that summary. Both entry points parse the bytes
 * afresh and share nothing but the part walk in attachment_parts(), whose order is what gives an
 * index its meaning. An index therefore fits only the same bytes that the summary was read from.
 */
#include "MimeReader.h"

#include "GMimeSupport_p.h"

namespace ambrel {

namespace {

using namespace gmime;

// A file name is enough, even on a part marked inline; without one the disposition must be
// "attachment", in any letter case. Multiparts and embedded messages are not GMimePart objects, so
// they never count.
bool is_attachment(GMimeObject* object)
{
    if (!GMIME_IS_PART(object))
        return false;
    if (g_mime_part_get_filename(GMIME_PART(object)))
        return true;
    char const* disposition = g_mime_object_get_disposition(object);
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The message's attachment parts in document order; the pointers live as long as the message.
std::vector<GMimePart*> attachment_parts(GMimeMessage* message)
{
    std::vector<GMimePart*> parts;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!top)
        return parts;
    // The extra disposition test means a file name given only in Content-Type does not turn the
    // sole part into an attachment.
    if (!GMIME_IS_MULTIPART(top)) {
        // A single-part message is its own text unless it says it is an attachment.
        if (is_attachment(top) && g_mime_object_get_disposition(top))
            parts.push_back(GMIME_PART(top));
        return parts;
    }
    GMimePartIter* raw_iter = g_mime_part_iter_new(top);
    while (g_mime_part_iter_is_valid(raw_iter)) {
        GMimeObject* current = g_mime_part_iter_get_current(raw_iter);
        if (is_attachment(current))
            parts.push_back(GMIME_PART(current));
        if (!g_mime_part_iter_next(raw_iter))
            break;
    }
    g_mime_part_iter_free(raw_iter);
    return parts;
}

QString content_type_of(GMimeObject* object)
{
    QString const type = mime_type(object).toLower();
    return type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
}

} // namespace

// Both separators count on every platform: in "a/b\c.txt" they are last found at 1 and 3, so the
// cut at 3 leaves "c.txt".
QString plain_file_name(QString const& name)
{
    QString base = name;
    qsizetype cut = std::max(base.lastIndexOf('/'), base.lastIndexOf('\\'));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString clean;
    clean.reserve(base.size());
    for (QChar c : base) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            clean.append(c);
    }
    // Trimming comes before the dot test, so that " .. " is also turned into an empty name.
    clean = clean.trimmed();
    if (clean == "." || clean == "..")
        return {};
    return clean;
}

std::optional<MimeSummary> read_mime_summary(QByteArrayView bytes)
{
    Ptr<GMimeMessage> message = parse_message(bytes);
    if (!message)
        return std::nullopt;
    MimeSummary summary;
    auto from = addresses(g_mime_message_get_from(message.get()));
    if (!from.empty()) {
        summary.from_name = from.front().name;
        summary.from_address = from.front().address;
    }
    summary.subject = QString::fromUtf8(g_mime_message_get_subject(message.get()));
    if (GDateTime* date = g_mime_message_get_date(message.get()))
        summary.date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
    summary.message_id = QString::fromUtf8(g_mime_message_get_message_id(message.get()));
    summary.to = addresses(g_mime_message_get_to(message.get()));
    summary.cc = addresses(g_mime_message_get_cc(message.get()));
    summary.bcc = addresses(g_mime_message_get_bcc(message.get()));
    for (GMimePart* part : attachment_parts(message.get())) {
        // A part listed for its disposition alone may have no file name; the null becomes an empty
        // string and then "attachment".
        QString name = plain_file_name(QString::fromUtf8(g_mime_part_get_filename(part)));
        summary.attachments.push_back({ name.isEmpty() ? QStringLiteral("attachment") : name,
            content_type_of(GMIME_OBJECT(part)).toUtf8(), attachment_content(GMIME_OBJECT(part)).size() });
    }
    return summary;
}

std::optional<QByteArray> mime_attachment_data(QByteArrayView bytes, int index)
{
    Ptr<GMimeMessage> message = parse_message(bytes);
    if (!message)
        return std::nullopt;
    auto parts = attachment_parts(message.get());
    // With two attachments only 0 and 1 are valid.
    if (index < 0 || size_t(index) >= parts.size())
        return std::nullopt;
    return attachment_content(GMIME_OBJECT(parts[size_t(index)]));
}

} // namespace ambrel
