// POP3 against the test Dovecot: UIDL keeps every message to one fetch, and DeleteAction
// decides whether the server keeps its copy.

#include "TransportFixture.h"

#include <gtest/gtest.h>

using namespace ambrel::testing;

namespace {

// Counts messages, not occurrences, so a message fetched twice gives 2.
int count_with(std::map<QByteArray, QByteArray> const& messages, QByteArray const& subject)
{
    int count = 0;
    for (auto const& [unique, bytes] : messages)
        count += bytes.contains("Subject: " + subject + "\n");
    return count;
}

} // namespace

// Each case gets its own user and fixture, so no mail or sync state passes from one to the other.
TEST(Pop3Transport, EachMessageIsFetchedOnceAndDeleteActionDecidesTheServerCopy)
{
    if (!services_running())
        GTEST_SKIP() << "the test servers are not running (scripts/test starts them)";
    struct Case {
        char const* name;
        int delete_action;
        bool server_keeps;
    };
    Case const cases[] = {
        { "server keeps its copies", 0, true },
        { "server copies removed", 1, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ServerUser const user = ServerUser::create("pop");
        TransportFixture fixture;
        fixture.write_account("POP3", user, {});
        fixture.callback.settings["DeleteAction"] = c.delete_action;
        user.deliver(message("first"));
        user.deliver(message("second"));
        // A failed ASSERT leaves only this lambda and skips stop; the test itself goes on.
        auto sync = [&] {
            ASSERT_EQ(fixture.start("POP3"), ONESTOP_OK);
            ASSERT_EQ(fixture.connect(user.password), ONESTOP_OK);
            ASSERT_EQ(fixture.synchronize(), ONESTOP_OK);
            fixture.stop();
        };
        sync();
        EXPECT_EQ(fixture.local_messages().size(), 2u);
        // flags has one entry for each message on the server, so its size tells how many copies
        // are left there: 2 when kept, 0 when removed.
        EXPECT_EQ(user.flags().size(), c.server_keeps ? 2u : 0u);

        user.deliver(message("third"));
        // The first of these syncs fetches "third" and the second finds nothing new. When the
        // server keeps its copies, all three are still listed both times, so fetching by listing
        // alone would store duplicates and exceed the 3 expected below.
        sync();
        sync();
        auto const local = fixture.local_messages();
        EXPECT_EQ(local.size(), 3u);
        for (QByteArray subject : { "first", "second", "third" })
            EXPECT_EQ(count_with(local, subject), 1) << subject.constData();
        EXPECT_EQ(user.flags().size(), c.server_keeps ? 3u : 0u);
        EXPECT_TRUE(fixture.callback.events.empty());
    }
}
