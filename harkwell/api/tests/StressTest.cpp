#include "RecogniserFixture.h"

namespace harkwell::testing {
namespace {

class Stress : public RecogniserTest { };

// Sessions started right after an abort must not share the device, pipe or decoder with the
// aborted one; every session still signals its own event.
TEST_F(Stress, StartAndAbortThousandsOfTimes)
{
    load_tone_models();
    queue({});
    char const* words[] = {"TONE", "oov_a", nullptr};
    int previous = -1;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        int event = -1;
        ASSERT_EQ(ZUREZE_StartListening(words, 10, &event), 0) << "cycle " << cycle;
        ASSERT_GE(event, 0);
        int const aborted = ZUREZE_AbortListening();
        ASSERT_TRUE(aborted == 0 || aborted == 3) << "cycle " << cycle;
        // Every other session is waited for; the rest are left to the next start.
        if (cycle % 2 == 0) {
            ASSERT_TRUE(wait_and_close(event)) << "cycle " << cycle;
            char const* word = nullptr;
            ZUREZE_GetWinningWord(&word);
            ASSERT_NE(word, nullptr);
            if (aborted == 0) {
                ASSERT_STREQ(word, "aborted");
            }
        } else {
            if (previous >= 0)
                ::close(previous);
            previous = event;
        }
    }
    // The last session must be over before the capture queue is changed under it.
    if (previous >= 0) {
        ASSERT_TRUE(wait_and_close(previous));
    }
    queue({joined({silence(0.4), tone(1000.0, 0.7)})});
    EXPECT_EQ(listen({"TONE", "oov_a"}, 10), "TONE");
}

} // namespace
} // namespace harkwell::testing
