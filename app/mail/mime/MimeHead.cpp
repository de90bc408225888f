// summarise() from as little of a message as it needs: the header block, parsed by GMime, and
// for a multipart message the headers of its parts, found by their boundary lines and parsed by
// GMime one by one, until the first attachment. Bodies are skipped line by line, never decoded.
// Whatever this walk is unsure of (no boundary, digests, boundary lines among part headers) is
// left to the full parse, so the answer is always summarise()'s. scan_head() walks the same way
// with header fields read by our own scanner, which is several times cheaper than GMime's
// objects and takes no lock, so the store's reader threads scale.

#include "GMimeSupport_p.h"
#include "HeaderScanner_p.h"
#include "MimeDocument.h"

#include <cstring>
#include <vector>

namespace ambrel::mime {

namespace {

using namespace gmime;

constexpr qsizetype READ_STEP = 64 * 1024;

// The message's bytes read so far, with lines handed out from a position and more read on
// demand.
class Lines {
public:
    Lines(QByteArray head, ReadMore const& more, qsizetype limit)
        : m_bytes(std::move(head))
        , m_more(more)
        , m_limit(limit)
    {
        if (m_bytes.size() >= m_limit) {
            m_bytes.truncate(m_limit);
            m_at_end = true;
        }
    }

    // The next line, its end of line included; false at the end of the bytes.
    bool next(qsizetype& start, qsizetype& end)
    {
        for (;;) {
            qsizetype const newline = m_bytes.indexOf('\n', m_position);
            if (newline >= 0) {
                start = m_position;
                end = m_position = newline + 1;
                return true;
            }
            if (!read_more()) {
                if (m_position >= m_bytes.size())
                    return false;
                start = m_position;
                end = m_position = m_bytes.size();
                return true;
            }
        }
    }

    // Reads everything up to the limit (for the full parse).
    QByteArray const& all()
    {
        while (read_more()) { }
        return m_bytes;
    }

    char const* data() const { return m_bytes.constData(); }
    // Everything read so far, for a reading that starts again from the beginning.
    QByteArray take() { return std::move(m_bytes); }
    QByteArray slice(qsizetype start, qsizetype end) const { return m_bytes.mid(start, end - start); }

private:
    bool read_more()
    {
        if (m_at_end)
            return false;
        qsizetype const want = std::min(READ_STEP, m_limit - m_bytes.size());
        qsizetype const got = want > 0 ? m_more(m_bytes, want) : 0;
        if (got <= 0 || m_bytes.size() >= m_limit)
            m_at_end = true;
        return got > 0;
    }

