/*
 * Checks that help works in two steps: a first request lists the words of the page and raises
 * help_level, and a second opens the help page named after the current page. The menu commands are
 * driven here too, because they reach pages by another route: they run at once on the engine and
 * can throw away what is still queued. Tests that call hear() need speech_ends() before the word
 * takes effect, while command() runs it without an echo.
 */
#include "EngineFixture.h"
#include "HelpCommand.h"
#include "MenuCommands.h"

using namespace ambrel;
using namespace ambrel::testing;

namespace {

TEST(HelpCommand, HelpPagesAreNamedAfterTheirPage)
{
    struct Case {
        char const* page;
        char const* help;
    };
    // The part after an underscore is replaced, so beforeread_basic gives beforeread_help. A help
    // page maps to itself, and capitals are lowered.
    Case const cases[] = {
        { "afterread.html", "afterread_help.html" },
        { "beforeread_basic.html", "beforeread_help.html" },
        { "beforeread_help.html", "beforeread_help.html" },
        { "NavInbox.html", "navinbox_help.html" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(HelpCommand::help_page_of(c.page), c.help) << c.page;
}

class HelpTest : public EngineTest {
protected:
    HelpTest()
    {
        page_with_links("afterread.html", "Done reading.",
            { { "read", "readmsg" }, { "delete", "delconf.html" }, { "next", "advance" } });
        page("afterread_help.html", "<body>\nAfter reading you can...\n");
        page("navinbox_help.html", "<body>\nIn the Inbox you can...\n");
    }
};

// The count of 4 is the three page words plus general help; the word help is accepted but not
// listed. The first speech_ends() ends the echo and starts the list, which is still playing when
// after_speech is checked.
TEST_F(HelpTest, FirstHelpListsTheWordsSecondOpensTheHelpPage)
{
    command("afterread.html");
    (void)spoken();
    hear("help");
    speech_ends();
    EXPECT_EQ(spoken(), (QStringList { "help", "4 commands are available, read, delete, next and general help." }));
    EXPECT_EQ(state().after_speech.number, MSG_LISTEN);
    hear("help");
    speech_ends();
    EXPECT_EQ(state().current_page, "afterread_help.html");
}

TEST_F(HelpTest, AnotherWordBetweenHelpsListsAgain)
{
    page("noback.html", "<body>\nNo earlier message.\n");
    command("afterread.html");
    command("help");
    // The level falls to 0 when the word is heard, before its echo ends and before it runs, so the
    // later help starts again with the list.
    hear("next");
    EXPECT_EQ(state().help_level, 0);
    command("afterread.html");
    (void)spoken();
    command("help");
    EXPECT_EQ(spoken().first(), "4 commands are available, read, delete, next and general help.");
}

TEST_F(HelpTest, PageAnswersForItself)
{
    struct Case {
        char const* name;
        QByteArray links;
        char const* page;
        char const* said;
    };
    // A general help link on the page is not counted a second time, hence 1. A page without
    // commands gets no added general help either. A null said marks the row where the page's own
    // help link opens a page instead of a list.
    Case const cases[] = {
        { "only general help", "<a href=\"genhelp.html\">general help</a>\n", "one.html",
            "1 commands are available and general help." },
        { "own help link", "<a href=\"afterread_help.html\">help</a>\n", "afterread_help.html", nullptr },
        { "no commands", "", "none.html", "No further help is available at this point" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The own link row is stored as own.html, because its expected page is the link's target,
        // which the fixture has already written.
        page(c.page == QString("afterread_help.html") ? "own.html" : c.page, "<body>\n" + c.links);
        command(c.page == QString("afterread_help.html") ? "own.html" : c.page);
        (void)spoken();
        // The rows share one engine, so a level left at 1 by the row before would skip the list.
        state().help_level = 0;
        command("help");
        if (c.said) {
            EXPECT_EQ(spoken(), QStringList { c.said });
        }
        speech_ends();
        EXPECT_EQ(state().current_page, c.page);
        // Having nothing to list leaves the level at 0; a list or an opened help page sets it to
        // 1.
        EXPECT_EQ(state().help_level, c.said && QString(c.said).startsWith("No") ? 0 : 1);
    }
}

TEST_F(HelpTest, HelpMenuOpensTheInboxHelpAtLevelOne)
{
    command("afterread.html");
    EXPECT_TRUE(engine().menu_commands().run(cmd::HELP));
    pump();
    EXPECT_EQ(state().current_page, "navinbox_help.html");
    // At level one this opens the help page of navinbox_help.html, which is that page itself, so
    // its text is read again.
    command("help");
    EXPECT_EQ(state().current_page, "navinbox_help.html");
    EXPECT_EQ(spoken().last(), "In the Inbox you can...\n");
}

TEST_F(HelpTest, MenuCommandsInterruptAndOpenTheirPages)
{
    page("delconf.html", "<body>\nDelete it?\n");
    page("afterok.html", "<body>\nStopped.\n");
    command("afterread.html");
    // This exit is still queued when the delete command runs. The missing close call shows that
    // the menu command dropped it.
    window.queue().post_text(MSG_DOCMD, "exit");
    EXPECT_TRUE(engine().menu_commands().run(cmd::DELETE));
    pump();
    EXPECT_EQ(state().current_page, "delconf.html");
    EXPECT_FALSE(fake.calls.contains("close"));
    state().reading_sequence = true;
    EXPECT_TRUE(engine().menu_commands().run(cmd::STOP));
    pump();
    EXPECT_EQ(state().current_page, "afterok.html");
    EXPECT_FALSE(state().reading_sequence);
    EXPECT_FALSE(engine().menu_commands().run(12345));
}

TEST_F(HelpTest, CancelMenuUsesThePageCancelOrRefreshes)
{
    page_with_links("delconf.html", "Delete it?", { { "cancel", "afterread.html" } });
    state().node_stack.push("afterread.html");
    command("delconf.html");
    // The page offers cancel, so the menu acts as if the word was said: echo first, target
    // afterwards. The second run finds no such word on afterread.html and reopens the top of the
    // stack without popping it.
    EXPECT_TRUE(engine().menu_commands().run(cmd::CANCEL));
    EXPECT_EQ(spoken().last(), "cancel");
    speech_ends();
    EXPECT_EQ(state().current_page, "afterread.html");
    EXPECT_TRUE(engine().menu_commands().run(cmd::CANCEL));
    pump();
    EXPECT_EQ(state().current_page, "afterread.html");
    EXPECT_EQ(state().node_stack.slot(0), "afterread.html");
}

} // namespace
