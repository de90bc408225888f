/*
 * Pins how the command table lists its words and resolves them in both directions, using three
 * fixed entries or an empty table. Words are matched by exact case, targets in any case.
 */
#include "CommandTable.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

CommandTable table_of_three()
{
    CommandTable table;
    table.add("read", "beforeread.html");
    table.add("delete", "delconf.html");
    table.add("next", "advance");
    return table;
}

TEST(CommandTable, ListsWordsInTableOrder)
{
    CommandTable const table = table_of_three();
    EXPECT_EQ(table.list_comma(), ",read,delete,next");
    EXPECT_EQ(table.list_spoken(), ", read, delete, next");
    EXPECT_EQ(CommandTable().list_comma(), "");
}

TEST(CommandTable, LookupFindsWordsAndPageReferences)
{
    CommandTable const table = table_of_three();
    struct Case {
        char const* word;
        bool found;
        char const* target;
    };
    // "Read" fails because the stored word is "read". The page references are not in the table and
    // come back as their own target.
    Case const cases[] = {
        { "read", true, "beforeread.html" },
        { "Read", false, "" },
        { "other.html", true, "other.html" },
        { "FILE://x", true, "FILE://x" },
        { "nothing", false, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        // Starts non-empty so that the failing cases prove a failed lookup clears the target.
        QString target = "stale";
        EXPECT_EQ(table.lookup(c.word, target), c.found);
        EXPECT_EQ(target, c.target);
    }
}

TEST(CommandTable, ReverseLookupIgnoresCase)
{
    CommandTable const table = table_of_three();
    QString word;
    EXPECT_TRUE(table.reverse_lookup("DelConf.HTML", word));
    EXPECT_EQ(word, "delete");
    EXPECT_FALSE(table.reverse_lookup("header.html", word));
}

} // namespace