    QByteArray m_bytes;
    ReadMore const& m_more;
    qsizetype m_limit;
    qsizetype m_position = 0;
    bool m_at_end = false;
};

bool is_blank(char const* line, qsizetype length)
{
    return length == 0 || (line[0] == '\n') || (length >= 2 && line[0] == '\r' && line[1] == '\n');
}

enum class Boundary { None, Part, End };

// GMime's boundary test: the line starts with "--boundary" (plus "--" for the end) and only
// white space follows.
bool matches(char const* line, qsizetype length, QByteArray const& marker)
{
    if (marker.size() > length || std::memcmp(line, marker.constData(), size_t(marker.size())) != 0)
        return false;
    for (qsizetype i = marker.size(); i < length; ++i) {
        char const c = line[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

struct Level {
    QByteArray part; // "--boundary"
    QByteArray final; // "--boundary--"
};

// Which enclosing multipart a line is a boundary of (index into `levels`, innermost last).
Boundary boundary_of(char const* line, qsizetype length, std::vector<Level> const& levels, size_t& level)
{
    if (length < 2 || line[0] != '-' || line[1] != '-')
        return Boundary::None;
    for (size_t i = levels.size(); i-- > 0;) {
        if (matches(line, length, levels[i].final)) {
            level = i;
            return Boundary::End;
        }
        if (matches(line, length, levels[i].part)) {
            level = i;
            return Boundary::Part;
        }
    }
    return Boundary::None;
}

enum class Verdict { Attachment, None, Unsure };

// What the walk needs of a part, from its header block; nullopt when unsure.
using PartReader = std::optional<scan::PartHead> (*)(QByteArrayView headers);

// The walk's view of an entity GMime built.
scan::PartHead head_of(GMimeObject* object)
{
    scan::PartHead head;
    head.multipart = GMIME_IS_MULTIPART(object);
    if (head.multipart) {
        head.digest = is_type(object, "multipart", "digest");
        // Not g_mime_multipart_get_boundary(): without a boundary it makes one up and rewrites
        // the Content-Type, which odd parameters can make take gigabytes.
        head.boundary = g_mime_object_get_content_type_parameter(object, "boundary");
        return head;
    }
    head.attachment = GMIME_IS_MESSAGE_PART(object);
    if (!head.attachment && GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        head.attachment = g_mime_part_is_attachment(part) || g_mime_part_get_filename(part)
            || !is_type(object, "text", "*");
    }
    head.html = is_type(object, "text", "html");
    return head;
}

std::optional<scan::PartHead> gmime_part_head(QByteArrayView headers)
{
    Ptr<GMimeStream> stream(memory_stream(headers.data(), headers.size()));
    Ptr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Ptr<GMimeObject> object(g_mime_parser_construct_part(parser.get(), parser_options()));
    if (!object)
        return std::nullopt;
    return head_of(object.get());
}

// The walk of the whole-message parse, over parts known only by their headers.
class StructureWalk {
public:
    StructureWalk(Lines& lines, PartReader read_part)
        : m_lines(lines)
        , m_read_part(read_part)
    {
    }

    Verdict run(scan::PartHead const& top)
    {
        if (!top.multipart)
            return leaf(top);
        if (!push(top))
            return Verdict::Unsure;
        Boundary found = Boundary::None;
        size_t level = 0;
        return multipart(found, level);
    }

private:
    // Classifies one leaf as the full walk does: the first text and the first HTML part are the
    // message's text, anything else is an attachment.
    Verdict leaf(scan::PartHead const& head)
    {
        if (head.attachment)
            return Verdict::Attachment;
        if (head.html) {
            m_html = true;
            return Verdict::None;
        }
        if (m_plain)
            return Verdict::Attachment;
        m_plain = true;
        return Verdict::None;
    }

    bool push(scan::PartHead const& head)
    {
        if (head.digest || m_levels.size() > 40)
            return false; // parts without a type are messages there
        if (head.boundary.isEmpty())
            return false;
        QByteArray const marker = "--" + head.boundary;
        m_levels.push_back({ marker, marker + "--" });
        return true;
    }

    // Reads lines until a boundary of an enclosing multipart.
    Boundary skip_to_boundary(size_t& level)
    {
        qsizetype start = 0, end = 0;
        while (m_lines.next(start, end)) {
            Boundary found = boundary_of(m_lines.data() + start, end - start, m_levels, level);
            if (found != Boundary::None)
                return found;
        }
        return Boundary::None;
    }

    // The multipart whose boundary is innermost, from the line after its header block: its
    // preface, its parts, its end line and epilogue. Unless it finds an attachment, it leaves
    // in `found` and `level` the boundary of an outer multipart that ended it (None at the
    // end of the bytes).
    Verdict multipart(Boundary& found, size_t& level)
    {
        size_t const mine = m_levels.size() - 1;
        found = skip_to_boundary(level);
        while (found == Boundary::Part && level == mine) {
            Verdict verdict = part(found, level);
            if (verdict != Verdict::None)
                return verdict;
        }
        m_levels.pop_back();
        if (m_levels.empty()) {
            found = Boundary::None; // nothing after the outermost end counts
            return Verdict::None;
        }
        if (found == Boundary::End && level == mine)
            found = skip_to_boundary(level);
        return Verdict::None;
    }

    // One part after its boundary line: its headers, then its body or its own parts.
    Verdict part(Boundary& found, size_t& level)
    {
        qsizetype start = 0, end = 0, first = -1, last = -1;
        bool ended = false;
        while (m_lines.next(start, end)) {
            if (first < 0)
                first = start;
            last = end;
            size_t ignored = 0;
            if (boundary_of(m_lines.data() + start, end - start, m_levels, ignored) != Boundary::None)
                return Verdict::Unsure;
            if (is_blank(m_lines.data() + start, end - start)) {
                ended = true;
                break;
            }
        }
        // Headers cut off by the end of the bytes: GMime may drop such a part altogether.
        if (!ended)
            return Verdict::Unsure;
        QByteArray headers = first < 0 ? QByteArray() : m_lines.slice(first, last);
        if (!headers.endsWith("\n\n") && !headers.endsWith("\n\r\n") && headers != "\n" && headers != "\r\n")
            headers += "\n\n";
        std::optional<scan::PartHead> const head = m_read_part(headers);
        if (!head)
            return Verdict::Unsure;
        if (head->multipart) {
            if (!push(*head))
                return Verdict::Unsure;
            return multipart(found, level);
        }
        Verdict verdict = leaf(*head);
        if (verdict == Verdict::None)
            found = skip_to_boundary(level);
        return verdict;
    }

    Lines& m_lines;
    PartReader m_read_part;
    std::vector<Level> m_levels;
    bool m_plain = false;
    bool m_html = false;
};

// The fields of a header block the summary reads, in their order, continuation lines
// included: GMime then builds far fewer objects than for a whole block of Received lines,
// signatures and address lists. The whole block when a line is not a plain field.
QByteArray summary_fields(QByteArray const& block)
{
    static char const* const WANTED[] = { "from", "subject", "date", "mime-version" };
    if (block.contains('\0'))
        return block;
    QByteArray fields;
    fields.reserve(512);
    bool keep = false, field_seen = false;
    qsizetype position = 0;
    while (position < block.size()) {
        qsizetype end = block.indexOf('\n', position);
        end = end < 0 ? block.size() : end + 1;
        char const* line = block.constData() + position;
        qsizetype const length = end - position;
        if (is_blank(line, length))
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!field_seen)
                return block; // a continuation of nothing
            if (keep)
                fields.append(line, length);
        } else {
            qsizetype colon = 0;
            while (colon < length && line[colon] != ':' && line[colon] > ' ' && line[colon] < 0x7F)
                ++colon;
            if (colon == 0 || colon == length || line[colon] != ':')
                return block; // not a field GMime would read the same way without its neighbours
            field_seen = true;
            keep = colon > 8 && qstrnicmp(line, 8, "content-", 8) == 0;
            for (char const* wanted : WANTED)
                keep = keep || qstrnicmp(line, colon, wanted, qsizetype(std::strlen(wanted))) == 0;
            if (keep)
                fields.append(line, length);
        }
        position = end;
    }
    fields.append('\n');
    return fields;
}

// Reads through the header block's empty line; false when the bytes end first.
bool read_header_block(Lines& lines, qsizetype& header_end)
{
    qsizetype start = 0, end = 0;
    while (lines.next(start, end)) {
        header_end = end;
        if (is_blank(lines.data() + start, end - start))
            return true;
    }
    return false;
}

} // namespace

Summary summarise_head(QByteArray head, ReadMore const& more, qsizetype limit)
{
    Lines lines(std::move(head), more, limit);
    qsizetype header_end = 0;
    bool const ended = read_header_block(lines, header_end);
    if (!ended)
        return summarise(lines.all()); // only headers: the whole parse reads no more

    Ptr<GMimeMessage> message = parse_message(summary_fields(lines.slice(0, header_end)));
    if (!message)
        return summarise(lines.all());
    // As Document reads them.
    Summary summary;
    for (auto const& address : addresses(g_mime_message_get_from(message.get()))) {
        if (!address.address.isEmpty() || !address.name.isEmpty()) {
            summary.from = address;
            break;
        }
    }
    char const* subject = g_mime_message_get_subject(message.get());
    summary.subject = subject ? QString::fromUtf8(subject).trimmed() : QString();
    if (GDateTime* date = g_mime_message_get_date(message.get()))
        summary.date = int64_t(g_date_time_to_unix(date));
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    StructureWalk walk(lines, gmime_part_head);
    // No part at all is an empty text, as the full parse makes it.
    Verdict const verdict = top ? walk.run(head_of(top)) : Verdict::None;
    if (verdict == Verdict::Unsure)
        return summarise(lines.all());
    summary.has_attachments = verdict == Verdict::Attachment;
    return summary;
}

Summary scan_head(QByteArray head, ReadMore const& more, qsizetype limit, bool* scanned)
{
    if (scanned)
        *scanned = false;
    Lines lines(std::move(head), more, limit);
    qsizetype header_end = 0;
    bool const ended = read_header_block(lines, header_end);
    auto by_gmime = [&] {
        Summary summary = summarise_head(lines.take(), more, limit);
        summary.date.reset();
        return summary;
    };
    if (!ended)
        return by_gmime();
    std::optional<scan::MessageHead> message
        = scan::read_message_head(QByteArrayView(lines.data(), header_end));
    if (!message)
        return by_gmime();
    StructureWalk walk(lines, scan::read_part_head);
    Verdict const verdict = walk.run(message->top);
    if (verdict == Verdict::Unsure)
        return by_gmime();
    if (scanned)
        *scanned = true;
    Summary summary;
    summary.from = std::move(message->from);
    summary.subject = std::move(message->subject);
    summary.has_attachments = verdict == Verdict::Attachment;
    return summary;
}

} // namespace ambrel::mime
