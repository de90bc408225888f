/*
 * Plays both producer and sound device against one PlaybackQueue. Each test begins utterances and
 * appends samples, then pulls them in small blocks and reads PullInfo to see where an utterance
 * begins or ends. The stop callback adds to an atomic counter, which the tests poll for a while
 * because the report need not have arrived when the pull returns.
 */
#include "PlaybackQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ambrel;

namespace {

struct Queue {
    std::atomic<int> stops { 0 };
    // Declared after `stops`, so the counter is ready before the callback can run and is destroyed
    // only after the queue.
    PlaybackQueue queue { [this] { ++stops; } };
    int16_t buffer[64] {};

    size_t pull(PullInfo& info) { return queue.pull(buffer, 64, info); }
    void wait_stops(int count)
    {
        for (int i = 0; i < 5000 && stops < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

int16_t const SAMPLES[100] = { 1, 2, 3 };

} // namespace

TEST(PlaybackQueue, DrainedQueueReportsStopOnce)
{
    Queue q;
    uint64_t id = q.queue.begin_utterance();
    EXPECT_TRUE(q.queue.active());
    ASSERT_TRUE(q.queue.append(id, SAMPLES, 100));
    PullInfo info;
    EXPECT_EQ(q.pull(info), 64u);
    EXPECT_TRUE(info.begins);
    // Not over until the producer says so.
    EXPECT_EQ(q.pull(info), 36u);
    EXPECT_FALSE(info.ends);
    q.queue.end_utterance(id);
    EXPECT_EQ(q.pull(info), 0u);
    EXPECT_TRUE(info.ends);
    EXPECT_FALSE(q.queue.active());
    q.wait_stops(1);
    EXPECT_EQ(q.stops, 1);
}

TEST(PlaybackQueue, PauseHoldsAudioWhereItStands)
{
    Queue q;
    uint64_t id = q.queue.begin_utterance();
    ASSERT_TRUE(q.queue.append(id, SAMPLES, 100));
    q.queue.end_utterance(id);
    PullInfo info;
    // Of the 100 samples 10 go here, then 64 and 26 after the pause, so the pause neither drops
    // nor repeats one.
    q.queue.pull(q.buffer, 10, info);
    q.queue.set_paused(true);
    EXPECT_EQ(q.pull(info), 0u);
    EXPECT_TRUE(q.queue.active());
    q.queue.set_paused(false);
    EXPECT_EQ(q.pull(info), 64u);
    EXPECT_EQ(q.pull(info), 26u);
    EXPECT_TRUE(info.ends);
}

TEST(PlaybackQueue, DiscardCutsThePlayingUtteranceAndStopsSynthesis)
{
    Queue q;
    uint64_t first = q.queue.begin_utterance();
    uint64_t second = q.queue.begin_utterance();
    ASSERT_TRUE(q.queue.append(first, SAMPLES, 100));
    PullInfo info;
    q.pull(info);
    q.queue.discard();
    EXPECT_FALSE(q.queue.active());
    EXPECT_FALSE(q.queue.append(first, SAMPLES, 100));
    EXPECT_TRUE(q.queue.is_discarded(second));
    EXPECT_EQ(q.pull(info), 0u);
    EXPECT_TRUE(info.ends) << "the device closes the utterance it was playing";
    q.wait_stops(1);
    EXPECT_EQ(q.stops, 1);

    // Nothing playing: nothing to report.
    q.queue.discard();
    uint64_t third = q.queue.begin_utterance();
    EXPECT_TRUE(q.queue.append(third, SAMPLES, 3));
    // wait_stops(1) would return at once here, as the count is already 1; the fixed pause gives an
    // unwanted second report time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(q.stops, 1);
}
