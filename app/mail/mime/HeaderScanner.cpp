/*
 * Reads sender, subject, content type and disposition straight from a raw header block, giving
 * either what GMime would give or nothing at all. The block is first split into views of the
 * wanted fields, which point into the caller's bytes; each value is then unfolded and handed to
 * the reader for its kind: mailbox, encoded text or parameter list. Every step refuses input it
 * isn't sure of, and one refusal makes the whole result nullopt. When extending a step, refuse in
 * doubt: a wrong value can't be told from a right one by the caller, while nullopt can.
 */
#include "HeaderScanner_p.h"

#include <cctype>
#include <cstring>

namespace ambrel::mime::scan {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// White space within a field's value, its line ends included.
bool is_folding_space(char c) { return is_space(c) || c == '\r' || c == '\n'; }

// The line's end is included in `length`, so an empty line is "\n" or "\r\n". A carriage return
// with no line feed after it isn't blank.
bool is_blank(char const* line, qsizetype length)
{
    return length == 0 || line[0] == '\n' || (length >= 2 && line[0] == '\r' && line[1] == '\n');
}

// The lengths are compared first, so a mere prefix such as "from" of "from-x" doesn't match.
bool equals_nocase(QByteArrayView a, char const* b)
{
    auto const length = qsizetype(std::strlen(b));
    return a.size() == length && qstrnicmp(a.data(), length, b, length) == 0;
}

// Valid UTF-8 that holds no control character: what GMime keeps as it is.
bool is_clean_utf8(QByteArrayView bytes)
{
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    qsizetype const size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        unsigned char const lead = p[i];
        if (lead < 0x80) {
            // Tabs are refused as well. The text decoder splits words at tabs, so one gets here
            // only from inside a quoted string or an encoded word.
            if (lead < 0x20 || lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those from 0xF5 up lie
        // beyond Unicode, so both get length 0 like a stray continuation byte.
        int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4                                            ? 4
                                                                                      : 0;
        if (length == 0 || size - i < length)
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For "ü", bytes C3 BC, this gives 3, and the loop makes it 3 * 64 + 0x3C = 0xFC.
        char32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        char32_t const minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Refuses overlong forms (E0 80 80 would give 0), surrogates, values past the end of
        // Unicode, and the control characters U+0080 to U+009F.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0))
            return false;
        i += length;
    }
    return true;
}

// The values index the arrays in Fields and the names in field_of(), so all must keep the same
// order, with FIELD_COUNT last.
enum Field { FROM, SUBJECT, CONTENT_TYPE, DISPOSITION, FIELD_COUNT };

// The views own nothing; the header block must outlive them. `seen` tells a missing field from one
// with an empty value.
struct Fields {
    QByteArrayView raw[FIELD_COUNT]; // from after the colon to the end of its last line
    bool seen[FIELD_COUNT] = {};
};

int field_of(QByteArrayView name)
{
    static char const* const NAMES[FIELD_COUNT] = { "from", "subject", "content-type", "content-disposition" };
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (equals_nocase(name, NAMES[i]))
            return i;
    return -1;
}

// The wanted fields' raw values; false for a block GMime might split differently: a line that
// is not a field, a continuation of nothing, a NUL, a wanted field given twice.
bool split_fields(QByteArrayView block, Fields& fields)
{
    char const* data = block.data();
    qsizetype const size = block.size();
    if (std::memchr(data, '\0', size_t(size)))
        return false;
    // The wanted field that continuation lines belong to, or -1 while inside a field that nobody
    // asked for. `field_seen` is kept apart from it, because a continuation of an unwanted field
    // is still valid.
    int current = -1;
    bool field_seen = false;
    for (qsizetype position = 0; position < size;) {
        auto const* newline = static_cast<char const*>(std::memchr(data + position, '\n', size_t(size - position)));
        qsizetype const end = newline ? newline - data + 1 : size;
        char const* line = data + position;
        qsizetype const length = end - position;
        if (is_blank(line, length))
            break;
        if (is_space(line[0])) {
            qsizetype blank = 0;
            while (blank < length && (is_space(line[blank]) || line[blank] == '\r' || line[blank] == '\n'))
                ++blank;
            if (!field_seen || blank == length)
                return false; // a line of white space may end the block for GMime
            // Stretches the view from the field's start to the end of this line. The lines of a
            // field are adjacent, so no copy is needed: "Subject: a\r\n b\r\n" gives " a\r\n
            // b\r\n".
            if (current >= 0)
                fields.raw[current] = QByteArrayView(fields.raw[current].data(), data + end - fields.raw[current].data());
        } else {
            qsizetype colon = 0;
            // Bytes from 0x80 up stop the loop whether char is signed or not: they are either
            // negative or above 0x7F.
            while (colon < length && line[colon] != ':' && line[colon] > ' ' && line[colon] < 0x7F)
                ++colon;
            // Also refuses white space between name and colon, as in "Subject : x", and lines such
            // as "From ann" that have no colon directly after the first word.
            if (colon == 0 || colon == length || line[colon] != ':')
                return false;
            field_seen = true;
            current = field_of(QByteArrayView(line, colon));
            if (current >= 0) {
                if (fields.seen[current])
                    return false;
                fields.seen[current] = true;
                fields.raw[current] = QByteArrayView(line + colon + 1, length - colon - 1);
            }
        }
        position = end;
    }
    return true;
}

// A field's value, white space at both ends dropped and, unless `keep_lines`, its line ends
// removed (GMime keeps them between the words of a display name). Refuses control characters
// other than tabs and line ends.
std::optional<QByteArray> unfold(QByteArrayView raw, bool keep_lines = false)
{
    QByteArray value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char const c = raw[i];
        // A carriage return counts as part of a line end only right before a line feed. Alone, it
        // falls through to the control character check and the value is refused.
        if (c == '\n' || (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) {
            if (keep_lines)
                value.append(c);
            continue;
        }
        if ((uchar(c) < 0x20 && c != '\t') || c == 0x7F)
            return std::nullopt;
        value.append(c);
    }
    qsizetype start = 0, end = value.size();
    while (start < end && is_folding_space(value[start]))
        ++start;
    while (end > start && is_folding_space(value[end - 1]))
        --end;
    // Following the example " a\r\n b\r\n", the loop leaves " a b" and the trimming "a b". The
    // space that began the continuation line stays and separates the words.
    return value.sliced(start, end - start);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

enum class Charset { Utf8, Ascii, Latin1 };

// Knows just the character sets that append_converted() can turn into UTF-8 itself; a name outside
// them makes the whole word unreadable.
std::optional<Charset> charset_of(QByteArrayView name)
{
    if (equals_nocase(name, "utf-8") || equals_nocase(name, "utf8"))
        return Charset::Utf8;
    if (equals_nocase(name, "us-ascii"))
        return Charset::Ascii;
    if (equals_nocase(name, "iso-8859-1"))
        return Charset::Latin1;
    return std::nullopt;
}

// One encoded word "=?charset?B|Q?text?=" decoded to its bytes; nullopt when `word` is not
// one the scanner reads.
struct EncodedWord {
    Charset charset;
    QByteArray bytes;
    bool padded = false; // base64 ending in "=": GMime's decoder carries its bits into the next word
};

std::optional<EncodedWord> decode_word(QByteArrayView word)
{
    if (word.size() < 8 || !word.startsWith("=?") || !word.endsWith("?="))
        return std::nullopt;
    // For "=?utf-8?Q?a=20b?=" the inner part is "utf-8?Q?a=20b". The first "?" is at 5, the
    // encoding letter at 6, the second "?" at 7, and the text "a=20b" starts at 8 and decodes to
    // "a b".
    QByteArrayView const inner = word.sliced(2, word.size() - 4);
    qsizetype const first = inner.indexOf('?');
    if (first <= 0 || first + 2 >= inner.size() || inner[first + 2] != '?')
        return std::nullopt;
    auto const charset = charset_of(inner.first(first));
    if (!charset)
        return std::nullopt;
    char const encoding = inner[first + 1];
    QByteArrayView const text = inner.sliced(first + 3);
    if (text.isEmpty() || text.contains('?'))
        return std::nullopt;
    for (char c : text)
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
            return std::nullopt;
    EncodedWord result { *charset, {} };
    if (encoding == 'B' || encoding == 'b') {
        if (text.size() % 4 != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char const c = text[i];
            // "=" counts as padding only as the last character, or as the one before it when both
            // are "=". "SGk=" passes and "SG=k" is refused, rather than being left to the
            // tolerance of fromBase64(), which skips invalid characters.
            bool const padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == '=');
            if (!padding && !(std::isalnum(uchar(c)) || c == '+' || c == '/'))
                return std::nullopt;
        }
        result.bytes = QByteArray::fromBase64(text.toByteArray());
        result.padded = text.endsWith('=');
    } else if (encoding == 'Q' || encoding == 'q') {
        for (qsizetype i = 0; i < text.size(); ++i) {
            char const c = text[i];
            if (c == '_') {
                result.bytes.append(' ');
            } else if (c == '=') {
                // Both digits must lie within the text. The second is read only when the first was
                // valid, which also keeps its index in range. "=C3" gives 12 * 16 + 3 = 0xC3.
                int const high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
                int const low = high >= 0 ? hex_value(text[i + 2]) : -1;
                if (low < 0)
                    return std::nullopt;
                result.bytes.append(char(high * 16 + low));
                i += 2;
            } else {
                result.bytes.append(c);
            }
        }
    } else {
        return std::nullopt;
    }
    return result;
}

// Appends a run of encoded words of one charset as UTF-8.
bool append_converted(QByteArray& out, Charset charset, QByteArray const& bytes)
{
    if (charset == Charset::Latin1) {
        for (char c : bytes) {
            // Latin-1 bytes don't pass through is_clean_utf8(), so the same control characters are
            // refused here.
            if (uchar(c) < 0x20 || (uchar(c) >= 0x7F && uchar(c) < 0xA0))
                return false;
            if (uchar(c) < 0x80) {
                out.append(c);
            } else {
                // Splits the byte into two UTF-8 bytes: 0xFC becomes 0xC0 | 3 = 0xC3 and 0x80 |
                // 0x3C = 0xBC.
                out.append(char(0xC0 | (uchar(c) >> 6)));
                out.append(char(0x80 | (uchar(c) & 0x3F)));
            }
        }
        return true;
    }
    if (!is_clean_utf8(bytes))
        return false;
    if (charset == Charset::Ascii) {
        for (char c : bytes)
            if (uchar(c) >= 0x80)
                return false;
    }
    out.append(bytes);
    return true;
}

// Decodes the words of unstructured text (a subject) or of a display name: encoded words
// decoded, the white space between two of them dropped, other words and white space kept.
// A display name may hold quoted strings, which lose their quotes. Every step is false for
// anything GMime might read another way.
class TextDecoder {
public:
    explicit TextDecoder(QByteArray& out)
        : m_out(out)
    {
    }

    // Only remembers the white space, since the word that follows decides whether it is kept.
    // White space after the last word is therefore never written. The view must stay valid until
    // then.
    void space(QByteArrayView space) { m_space = space; }

    bool literal(QByteArrayView text)
    {
        // The pending encoded words have to be written before the space and the text, or the
        // output would come out in the wrong order.
        if (!is_clean_utf8(text) || !flush())
            return false;
        m_out.append(m_space);
        m_out.append(text);
        m_space = {};
        m_last_encoded = false;
        return true;
    }

    bool encoded(QByteArrayView word)
    {
        auto decoded = decode_word(word);
        // A word after a padded one is refused only if both share a charset; a change of charset
        // ends the run, so nothing is carried over.
        if (!decoded || (m_run && *m_run == decoded->charset && m_run_padded))
            return false;
        if (m_run && *m_run != decoded->charset && !flush())
            return false;
        m_run_padded = decoded->padded;
        // The space may be written ahead of the run's bytes: if the last word wasn't encoded,
        // literal() has already emptied the run, or nothing has been read yet.
        if (!m_last_encoded)
            m_out.append(m_space);
        m_run = decoded->charset;
        // Bytes are collected and converted only at the end of the run. "=?utf-8?Q?=C3?=
        // =?utf-8?Q?=BC?=" holds half a character in each word; converted singly, both would be
        // refused, while together they give "ü".
        m_run_bytes.append(decoded->bytes);
        m_space = {};
        m_last_encoded = true;
        return true;
    }

    // Converts the encoded words read last, which may split a character between them.
    bool flush()
    {
        bool const ok = !m_run || append_converted(m_out, *m_run, m_run_bytes);
        m_run.reset();
        m_run_bytes.clear();
        return ok;
    }

private:
    // Owned by the caller, and complete only after a final flush().
    QByteArray& m_out;
    QByteArrayView m_space;
    std::optional<Charset> m_run;
    QByteArray m_run_bytes;
    bool m_run_padded = false;
    bool m_last_encoded = false;
};

bool is_phrase_word(QByteArrayView word)
{
    if (word.startsWith('.'))
        return false; // GMime reads on another way
    for (char c : word)
        if (c == '\0' || std::strchr("()<>[]:;@\\,\"", c))
            return false;
    return true;
}

// `phrase` selects the rules of a display name. In a subject, quotes and characters such as commas
// or brackets are ordinary text.
bool decode_text(QByteArrayView text, bool phrase, QByteArray& out)
{
    TextDecoder decoder(out);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype const start = i;
        while (i < text.size() && is_folding_space(text[i]))
            ++i;
        if (i > start) {
            decoder.space(text.sliced(start, i - start));
            continue;
        }
        if (phrase && text[i] == '"') {
            // Only a whole word in quotes: GMime joins quotes within a word otherwise.
            qsizetype const close = text.indexOf('"', i + 1);
            if (close < 0 || (close + 1 < text.size() && !is_folding_space(text[close + 1]))
                || (i > 0 && !is_folding_space(text[i - 1])))
                return false;
            QByteArrayView const quoted = text.sliced(i + 1, close - i - 1);
            // Quoted text goes straight to literal() without is_phrase_word(), so the comma in
            // "Doe, Ann" is allowed inside the quotes and refused outside them.
            if (quoted.contains('\\') || quoted.contains("=?") || !decoder.literal(quoted))
                return false;
            i = close + 1;
            continue;
        }
        while (i < text.size() && !is_folding_space(text[i]))
            ++i;
        QByteArrayView const word = text.sliced(start, i - start);
        if (phrase && !is_phrase_word(word))
            return false;
        // A word with "=?" anywhere in it must be one complete encoded word. Something like
        // "a=?utf-8?Q?b?=" is refused, because decode_word() wants the marker at the very start.
        if (!(word.contains("=?") ? decoder.encoded(word) : decoder.literal(word)))
            return false;
    }
    // Without this, encoded words at the end of the text would be missing from `out`.
    return decoder.flush();
}

bool is_address_char(char c)
{
    return std::isalnum(uchar(c)) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~.", c));
}

// A plain "local@domain" as GMime gives it back unchanged.
bool is_plain_address(QByteArrayView address)
{
    qsizetype const at = address.indexOf('@');
    // Requires exactly one "@" with something on both sides, so a list of two addresses fails here
    // too.
    if (at <= 0 || at + 1 >= address.size() || address.lastIndexOf('@') != at)
        return false;
    QByteArrayView const local = address.first(at), domain = address.sliced(at + 1);
    for (char c : local)
        if (!is_address_char(c))
            return false;
    for (char c : domain)
        if (!std::isalnum(uchar(c)) && c != '.' && c != '-')
            return false;
    auto dots_fine = [](QByteArrayView part) {
        return !part.startsWith('.') && !part.endsWith('.') && !part.contains("..");
    };
    // "xn--" marks an internationalised domain label, which might not come back from GMime
    // unchanged. Dots must not stand at either end of a part or next to each other.
    return dots_fine(local) && dots_fine(domain) && !domain.contains("xn--") && !domain.contains("XN--");
}

// "address", "<address>" or "name <address>".
std::optional<MimeAddress> read_mailbox(QByteArrayView value)
{
    qsizetype const open = value.indexOf('<');
    if (open < 0) {
        if (!is_plain_address(value))
            return std::nullopt;
        return MimeAddress { QString(), QString::fromLatin1(value) };
    }
    // Allows a single "<" and a single ">" that ends the value. Lists of bracketed addresses are
    // refused, and so is a quoted name that holds an angle bracket.
    if (value.lastIndexOf('<') != open || !value.endsWith('>') || value.indexOf('>') != value.size() - 1)
        return std::nullopt;
    QByteArrayView const address = value.sliced(open + 1, value.size() - open - 2);
    if (!is_plain_address(address))
        return std::nullopt;
    QByteArray name;
    if (!decode_text(value.first(open), true, name))
        return std::nullopt;
    return MimeAddress { QString::fromUtf8(name).trimmed(), QString::fromLatin1(address) };
}

bool is_token_char(char c)
{
    return uchar(c) > 0x20 && uchar(c) < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

// Only spaces and tabs are skipped, so the text must have been unfolded without its line ends.
qsizetype skip_space(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && is_space(text[i]))
        ++i;
    return i;
}

qsizetype token_end(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && is_token_char(text[i]))
        ++i;
    return i;
}

