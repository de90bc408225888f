/*
 * Feeds small pages to PageParser and checks its effects: the spoken text and display flag it
 * returns, its table of command words, the fields it sets in EngineState, calls on the fake
 * services and messages posted to the recording window. One parser and one state serve a whole
 * test, so repeated parses also show what is reset and what carries over. Tests clear a state
 * field by hand where an earlier parse could already have set it.
 */
#include "DialogFixture.h"
#include "EngineState.h"
#include "Notifier.h"
#include "PageParser.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace ambrel;
using namespace ambrel::testing;

namespace {

// One entry of the parser's command table, comparable so that whole tables can be checked at once.
struct Command {
    QString word;
    QString target;
    friend bool operator==(Command const&, Command const&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as Command.
void PrintTo(Command const& command, std::ostream* out)
{
    *out << command.word.toStdString() << " -> " << command.target.toStdString();
}

class PageParserTest : public ::testing::Test {
protected:
    PageParserTest() { app(); }

    // Rewrites the same file on every call, so a path kept from an earlier call would show the
    // newer page.
    PageResult parse(QByteArray const& bytes)
    {
        return parser.parse(write_file(environment.path("page.html"), bytes));
    }

    // Copies the table in the order the links were registered; the next parse replaces the
    // parser's own entries.
    std::vector<Command> commands() const
    {
        std::vector<Command> list;
        for (int index = 0; index < parser.commands().count(); ++index)
            list.push_back({ parser.commands().word(index), parser.commands().target(index) });
        return list;
    }

    // Declaration order matters: the state is built from the fake, the queue from the window, and
    // the parser from the state, the services and the queue. Members are constructed in this order
    // and destroyed in reverse.
    TestEnvironment environment;
    RecordingNotifier notices;
    FakeServices fake;
    EngineState state { fake };
    RecordingWindow window;
    MessageQueue queue { &window };
    PageParser parser { state, fake.services(), queue };
};

// A command is registered when its line ends, and only if the line gave both a word and a target.
// The word is the alt text or else the line's text, in lower case. With two anchors on a line the
// word stays "one" from the first while the target becomes b.html from the second. Most rows have
// no body tag, so links count outside the body too.
TEST_F(PageParserTest, LinkWordsFollowTheLineRules)
{
    struct Case {
        char const* name;
        QByteArray page;
        std::vector<Command> expected;
    };
    Case const cases[] = {
        { "link text is the word", "<body>\n<a href=\"x.html\">Read</a>\n", { { "read", "x.html" } } },
        { "last line without line end registers nothing", "<body>\n<a href=\"x.html\">Read</a>", {} },
        { "alt wins over link text", "<a href=\"x.html\" alt=\"Next Message\">more</a>\n",
            { { "next message", "x.html" } } },
        { "text before the link is part of the word", "Press <a href='ok.html'>ok</a>\n",
            { { "press ok", "ok.html" } } },
        { "two anchors on a line give one command with the later target",
            "<a href=\"a.html\">one</a> <a href=\"b.html\">two</a>\n", { { "one", "b.html" } } },
        { "target without word is dropped", "<a href=\"a.html\"></a>\n", {} },
        { "images carry alt and href too", "<img alt=\"Delete\" href=\"delconf.html\" src=\"x.gif\">\n",
            { { "delete", "delconf.html" } } },
        { "carriage returns end lines", "<a href=\"a.html\">one</a>\r<a href=\"b.html\">two</a>\r\n",
            { { "one", "a.html" }, { "two", "b.html" } } },
        { "unquoted values are not read", "<a href=x.html>Read</a>\n", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        (void)parse(c.page);
        // Comparing the whole list also shows that commands of the previous row are gone.
        EXPECT_EQ(commands(), c.expected);
    }
}

// Text is held until the line ends, and the flags at that moment decide: "<!notalk>word<!talk>" is
// spoken, while "word<!notalk>" is not. Status text is added as soon as its tag is met, so it
// comes before the words that stood ahead of it on the line. Status and header tags obey the flag
// in force at the tag. An entity such as &amp; vanishes, leaving the spaces on both sides of it.
TEST_F(PageParserTest, SpokenTextFollowsFlagsInForceAtLineEnd)
{
    struct Case {
        char const* name;
        QByteArray page;
        QString spoken;
    };
    Case const cases[] = {
        { "text outside body is not spoken", "<title>T</title>\n<body>\nHello\n</body>\nAfter\n", "Hello\n" },
        { "talk before the line end speaks the line", "<body>\n<!notalk>word<!talk>\n", "word\n" },
        { "notalk before the line end silences it", "<body>\nword<!notalk>\nmore\n<!talk>last\n", "last\n" },
        { "capital NOTALK works", "<body>\n<!NOTALK>quiet\n", "" },
        { "status comes before the line's text", "<body>\nSummary: <!say_status> done\n",
            "You have 2 new messages.\nSummary:  done\n" },
        { "status is silent under notalk", "<body><!notalk>\n<!say_status>\n", "" },
        { "leading spaces dropped, inner kept", "<body>\n   two  spaces\n", "two  spaces\n" },
        { "nbsp at line start adds nothing", "<body>\n&nbsp;word\n", "word\n" },
        { "nbsp between words adds one space", "<body>\none&NBSP;two\n", "one two\n" },
        { "other entities add nothing", "<body>\nfish &amp; chips\n", "fish  chips\n" },
        { "link text is spoken", "<body>\nSay <a href=\"r.html\">read</a>\n", "Say read\n" },
        { "header honours notalk itself", "<body>\n<!say_header>\n<!notalk><!say_header>\n",
            "Message from Ann.\n" },
        { "full header request reaches the header reader", "<body>\n<!hdrreadall><!say_header>\n",
            "Full Message from Ann.\n" },
        { "connection announced", "<body>\n<!say_connect>\n", "You are not connected to the internet.\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.page).spoken, c.spoken);
    }
    // Left set by the last row, whose page announces the connection.
    EXPECT_TRUE(state.connection_announced);

    // With nothing to probe (a local account) nothing is said, and the connection counts as
    // announced all the same.
    fake.probing = false;
    // Cleared so that the final check can only pass if this parse sets the flag.
    state.connection_announced = false;
    EXPECT_EQ(parse("<body>\n<!say_connect>\n").spoken, "");
    EXPECT_TRUE(state.connection_announced);
}

// An option takes effect only as a lower-case tag with a quoted "number,value" pair; single or
// double quotes both serve. A malformed one is ignored without a notice check here, leaving the
// state as it was.
TEST_F(PageParserTest, SetoptNeedsQuotesAndLowerCase)
{
    struct Case {
        char const* tag;
        int listening;
    };
    Case const cases[] = {
        { "<!setopt=\"0,1\">", 1 },
        { "<!setopt='0,1'>", 1 },
        { "<!setopt=0,1>", 0 },
        { "<!SETOPT=\"0,1\">", 0 },
        { "<!setopt=\"0 1\">", 0 },
        { "<!setopt>", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tag);
        // The rows share one state, and an accepted option would otherwise make the next row's 0
        // fail.
        state.listening_on = 0;
        (void)parse(QByteArray(c.tag) + "\n");
        EXPECT_EQ(state.listening_on, c.listening);
    }
    (void)parse("<!setopt=\"4,1\"><!setopt=\"5,1\"><!setopt=\"2,1\"><!setopt=\"1,3\"><!setopt=\"9,1\">\n");
    // Several options on one line all apply: 4 and 5 set fields of the state, 2 and 1 reach the
    // services.
    EXPECT_EQ(state.auto_navigation_allowed, 1);
    EXPECT_EQ(state.reply_to_all, 1);
    EXPECT_EQ(fake.navigation, 1);
    // The exact list shows that option 9 caused no recorded call.
    EXPECT_EQ(fake.calls, QStringList { "header_option 3" });
}

// Both values belong to a single page: a page that does not mention them clears what the page
// before it set. A prompt without a value gives an empty string, and a listen time that is not a
// number gives 0.
TEST_F(PageParserTest, PromptAndListenTimeAreResetByEachParse)
{
    PageResult result = parse("<!prompt=\"#next\"><!listentime=\"5\">\n");
    EXPECT_EQ(state.page_prompt, "#next");
    EXPECT_EQ(state.listen_time, 5);
    EXPECT_TRUE(result.display);
    (void)parse("<body>\nNothing\n");
    EXPECT_EQ(state.page_prompt, "");
    EXPECT_EQ(state.listen_time, 0);
    (void)parse("<!prompt>\n<!listentime=\"soon\">\n");
    EXPECT_EQ(state.page_prompt, "");
    EXPECT_EQ(state.listen_time, 0);
}

// Only the last flag counts, so a later display tag undoes nodisplay. A page that cannot be found
// yields the default, true, and no commands.
TEST_F(PageParserTest, DisplayFlagInForceAtTheEndDecides)
{
    EXPECT_FALSE(parse("<!nodisplay>\n<body>\n").display);
    EXPECT_TRUE(parse("<!nodisplay>\n<body>\n<!display>\n").display);
    EXPECT_TRUE(parser.parse(environment.path("missing.html")).display);
    EXPECT_EQ(parser.commands().count(), 0);
}

// Links w0 to w49 fill the fifty places. The next one, w50, is refused with a notice and does not
// displace an earlier entry.
TEST_F(PageParserTest, FiftyFirstLinkIsRefusedOnce)
{
    QByteArray page;
    for (int index = 0; index < 51; ++index)
        page += QString("<a href=\"p%1.html\">w%1</a>\n").arg(index).toLatin1();
    (void)parse(page);
    EXPECT_EQ(parser.commands().count(), 50);
    EXPECT_EQ(parser.commands().word(49), "w49");
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text, "Too many commands");
    EXPECT_EQ(notices.notices()[0].caption, "HTMLParse");
}

// Longer values are shortened, not rejected: 100 characters become 79, for a command word and for
// a prompt alike.
TEST_F(PageParserTest, LongValuesAreCutAt79Characters)
{
    QByteArray const long_word(100, 'w');
    (void)parse("<a href=\"x.html\" alt=\"" + long_word + "\">\n<!prompt=\"" + long_word + "\">\n");
    EXPECT_EQ(parser.commands().word(0), QString(79, 'w'));
    EXPECT_EQ(state.page_prompt, QString(79, 'w'));
}

// The line "kept" was complete before the broken part, so it is still spoken. What follows is
// dropped, even a link whose href was already read in full, since neither its tag nor its line
// ever ended.
TEST_F(PageParserTest, UnterminatedTagsAndEntitiesEndTheParse)
{
    QByteArray const cases[] = {
        "<body>\nkept\n<a href=\"x.html",
        "<body>\nkept\n<a href=\"x.html\" alt",
        "<body>\nkept\n<!prompt=",
        "<body>\nkept\n&amp",
        "<body>\nkept\n&",
        "<body>\nkept\n<",
        "<body>\nkept\n<!",
    };
    for (auto const& page : cases) {
        SCOPED_TRACE(page.toStdString());
        PageResult result = parse(page);
        EXPECT_EQ(result.spoken, "kept\n");
        EXPECT_EQ(parser.commands().count(), 0);
    }
}

TEST_F(PageParserTest, CommandsArePostedAndDeferredSet)
{
    (void)parse("<!command=\"autonav\"><!command=\"\"><!defer='afterok.html'>\n<!haltreply>\n");
    // An empty command posts nothing, so two messages remain, in page order. They are only posted:
    // the parser does not run them itself.
    EXPECT_EQ(window.drain(), (std::vector<Posted> { { MSG_DOCMD, "autonav" }, { MSG_REPLY_HALTED, "" } }));
    EXPECT_EQ(state.deferred_command, QString("afterok.html"));
    EXPECT_TRUE(fake.calls.contains("abort_listening"));
}

// The direction matters only within a reading sequence; outside one, header.html is deferred even
// though forwards is true. Unlike setopt, this tag is accepted in mixed case.
TEST_F(PageParserTest, ReadAfterDeleteFollowsTheReadingSequence)
{
    struct Case {
        bool sequence;
        bool forwards;
        char const* page;
    };
    Case const cases[] = { { false, true, "header.html" }, { true, true, "readadvance.html" },
        { true, false, "readback.html" } };
    for (auto const& c : cases) {
        state.reading_sequence = c.sequence;
        state.reading_forwards = c.forwards;
        (void)parse("<!ReadAfterDelete>\n");
        EXPECT_EQ(state.deferred_command, QString(c.page));
    }
}

// Keeps its own copies of tag and value, in order of arrival, for comparison after the parse.
class DirectiveList : public DirectiveObserver {
public:
    std::vector<std::pair<QString, QString>> seen;
    void directive(QString const& tag, QString const& value) override { seen.emplace_back(tag, value); }
};

// Tags are reported with their "!" and with values stripped of quotes, or an empty string where
// there is no value. Ordinary tags such as body and a are not reported.
TEST_F(PageParserTest, ObserverSeesEveryBangTagInOrder)
{
    DirectiveList list;
    parser.set_observer(&list);
    (void)parse("<body><!pushnode>\n<!prompt=\"Say read\"><!disablelisteningicon>\n<a href=\"x\">x</a>"
                "<!listentime>\n");
    // The list is local to the test while the parser is a fixture member that outlives it, so the
    // pointer must be withdrawn first.
    parser.set_observer(nullptr);
    std::vector<std::pair<QString, QString>> const expected { { "!pushnode", "" },
        { "!prompt", "Say read" }, { "!disablelisteningicon", "" }, { "!listentime", "" } };
    EXPECT_EQ(list.seen, expected);
}

// The parser pushes the previous page as it finds it in the state, so whoever opens a page must
// set that name before parsing.
TEST_F(PageParserTest, PushnodePushesThePreviousPage)
{
    state.previous_page = "navinbox.html";
    (void)parse("<!pushnode>\n");
    EXPECT_EQ(state.node_stack.slot(0), "navinbox.html");
}

// Multiplying by the odd number 37 modulo 256 visits every byte value once per round, in a
// scattered order: round 0 starts 0, 37, 74 and round 1 starts 11, 48, 85. The four rounds make
// 1024 bytes.
TEST_F(PageParserTest, SurvivesBytesOfEveryValue)
{
    QByteArray bytes;
    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value)
            bytes += static_cast<char>((value * 37 + round * 11) & 0xFF);
    // The parser also reads from an open device. The buffer works on the array itself, which must
    // therefore outlive it.
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    (void)parser.parse(buffer);
    // No particular result is expected from such input, only that the parse returns and the table
    // stays within its capacity.
    EXPECT_LE(parser.commands().count(), CommandTable::CAPACITY);
}

} // namespace
