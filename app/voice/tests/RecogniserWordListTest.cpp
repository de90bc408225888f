/*
 * Checks the two translations between a page's comma-separated words and the recogniser's names:
 * RecogniserWordList on the way in, result_text() on the way out. The limits on word count and
 * buffer size are tried too, and "oov_a" must close the list whatever was dropped.
 */
#include "RecogniserWordList.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ambrel::voice {
namespace {

using Words = std::vector<std::string>;

TEST(RecogniserWordList, ConvertsThePageListToModelNames)
{
    struct Case {
        char const* name;
        QString list;
        Words expected;
    };
    // Leading spaces go, while inner and trailing ones become underscores, so "  yes  " gives
    // "YES__". Empty entries are kept. In the last case U+0161 is cut to its low byte 0x61, an
    // "a", and then raised to "A".
    Case const cases[] = {
        { "leading comma and spaces", ",read message, next", { "", "READ_MESSAGE", "NEXT", "oov_a" } },
        { "spaces around yes", "  yes  ,no", { "YES__", "NO", "oov_a" } },
        { "the engine's own words", "read,help,listening off,general help",
            { "READ", "HELP", "LISTENING_OFF", "GENERAL_HELP", "oov_a" } },
        { "empty list", "", { "", "oov_a" } },
        { "upper case of the low byte", QString::fromUtf8("\xC5\xA1x"), { "AX", "oov_a" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RecogniserWordList const words(c.list);
        EXPECT_EQ(words.words(), c.expected);
    }
}

TEST(RecogniserWordList, KeepsThirtyPageWordsAndTheOutOfVocabularyWord)
{
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString("w%1").arg(i);
    RecogniserWordList const words(many.join(","));
    Words const got = words.words();
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(got[29], "W29");
    EXPECT_EQ(got.back(), "oov_a");
}

TEST(RecogniserWordList, DropsWordsThatDoNotFitTheBuffer)
{
    QString const long_word(100, QLatin1Char('a'));
    // Each word takes 100 characters and a terminator. Five make 505 bytes, and "oov_a" with its
    // terminator brings that to 511.
    RecogniserWordList const words(QStringList(10, long_word).join(","));
    Words const got = words.words();
    size_t bytes = 0;
    for (auto const& word : got)
        bytes += word.size() + 1;
    EXPECT_LE(bytes, RecogniserWordList::BUFFER_BYTES);
    EXPECT_EQ(got.size(), 6u); // five words of 101 bytes, then "oov_a"
    EXPECT_EQ(got.back(), "oov_a");
    // The array the recogniser takes ends with its marker.
    EXPECT_EQ(words.entries()[got.size()], nullptr);
}

TEST(RecogniserWordList, WinningWordsArriveWithSpaces)
{
    EXPECT_EQ(result_text("GO_BACK"), "GO BACK");
    EXPECT_EQ(result_text("READ_MESSAGE"), "READ MESSAGE");
    EXPECT_EQ(result_text("Timed Out"), "Timed Out");
    EXPECT_EQ(result_text("OOV"), "OOV");
}

} // namespace
} // namespace ambrel::voice