struct Parameters {
    bool name = false; // GMime's file name: Content-Type's "name"
    bool filename = false; // or Content-Disposition's "filename"
    QByteArray boundary;
};

// "; key=value" pairs with plain tokens or quoted strings.
bool read_parameters(QByteArrayView text, qsizetype i, Parameters& out)
{
    QList<QByteArray> keys;
    for (;;) {
        i = skip_space(text, i);
        if (i == text.size())
            return true;
        if (text[i] != ';')
            return false;
        i = skip_space(text, i + 1);
        if (i == text.size())
            return true;
        qsizetype const key_end = token_end(text, i);
        QByteArray const key = text.sliced(i, key_end - i).toByteArray().toLower();
        // A "*" in a key marks a value that is split up or carries its own charset, which isn't
        // decoded here. A repeated key is refused because it leaves open which value counts.
        if (key.isEmpty() || key.contains('*') || keys.contains(key))
            return false;
        keys.append(key);
        i = skip_space(text, key_end);
        if (i == text.size() || text[i] != '=')
            return false;
        i = skip_space(text, i + 1);
        QByteArrayView value;
        if (i < text.size() && text[i] == '"') {
            qsizetype const close = text.indexOf('"', i + 1);
            if (close < 0)
                return false;
            value = text.sliced(i + 1, close - i - 1);
            i = close + 1;
        } else {
            // A token stops at characters such as "=" or "/". With boundary=a=b the value read is
            // "a", and the next round refuses the text because it finds "=" where ";" is due.
            qsizetype const end = token_end(text, i);
            value = text.sliced(i, end - i);
            i = end;
        }
        if (value.isEmpty() || value.contains('\\') || value.contains("=?"))
            return false;
        for (char c : value)
            if (uchar(c) >= 0x80)
                return false;
        // For the two file names it only matters that they are given. The boundary is kept in its
        // original case, unlike the keys, since boundary lines are compared exactly.
        out.name = out.name || key == "name";
        out.filename = out.filename || key == "filename";
        if (key == "boundary")
            out.boundary = value.toByteArray();
    }
}

