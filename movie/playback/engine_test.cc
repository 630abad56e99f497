// The playback engine without X: the command slot, the add and remove
// hand-overs and teardown, with players whose decoding is a test hook.
#include "movie/playback/player.h"

#include "movie/model/errors.h"
#include "movie/model/test_medium.h"
#include "movie/playback/playback_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using movietest::Params;

std::atomic<int> decodes{0};
std::atomic<bool> decode_fails{false};

int FakeDecode(mvPlayer *)
{
    decodes++;
    if (decode_fails) {
        __mvSetErrno(MV_ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

int Threads()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class Engine : public ::testing::Test {
protected:
    std::vector<mvMovie> movies;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        decode_fails = false;
        __mvPB_SetPrepareVideoHook(FakeDecode);
        ASSERT_EQ(0, __mvPB_InitOpenGLPlaybackGlobals());
    }
    void TearDown() override
    {
        __mvPB_DestroyPlaybackGlobals();
        for (mvMovie m : movies)
            mvDestroyMovie(m);
        __mvPB_SetPrepareVideoHook(nullptr);
    }
    mvMovie NewMovie()
    {
        Params p;
        mvSetMovieDefaults(p, MV_FORMAT_XEL3);
        mvMovie m = nullptr;
        EXPECT_EQ(0, mvCreateDummy(p, nullptr, &m));
        movies.push_back(m);
        return m;
    }
    // A player bound to no window: everything but painting runs.
    mvPlayer *Bind(mvMovie m)
    {
        mvPlayer *p = nullptr;
        if (__mvPB_Create(&p) != 0)
            return nullptr;
        __mvPB_Init(p, m, nullptr, 0, nullptr);
        if (__mvPB_Open(p) != 0) {
            __mvPB_Destroy(p);
            return nullptr;
        }
        return p;
    }
};

TEST_F(Engine, CommandsWithoutAHandlerWakeTheSenderWithZero)
{
    mvMovie m = NewMovie();
    mvPlayer *p = Bind(m);
    ASSERT_NE(nullptr, p);
    mvPlayArg args[4] = {{.i = 3}, {.i = 4}, {.i = 5}, {.i = 6}};
    for (int code : {5, 13, 21, 0, -1, 1000}) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        EXPECT_EQ(0, __mvPB_PostCommand(code, p, args, 4)) << code;
        EXPECT_EQ(0, mvGetErrno()) << code;  // cleared by the send
    }
    EXPECT_EQ(0, p->loopLimit);
    EXPECT_EQ(0, p->loopMode);
    // A command that needs a player and comes without one is dropped too.
    EXPECT_EQ(0, __mvPB_PostCommand(MV_CMD_PLAY, nullptr, args, 0));
}

TEST_F(Engine, AddOfAPlayerWhoseFirstFrameCannotBeDecodedFails)
{
    decode_fails = true;
    mvMovie m = NewMovie();
    EXPECT_EQ(nullptr, Bind(m));
    EXPECT_EQ(MV_ERR_READ_FAILED, mvGetErrno());
    mvPlayer *found = (mvPlayer *)1;
    EXPECT_EQ(-1, __mvPB_FindByMovieID(m, &found));
    EXPECT_EQ(nullptr, found);

    // The failure leaves the engine working for the next player.
    decode_fails = false;
    EXPECT_NE(nullptr, Bind(NewMovie()));
}

TEST_F(Engine, IdsAreSequentialAndLookupsSkipTheListHead)
{
    mvMovie a = NewMovie(), b = NewMovie(), c = NewMovie();
    mvPlayer *pa = Bind(a), *pb = Bind(b);
    ASSERT_TRUE(pa && pb);
    // Ids run on across engine restarts: 1, 2 in a fresh process.
    int first = __mvPB_ID(pa);
    EXPECT_GE(first, 1);
    EXPECT_EQ(first + 1, __mvPB_ID(pb));
    EXPECT_EQ(0, __mvPB_CloseHackForPublicAPI(a));
    mvPlayer *pc = Bind(c);
    ASSERT_NE(nullptr, pc);
    EXPECT_EQ(first + 2, __mvPB_ID(pc));  // never reused

    mvPlayer *found = nullptr;
    EXPECT_EQ(0, __mvPB_Find(first + 1, &found));
    EXPECT_EQ(pb, found);
    EXPECT_EQ(-1, __mvPB_Find(first, &found));
    EXPECT_EQ(-1, __mvPB_Find(0, &found));  // the head has no id
    EXPECT_EQ(0, __mvPB_FindByMovieID(c, &found));
    EXPECT_EQ(pc, found);
    for (mvMovie unknown : {a, (mvMovie) nullptr}) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        found = (mvPlayer *)1;
        EXPECT_EQ(-1, __mvPB_FindByMovieID(unknown, &found));
        EXPECT_EQ(nullptr, found);
        EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());  // left alone
    }
    // The posting calls refuse a movie without a player.
    EXPECT_EQ(-1, mvPlay(a));
    EXPECT_EQ(-1, mvSetStartFrame(nullptr, 3));
    EXPECT_EQ(-1, mvSetPlaySpeed(a, 2.0));
    EXPECT_EQ(0, __mvPB_CloseHackForPublicAPI(a));  // nothing left to close
}

TEST_F(Engine, AnUnbindClosesEveryPlayerOfTheMovie)
{
    // A movie bound twice has two players: closing it leaves none behind
    // to play a movie that is gone.
    mvMovie m = NewMovie(), other = NewMovie();
    ASSERT_NE(nullptr, Bind(m));
    ASSERT_NE(nullptr, Bind(m));
    mvPlayer *kept = Bind(other);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(0, __mvPB_CloseHackForPublicAPI(m));
    mvPlayer *found = nullptr;
    EXPECT_EQ(-1, __mvPB_FindByMovieID(m, &found));
    EXPECT_EQ(0, __mvPB_FindByMovieID(other, &found));
    EXPECT_EQ(kept, found);
}

TEST_F(Engine, ManyCommandsFromTwoSendersInTurn)
{
    mvPlayer *p = Bind(NewMovie());
    ASSERT_NE(nullptr, p);
    std::mutex turn;
    auto send = [&](int from) {
        for (int i = 0; i < 5000; i++) {
            std::lock_guard<std::mutex> hold(turn);
            mvPlayArg a = {.i = from + i};
            ASSERT_EQ(0, __mvPB_PostCommand(MV_CMD_LOOP_LIMIT, p, &a, 1));
            ASSERT_EQ(from + i, p->loopLimit);
        }
    };
    std::thread t1(send, 0), t2(send, 100000);
    t1.join();
    t2.join();
}

TEST_F(Engine, TeardownLeavesOnlyTheCallingThread)
{
    // The process's own threads (a sanitizer may run one more).
    int base = Threads() - 2;
    ASSERT_NE(nullptr, Bind(NewMovie()));
    ASSERT_NE(nullptr, Bind(NewMovie()));
    EXPECT_EQ(base + 2 + 2, Threads());  // main, file-I/O, one clock each
    __mvPB_DestroyPlaybackGlobals();
    EXPECT_EQ(base, Threads());
    EXPECT_EQ(0, __mvPB_IsInitialized());
    EXPECT_EQ(0, __mvPB_PlaybackListInitialized());
    // The engine starts again afterwards.
    ASSERT_EQ(0, __mvPB_InitOpenGLPlaybackGlobals());
    EXPECT_NE(nullptr, Bind(NewMovie()));
}

}  // namespace
