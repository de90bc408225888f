/*
 * Holds one message as a GMime object tree and lets callers read and change its headers, body and
 * attachments before writing it out again. The body is found by a new walk of the tree each time
 * it is needed, whereas the attachment list is made once by parse and then kept up by
 * add_attachment and remove_attachment. An attachment's number is its index in that list. The list
 * borrows its pointers from the tree, so code that moves or replaces parts must adjust the entries
 * too.
 */
#include "MimeDocument.h"

#include "GMimeSupport_p.h"
#include "HtmlText.h"


namespace ambrel::mime {

namespace {

using namespace gmime;

QString from_utf8(char const* text) { return text ? QString::fromUtf8(text) : QString(); }

// A leaf that a reader shows as an attachment rather than as the text.
bool is_attachment(GMimeObject* object)
{
    if (GMIME_IS_MESSAGE_PART(object))
        return true;
    if (!GMIME_IS_PART(object))
        return false;
    GMimePart* part = GMIME_PART(object);
    // A disposition or a file name is enough to make even a text part an attachment, so a named
    // text file is not taken for the body.
    if (g_mime_part_is_attachment(part) || g_mime_part_get_filename(part))
        return true;
    return !is_type(object, "text", "*");
}

// The outcome of sorting a message's leaves. The pointers are borrowed and hold no reference, so
// they are good only while the parts remain in the tree.
struct Walk {
    GMimeObject* plain = nullptr;
    GMimeObject* html = nullptr;
    struct Leaf {
        GMimeObject* object;
        GMimeObject* parent; // the multipart holding it, or nullptr at the top
    };
    std::vector<Leaf> attachments;
};

// Goes depth first, so attachments come out in document order. Take a mixed multipart holding an
// alternative of plain and HTML, then a second plain text and a PDF: the first two become `plain`
// and `html`, and the others become attachments 0 and 1. Parts nested more than 50 levels deep are
// ignored.
void walk(GMimeObject* object, GMimeObject* parent, Walk& out, int depth = 0)
{
    if (!object || depth > 50)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int const count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), object, out, depth + 1);
        return;
    }
    if (is_attachment(object)) {
        out.attachments.push_back({ object, parent });
        return;
    }
    if (is_type(object, "text", "html")) {
        if (!out.html)
            out.html = object;
    } else if (!out.plain) {
        // Any text type other than HTML can fill this place, and the first one wins; later ones
        // are listed as attachments so that they stay reachable.
        out.plain = object;
    } else {
        out.attachments.push_back({ object, parent });
    }
}

QString part_text(GMimeObject* object)
{
    if (!object || !GMIME_IS_TEXT_PART(object))
        return {};
    // GMime converts from the part's charset to UTF-8 here. When it gives no text, the
    // transfer-decoded bytes are read as UTF-8 instead.
    CharPtr text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
    if (text)
        return QString::fromUtf8(text.get());
    return QString::fromUtf8(attachment_content(object));
}

// Replaces the content of a text part; `object` must be a GMimeTextPart.
void set_text_utf8(GMimeObject* object, QString const& text)
{
    QByteArray const utf8 = text.toUtf8();
    Ptr<GMimeStream> stream(memory_stream(utf8.constData(), utf8.size()));
    // DEFAULT says that the stream holds plain, unencoded bytes. The encoding set on the part
    // below is the one applied when the message is written; naming it here as well would make
    // GMime treat the text as already encoded.
    Ptr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(object), wrapper.get());
    g_mime_text_part_set_charset(GMIME_TEXT_PART(object), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(object), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
}

// A line break inside a header value could start a header of its own, so each control character
// becomes one space. "a\r\nb" turns into "a" and "b" with two spaces between them.
QString single_line(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(' ');
    }
    return text;
}