// The defaults are what MIME prescribes for an entity without a Content-Type field, and they stay
// in place when the field is missing.
struct ContentType {
    QByteArray type = "text", subtype = "plain";
    Parameters parameters;
};

bool read_content_type(QByteArrayView text, ContentType& out)
{
    qsizetype i = skip_space(text, 0);
    qsizetype const type_end = token_end(text, i);
    out.type = text.sliced(i, type_end - i).toByteArray().toLower();
    i = skip_space(text, type_end);
    if (out.type.isEmpty() || i == text.size() || text[i] != '/')
        return false;
    i = skip_space(text, i + 1);
    qsizetype const subtype_end = token_end(text, i);
    out.subtype = text.sliced(i, subtype_end - i).toByteArray().toLower();
    return !out.subtype.isEmpty() && read_parameters(text, subtype_end, out.parameters);
}

struct Disposition {
    bool attachment = false;
    Parameters parameters;
};

bool read_disposition(QByteArrayView text, Disposition& out)
{
    qsizetype const start = skip_space(text, 0);
    qsizetype const end = token_end(text, start);
    if (end == start)
        return false;
    // Any other word, such as "inline", leaves the flag false but is still valid; a file name
    // among the parameters can make the part an attachment later.
    out.attachment = equals_nocase(text.sliced(start, end - start), "attachment");
    return read_parameters(text, end, out.parameters);
}

