/*
 * Turns a page's bytes into spoken text, link commands and directive effects in a single pass, one
 * byte at a time with one byte of pushback. Plain text gathers in the current line, and a line end
 * moves it to the spoken text and registers the line's link. Tags with an entry in the directive
 * table run as soon as they are read, and they share m_text and m_state with the parser, so an
 * earlier tag governs the text and tags after it. Each parse starts with begin(), which clears
 * what the previous page left.
 */
#include "PageParser.h"

#include "EngineState.h"
#include "ShortText_p.h"

#include <QFile>

namespace ambrel {

namespace {

// Doubles as the "nothing pushed back" value of m_pushed, so ungetting END is harmless: next()
// simply asks the device again.
constexpr int END = -1;

bool is_name_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_';
}

} // namespace

PageParser::PageParser(EngineState& state, EngineServices const& services, MessageQueue const& queue)
    : m_state(state)
    , m_directives(state, services, queue, m_text)
{
}

PageResult PageParser::parse(QString const& path, std::optional<bool> connected)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        // The reset still runs here, so the previous page's commands and prompt do not outlive a
        // failed open.
        begin();
        return { {}, true, {} };
    }
    return parse(file, connected);
}

PageResult PageParser::parse(QIODevice& page, std::optional<bool> connected)
{
    begin();
    // Must follow begin(), which resets this answer, and precede the loop, where directives run.
    m_text.connected = connected;
    m_page = &page;
    for (int c = next(); c != END; c = next()) {
        if (c == '<')
            read_tag();
        else if (c == '&')
            read_entity();
        else if (c == '\r' || c == '\n')
            commit_line();
        else
            add_to_line(static_cast<char>(c));
    }
    m_page = nullptr;
    // A last line without a line end is never committed.
    return { m_text.spoken, !m_text.has(NO_DISPLAY), m_text.pending_headers };
}

// Leaves full_header_requested and help_context_menu alone, since those carry over from one page
// to the next.
void PageParser::begin()
{
    m_text.set(IN_BODY, false);
    m_text.set(NO_DISPLAY, false);
    m_text.set(NO_TALK, false);
    m_text.spoken.clear();
    m_text.line.clear();
    m_text.link_target.clear();
    m_text.link_word.clear();
    m_text.connected.reset();
    m_text.asks_connection = false;
    m_text.pending_headers.clear();
    m_commands.clear();
    m_state.page_prompt.clear();
    m_state.listen_time = 0;
    m_pushed = END;
    m_position = 0;
    m_filled = 0;
}

int PageParser::next()
{
    if (m_pushed != END) {
        int c = m_pushed;
        m_pushed = END;
        return c;
    }
    if (m_position == m_filled) {
        qint64 const count = m_page->read(m_window.data(), static_cast<qint64>(m_window.size()));
        if (count <= 0)
            return END;
        m_filled = static_cast<int>(count);
        m_position = 0;
    }
    // The unsigned cast keeps byte 0xFF at 255; as a signed char it could equal END and stop the
    // page early.
    return static_cast<unsigned char>(m_window[m_position++]);
}

void PageParser::unget(int c) { m_pushed = c; }

void PageParser::skip_spaces()
{
    int c = next();
    while (c == ' ')
        c = next();
    unget(c);
}

ShortText PageParser::read_name()
{
    ShortText name;
    skip_spaces();
    int c = next();
    if (c == END)
        return name;
    if (c == '/' || c == '!') {
        name.append(c);
        c = next();
        if (c == END)
            return name;
    }
    // The first character is taken whatever it is, so each call consumes input unless the page has
    // ended; read_attributes() relies on this to get past stray characters.
    name.append(c);
    for (c = next(); is_name_char(c); c = next())
        name.append(c);
    unget(c);
    skip_spaces();
    return name;
}

ShortText PageParser::read_value()
{
    ShortText value;
    skip_spaces();
    int quote = next();
    if (quote != '"' && quote != '\'') {
        unget(quote);
        return value;
    }
    // Only the opening kind of quote closes the value, so the other kind, ">" and line ends may
    // stand inside. Characters beyond the limit are dropped but still consumed.
    for (int c = next(); c != quote && c != END; c = next())
        value.append(c);
    skip_spaces();
    return value;
}

void PageParser::read_entity()
{
    ShortText const name = read_name();
    int c = next();
    while (c != ';' && c != END)
        c = next();
    if (name.view().compare(QLatin1String("nbsp"), Qt::CaseInsensitive) == 0)
        add_to_line(' ');
}

void PageParser::read_tag()
{
    ShortText const name = read_name();
    PageDirectives::Directive const* directive = m_directives.find(name.view());
    QString value;
    if (directive && directive->takes_argument && !read_argument(value)) {
        // The ">" is already consumed, so reading attributes here would eat the text after the
        // tag.
        m_directives.observe(name.view(), value);
        return;
    }
    m_directives.observe(name.view(), value);
    if (directive)
        m_directives.run(*directive, value);
    read_attributes();
}

// Returns false when the tag ended at ">" without a value; the tag then has no effect.
bool PageParser::read_argument(QString& value)
{
    skip_spaces();
    int c = next();
    if (c == '>')
        return false;
    if (c == '=')
        value = read_value().text();
    else
        unget(c);
    return true;
}

void PageParser::read_attributes()
{
    int c = next();
    if (c == '>' || c == END)
        return;
    unget(c);
    for (;;) {
        ShortText const name = read_name();
        ShortText value;
        c = next();
        if (c == '=') {
            value = read_value();
            c = next();
        }
        if (!value.empty() && name.view().compare(QLatin1String("alt"), Qt::CaseInsensitive) == 0)
            m_text.link_word = value.text();
        else if (!value.empty() && name.view().compare(QLatin1String("href"), Qt::CaseInsensitive) == 0)
            m_text.link_target = value.text();
        if (c == '>' || c == END)
            return;
        // An unquoted value ends up here: for alt=foo the value is empty and "foo" is read as the
        // next name.
        unget(c);
    }
}

void PageParser::add_to_line(char c)
{
    // Leading spaces of a line are dropped; inner runs are kept.
    if (c == ' ' && m_text.line.empty())
        return;
    m_text.line += c;
}

void PageParser::commit_line()
{
    // A link needs its alt and href on the same line, in either order, and is registered even
    // where the text is not spoken.
    if (!m_text.link_word.isEmpty() && !m_text.link_target.isEmpty())
        m_commands.add(m_text.link_word.toLower(), m_text.link_target);
    // The empty check also makes CR LF count once, as the LF finds nothing left to commit.
    if (!m_text.line.empty() && m_text.has(IN_BODY) && !m_text.has(NO_TALK)) {
        m_text.line += '\n';
        m_text.spoken += m_text.line_text();
    }
    m_text.link_word.clear();
    m_text.line.clear();
    m_text.link_target.clear();
}

} // namespace ambrel
