/*
 * Checks html_to_text on small fragments with exact expected text, then on one very deep document
 * where finishing matters more than the result.
 */
#include "HtmlText.h"

#include <gtest/gtest.h>

using ambrel::mime::html_to_text;

TEST(HtmlText, BlocksCellsEntitiesAndHiddenParts)
{
    struct Case {
        char const* name;
        char const* html;
        char const* text;
    };
    // In the table case a tab joins the cells of a row and a line feed joins the rows, with
    // nothing added after the last one.
    Case const cases[] = {
        { "table cells stay apart", "<table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>2 &euro;</td></tr></table>",
            "Item\tPrice\nTea\t2 €" },
        { "paragraphs and breaks", "<p>Hello &amp; welcome</p><br>Line&#33;", "Hello & welcome\nLine!" },
        { "scripts, styles and the head", "<html><head><title>T</title><style>p{color:red}</style></head>"
                                          "<body><script>alert(1)</script>Shown<noscript>no</noscript></body></html>",
            "Shown" },
        { "white space collapses, pre keeps its lines", "a\n   b<pre>x\n  y</pre>", "a b\nx\n  y" },
        { "unclosed and stray tags", "<div><b>bold<i>both</div>after</p></td>", "boldboth\nafter" },
        { "inline elements join words", "Hel<span>lo</span> <a href=\"x\">there</a>", "Hello there" },
        { "list items", "<ul><li>one</li><li>two</li></ul>", "one\ntwo" },
        { "named and numeric entities", "&lt;tag&gt; &quot;q&quot; &#x263A; &nbsp;x", "<tag> \"q\" ☺ x" },
        { "nothing", "", "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_to_text(QString::fromUtf8(c.html)).toStdString(), c.text);
    }
}

// One hundred thousand div tags are never closed, so a stack frame per level could exhaust the
// stack. The limit of 4 is the length of "deep": losing that text is accepted, extra characters
// are not.
TEST(HtmlText, DeepNestingEnds)
{
    QString html;
    for (int i = 0; i < 100000; ++i)
        html += "<div>";
    html += "deep";
    EXPECT_LE(html_to_text(html).size(), 4);
}
