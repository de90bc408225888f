#include "PageParser.h"

#include "EngineState.h"

#include <QFile>

namespace ambrel {

namespace {

constexpr int END = -1;

bool is_name_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_';
}

void append_limited(QString& text, int c)
{
    if (text.size() < PageParser::VALUE_LIMIT)
        text += QChar(static_cast<char16_t>(c));
}

} // namespace

PageParser::PageParser(EngineState& state, EngineServices const& services, MessageQueue const& queue)
    : m_state(state)
    , m_directives(state, services, queue, m_text)
{
}

PageResult PageParser::parse(QString const& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        begin();
        return { {}, true };
    }
    return parse(file);
}

PageResult PageParser::parse(QIODevice& page)
{
    begin();
    m_page = &page;
    for (int c = next(); c != END; c = next()) {
        if (c == '<')
            read_tag();
        else if (c == '&')
            read_entity();
        else if (c == '\r' || c == '\n')
            commit_line();
        else
            add_to_line(QChar(static_cast<char16_t>(c)));
    }
    m_page = nullptr;
    // A last line without a line end is never committed.
    return { m_text.spoken, !m_text.has(NO_DISPLAY) };
}

void PageParser::begin()
{
    m_text.set(IN_BODY, false);
    m_text.set(NO_DISPLAY, false);
    m_text.set(NO_TALK, false);
    m_text.spoken.clear();
    m_text.line.clear();
    m_text.link_target.clear();
    m_text.link_word.clear();
    m_commands.clear();
    m_state.page_prompt.clear();
    m_state.listen_time = 0;
    m_pushed = END;
}

int PageParser::next()
{
    if (m_pushed != END) {
        int c = m_pushed;
        m_pushed = END;
        return c;
    }
    char byte;
    if (!m_page->getChar(&byte))
        return END;
    return static_cast<unsigned char>(byte);
}

void PageParser::unget(int c) { m_pushed = c; }

void PageParser::skip_spaces()
{
    int c = next();
    while (c == ' ')
        c = next();
    unget(c);
}

QString PageParser::read_name()
{
    QString name;
    skip_spaces();
    int c = next();
    if (c == END)
        return name;
    if (c == '/' || c == '!') {
        append_limited(name, c);
        c = next();
        if (c == END)
            return name;
    }
    append_limited(name, c);
    for (c = next(); is_name_char(c); c = next())
        append_limited(name, c);
    unget(c);
    skip_spaces();
    return name;
}

QString PageParser::read_value()
{
    QString value;
    skip_spaces();
    int quote = next();
    if (quote != '"' && quote != '\'') {
        unget(quote);
        return value;
    }
    for (int c = next(); c != quote && c != END; c = next())
        append_limited(value, c);
    skip_spaces();
    return value;
}

void PageParser::read_entity()
{
    QString const name = read_name();
    int c = next();
    while (c != ';' && c != END)
        c = next();
    if (name.compare("nbsp", Qt::CaseInsensitive) == 0)
        add_to_line(' ');
}

void PageParser::read_tag()
{
    QString const name = read_name();
    PageDirectives::Directive const* directive = m_directives.find(name);
    QString value;
    if (directive && directive->takes_argument && !read_argument(value)) {
        m_directives.observe(name, value);
        return;
    }
    m_directives.observe(name, value);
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
        value = read_value();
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
        QString const name = read_name();
        QString value;
        c = next();
        if (c == '=') {
            value = read_value();
            c = next();
        }
        if (!value.isEmpty() && name.compare("alt", Qt::CaseInsensitive) == 0)
            m_text.link_word = value;
        else if (!value.isEmpty() && name.compare("href", Qt::CaseInsensitive) == 0)
            m_text.link_target = value;
        if (c == '>' || c == END)
            return;
        unget(c);
    }
}

void PageParser::add_to_line(QChar c)
{
    // Leading spaces of a line are dropped; inner runs are kept.
    if (c == ' ' && m_text.line.isEmpty())
        return;
    m_text.line += c;
}

void PageParser::commit_line()
{
    if (!m_text.link_word.isEmpty() && !m_text.link_target.isEmpty())
        m_commands.add(m_text.link_word.toLower(), m_text.link_target);
    if (!m_text.line.isEmpty() && m_text.has(IN_BODY) && !m_text.has(NO_TALK)) {
        m_text.line += '\n';
        m_text.spoken += m_text.line;
    }
    m_text.link_word.clear();
    m_text.line.clear();
    m_text.link_target.clear();
}

} // namespace ambrel
