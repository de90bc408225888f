#include "BodyReader.h"

#include "MailFacts.h"
#include "OptionsRecord.h"
#include "SpeechHost.h"
#include "SpeechOutput.h"
#include "SpeechTestSupport.h"
#include "TestEnvironment.h"
#include "TextRules.h"

#include <QStringList>
#include <optional>

#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

struct Message : BodySource {
    QString body;
    // When set, the spoken body waits here until the test hands it over, as a long one does.
    bool held = false;
    // Holds one pending request; a later held request replaces it.
    std::function<void(QString)> waiting;
    QString body_text() override { return body.trimmed(); }
    void spoken_body(std::function<void(QString)> ready) override
    {
        if (held)
            waiting = std::move(ready);
        else
            BodySource::spoken_body(std::move(ready));
    }
};

// Nothing here resets the flags, so a countdown once started counts as running for the rest of the
// test.
struct Window : SpeechHost {
    bool tap_and_hold = false, buttons = false, play = false, reading = false, countdown = false;
    std::vector<int> countdowns;
    void set_tap_and_hold(bool on) override { tap_and_hold = on; }
    void enable_play_pause() override { buttons = true; }
    void press_play() override { play = true; }
    bool mark_read_countdown_running() override { return countdown; }
    void start_mark_read_countdown(int ticks) override
    {
        countdowns.push_back(ticks);
        countdown = true;
    }
    void set_reading_in_progress(bool on) override { reading = on; }
};

// The speech output's "Say" log shows what the reader spoke, in order.
struct Reader {
    // Members are built in this order and destroyed in reverse: the reader is given the four
    // objects above it, so it must stay last.
    ambrel::testing::TestEnvironment env;
    OptionsRecord options;
    Message message;
    Window window;
    SpeechOutput speech { options, MessageQueue() };
    BodyReader reader { speech, options, message, window };

    Reader()
    {
        speech.reset_log();
        speech.toggle_logging();
    }
    QString spoken() const { return ambrel::testing::read_log_entries(SpeechOutput::log_path()); }
    // Reads the body and says whether text remains; the answer must come at once.
    bool speak()
    {
        // Tells "not called" apart from "called with false". The callback captures this local by
        // reference, so it must not run after speak() returns.
        std::optional<bool> remains;
        reader.speak_body([&](bool more) { remains = more; });
        EXPECT_TRUE(remains.has_value()) << "the reading did not start at once";
        return remains.value_or(false);
    }
};

QString paragraph(int words)
{
    QStringList list;
    for (int i = 0; i < words; ++i)
        list << "word";
    return list.join(' ');
}

} // namespace

TEST(BodyReader, ReadsSectionByPlaceInTheText)
{
    Reader r;
    // The first three paragraphs give 15 words, short of the 20 a section needs, so the first
    // 30-word one joins them. The 30 words left are not under 10, so they form a second section.
    QString const p5 = paragraph(5), p30 = paragraph(30);
    r.message.body = p5 + "\n\n" + p5 + "\n\n" + p5 + "\n\n" + p30 + "\n\n" + p30 + "\n";
    EXPECT_TRUE(r.speak());
    EXPECT_GT(r.reader.reading_position(), 0);
    EXPECT_FALSE(r.speak());
    EXPECT_EQ(r.reader.reading_position(), 0);
    EXPECT_EQ(r.spoken(), "Say - " + p5 + "\n\n" + p5 + "\n\n" + p5 + "\n\n" + p30 + "\n\n\nSay - " + p30 + "\n");
    // A completed reading starts again from the top.
    EXPECT_TRUE(r.speak());
}

TEST(BodyReader, ReadsWholeBodyPreparedAndWithoutCarriageReturns)
{
    Reader r;
    r.options.set_playback_option(2);
    r.message.body = "  Hi Ann,\r\n\r\n> See you at 10.30pm.\r\n\r\n" + paragraph(30) + "\r\n";
    EXPECT_FALSE(r.speak());
    // The quote marker goes but the space after it stays, and "10.30pm." becomes "10 30 p m ".
    EXPECT_EQ(r.spoken(), "Say - Hi Ann,\n\n See you at 10 30 p m \n\n" + paragraph(30) + "\n");
}

TEST(BodyReader, EmptyBodyIsSaidSo)
{
    Reader r;
    // Trimming leaves "...", which is not empty; only preparation reduces it to nothing.
    r.message.body = " \n...\n ";
    EXPECT_FALSE(r.speak());
    EXPECT_EQ(r.spoken(), "Say - This message has no body text.\n");
}

TEST(BodyReader, AHugeBodyIsReadUpToTheLimitAndSaysItWasCut)
{
    struct Case {
        char const* name;
        int words;
        bool cut;
    };
    // "word " is five characters.
    Case const cases[] = {
        { "just under the limit", READ_BODY_LIMIT / 5, false },
        { "ten times the limit", READ_BODY_LIMIT * 2, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.options.set_playback_option(2);
        // 262144 / 5 gives 52428 words, or 262140 characters, just inside the limit.
        r.message.body = QString("word ").repeated(c.words);
        EXPECT_FALSE(r.speak());
        QString const spoken = r.spoken();
        // The allowance covers the log's "Say - " and line end plus the 48-character note.
        EXPECT_LE(spoken.size(), READ_BODY_LIMIT + 100);
        EXPECT_EQ(spoken.contains(BODY_CUT_NOTE), c.cut);
    }
}

TEST(BodyReader, ReadingSetUpHappensBeforeTheBodyIsFetched)
{
    Reader r;
    r.message.body = "Short.";
    // Without this pause, the paused() check below could pass with the reader doing nothing.
    r.speech.set_paused(true);
    r.speak();
    EXPECT_TRUE(r.window.tap_and_hold);
    EXPECT_TRUE(r.window.buttons);
    EXPECT_TRUE(r.window.play);
    EXPECT_TRUE(r.window.reading);
    EXPECT_FALSE(r.speech.paused());
    r.speak();
    EXPECT_EQ(r.window.countdowns, (std::vector<int> { 40 })) << "a running countdown is not restarted";
}

TEST(BodyReader, ABodyPreparedLaterIsSpokenThenAndAStopMeanwhileDropsIt)
{
    Reader r;
    r.options.set_playback_option(2);
    r.message.body = "Prepared later.";
    r.message.held = true;
    std::vector<bool> started;
    r.reader.speak_body([&](bool more) { started.push_back(more); });
    // Set up at once; nothing is said until the body is there.
    EXPECT_TRUE(r.window.reading);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(r.spoken(), "");
    r.message.waiting(BodyReader::spoken_form(r.message.body));
    EXPECT_EQ(started, (std::vector<bool> { false }));
    EXPECT_EQ(r.spoken(), "Say - Prepared later.\n");

    r.reader.speak_body([&](bool more) { started.push_back(more); });
    // Taken out before the cancel so it can still be called afterwards, like a preparation that
    // finishes after the stop. It must then neither speak nor report to the caller.
    auto late = std::move(r.message.waiting);
    r.reader.cancel();
    late("Too late.");
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(r.spoken(), "Say - Prepared later.\n");
}
