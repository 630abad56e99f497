// The movie-event queue: mask, order, growth, the descriptor's readability
// and a producer thread against a consumer waiting with poll.
#include "movie/playback/player.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

namespace {

// The tests drive the queue through its public calls and __mvEV_SendEvent, with hand-filled
// players in place of running ones. They compare the pending count, the capacity and the
// descriptor's state after sends and reads. The queue is global to the process, so the fixture
// tears it down and restores the mask after each test.
bool Readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Zeroed except for the movie and frame that a send copies into the event; a test sets the error
// itself.
struct FakePlayer {
    mvPlayer p{};
    FakePlayer(intptr_t movie, int frame)
    {
        p.movie = (mvMovie)movie;
        p.shownFrame = frame;
    }
};

class Events : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both calls are needed: the first leaves the ring, and a grown one would break the next
        // test's expected capacity of 10.
        __mvEV_DestroyEventQueue();
        __mvEV_DestroyAllEvents();
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    }
};

TEST_F(Events, DefaultMaskQueuesOnlyStopAndErrorEvents)
{
    // The stop and error bits together.
    EXPECT_EQ(12, mvGetSelectEvents());
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    FakePlayer pl(0x1000, 7);
    pl.p.error = 2053;
    // A masked event also returns 0, so only the pending count below shows that it was dropped.
    EXPECT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_FRAME));
    EXPECT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_SLOW_PLAY));
    EXPECT_EQ(0, mvPendingEvents());
    EXPECT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_STOP));
    EXPECT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_ERROR));
    ASSERT_EQ(2, mvPendingEvents());
    mvEvent e;
    ASSERT_EQ(0, mvNextEvent(&e));
    EXPECT_EQ(MV_EVENT_STOP, e.kind);
    EXPECT_EQ((mvMovie)0x1000, e.movie);
    EXPECT_EQ(7, e.frame);
    ASSERT_EQ(0, mvNextEvent(&e));
    EXPECT_EQ(MV_EVENT_ERROR, e.kind);
    EXPECT_EQ(2053, e.errorcode);

    // A too-slow event carries error 0.
    mvSetSelectEvents(MV_EVENT_MASK_SLOW_PLAY);
    // The player's error is still 2053 here, so a 0 in the event shows that only error events copy
    // it.
    ASSERT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_SLOW_PLAY));
    ASSERT_EQ(0, mvNextEvent(&e));
    EXPECT_EQ(MV_EVENT_SLOW_PLAY, e.kind);
    EXPECT_EQ(0, e.errorcode);
}

TEST_F(Events, ElevenEventsGrowTheRingAndComeOutInOrder)
{
    // Events sent before the queue exists are dropped.
    FakePlayer early(1, -1);
    EXPECT_EQ(0, __mvEV_SendEvent(&early.p, MV_EVENT_MASK_STOP));
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    EXPECT_EQ(0, mvPendingEvents());
    EXPECT_EQ(10, __mvEV_Capacity());
    EXPECT_FALSE(Readable(fd));
    mvEvent e;
    EXPECT_EQ(-1, mvPeekEvent(&e));  // empty: nothing stale is read

    for (int i = 0; i < 11; i++) {
        FakePlayer pl(100 + i, i);
        ASSERT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_STOP));
        // Only the first send posts the semaphore; the descriptor has to stay readable through the
        // rest.
        EXPECT_TRUE(Readable(fd)) << i;
    }
    // Ten links filled, then ten more added for the eleventh event.
    EXPECT_EQ(20, __mvEV_Capacity());
    EXPECT_EQ(11, mvPendingEvents());
    ASSERT_EQ(0, mvPeekEvent(&e));
    EXPECT_EQ(0, e.frame);
    for (int i = 0; i < 11; i++) {
        EXPECT_TRUE(Readable(fd)) << i;
        ASSERT_EQ(0, mvNextEvent(&e));
        EXPECT_EQ(i, e.frame);
        EXPECT_EQ((mvMovie)(intptr_t)(100 + i), e.movie);
    }
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(20, __mvEV_Capacity());  // the ring never shrinks

    // The ring keeps working once wrapped around.
    for (int round = 0; round < 3; round++) {
        // Fifteen fit in the 20 links without growth, and three rounds make 45 sends, enough to
        // pass the ring's end more than once.
        for (int i = 0; i < 15; i++) {
            FakePlayer pl(1, round * 100 + i);
            ASSERT_EQ(0, __mvEV_SendEvent(&pl.p, MV_EVENT_MASK_STOP));
        }
        for (int i = 0; i < 15; i++) {
            ASSERT_EQ(0, mvNextEvent(&e));
            EXPECT_EQ(round * 100 + i, e.frame);
        }
        EXPECT_FALSE(Readable(fd));
    }
}

TEST_F(Events, ProducerThreadAgainstAPollingConsumer)
{
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    const int kCount = 10000;
    // The queue was made above, before the thread starts, so no event is dropped for want of one.
    std::thread producer([] {
        for (int i = 0; i < kCount; i++) {
            FakePlayer pl(1, i);
            // With the stop bit selected, a nonzero return means no memory for growth, and the
            // same frame is sent again.
            while (__mvEV_SendEvent(&pl.p, MV_EVENT_MASK_STOP) != 0)
                ;
        }
    });
    int next = 0;
    while (next < kCount) {
        struct pollfd p = {fd, POLLIN, 0};
        // The sender counts the event before it posts, so a readable descriptor means mvNextEvent
        // finds one without napping. The ten-second limit turns a lost wake-up into a failure
        // instead of a hang.
        ASSERT_EQ(1, poll(&p, 1, 10000)) << "no event after " << next;
        mvEvent e;
        ASSERT_EQ(0, mvNextEvent(&e));
        // With a single producer the frames must arrive with no gap, repeat or swap.
        ASSERT_EQ(next, e.frame);
        next++;
    }
    producer.join();
    EXPECT_EQ(0, mvPendingEvents());
    EXPECT_FALSE(Readable(fd));
}

}  // namespace