// As GMime's parser types an entity and the summary's walk classifies it.
std::optional<PartHead> part_head(Fields const& fields)
{
    ContentType type;
    if (fields.seen[CONTENT_TYPE]) {
        auto const value = unfold(fields.raw[CONTENT_TYPE]);
        if (!value || !read_content_type(*value, type))
            return std::nullopt;
    }
    // The disposition is parsed before the type is looked at, so an unreadable one refuses a
    // multipart as well, although a multipart makes no use of it.
    Disposition disposition;
    if (fields.seen[DISPOSITION]) {
        auto const value = unfold(fields.raw[DISPOSITION]);
        if (!value || !read_disposition(*value, disposition))
            return std::nullopt;
    }
    PartHead head;
    if (type.type == "multipart") {
        head.multipart = true;
        head.digest = type.subtype == "digest";
        head.boundary = type.parameters.boundary;
        return head;
    }
    // Anything but text is an attachment, and text becomes one through its disposition or a file
    // name. A bare image/png counts, as does text/plain with name=notes.txt, while a bare
    // text/html doesn't. `html` is set apart from this, so an attached HTML file has both flags.
    head.attachment = type.type != "text" || disposition.attachment || disposition.parameters.filename
        || type.parameters.name;
    head.html = type.type == "text" && type.subtype == "html";
    return head;
}

} // namespace