// Adds one mailbox to the list. Trimming comes after single_line so that control characters at the
// ends vanish too. An empty name is passed as null, which leaves the bare address.
void add_mailbox(InternetAddressList* list, Address const& address)
{
    QByteArray const name = single_line(address.name).trimmed().toUtf8();
    QByteArray const bare = single_line(address.address).trimmed().toUtf8();
    Ptr<InternetAddress> mailbox(
        internet_address_mailbox_new(name.isEmpty() ? nullptr : name.constData(), bare.constData()));
    internet_address_set_charset(mailbox.get(), "utf-8");
    // The list takes its own reference, so the local handle may release its one on return.
    internet_address_list_add(list, mailbox.get());
}

} // namespace

// Returns the headers with the line end of the last one but without the blank line. "A:
// b\r\n\r\nbody" is found at 4 and cut to 6 bytes, "A: b\r\n"; with bare newlines the cut falls at
// 5. Whichever blank line comes first decides, and without one all the bytes are returned.
QByteArray header_block(QByteArray const& bytes)
{
    qsizetype end = bytes.indexOf("\n\n");
    qsizetype crlf = bytes.indexOf("\r\n\r\n");
    if (crlf >= 0 && (end < 0 || crlf < end))
        return bytes.left(crlf + 2);
    return end < 0 ? bytes : bytes.left(end + 1);
}

// Parses the whole message, not just its headers, because attachments can only be found in the
// tree. Bytes that cannot be parsed give a default Summary.
Summary summarise(QByteArray const& bytes)
{
    Summary summary;
    auto document = Document::parse(bytes);
    if (!document)
        return summary;
    summary.from = document->from();
    summary.subject = document->subject();
    summary.has_attachments = !document->attachments().empty();
    summary.date = document->date();
    return summary;
}

namespace {

// The order of this table is also the order in which recipients() returns its entries.
constexpr std::pair<RecipientKind, GMimeAddressType> KINDS[] = {
    { RecipientKind::To, GMIME_ADDRESS_TYPE_TO },
    { RecipientKind::Cc, GMIME_ADDRESS_TYPE_CC },
    { RecipientKind::Bcc, GMIME_ADDRESS_TYPE_BCC },
};

} // namespace

static char const* address_header_name(GMimeAddressType type)
{
    return type == GMIME_ADDRESS_TYPE_TO ? "To" : type == GMIME_ADDRESS_TYPE_CC ? "Cc" : "Bcc";
}

// The message handle owns the whole tree; the entries in `attachments` point into it without
// owning anything.
struct Document::Impl {
    Ptr<GMimeMessage> message;
    // Attachment parts by number; a removed attachment leaves an empty slot so numbers hold.
    std::vector<Walk::Leaf> attachments;

    // Walks the current tree, so the result reflects edits made since parsing. It does not touch
    // the numbered list.
    Walk walk_now() const
    {
        Walk result;
        walk(g_mime_message_get_mime_part(message.get()), nullptr, result);
        return result;
    }
    // Gives null both for a number never handed out and for a removed attachment, so callers need
    // one test for the two.
    GMimeObject* attachment(uint32_t number) const
    {
        return number < attachments.size() ? attachments[number].object : nullptr;
    }
};

