/*
 * Checks how text with bracketed voice commands is split into segments, each holding the voice
 * settings in force and the text to speak with them. Expected settings are listed as speaker
 * index, pitch and rate, with 0 where no command gave a value.
 */
#include "InlineCommands.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ambrel;

TEST(InlineCommands, VoiceCommandsApplyToTheTextAfterThem)
{
    auto segments = parse_inline_commands("[:name Paul] [:dv ap 106] [:rate 200] Hello there");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].voice, (VoiceSettings { 3, 106, 200 }));
    EXPECT_EQ(segments[0].text.simplified(), "Hello there");
}

TEST(InlineCommands, CommandsAreNeverSpoken)
{
    struct Case {
        char const* name;
        QString text;
        QString spoken;
    };
    // A removed command still separates its neighbours: the adjoining digits come out as "0 1",
    // not "01".
    Case const cases[] = {
        { "unknown command", "Hello [:phoneme on]world", "Hello world" },
        { "spelled digits", "Tel: [:pp -320]0[:pp -320]1[:pp -320][:pp 0]now", "Tel: 0 1 now" },
        { "two commands in one bracket", "[:name kit :rate 300]Hi", "Hi" },
        { "unclosed bracket is text", "a [:name Paul", "a [:name Paul" },
        { "other brackets are text", "see [1]", "see [1]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        QString spoken;
        for (auto const& segment : parse_inline_commands(c.text))
            spoken += segment.text;
        EXPECT_EQ(spoken.simplified(), c.spoken);
    }
}

TEST(InlineCommands, SpeakerChangeStartsASegment)
{
    auto segments = parse_inline_commands("[:name Betty][:dv ap 300]One [:name Harry]two [:foo]three");
    // The unknown command starts no segment, so "two" and "three" stay together.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].voice, (VoiceSettings { 4, 300, 0 }));
    EXPECT_EQ(segments[0].text.simplified(), "One");
    // A new speaker brings its own pitch.
    EXPECT_EQ(segments[1].voice, (VoiceSettings { 2, 0, 0 }));
    EXPECT_EQ(segments[1].text.simplified(), "two three");
    // Commands with no text after them give no segment at all.
    EXPECT_TRUE(parse_inline_commands("[:name Paul] [:rate 200] ").empty());
}