// A missing From or Subject field is fine and leaves its member as it was created; a field that is
// present but can't be read makes the whole head nullopt.
std::optional<MessageHead> read_message_head(QByteArrayView block)
{
    Fields fields;
    if (!split_fields(block, fields))
        return std::nullopt;
    MessageHead head;
    if (fields.seen[FROM]) {
        // Line ends are kept here because they can stand between the words of a display name;
        // decode_text() treats them as white space.
        auto const value = unfold(fields.raw[FROM], true);
        if (!value || value->isEmpty())
            return std::nullopt;
        head.from = read_mailbox(*value);
        if (!head.from)
            return std::nullopt;
    }
    if (fields.seen[SUBJECT]) {
        auto const value = unfold(fields.raw[SUBJECT]);
        QByteArray subject;
        if (!value || !decode_text(*value, false, subject))
            return std::nullopt;
        head.subject = QString::fromUtf8(subject).trimmed();
    }
    auto top = part_head(fields);
    if (!top)
        return std::nullopt;
    head.top = std::move(*top);
    return head;
}

// For the header block of a part inside a message. From and Subject aren't decoded, but
// split_fields() still refuses a block that gives one of them twice.
std::optional<PartHead> read_part_head(QByteArrayView block)
{
    Fields fields;
    if (!split_fields(block, fields))
        return std::nullopt;
    return part_head(fields);
}

} // namespace ambrel::mime::scan