Document::Document(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because Impl must be a complete type where its unique_ptr is destroyed.
Document::~Document() = default;

std::unique_ptr<Document> Document::parse(QByteArray const& bytes)
{
    auto impl = std::make_unique<Impl>();
    impl->message = parse_message(bytes);
    if (!impl->message)
        return nullptr;
    // A message without a body gets an empty text part, so the walk and the later edits have
    // something to work on.
    if (!g_mime_message_get_mime_part(impl->message.get())) {
        Ptr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
        g_mime_message_set_mime_part(impl->message.get(), GMIME_OBJECT(body.get()));
    }
    // Numbers are fixed at this point, in document order.
    impl->attachments = impl->walk_now().attachments;
    return std::unique_ptr<Document>(new Document(std::move(impl)));
}

std::unique_ptr<Document> Document::create(QDateTime const& date, QByteArray const& id_domain)
{
    ensure_initialised();
    auto impl = std::make_unique<Impl>();
    impl->message.reset(g_mime_message_new(TRUE));
    // An invalid date means the present moment. The reference is dropped once the message has been
    // given the date.
    GDateTime* when = date.isValid() ? g_date_time_new_from_unix_local(date.toSecsSinceEpoch())
                                     : g_date_time_new_now_local();
    g_mime_message_set_date(impl->message.get(), when);
    g_date_time_unref(when);
    CharPtr id(g_mime_utils_generate_message_id(id_domain.constData()));
    g_mime_message_set_message_id(impl->message.get(), id.get());
    Ptr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    // With an empty body in place from the start, set_body_text has a part to fill and
    // add_attachment has one to wrap.
    set_text_utf8(GMIME_OBJECT(body.get()), QString());
    g_mime_message_set_mime_part(impl->message.get(), GMIME_OBJECT(body.get()));
    return std::unique_ptr<Document>(new Document(std::move(impl)));
}

QByteArray Document::serialise(Newlines newlines) const
{
    // Some readers and sendmail -t stumble over empty address headers.
    for (auto [kind, type] : KINDS) {
        (void)kind;
        // Although the method is const, this changes the message it holds: a To, Cc or Bcc field
        // with an empty list is taken out before writing.
        InternetAddressList* list = g_mime_message_get_addresses(m_impl->message.get(), type);
        if (list && internet_address_list_length(list) == 0)
            g_mime_object_remove_header(GMIME_OBJECT(m_impl->message.get()), address_header_name(type));
    }
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(
        options, newlines == Newlines::Dos ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    // GMime returns a newly allocated string; a null one becomes an empty array, which
    // compose_mime reports as a failure.
    CharPtr text(g_mime_object_to_string(GMIME_OBJECT(m_impl->message.get()), options));
    g_mime_format_options_free(options);
    return text ? QByteArray(text.get()) : QByteArray();
}

// Skips entries that have neither address nor name and returns the first that has either, even if
// the message names several senders.
std::optional<Address> Document::from() const
{
    for (auto const& address : addresses(g_mime_message_get_from(m_impl->message.get()))) {
        if (!address.address.isEmpty() || !address.name.isEmpty())
            return address;
    }
    return std::nullopt;
}

void Document::set_from(Address const& address)
{
    InternetAddressList* list = g_mime_message_get_from(m_impl->message.get());
    // The list belongs to the message and is edited in place. Clearing it first makes the new
    // address replace the old senders instead of joining them.
    internet_address_list_clear(list);
    add_mailbox(list, address);
}

std::optional<int64_t> Document::date() const
{
    GDateTime* date = g_mime_message_get_date(m_impl->message.get());
    if (!date)
        return std::nullopt;
    // Seconds since the Unix epoch, so the header's time zone is not kept.
    return int64_t(g_date_time_to_unix(date));
}

QString Document::subject() const
{
    return from_utf8(g_mime_message_get_subject(m_impl->message.get())).trimmed();
}

void Document::set_subject(QString const& subject)
{
    g_mime_message_set_subject(m_impl->message.get(), single_line(subject).toUtf8().constData(), "utf-8");
}

std::vector<Recipient> Document::recipients() const
{
    std::vector<Recipient> result;
    for (auto [kind, type] : KINDS) {
        for (auto& address : addresses(g_mime_message_get_addresses(m_impl->message.get(), type)))
            result.push_back({ kind, std::move(address) });
    }
    return result;
}

// Replaces all three kinds at once. A kind that does not occur in `recipients` ends up with an
// empty list, whose header serialise then removes.
void Document::set_recipients(std::vector<Recipient> const& recipients)
{
    for (auto [kind, type] : KINDS) {
        InternetAddressList* list = g_mime_message_get_addresses(m_impl->message.get(), type);
        internet_address_list_clear(list);
        for (auto const& recipient : recipients) {
            if (recipient.kind != kind)
                continue;
            add_mailbox(list, recipient.address);
        }
    }
}

bool Document::has_body() const
{
    Walk walked = m_impl->walk_now();
    return walked.plain || walked.html;
}

QString Document::body_text() const
{
    Walk walked = m_impl->walk_now();
    // Plain text is preferred even when HTML is present; HTML is converted only when there is
    // nothing else.
    if (walked.plain)
        return part_text(walked.plain);
    if (walked.html)
        return html_to_text(part_text(walked.html));
    return {};
}

// Rewrites the plain text part if there is one and otherwise puts a new one where the shape of the
// message allows. Attachments keep their numbers in each case.
void Document::set_body_text(QString const& text)
{
    Walk walked = m_impl->walk_now();
    if (walked.plain && GMIME_IS_TEXT_PART(walked.plain)) {
        set_text_utf8(walked.plain, text);
        return;
    }
    GMimeMessage* message = m_impl->message.get();
    Ptr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    set_text_utf8(GMIME_OBJECT(body.get()), text);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (top && GMIME_IS_MULTIPART(top)) {
        // Index 0 puts the text ahead of the other parts; in a multipart/alternative the plain
        // form belongs before the richer ones.
        g_mime_multipart_insert(GMIME_MULTIPART(top), 0, GMIME_OBJECT(body.get()));
        return;
    }
    // The message is nothing but an attachment, so it is wrapped together with the new text. `top`
    // must join the multipart before set_mime_part below, which drops the message's own reference
    // to it.
    if (top && is_attachment(top)) {
        Ptr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        g_mime_multipart_add(mixed.get(), top);
        for (auto& leaf : m_impl->attachments)
            if (leaf.object == top)
                leaf.parent = GMIME_OBJECT(mixed.get());
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed.get()));
        return;
    }
    // Reached when the top part is an HTML body, which the plain text then replaces.
    g_mime_message_set_mime_part(message, GMIME_OBJECT(body.get()));
}

