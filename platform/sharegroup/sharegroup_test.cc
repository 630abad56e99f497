/*
 * Exercises arenas, semaphores and share-group threads with real threads, descriptors and backing
 * files. Each arena test names its file after a tag and the process id, and unlinks it afterwards.
 * The semaphore workers run under sproc() and reach the semaphores through a struct on the test's
 * stack, so the test has to join them before it returns. The stop test passes no pointer and
 * reports through an atomic global instead.
 */
#include "platform/sharegroup/sharegroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempName(const char *tag)
{
    std::string dir = getenv("HOME") ? getenv("HOME") : "/tmp";
    return dir + "/" + tag + std::to_string(getpid());
}

bool Readable(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    // With a timeout of 0 this checks the present state without waiting.
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(Arena, SameNameGivesSameArenaAndMakesTheFile)
{
    std::string name = TempName("arena");
    sgArena *a = usinit(name.c_str());
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, usinit(name.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(name.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    unlink(name.c_str());

    errno = 0;
    // O_CREAT makes a missing file but not a missing directory, so open() fails and its errno must
    // come through unchanged.
    EXPECT_EQ(nullptr, usinit("/nonexistent-dir/arena"));
    EXPECT_EQ(ENOENT, errno);
}

struct Shared {
    sgSema *lock;
    sgSema *done;
    long counter;
};

void Increment(void *p)
{
    Shared *s = static_cast<Shared *>(p);
    for (int i = 0; i < 20000; i++) {
        uspsema(s->lock);
        // Load and store are separate steps, so two threads inside at once would lose an update
        // and the final sum would fall short of 80000.
        long v = s->counter;
        s->counter = v + 1;
        usvsema(s->lock);
    }
    usvsema(s->done);
}

TEST(Arena, PlainSemaphoresExcludeAndHandOverAcrossThreads)
{
    std::string name = TempName("plain");
    sgArena *a = usinit(name.c_str());
    ASSERT_NE(nullptr, a);
    // lock starts with one unit, so one thread is inside at a time; done starts with none, so a
    // wait on it lasts until a worker posts.
    Shared s = {usnewsema(a, 1), usnewsema(a, 0), 0};
    ASSERT_TRUE(s.lock && s.done);
    int ids[4];
    for (int &id : ids) {
        id = sproc(Increment, 127, &s);
        ASSERT_GT(id, 0);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(1, uspsema(s.done));  // blocks until each thread is through
    for (int id : ids)
        EXPECT_EQ(0, sprocjoin(id));
    EXPECT_EQ(4 * 20000, s.counter);
    usfreesema(s.lock, a);
    usfreesema(s.done, a);
    unlink(name.c_str());
}

struct Poster {
    sgSema *sema;
    std::atomic<int> posted{0};
};

void PostOnce(void *p)
{
    Poster *ps = static_cast<Poster *>(p);
    usleep(20000);
    // Set before the post, so the test must see 1 once the descriptor has woken it.
    ps->posted = 1;
    usvsema(ps->sema);
}

TEST(Arena, PollableSemaphoreArmsThenWakesItsDescriptor)
{
    std::string name = TempName("poll");
    sgArena *a = usinit(name.c_str());
    Poster ps;
    ps.sema = usnewpollsema(a, 1);
    ASSERT_NE(nullptr, ps.sema);
    int fd = usopenpollsema(ps.sema, 0600);
    ASSERT_GE(fd, 0);

    // The count goes from 1 to 0 here and from 0 to -1 in the next call, which queues the test as
    // the waiter.
    EXPECT_EQ(1, uspsema(ps.sema));   // free: taken at once
    EXPECT_EQ(0, uspsema(ps.sema));   // none free: armed
    EXPECT_FALSE(Readable(fd, 0));

    int id = sproc(PostOnce, 127, &ps);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(Readable(fd, 5000));  // handed over by the other thread
    EXPECT_EQ(1, ps.posted.load());
    EXPECT_EQ(0, sprocjoin(id));

    // Arming again clears the handover and waits for the next post.
    EXPECT_EQ(0, uspsema(ps.sema));
    EXPECT_FALSE(Readable(fd, 0));
    EXPECT_EQ(0, usvsema(ps.sema));
    EXPECT_TRUE(Readable(fd, 0));
    // A post with nobody armed leaves a free unit; the next arm takes it.
    EXPECT_EQ(0, uspsema(ps.sema));
    // This post lifts the count from -1 to 0 and signals the descriptor; the second lifts it from
    // 0 to 1 without a signal. The uspsema() after them clears the old signal and takes the free
    // unit.
    EXPECT_EQ(0, usvsema(ps.sema));
    EXPECT_EQ(0, usvsema(ps.sema));
    EXPECT_EQ(1, uspsema(ps.sema));

    EXPECT_EQ(0, usclosepollsema(ps.sema));
    usfreepollsema(ps.sema, a);
    unlink(name.c_str());
}

std::atomic<int> saw_stop{0};

void WaitForStop(void *)
{
    struct pollfd p = {sprocstopfd(), POLLIN, 0};
    // The stop descriptor ends the poll early; the 10 second timeout merely makes the loop look at
    // the flag again.
    while (!sprocstopping())
        poll(&p, 1, 10000);
    saw_stop = 1;
}

TEST(ShareGroup, ThreadsStopCooperativelyAndJoin)
{
    EXPECT_EQ(0, sprocstopping());
    EXPECT_EQ(-1, sprocstopfd());
    int id = sproc(WaitForStop, 127, nullptr);
    ASSERT_GT(id, 0);
    usleep(10000);
    EXPECT_EQ(0, saw_stop.load());
    EXPECT_EQ(0, sprocstop(id));
    EXPECT_EQ(0, sprocjoin(id));
    EXPECT_EQ(1, saw_stop.load());
    errno = 0;
    // The first join removed the record, so the id is unknown to this call and to the sprocstop()
    // below.
    EXPECT_EQ(-1, sprocjoin(id));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, sprocstop(id));
}

}  // namespace
