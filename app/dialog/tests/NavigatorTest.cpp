/*
 * Drives the node stack and page navigation by writing small pages, issuing command words and
 * checking what was spoken, shown in notices or recorded by the fake services. The first two tests
 * use a bare NodeStack; the others go through the engine fixture, whose state, fake and notices
 * stay shared for the length of one test. Tables of cases therefore reset or overwrite the state
 * they depend on at the start of a row. A page is written before the command that opens it, and
 * delayed answers are released by hand, followed by pump(), to fix the order of events.
 */
#include "EngineFixture.h"

using namespace ambrel;
using namespace ambrel::testing;

namespace {

// Reads from slot 0, the top and next to be popped, downwards without removing anything, so
// expected lists are written top first.
QStringList slots_of(NodeStack const& stack)
{
    QStringList names;
    for (int index = 0; index < stack.size(); ++index)
        names << stack.slot(index);
    return names;
}

// The stack holds a name at most once. After three pushes it reads c, b, a; pushing a again
// discards c and b instead of adding a second a, and this counts as normal use, so no notice
// appears.
TEST(NodeStack, PushingAHeldNameUnwindsToIt)
{
    RecordingNotifier notices;
    NullServices services;
    NodeStack stack(services);
    for (char const* name : { "a.html", "b.html", "c.html" })
        stack.push(name);
    stack.push("a.html");
    EXPECT_EQ(slots_of(stack), QStringList { "a.html" });
    EXPECT_TRUE(notices.notices().empty());
}

// Sixteen names fit. Pushes p0 to p16 make seventeen: the last one still succeeds, p0 falls off
// the bottom, and slots 0 to 15 hold p16 down to p1. The overflow is reported exactly once.
TEST(NodeStack, SeventeenthPushOverflowsAndDropsTheOldest)
{
    RecordingNotifier notices;
    NullServices services;
    NodeStack stack(services);
    for (int index = 0; index < 17; ++index)
        stack.push(QString("p%1.html").arg(index));
    EXPECT_EQ(notices.texts(), std::vector<QString> { "Node stack overflow" });
    EXPECT_EQ(stack.size(), 16);
    EXPECT_EQ(stack.slot(0), "p16.html");
    EXPECT_EQ(stack.slot(15), "p1.html");
    EXPECT_EQ(stack.pop(), "p16.html");
    // At this level popping an empty stack yields an empty string; the underflow notice is checked
    // through the command words below.
    EXPECT_EQ(NodeStack(services).pop(), "");
}

class NavigatorTest : public EngineTest {
protected:
    // Takes names top first and pushes them in reverse, so the first one ends in slot 0. It adds
    // to what is already there, and a held name would unwind the stack, so a test that calls it
    // repeatedly must empty the stack beforehand.
    void stack_of(QStringList const& names)
    {
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            state().node_stack.push(*it);
    }
};

// With two entries held, 3 and 17 ask for too many, 0 and -1 are not positive, and 99999999999
// does not fit a 32-bit int. A refused count must not pop part of the stack first, which is why
// one stack_of() call serves all the words.
TEST_F(NavigatorTest, BadPopCountsShowUnderflowAndTouchNothing)
{
    char const* const words[] = { "popnode 3", "popnode 0", "popnode 17", "popnode -1", "cancel 99999999999" };
    stack_of({ "one.html", "two.html" });
    for (char const* word : words) {
        SCOPED_TRACE(word);
        notices.clear();
        command(word);
        EXPECT_EQ(notice_texts(), QStringList { "Node stack underflow / Error" });
        // The parentheses around the list keep the macro from taking its comma as an argument
        // separator.
        EXPECT_EQ(slots_of(state().node_stack), (QStringList { "one.html", "two.html" }));
    }
}

TEST_F(NavigatorTest, CancelOnAnEmptyStackUnderflows)
{
    command("cancel");
    EXPECT_EQ(notice_texts(), QStringList { "Node stack underflow / Error" });
}

// A count of n opens the nth entry and drops those above it: "popnode 2" on one, two, three opens
// two and leaves three. "cancel2", without a space, acts as a count of one. When the top entry is
// the current page, compared ignoring case, it is skipped, so from ONE.html a plain popnode opens
// two.
TEST_F(NavigatorTest, PopnodeOpensTheDestinationAndSkipsTheCurrentPage)
{
    struct Case {
        char const* word;
        char const* current;
        char const* opened;
        QStringList left;
    };
    Case const cases[] = {
        { "popnode", "x.html", "one.html", { "two.html", "three.html" } },
        { "popnode 2", "x.html", "two.html", { "three.html" } },
        { "cancel2", "x.html", "one.html", { "two.html", "three.html" } },
        { "popnode", "ONE.html", "two.html", { "three.html" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        // Names left by the previous row would make the pushes unwind instead of building the full
        // list.
        while (!state().node_stack.empty())
            (void)state().node_stack.pop();
        stack_of({ "one.html", "two.html", "three.html" });
        for (char const* name : { "one.html", "two.html", "three.html" })
            page_with_links(name, QString(name) + " text", { { "go", "x.html" } });
        // Set directly rather than by opening the page, so that no navigation disturbs the
        // prepared stack.
        state().current_page = c.current;
        command(c.word);
        EXPECT_EQ(state().current_page, c.opened);
        EXPECT_EQ(spoken(), QStringList { QString(c.opened) + " text\n" });
        EXPECT_EQ(slots_of(state().node_stack), c.left);
    }
}

// Five messages give selections 0 to 4. "advance 3" from 2 would reach 5 and stops at 4, still
// counting as a move; only a step that cannot move at all, such as "advance" from 4, opens
// noadvance.html or noback.html. After a move, message_view decides between the reading pages and
// header.html. "advancex" moves by one.
TEST_F(NavigatorTest, StepsAreClampedToTheList)
{
    struct Case {
        char const* word;
        int selection;
        bool message_view;
        char const* page;
        int selected;
    };
    Case const cases[] = {
        { "back", 0, false, "noback.html", 0 },
        { "advance", 4, true, "noadvance.html", 4 },
        { "advance 3", 2, true, "readadvance.html", 4 },
        { "advance 2", 0, false, "header.html", 2 },
        { "advancex", 0, false, "header.html", 1 },
        { "#back", 3, true, "readback.html", 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        fake.message_count = 5;
        fake.selection = c.selection;
        fake.message_view = c.message_view;
        page(c.page, QByteArray("<body>\n") + c.page + "\n");
        command(c.word);
        EXPECT_EQ(state().current_page, c.page);
        EXPECT_EQ(fake.selection, c.selected);
    }
    // These describe the state left by the last row, a backward step in the message view, so the
    // order of the rows matters.
    EXPECT_TRUE(state().reading_sequence);
    EXPECT_FALSE(state().reading_forwards);
    EXPECT_TRUE(state().navigation_in_progress);
}

// The listen time of 5 runs out on the twentieth tick, four ticks for each unit. The page has no
// body text, so any speech before that would come from the prompt firing early.
TEST_F(NavigatorTest, PromptTimeOutRunsTheDefaultWordAfterTheListenTime)
{
    page("wait.html", "<!prompt=\"#next\"><!listentime=\"5\">\n<a href=\"later.html\" alt=\"x\"></a>");
    command("wait.html");
    EXPECT_TRUE(spoken().isEmpty());
    ticks(19);
    EXPECT_TRUE(spoken().isEmpty());
    // As if "next" had been said: echoed, then run; this page offers no such command.
    ticks(1);
    EXPECT_EQ(spoken(), QStringList { "next" });
    EXPECT_TRUE(notices.notices().empty());
    // The default word runs only once its echo has been spoken. The page knows just the word "x",
    // so "next" ends in the missing link notice.
    speech_ends();
    EXPECT_EQ(notice_texts(), QStringList { "next / Missing Link" });
}

// The first command sends the viewer to the page's address without any source; the second delivers
// the source. The page is built past 3000 bytes, 97 lines making 3014, and must arrive byte for
// byte.
TEST_F(NavigatorTest, ShowingAPageNavigatesFirstThenStreamsTheFile)
{
    QByteArray big = "<body>\n";
    while (big.size() < 3000)
        big += "A line of text for the viewer.\n";
    page("big.html", big);
    command("big.html");
    ASSERT_EQ(fake.calls.filter("navigate").size(), 1);
    EXPECT_TRUE(fake.calls.filter("navigate")[0].endsWith("/pages/big.html"));
    EXPECT_TRUE(fake.viewer_source.isEmpty());
    command("big.html");
    EXPECT_EQ(fake.viewer_source, big);
    EXPECT_TRUE(fake.calls.contains("end_source"));
    EXPECT_TRUE(state().dialogue_active);
}

TEST_F(NavigatorTest, NamesOutsideThePagesFolderAreMissingPages)
{
    // This file really exists, next to the pages folder, so its refusal comes from where it lies
    // and not from its absence.
    write_file(environment.path("install/secret.html"), "<body>\nSecret\n");
    state().viewer_ready = true;
    char const* const names[] = { "../secret.html", "sub/x.html", "file://../secret.html", "absent.html" };
    for (char const* name : names) {
        SCOPED_TRACE(name);
        notices.clear();
        command(name);
        EXPECT_TRUE(spoken().isEmpty());
        // Stops the test here on a wrong count, because the next line indexes the first notice.
        ASSERT_EQ(notices.notices().size(), 1u);
        EXPECT_EQ(notices.notices()[0].caption, "File not found");
    }
    EXPECT_TRUE(fake.viewer_source.isEmpty());
}

// The file keeps its mixed case on disk while the current page is recorded in lower case.
TEST_F(NavigatorTest, PageNamesMatchFilesIgnoringCase)
{
    page("MsgPlayQuery.html", "<body>\nPlay it?\n");
    command("MsgPlayQuery.html");
    EXPECT_EQ(state().current_page, "msgplayquery.html");
    EXPECT_EQ(spoken(), QStringList { "Play it?\n" });
}

TEST_F(NavigatorTest, OpeningAPageKeepsPreviousAndCurrentNames)
{
    page_with_links("a.html", "A", { { "go", "b.html" } });
    page_with_links("b.html", "B", { { "back", "a.html" } }, "<!pushnode>");
    command("a.html");
    command("a.html");
    command("b.html");
    EXPECT_EQ(state().previous_page, "a.html");
    EXPECT_EQ(state().current_page, "b.html");
    // The page's pushnode puts a.html on the stack, which requires the previous name to be set
    // before the directives of b.html run.
    EXPECT_EQ(state().node_stack.slot(0), "a.html");
    EXPECT_EQ(state().after_speech.number, MSG_LISTEN);
}

// An interruption allows one restart. The second call finds nothing left to restart, so the header
// is spoken once.
TEST_F(NavigatorTest, RestartHeaderRunsOnceAfterAnInterruption)
{
    page_with_links("header.html", "Header", { { "read", "readmsg" } });
    engine().interrupt();
    engine().navigator().restart_header();
    engine().navigator().restart_header();
    pump();
    EXPECT_EQ(spoken(), QStringList { "Header\n" });
}

// Refresh opens slot 0 and leaves it in place, unlike popnode. With an empty stack there is no
// name to open, hence the notice with nothing before the slash.
TEST_F(NavigatorTest, RefreshReopensTheTopWithoutPopping)
{
    page_with_links("top.html", "Top", { { "go", "x.html" } });
    state().node_stack.push("top.html");
    command("*refresh");
    EXPECT_EQ(state().current_page, "top.html");
    EXPECT_EQ(state().node_stack.size(), 1);
    (void)state().node_stack.pop();
    notices.clear();
    command("refresh");
    EXPECT_EQ(notice_texts(), QStringList { " / Missing Link" });
}

// The probe is asked only if its answer would be spoken: a silenced tag or an account with nothing
// to probe costs no call. The connection counts as announced in all three rows.
TEST_F(NavigatorTest, OnlyAPageThatSpeaksOfTheConnectionAsksTheProbe)
{
    struct Case {
        char const* name;
        QByteArray page;
        bool probing;
        int probes;
        QStringList spoken;
    };
    Case const cases[] = {
        { "spoken", "<!say_connect>\n", true, 1, { "You are connected.\nStatus\n" } },
        { "in a silent part", "<!notalk><!say_connect><!talk>\n", true, 0, { "Status\n" } },
        { "nothing to probe", "<!say_connect>\n", false, 0, { "Status\n" } },
    };
    fake.connected = true;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fake.probes = 0;
        fake.probing = c.probing;
        page_with_links("status.html", "Status", { { "continue", "popnode" } }, c.page);
        command("status.html");
        EXPECT_EQ(fake.probes, c.probes);
        EXPECT_EQ(spoken(), c.spoken);
        EXPECT_TRUE(state().connection_announced);
        // Cleared so that the next row has to set the flag itself.
        state().connection_announced = false;
    }
}

TEST_F(NavigatorTest, WhileTheProbeWaitsTheEngineKeepsWhatArrivesAndRunsItAfterThePage)
{
    page_with_links("status.html", "Status", { { "continue", "popnode" } }, "<!say_connect>");
    page_with_links("next.html", "Next", { { "go", "x.html" } });
    page_with_links("later.html", "Later", { { "go", "x.html" } });
    fake.probe_later = true;
    // Stands for a message still due from speech that began before this page.
    state().after_speech = { MSG_RECORD };
    command("status.html");
    ASSERT_TRUE(engine().waiting());
    EXPECT_EQ(fake.probes, 1);
    EXPECT_EQ(state().current_page, "status.html");

    // The end of speech said before the page runs at once; the rest waits for the page.
    speech_ends();
    EXPECT_EQ(other, (std::vector<Posted> { { MSG_RECORD, "" } }));
    command("next.html");
    engine().tick();
    engine().interrupt();
    command("later.html");
    EXPECT_TRUE(spoken().isEmpty());
    EXPECT_EQ(state().current_page, "status.html");

    // The interrupt drops the message queued after it, as it drops queued messages.
    fake.probe_answer(false);
    pump();
    EXPECT_FALSE(engine().waiting());
    EXPECT_EQ(spoken(), (QStringList { "You are not connected to the internet.\nStatus\n", "Next\n" }));
    EXPECT_EQ(state().current_page, "next.html");
    EXPECT_FALSE(state().dialogue_active);
    // The page resumes with the answer it was given and does not ask the probe a second time.
    EXPECT_EQ(fake.probes, 1);
}

// The header arrives last but is spoken in its place, between "Before" and "After", as one
// utterance with the rest. In the second row the connection sentence comes first, so waiting for
// the header must not lose what the probe contributed.
TEST_F(NavigatorTest, APageWaitingForItsHeaderRunsItsDirectivesAndSpeaksOnceTheHeaderIsIn)
{
    fake.header = "From Ann.\n";
    page_with_links("next.html", "Next", { { "go", "x.html" } });
    struct Case {
        char const* name;
        bool probing;
        QString spoken;
    };
    Case const cases[] = {
        { "the header alone", false, "Before\nFull From Ann.\nAfter\n" },
        { "after the probe", true, "You are connected.\nBefore\nFull From Ann.\nAfter\n" },
    };
    fake.connected = true;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        page_with_links("header.html", "After", { { "go", "x.html" } },
            "<!say_connect>Before\n<!hdrreadall><!say_header><!markasread>");
        fake.spoken.clear();
        fake.probing = c.probing;
        fake.header_later = true;
        // Emptied so that the assertion below proves that this row's page asked for the header.
        fake.header_in = nullptr;
        fake.calls.clear();
        command("header.html");
        ASSERT_TRUE(fake.header_in);
        // The page's directives have run; its speech and what arrives meanwhile wait.
        EXPECT_EQ(fake.calls, QStringList { "mark_read" });
        EXPECT_TRUE(engine().waiting());
        command("next.html");
        EXPECT_TRUE(spoken().isEmpty());
        EXPECT_EQ(state().current_page, "header.html");

        fake.header_in();
        pump();
        EXPECT_FALSE(engine().waiting());
        EXPECT_EQ(spoken(), (QStringList { c.spoken, "Next\n" }));
        EXPECT_EQ(state().current_page, "next.html");
    }
}

} // namespace