// Lists the attachments still present, each with its permanent number. With three attachments and
// number 1 removed, the result has two entries, numbered 0 and 2.
std::vector<AttachmentInfo> Document::attachments() const
{
    std::vector<AttachmentInfo> result;
    for (uint32_t number = 0; number < m_impl->attachments.size(); ++number) {
        GMimeObject* object = m_impl->attachments[number].object;
        if (!object)
            continue;
        AttachmentInfo info;
        info.number = number;
        if (GMIME_IS_PART(object))
            info.file_name = from_utf8(g_mime_part_get_filename(GMIME_PART(object)));
        if (info.file_name.isEmpty() && GMIME_IS_MESSAGE_PART(object))
            info.file_name = "message.eml";
        info.mime_type = mime_type(object);
        bool stated = false;
        // A size stated in the disposition is taken as it is, which avoids decoding the content.
        // If it is missing or not a number, the decoded bytes are counted.
        if (char const* size = g_mime_object_get_content_disposition_parameter(object, "size"))
            info.size = QByteArray(size).toLongLong(&stated);
        if (!stated)
            info.size = attachment_content(object).size();
        result.push_back(info);
    }
    return result;
}

std::optional<QByteArray> Document::attachment_data(uint32_t number) const
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object)
        return std::nullopt;
    return attachment_content(object);
}

