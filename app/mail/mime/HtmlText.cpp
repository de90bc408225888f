/*
 * Parses HTML with libxml2 and flattens the tree to plain text. walk visits the nodes in document
 * order, skips hidden elements with everything inside them, and sends text and breaks to one
 * TextWriter. The writer holds white space back until the next visible character shows whether it
 * is needed, so runs collapse and lines do not end in stray blanks.
 */
#include "HtmlText.h"

#include <libxml/HTMLparser.h>

#include <memory>

namespace ambrel::mime {

namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

bool named(xmlNode const* node, std::initializer_list<char const*> names)
{
    for (char const* name : names) {
        if (xmlStrcasecmp(node->name, reinterpret_cast<xmlChar const*>(name)) == 0)
            return true;
    }
    return false;
}

bool is_hidden(xmlNode const* node)
{
    return named(node, { "script", "style", "head", "title", "noscript", "template", "object", "iframe" });
}

bool is_block(xmlNode const* node)
{
    return named(node, { "p", "div", "br", "tr", "li", "ul", "ol", "dl", "dt", "dd", "table", "blockquote", "pre",
        "hr", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article", "header", "footer", "nav", "aside", "main",
        "address", "figure", "figcaption", "form", "fieldset", "center", "caption", "tbody", "thead", "tfoot" });
}

// Spaces and cell breaks are only noted as pending, and flush_space writes at most one character
// for them, a tab winning over a space. For two cells "a" and "b" with a blank between them, the
// blank sets m_space, the second cell sets m_pending_tab, and "b" then brings out "a\tb".
class TextWriter {
public:
    void text(QString const& words, bool preformatted)
    {
        for (QChar c : words) {
            // QChar::isSpace also covers line feeds and no-break spaces, so outside preformatted
            // text these collapse too.
            if (!preformatted && c.isSpace()) {
                m_space = true;
                continue;
            }
            if (c == '\n') {
                line_break();
                continue;
            }
            flush_space();
            m_out += c;
        }
    }
    // Text either side of a cell boundary stays apart.
    void cell_break()
    {
        if (!m_out.isEmpty() && !m_out.endsWith('\n'))
            m_pending_tab = true;
    }
    // Adds a newline only when the current line has text, so nested or repeated blocks make one
    // line end and no blank lines, in preformatted text as well.
    void line_break()
    {
        m_space = m_pending_tab = false;
        if (!m_out.isEmpty() && !m_out.endsWith('\n'))
            m_out += '\n';
    }
    QString result() const { return m_out.trimmed(); }

private:
    void flush_space()
    {
        if (m_pending_tab)
            m_out += '\t';
        else if (m_space && !m_out.isEmpty() && !m_out.endsWith('\n'))
            m_out += ' ';
        m_space = m_pending_tab = false;
    }
    QString m_out;
    bool m_space = false;
    bool m_pending_tab = false;
};

void walk(xmlNode const* node, TextWriter& writer, bool preformatted, int depth)
{
    // libxml2 limits the tree's depth itself; this is the walk's own guard.
    if (depth > 512)
        return;
    // Siblings are handled by the loop and only children by recursion, so the depth counts
    // nesting, not the number of nodes.
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            writer.text(QString::fromUtf8(reinterpret_cast<char const*>(node->content)), preformatted);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE || is_hidden(node))
            continue;
        bool const block = is_block(node);
        bool const cell = named(node, { "td", "th" });
        // The break is asked for before and after the children so that text on both sides of the
        // block is separated. A "br" has no children, and its two calls still give one newline.
        if (block)
            writer.line_break();
        if (cell)
            writer.cell_break();
        walk(node->children, writer, preformatted || named(node, { "pre" }), depth + 1);
        if (block)
            writer.line_break();
    }
}

} // namespace

QString html_to_text(QString const& html)
{
    QByteArray const utf8 = html.toUtf8();
    if (utf8.isEmpty())
        return {};
    int const options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    // The encoding is passed explicitly because the bytes come from toUtf8, whatever set the HTML
    // itself declares. The length parameter is an int, so longer input is cut at INT_MAX.
    std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlReadMemory(utf8.constData(), int(qMin<qsizetype>(utf8.size(), INT_MAX)), nullptr, "UTF-8", options));
    if (!document)
        return {};
    TextWriter writer;
    walk(xmlDocGetRootElement(document.get()), writer, false, 0);
    return writer.result();
}

} // namespace ambrel::mime
