/*
 * Follows a word from the recogniser to its effect: it is matched, echoed, held until the echo has
 * ended and then run as a command. Around that path the tests cover time-outs and unrecognised
 * results, which share a retry count, the prompt that answers for a silent user, and interrupt(),
 * which empties all waiting work at once. Most tests begin with at_inbox(), since listening starts
 * only after the page text has been spoken. Recordings in fake pile up until cleared, except for
 * the lines that spoken() takes out.
 */
#include "EngineFixture.h"

using namespace ambrel;
using namespace ambrel::testing;

namespace {

class ListenerTest : public EngineTest {
protected:
    ListenerTest()
    {
        // The setopt tag switches listening on when the page is parsed; without it the recogniser
        // might not be started after the text.
        page_with_links("navinbox.html", "You are in the Inbox.",
            { { "read", "beforeread.html" }, { "next", "advance" } }, "<!setopt=\"0,1\">");
        page_with_links("beforeread.html", "Say read to hear it.", { { "read", "readmsg" } });
    }
    // Opens the Inbox page and lets its text be spoken, so it listens.
    void at_inbox()
    {
        command("navinbox.html");
        (void)spoken();
        speech_ends();
    }
};

// The recogniser gets the page's words in page order, followed by the added ones. The value after
// @ is the listening time, 10 while there have been no retries.
TEST_F(ListenerTest, PageIsSpokenThenListenedWithTheAddedWords)
{
    command("navinbox.html");
    EXPECT_EQ(spoken(), QStringList { "You are in the Inbox.\n" });
    EXPECT_TRUE(fake.listened.isEmpty());
    speech_ends();
    EXPECT_EQ(fake.listened, QStringList { ",read,next,help,listening off,general help @10" });
}

TEST_F(ListenerTest, WordIsEchoedFirstAndRunsAfterTheEcho)
{
    // The word arrives in capitals and is echoed in lower case. The page stays the same until
    // speech_ends(), and the title shows the word until TITLE_TICKS have passed.
    at_inbox();
    hear("READ");
    EXPECT_EQ(spoken(), QStringList { "read" });
    EXPECT_EQ(state().current_page, "navinbox.html");
    EXPECT_EQ(fake.titles, QStringList { "read" });
    speech_ends();
    EXPECT_EQ(state().current_page, "beforeread.html");
    EXPECT_EQ(spoken(), QStringList { "Say read to hear it.\n" });
    ticks(Listener::TITLE_TICKS);
    EXPECT_EQ(fake.titles.last(), "Quillon Rediri");
}

TEST_F(ListenerTest, SomeWordsAreNotEchoed)
{
    page_with_links("listenon.html", "Listening is on.", { { "ok", "navinbox.html" } });
    page_with_links("top.html", "Top page.", { { "ok", "navinbox.html" } });
    state().node_stack.push("top.html");
    at_inbox();
    struct Case {
        char const* word;
        char const* opened;
    };
    // None of these is a link word of the Inbox page. They open their page straight from hear(),
    // with no speech_ends() between, so the first line spoken is already the text of the new page.
    Case const cases[] = { { "listening on", "listenon.html" }, { "*refresh", "top.html" },
        { "beforeread.html", "beforeread.html" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        hear(c.word);
        QStringList const said = spoken();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_NE(said.first(), c.word);
        EXPECT_EQ(state().current_page, c.opened);
    }
}

// The prepared texts must equal the later echo exactly, lower case included. The list leaves out
// words that get no echo, here listening off and *refresh, so it is shorter than the list given to
// the recogniser.
TEST_F(ListenerTest, EchoesOfThePageWordsAreMadeAheadAsTheyWillBeSaid)
{
    page_with_links("received.html", "A voice message.",
        { { "play", "playreceived" }, { "*refresh", "navinbox.html" }, { "skip", "readnonaudio" } });
    at_inbox();
    ASSERT_EQ(fake.prepared.size(), 1);
    EXPECT_EQ(fake.prepared.last(), (QStringList { "read", "next", "help", "general help" }));
    // Each word heard is echoed with a text made ahead for it.
    for (char const* heard : { "NEXT", "GENERAL HELP" }) {
        SCOPED_TRACE(heard);
        hear(heard);
        QStringList const said = spoken();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(fake.prepared.last().contains(said.first()));
        // Drops the echoed word before it runs, so the Inbox page and its prepared set are still
        // in force for the next word.
        engine().interrupt();
    }
    // A new page replaces the set with its own echoes.
    command("received.html");
    (void)spoken();
    speech_ends();
    EXPECT_EQ(fake.prepared.last(), (QStringList { "play", "skip", "help", "general help" }));
}

TEST_F(ListenerTest, TappedLinkIsEchoedByItsWord)
{
    at_inbox();
    // The tapped target differs from the link's only in case and is still traced back to the word
    // read.
    engine().navigator().on_link_tapped("BeforeRead.html");
    pump();
    EXPECT_EQ(spoken(), QStringList { "read" });
    speech_ends();
    EXPECT_EQ(state().current_page, "beforeread.html");
}

TEST_F(ListenerTest, TappedStepLinksAnnounceTheDirection)
{
    fake.message_count = 3;
    page("header.html", "<body>\nHeader\n");
    at_inbox();
    // A target the page has a word for is echoed by that word.
    engine().navigator().on_link_tapped("advance");
    pump();
    EXPECT_EQ(spoken(), QStringList { "next" });
    // The page has no link with this exact target, so the direction is announced instead of a
    // word. The step waits for that announcement to end; with three messages, 2 is the last index.
    engine().navigator().on_link_tapped("advance 2");
    pump();
    EXPECT_EQ(spoken(), QStringList { "Navigating forwards" });
    EXPECT_TRUE(state().dialogue_active);
    speech_ends();
    EXPECT_EQ(fake.selection, 2);
}

// Each of the first five failures reads the page again and listens longer: 20, 30, 60, 120, then
// 240. The sixth switches listening off in place of another try and clears the count, so a later
// start begins at the short time.
TEST_F(ListenerTest, SixUnrecognisedResultsSwitchListeningOff)
{
    at_inbox();
    // Removes the @10 entry made by at_inbox(), leaving just the retries to compare.
    fake.listened.clear();
    for (int result = 0; result < 5; ++result) {
        hear("oov");
        EXPECT_EQ(spoken(), (QStringList { "phrase not recognized", "You are in the Inbox.\n" }));
        speech_ends();
    }
    EXPECT_EQ(fake.listened,
        (QStringList { ",read,next,help,listening off,general help @20", ",read,next,help,listening off,general help @30",
            ",read,next,help,listening off,general help @60", ",read,next,help,listening off,general help @120",
            ",read,next,help,listening off,general help @240" }));
    // A time-out adds to the same count as oov.
    hear("timed out");
    EXPECT_EQ(spoken(), (QStringList { "phrase not recognized", "listening off" }));
    EXPECT_EQ(state().listening_on, 0);
    EXPECT_EQ(state().retry_level, 0);
}

TEST_F(ListenerTest, RecognisedWordResetsTheRetries)
{
    at_inbox();
    hear("oov");
    hear("oov");
    EXPECT_EQ(state().retry_level, 2);
    // The count is cleared on hearing a known word, before its echo ends.
    hear("next");
    EXPECT_EQ(state().retry_level, 0);
}

TEST_F(ListenerTest, HashPromptTimesOutOnce)
{
    // The word after # is run when the user stays silent, here help, and without an echo. It
    // answers only the first time-out; the second is treated as unrecognised and leaves the page
    // open.
    page_with_links("ask.html", "Shall I go on?", { { "yes", "navinbox.html" } }, "<!prompt=\"#help\">");
    command("ask.html");
    (void)spoken();
    hear("timed out");
    EXPECT_EQ(spoken(), QStringList { "2 commands are available, yes and general help." });
    hear("timed out");
    EXPECT_EQ(spoken(), QStringList { "phrase not recognized" });
    EXPECT_EQ(state().current_page, "ask.html");
}

TEST_F(ListenerTest, ListeningOffStillTimesOutAfterTheListenTime)
{
    // Listening is switched off by the page, so no recogniser can report the time-out and the
    // engine counts ticks itself. A listentime of 5 lasts 20 ticks, four for each unit: nothing
    // happens at 19, and yes opens its page at the next.
    page_with_links("ask.html", "Shall I go on?", { { "yes", "navinbox.html" } },
        "<!setopt=\"0,0\"><!listentime=\"5\"><!prompt=\"#yes\">");
    command("ask.html");
    speech_ends();
    EXPECT_TRUE(fake.listened.isEmpty());
    ticks(19);
    EXPECT_EQ(state().current_page, "ask.html");
    ticks(1);
    EXPECT_EQ(state().current_page, "navinbox.html");
}

TEST_F(ListenerTest, TimeOutOnTheAutonavPageMovesOn)
{
    page_with_links("autonav.html", "Next message?", { { "yes", "header.html" } });
    page("header.html", "<body>\nHeader\n");
    struct Case {
        int navigation;
        int selection;
        char const* page;
    };
    // With navigation off, silence leads back to the Inbox. With it on, selection 0 of three
    // messages moves on to the header, while selection 2 is the last one and also ends in the
    // Inbox.
    Case const cases[] = { { 0, 0, "navinbox.html" }, { 1, 0, "header.html" }, { 1, 2, "navinbox.html" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        fake.message_count = 3;
        fake.navigation = c.navigation;
        fake.selection = c.selection;
        // Set again for each row, because the rows share one engine state.
        state().auto_navigation_allowed = 1;
        command("autonav.html");
        hear("timed out");
        EXPECT_EQ(state().current_page, c.page);
    }
}

TEST_F(ListenerTest, InterruptEmptiesTheQueueAndFreesItsStrings)
{
    at_inbox();
    // The count covers all living message texts, so only the difference from this start value
    // means anything.
    int const before = WindowMessage::texts_alive();
    window.queue().post_text(MSG_WORD, "read");
    window.queue().post_text(MSG_DOCMD, "beforeread.html");
    window.queue().post(MSG_LISTEN);
    window.queue().post_text(MSG_DOCMD, "exit");
    state().deferred_command = QString("afterok.html");
    engine().listener().set_pending_word("next", 8);
    // Three of the four posted messages carry a text; MSG_LISTEN has none, and the deferred
    // command and the pending word are not counted.
    EXPECT_EQ(WindowMessage::texts_alive(), before + 3);
    fake.listened.clear();
    engine().interrupt();
    EXPECT_EQ(WindowMessage::texts_alive(), before);
    EXPECT_FALSE(engine().listener().after_speech_pending());
    EXPECT_FALSE(state().dialogue_active);
    EXPECT_TRUE(fake.calls.contains("stop") && fake.calls.contains("abort_listening"));
    // Ten ticks outlast the 8 given to the pending word, and the end of speech would release the
    // deferred command. An unchanged page shows that both were cleared, not just delayed.
    ticks(10);
    speech_ends();
    EXPECT_EQ(state().current_page, "navinbox.html");
    EXPECT_TRUE(fake.listened.isEmpty());
    EXPECT_FALSE(fake.calls.contains("close"));
}

TEST_F(ListenerTest, ListeningSwitchOpensTheSwitchingPages)
{
    // Each page carries the setopt that fits its name, so opening it leaves listening_on at 0 or
    // 1. The second toggle therefore starts from the state the first page left.
    page_with_links("listenoff.html", "Listening is off.", { { "ok", "navinbox.html" } }, "<!setopt=\"0,0\">");
    page_with_links("listenon.html", "Listening is on.", { { "ok", "navinbox.html" } }, "<!setopt=\"0,1\">");
    at_inbox();
    engine().listener().toggle_listening();
    pump();
    EXPECT_EQ(state().current_page, "listenoff.html");
    EXPECT_EQ(state().listening_on, 0);
    engine().listener().toggle_listening();
    pump();
    EXPECT_EQ(state().current_page, "listenon.html");
    EXPECT_EQ(state().listening_on, 1);
}

TEST_F(ListenerTest, LogsOnlyWhileLoggingIsOn)
{
    at_inbox();
    hear("next");
    EXPECT_TRUE(fake.log_lines.isEmpty());
    // Logging is looked up as things happen, so turning it on midway is enough. One word then
    // leaves three entries: when heard, when its echo ends and when it runs as a command.
    fake.logging = true;
    hear("next");
    speech_ends();
    EXPECT_TRUE(fake.log_lines.contains("CMD - next"));
    EXPECT_TRUE(fake.log_lines.contains("TTS - END"));
    EXPECT_TRUE(fake.log_lines.contains("DOCMD - next"));
}

} // namespace