// Adds an empty base64 attachment of type application/octet-stream at the end and returns its
// number; name, type and data are set afterwards through that number.
uint32_t Document::add_attachment()
{
    GMimeMessage* message = m_impl->message.get();
    GMimeObject* top = g_mime_message_get_mime_part(message);
    GMimeMultipart* mixed = nullptr;
    // An existing multipart/mixed is extended. Any other top part, such as a
    // multipart/alternative, is put whole inside a new one, so its inner structure stays intact.
    if (top && GMIME_IS_MULTIPART(top) && is_type(top, "multipart", "mixed")) {
        mixed = GMIME_MULTIPART(top);
    } else {
        Ptr<GMimeMultipart> created(g_mime_multipart_new_with_subtype("mixed"));
        // The new multipart must hold `top` before set_mime_part releases the message's reference,
        // or the part could be freed while still in use.
        if (top)
            g_mime_multipart_add(created.get(), top);
        for (auto& leaf : m_impl->attachments)
            if (leaf.object == top)
                leaf.parent = GMIME_OBJECT(created.get());
        g_mime_message_set_mime_part(message, GMIME_OBJECT(created.get()));
        // The raw pointer outlives `created` because the message now holds a reference to the
        // multipart.
        mixed = created.get();
    }
    Ptr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed, GMIME_OBJECT(part.get()));
    m_impl->attachments.push_back({ GMIME_OBJECT(part.get()), GMIME_OBJECT(mixed) });
    // The entry has to be in the list already, since set_attachment_data looks the part up by
    // number.
    set_attachment_data(uint32_t(m_impl->attachments.size() - 1), {});
    return uint32_t(m_impl->attachments.size() - 1);
}

// Takes the part out of the tree and returns false when the number is unknown or already removed.
// A multipart it was in stays, however few parts remain.
bool Document::remove_attachment(uint32_t number)
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object)
        return false;
    GMimeObject* parent = m_impl->attachments[number].parent;
    if (parent && GMIME_IS_MULTIPART(parent)) {
        g_mime_multipart_remove(GMIME_MULTIPART(parent), object);
    } else {
        // An attachment without a parent is the entire content of the message, so an empty text
        // body takes its place.
        Ptr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
        set_text_utf8(GMIME_OBJECT(body.get()), QString());
        g_mime_message_set_mime_part(m_impl->message.get(), GMIME_OBJECT(body.get()));
    }
    // The part may be freed by now, so the pointer is cleared. The slot is not erased, because
    // that would shift every later number down by one.
    m_impl->attachments[number].object = nullptr;
    return true;
}

bool Document::set_attachment_name(uint32_t number, QString const& name)
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object || !GMIME_IS_PART(object))
        return false;
    // GMime stores the name both in the disposition and as the content type's "name" parameter,
    // which is why set_attachment_type takes care to carry it over.
    g_mime_part_set_filename(GMIME_PART(object), single_line(name).toUtf8().constData());
    return true;
}

// Changes the media type of a leaf part. It returns false for an enclosed message, as the name and
// data setters do.
bool Document::set_attachment_type(uint32_t number, QString const& mime_type)
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object || !GMIME_IS_PART(object))
        return false;
    Ptr<GMimeContentType> type(g_mime_content_type_parse(parser_options(), mime_type.toUtf8().constData()));
    if (!type)
        return false;
    char const* name = g_mime_object_get_content_type_parameter(object, "name");
    // This must be a real copy: `name` points into the old content type, which is given up when
    // the new one is set.
    QByteArray kept = name ? QByteArray(name) : QByteArray();
    g_mime_object_set_content_type(object, type.get());
    if (!kept.isEmpty())
        g_mime_object_set_content_type_parameter(object, "name", kept.constData());
    return true;
}

bool Document::set_attachment_data(uint32_t number, QByteArray const& data)
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object || !GMIME_IS_PART(object))
        return false;
    Ptr<GMimeStream> stream(memory_stream(data.constData(), data.size()));
    // The data is handed over unencoded, and base64 is applied when the message is written.
    Ptr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(object), wrapper.get());
    g_mime_part_set_content_encoding(GMIME_PART(object), GMIME_CONTENT_ENCODING_BASE64);
    return true;
}

// Records a size in the disposition without touching the data; attachments() then reports this
// number instead of measuring. It also accepts enclosed messages, unlike the setters above.
bool Document::set_attachment_size(uint32_t number, int64_t size)
{
    GMimeObject* object = m_impl->attachment(number);
    if (!object)
        return false;
    if (!g_mime_object_get_content_disposition(object))
        g_mime_object_set_disposition(object, "attachment");
    g_mime_object_set_content_disposition_parameter(object, "size", QByteArray::number(qlonglong(size)).constData());
    return true;
}

} // namespace ambrel::mime
