/*
 * Drives the engine with command words and checks the page it ends on, what it speaks and what it
 * asks of the fake services. Most tests walk a table of cases on one engine, so state carries over
 * from case to case and is reset by hand where it would blur a result. Pages are small files made
 * for the test, and speech ends only when a test says so, which lets a test look at the state
 * before and after that moment.
 */
#include "EngineFixture.h"
#include "Paths.h"

#include <QRegularExpression>

using namespace ambrel;
using namespace ambrel::testing;

namespace {

class DispatcherTest : public EngineTest {
protected:
    DispatcherTest()
    {
        // Valid selections are therefore 0 to 4.
        fake.message_count = 5;
        // Each page speaks just its own file name, so its text cannot be mistaken for an engine
        // message. The closing line end is needed because the parser drops a last line without
        // one. MsgPlayQuery.html is stored in mixed case, while the reading test expects
        // msgplayquery.html as the current page.
        for (char const* name : { "header.html", "navinbox.html", "afterread.html", "duringread.html",
                 "MsgPlayQuery.html", "afterreplysend.html", "afterreplyheld.html", "afterreplyfailed.html",
                 "afterreplysave.html", "afterreplycancel.html", "listenon.html", "listenoff.html",
                 "msgplaynonaudio.html", "genhelp.html", "autonav.html" })
            page(name, QByteArray("<body>\n") + name + "\n");
    }
};

TEST_F(DispatcherTest, SelectClampsToTheList)
{
    struct Case {
        char const* word;
        int selected;
    };
    // Words count from 1 and the selection from 0, so "select 3" gives 2. The space is optional,
    // and 99 is past the end, so the fake settles on the last index, 4. A bare "select" must not
    // arrive as -1, which the fake would also turn into 4.
    Case const cases[] = { { "select 3", 2 }, { "select99", 4 }, { "select 1", 0 }, { "select", 0 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        command(c.word);
        EXPECT_EQ(fake.selection, c.selected);
        EXPECT_EQ(state().current_page, "header.html");
    }
}

TEST_F(DispatcherTest, ReplyIsRefusedInFoldersWithoutReplies)
{
    page_with_links("here.html", "Here.", { { "reply", "beforereply.html" } });
    page("beforereply.html", "<body>\nRecord after the beep.\n");
    // Which folders refuse replies is the mail's rule (MessageList's tests).
    for (bool const refused : { true, false }) {
        SCOPED_TRACE(refused);
        fake.replies = !refused;
        command("here.html");
        (void)spoken();
        // Emptied after here.html has opened, so the MSG_LISTEN expected below can only come from
        // the refused reply.
        state().after_speech = {};
        command("reply");
        if (refused) {
            EXPECT_EQ(spoken(), QStringList { "Reply is not appropriate for messages in this folder." });
            EXPECT_EQ(state().after_speech.number, MSG_LISTEN);
            EXPECT_EQ(state().current_page, "here.html");
        } else {
            EXPECT_EQ(state().current_page, "beforereply.html");
        }
    }
}

TEST_F(DispatcherTest, ReadingOpensTheFollowUpPageWhenSpeechEnds)
{
    struct Case {
        char const* name;
        int messages;
        bool remains;
        bool voice;
        char const* page;
    };
    // Remaining text outranks a voice attachment, which is why the first case sets both. With an
    // empty mailbox there is no body to wait for, and the inbox page opens without the end of
    // speech.
    Case const cases[] = {
        { "text remains", 5, true, true, "duringread.html" },
        { "voice attachment", 5, false, true, "msgplayquery.html" },
        { "all read", 5, false, false, "afterread.html" },
        { "no messages", 0, false, false, "navinbox.html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        (void)spoken();
        fake.message_count = c.messages;
        fake.text_remains = c.remains;
        fake.voice_attachment = c.voice;
        state().current_page = "beforeread.html";
        state().reply_in_progress = true;
        command("readmsg");
        EXPECT_FALSE(state().reply_in_progress);
        if (c.messages == 0) {
            EXPECT_EQ(spoken().first(), "You have no messages");
        } else {
            // The follow-up page must not open while the body is still being spoken.
            EXPECT_EQ(state().current_page, "beforeread.html");
            speech_ends();
        }
        EXPECT_EQ(state().current_page, c.page);
    }
}

TEST_F(DispatcherTest, ABodySpokenToItsEndCountsAsRead)
{
    struct Case {
        char const* name;
        bool remains;
        bool interrupted;
        bool finished;
    };
    Case const cases[] = {
        { "the whole body spoken", false, false, true },
        { "a section with more to come", true, false, false },
        { "interrupted before its end", false, true, false },
    };
    fake.message_count = 3;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the record of the previous case, whose "reading_finished" would otherwise satisfy
        // this one.
        fake.calls.clear();
        fake.text_remains = c.remains;
        state().current_page = "beforeread.html";
        command("readmsg");
        // The interruption falls between the start of reading and the end of speech, so the end
        // that follows must not count the message as read.
        if (c.interrupted)
            engine().interrupt();
        speech_ends();
        EXPECT_EQ(fake.calls.contains("reading_finished"), c.finished) << fake.calls.join(',').toStdString();
    }
}

TEST_F(DispatcherTest, LinkTargetsMayBeCommandWords)
{
    page_with_links("beforeread.html", "Ready.", { { "read", "readmsg" }, { "list", "autonav" } });
    command("beforeread.html");
    command("read");
    EXPECT_EQ(fake.calls.filter("start_reading").size(), 1);
    // Without these two settings "autonav" leads to navinbox.html, as the built-in words test
    // expects; with them, arriving at autonav.html shows that the link's target ran as a command.
    fake.navigation = 1;
    state().auto_navigation_allowed = 1;
    command("list");
    EXPECT_EQ(state().current_page, "autonav.html");
}

TEST_F(DispatcherTest, UnknownWordShowsMissingLink)
{
    command("Frobnicate");
    // The notice shows the word in lower case, and no listening has been started.
    EXPECT_EQ(notice_texts(), QStringList { "frobnicate / Missing Link" });
    EXPECT_TRUE(fake.listened.isEmpty());
}

TEST_F(DispatcherTest, GeneralHelpOpensTheGeneralPageUnlessThePageLinksIt)
{
    command("general help");
    EXPECT_EQ(state().current_page, "genhelp.html");
    // The page's own link for the same words wins over the built-in help page.
    page_with_links("own.html", "Own.", { { "general help", "navinbox.html" } });
    command("own.html");
    command("general help");
    EXPECT_EQ(state().current_page, "navinbox.html");
}

TEST_F(DispatcherTest, VoiceReplyRunsThroughRecordPlayAndSend)
{
    // Leftovers of an earlier recording; the fake's discard() deletes both files, so they must be
    // gone once "replymsg" has run.
    write_file(full_path("Voice.Pcm"), "old");
    write_file(full_path("Record.Pcm"), "old");
    state().reply_in_progress = true;
    state().reply_to_all = 1;
    command("replymsg");
    EXPECT_FALSE(QFile::exists(full_path("Voice.Pcm")));
    EXPECT_FALSE(QFile::exists(full_path("Record.Pcm")));
    command("replyplay");
    command("replyplay");
    command("addtoreply");
    command("replysend");
    // The first play assembles the recording and the second reuses it. Adding to the reply makes
    // that result stale, so sending assembles again before converting. The last entry reads as
    // reply to all, file name, send now.
    EXPECT_EQ(fake.calls.filter(QRegularExpression("^(assemble|play_reply|convert|send)")),
        (QStringList { "assemble", "play_reply", "play_reply", "assemble", "convert_to_wav", "send 1 Voice.wav 1" }));
    EXPECT_EQ(other, (std::vector<Posted> { { MSG_RECORD, "" }, { MSG_RECORD, "" } }));
    EXPECT_EQ(state().current_page, "afterreplysend.html");
    EXPECT_FALSE(state().reply_in_progress);
    command("replycancel");
    EXPECT_EQ(state().current_page, "afterreplycancel.html");
}

TEST_F(DispatcherTest, AReplyThatWasNotSentSaysWhyAndNeverThatItWasSent)
{
    using Fate = ReplyOutcome::Fate;
    struct Case {
        char const* word;
        ReplyOutcome outcome;
        char const* page;
        char const* spoken; // the reason, when one is spoken
    };
    // A held reply speaks its reason after a fixed opening sentence, while a reply that could not
    // be stored expects no such sentence, marked by nullptr.
    Case const cases[] = {
        { "replysend", { Fate::Held, "The mail server could not be reached." }, "afterreplyheld.html",
            "Your reply could not be sent. The mail server could not be reached.\n" },
        // The store's box has said why; the page says the reply is not kept.
        { "replysend", { Fate::NotStored, {} }, "afterreplyfailed.html", nullptr },
        { "replysave", { Fate::NotStored, {} }, "afterreplyfailed.html", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.page);
        fake.reply_outcome = c.outcome;
        fake.spoken.clear();
        state().reply_in_progress = true;
        command(c.word);
        EXPECT_EQ(state().current_page, c.page);
        // Counting the matches catches a reason spoken twice as well as one spoken when none is
        // due.
        EXPECT_EQ(fake.spoken.filter("Your reply").size(), c.spoken ? 1 : 0);
        if (c.spoken) {
            EXPECT_TRUE(fake.spoken.contains(c.spoken));
        }
        EXPECT_FALSE(state().reply_in_progress);
    }
}

TEST_F(DispatcherTest, BuiltInWordsLeadToTheirPages)
{
    struct Case {
        char const* word;
        char const* page;
    };
    // "Listening Off" checks that case does not matter. Automatic navigation is off in the fake
    // here, so "autonav" and "autoadv" both fall back to the inbox page.
    Case const cases[] = { { "listening on", "listenon.html" }, { "Listening Off", "listenoff.html" },
        { "readnonaudio", "msgplaynonaudio.html" }, { "autonav", "navinbox.html" },
        { "autoadv", "navinbox.html" }, { "replysave", "afterreplysave.html" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        command(c.word);
        EXPECT_EQ(state().current_page, c.page);
    }
    command("exit");
    EXPECT_TRUE(fake.calls.contains("close"));
}

TEST_F(DispatcherTest, AutoadvanceFollowsTheReadingSequence)
{
    page("readadvance.html", "<body>\nNext one.\n");
    fake.navigation = 1;
    state().auto_navigation_allowed = 1;
    fake.message_view = true;
    // The selection moves on by one either way, from 0 to 1 and then to 2; this flag only decides
    // whether readadvance.html or header.html opens. With five messages neither step reaches the
    // end of the list.
    state().reading_sequence = true;
    command("autoadv");
    EXPECT_EQ(state().current_page, "readadvance.html");
    EXPECT_EQ(fake.selection, 1);
    state().reading_sequence = false;
    command("autoadv");
    EXPECT_EQ(state().current_page, "header.html");
    EXPECT_EQ(fake.selection, 2);
}

} // namespace
