/*
 * Checks the rules that turn a mail body into text for the speech engine and cut it into sections
 * to be read in turn. prepare_body() is compared with exact engine text, since a stray space or an
 * unbroken bracket changes what is heard. next_section() takes the text and a position that it
 * moves itself, so successive calls with the same variable walk through the body. The small
 * helpers build the expected pauses and paragraphs of a known word count.
 */
#include "TextRules.h"

#include <QStringList>

#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

QString const P = "[:pp -320]";
QString const N = "[:pp 0]";

// The engine text for characters spoken one by one: a short pause before and after each.
QString spelled(QString const& digits)
{
    // "12" becomes P 1 P 2 P N: neighbours share one P, and N comes once at the end. An empty
    // string gives P N, just what a label without digits gets.
    QString out = P;
    for (QChar c : digits)
        out += QString(c) + P;
    return out + N;
}

QString words(int count, QString const& word = "word")
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << word;
    return list.join(' ');
}

struct Case {
    char const* name;
    QString body;
    QString expected;
};

} // namespace

TEST(TextRules, PreparedBodiesSpeakAsWritten)
{
    // The rules meet each other's output, so their order shows. Taking the span out of "[<b>:rate
    // 900]" leaves "[:rate 900]", a working command, so the space that breaks it has to come after
    // the removal. The pauses added for a spelled number must stay unbroken, even beside a "[:pp
    // 0]" from the mail.
    Case const cases[] = {
        { "telephone label with spaces inside the number", "Tel: 01234 567 890",
            "Tel: [:pp -320]0[:pp -320]1[:pp -320]2[:pp -320]3[:pp -320]4[:pp -320]5[:pp -320]6"
            "[:pp -320]7[:pp -320]8[:pp -320]9[:pp -320]0[:pp -320][:pp 0]" },
        { "a hyphen ends the number", "Tel: 020-7946", "Tel: " + spelled("020") + "-7946" },
        { "\"Tel \" keeps its one following character", "Tel 0123", "Tel 0" + spelled("123") },
        { "brackets and plus are part of the number", "Mob: +44 (0) 7", "Mob: " + spelled("+4407") },
        { "label without digits", "Call: me", "Call: " + P + N + "me" },
        { "every occurrence of a label", "Fax: 1 or Fax: 2.",
            "Fax: " + spelled("1") + "or Fax: " + spelled("2") + "." },
        { "a label that contains a converted one", "Tel/Fax: 12", "Tel/Fax: " + spelled("12") },
        { "time with a dot before pm", "at 10.30pm", "at 10 30 p m" },
        { "time with a space before the marker", "at 10.30 pm", "at 10.30 pm" },
        { "upper-case marker", "by 9.15AM.", "by 9 15 A M " },
        { "mailto links, the second removed by the digit rule",
            "Mail <mailto:a@b.org> or <mailto:c@d.org> by 5 May", "Mail  or  by 5 May" },
        { "angle spans stay without hex digits", "Mail <mailto:a@x.org> or <mailto:c@y.org> now",
            "Mail  or <mailto:c@y.org> now" },
        { "bracketed mailto and http links", "x [mailto:a@b] y <http://e.org/> z", "x  y  z" },
        { "a British domain", "Visit www.shop.co.uk now", "Visit www.shop dot co dot UK now" },
        { "five dots become two", "Wait.....", "Wait.." },
        { "initials", "J.R. Smith", "J R  Smith" },
        { "abbreviation at the start", "e.g. this", "e g  this" },
        { "roman three", "Part III of it", "Part three of it" },
        { "roman two", "Part II of it", "Part two of it" },
        { "any word ending", "TV on", "Tfive on" },
        { "tabs become spaces", "a\tb", "a b" },
        { "indents and quote markers at line starts", "Hi\n> > > old\n> > older\n>x\n   indented",
            "Hi\n old\n older\nx\nindented" },
        { "voice commands in the mail are spoken as text", "Hi [:rate 900]there [:name Wendy]",
            "Hi [ :rate 900]there [ :name Wendy]" },
        { "the mail's commands beside the spelled number", "Tel: 1 [:pp 0]",
            "Tel: " + spelled("1") + "[ :pp 0]" },
        { "removed spans, links and dots join no command", "[<b>:rate 900] [...:rate 900] [<mailto:x>:pp 0]",
            "[ :rate 900] [ :rate 900] [ :pp 0]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepare_body(c.body), c.expected);
    }
}

TEST(TextRules, LongRunsPrepareWhole)
{
    // Large enough that a rule which rescans the text for every match, or recurses for every
    // character, would show up as a very slow or failing test.
    int const n = 100000;
    QString const spaces(n, ' '), markers(n, '>'), dots(n, '.');
    Case const cases[] = {
        { "a line of leading spaces", "a\n" + spaces + "b", "a\nb" },
        { "a run of quote markers", "a\n" + markers + " b", "a\n b" },
        { "nested spaced quote markers", "a\n" + QString("> > >").repeated(n / 5) + "> >b", "a\nb" },
        { "a run of dots", "ab" + dots + "c", "ab.c" },
        { "many angle spans", QString("<x>").repeated(n / 3) + "1 <y>z", "1 z" },
        { "many times", QString("1.1am ").repeated(n / 6), QString("1 1 a m ").repeated(n / 6) },
        { "many initials", QString("J.").repeated(n / 2), QString("J ").repeated(n / 2) },
    };
    for (auto const& c : cases) {
        // Compared without printing: the texts are long.
        EXPECT_TRUE(prepare_body(c.body) == c.expected) << c.name;
    }
    // Thousands of paragraphs without words make one section.
    QString const breaks = QString("1\n\t").repeated(n / 3) + "two";
    int position = 0;
    Section section = next_section(breaks, position);
    EXPECT_TRUE(section.text == breaks);
    EXPECT_FALSE(section.more);
}

TEST(TextRules, AngleSpanWithoutCloseStops)
{
    EXPECT_EQ(remove_angle_spans("a <b> 1 <c"), "a  1 <c");
}

TEST(TextRules, WordsAreLettersAndApostrophes)
{
    // The five are don't, stop, now, x and y: the hyphen and the digits separate words, and 42
    // counts for nothing.
    EXPECT_EQ(count_words(u"don't stop-now 42 x1y"), 5);
    EXPECT_EQ(count_words(u"\n\n  "), 0);
}

TEST(TextRules, SectionsGrowToTwentyWords)
{
    QString const paragraphs[] = { words(5), words(5), words(5), words(30), words(30) };
    QString text = QStringList(std::begin(paragraphs), std::end(paragraphs)).join("\n\n");
    int position = 0;
    // Three paragraphs give 15 words, still under twenty, so the fourth is taken in and makes 45.
    // The 30 words left are enough for a section of their own, hence `more`.
    Section first = next_section(text, position);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(count_words(first.text), 45);
    EXPECT_TRUE(first.text.endsWith("\n\n"));
    Section second = next_section(text, position);
    EXPECT_FALSE(second.more);
    EXPECT_EQ(second.text, words(30));
    // The last section sets the position back to 0, so another call would start from the top.
    EXPECT_EQ(position, 0);
}

TEST(TextRules, SectionsReadWholeWhenLittleWouldRemainOrNoBreak)
{
    struct SectionCase {
        char const* name;
        QString text;
    };
    // In the first case 25 words would be enough to stop, but the 8 after the break are too few to
    // stand alone and are read along. In the second a single line feed is no break.
    SectionCase const cases[] = {
        { "fewer than ten words would remain", words(25) + "\n\n" + words(8) },
        { "no blank line", words(40) + "\n" + words(40) },
        { "one paragraph", words(3) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int position = 0;
        Section section = next_section(c.text, position);
        EXPECT_FALSE(section.more);
        EXPECT_EQ(section.text, c.text);
        EXPECT_EQ(position, 0);
    }
}

TEST(TextRules, LineFeedAndTabIsABreak)
{
    QString text = words(25) + "\n\t" + words(25);
    int position = 0;
    // The break stays with the section it ends, so the next one starts directly on a word.
    EXPECT_EQ(next_section(text, position).text, words(25) + "\n\t");
    EXPECT_EQ(next_section(text, position).text, words(25));
}

TEST(TextRules, LeadingBlankLineAddsNoWords)
{
    // The opening break comes after no words at all, so it cannot end a section; it stays in front
    // of the first 25 words.
    QString text = "\n\n" + words(25) + "\n\n" + words(25);
    int position = 0;
    Section first = next_section(text, position);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.text, "\n\n" + words(25) + "\n\n");
    Section second = next_section(text, position);
    EXPECT_FALSE(second.more);
    EXPECT_EQ(second.text, words(25));
}
