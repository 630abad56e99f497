// Players' arithmetic: range bounds and looping, frame delay, check
// interval, device rates and the nearest key frame.
#include "movie/playback/player.h"

#include "movie/model/test_medium.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

namespace {

using movietest::Params;

// A player built by hand, with no movie, window or thread behind it, so the arithmetic can be
// called directly. The braces zero every field the constructor leaves alone, which is why the
// table cases below run with a frameCount and a targetFrame of 0.
struct TablePlayer {
    mvPlayer p{};
    TablePlayer(int mode, int start, int end, int limit, double speed)
    {
        p.loopMode = mode;
        p.startFrame = start;
        p.endFrame = end;
        p.loopLimit = limit;
        p.speed = speed;
    }
};

TEST(PlayerClock, CheckBoundsForEveryModeAndLimit)
{
    // The range is 2 to 9 with both ends in it, and a result of -1 means the play is to stop. A
    // wrap is counted only when a limit is set: with limit 3, count 0 becomes 1 and the play goes
    // on, while count 2 reaches the limit, so the result is -1 and the count returns to 0. The
    // frame still wraps to 2 on that last turn, and a swing still reverses its speed.
    struct Case {
        const char *what;
        int mode, limit, count, frame;
        double speed;
        int result, frameOut, countOut;
        double speedOut;
    } cases[] = {
        {"inside", 0, 0, 0, 5, 1, 0, 5, 0, 1},
        {"once past end", 0, 0, 0, 10, 1, -1, 9, 0, 1},
        {"once before start", 0, 0, 0, 1, -1, -1, 2, 0, -1},
        {"loop past end", 1, 0, 0, 12, 1, 0, 2, 0, 1},
        {"loop before start", 1, 0, 0, 0, -1, 0, 9, 0, -1},
        {"swing past end", 2, 0, 0, 11, 1, 0, 9, 0, -1},
        {"swing before start", 2, 0, 0, 1, -1, 0, 2, 0, 1},
        {"other mode past end", 5, 0, 0, 11, 1, 0, 11, 0, 1},
        {"other mode before start", 5, 0, 0, 1, 1, 0, 1, 0, 1},
        {"loop counts a wrap", 1, 3, 0, 10, 1, 0, 2, 1, 1},
        {"loop limit reached", 1, 3, 2, 10, 1, -1, 2, 0, 1},
        {"swing limit 2, second turn", 2, 2, 1, 1, -1, -1, 2, 0, 1},
        {"once with a limit", 0, 1, 0, 10, 1, -1, 9, 0, 1},
    };
    for (const Case &c : cases) {
        // A fresh player for each row, since the call changes the loop count and the speed in
        // place.
        TablePlayer t(c.mode, 2, 9, c.limit, c.speed);
        t.p.loopCount = c.count;
        int32_t f = c.frame;
        EXPECT_EQ(c.result, __mvPB_CheckBounds(&t.p, &f)) << c.what;
        EXPECT_EQ(c.frameOut, f) << c.what;
        EXPECT_EQ(c.countOut, t.p.loopCount) << c.what;
        EXPECT_EQ(c.speedOut, t.p.speed) << c.what;
    }
    // An end past the last frame of a count learnt after it was set (an
    // MPEG-1 movie learns its count as it plays) is the last frame.
    TablePlayer t(0, 2, MV_PB_END_OF_MOVIE, 0, 1.0);
    // Eight frames make 7 the last one, so frame 8 is already past the end and is pulled back to
    // 7.
    t.p.frameCount = 8;
    int32_t f = 8;
    EXPECT_EQ(-1, __mvPB_CheckBounds(&t.p, &f));
    EXPECT_EQ(7, f);
}

TEST(PlayerClock, NextFrameMovesInThePlayDirectionAndAsksToHalt)
{
    // The step takes its direction from the sign of the speed: 5 - 3 gives 2, then 2 - 3 falls
    // before the start, so the target is held at 0 and a halt is requested.
    TablePlayer t(0, 0, 9, 0, -1.0);
    t.p.targetFrame = 5;
    EXPECT_EQ(0, __mvPBaud_NextFrame(&t.p, 3));
    EXPECT_EQ(2, t.p.targetFrame);
    EXPECT_EQ(0, t.p.haltRequest);
    EXPECT_EQ(-1, __mvPBaud_NextFrame(&t.p, 3));
    EXPECT_EQ(0, t.p.targetFrame);
    EXPECT_EQ(1, t.p.haltRequest);
}

TEST(PlayerClock, FrameDelayAndCheckInterval)
{
    // The delay is in microseconds, 1000000 / (speed x rate) without the sign and cut to a whole
    // number: 2.0 x 15 gives 33333. In these rows the interval is the delay in whole seconds, but
    // at least 1.
    struct Case {
        double speed;
        float rate;
        int delay, interval;
    } cases[] = {
        {2.0, 15.0f, 33333, 1},
        {-2.0, 15.0f, 33333, 1},
        {1.0, 30.0f, 33333, 1},
        {0.5, 1.0f, 2000000, 2},
        {0.25, 1.0f, 4000000, 4},
        // No clock at all: speed 0, or no usable frame rate.
        {0.0, 15.0f, 0, 1},
        {1.0, -1.0f, 0, 1},
        {1.0, 0.0f, 0, 1},
    };
    for (const auto &c : cases) {
        TablePlayer t(0, 0, 9, 0, c.speed);
        t.p.imageRate = c.rate;
        __mvPB_ClearInstrument(&t.p);
        __mvPB_CalcDelayFromSpeed(&t.p);
        EXPECT_EQ(c.delay, t.p.frameDelay) << c.speed << " x " << c.rate;
        __mvPB_InitInstrument(&t.p);
        EXPECT_EQ(c.interval, __mvPB_CheckInterval) << c.speed << " x " << c.rate;
        EXPECT_EQ(-1.0, t.p.actualRate);
    }
    // The interval is one global, not a field of the player, so it is put back for the tests that
    // run after this one.
    __mvPB_CheckInterval = 1;
}

class DeviceRate : public ::testing::Test {
protected:
    void SetUp() override
    {
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 0);
    }
    void TearDown() override { audiodev_test_reset(); }
    long OutputRate()
    {
        // A parameter list of name and value pairs: the call fills in the value after the name,
        // and its length counts both longs.
        long pv[2] = {AL_PARAM_OUTPUT_RATE, 0};
        EXPECT_EQ(0, ALgetparams(AL_DEVICE, pv, 2));
        return pv[1];
    }
};

TEST_F(DeviceRate, NearestStandardRate)
{
    // Each pair of rows straddles a switch point, which lies at the rounded geometric mean of two
    // neighbouring rates, not halfway: 44100 and 48000 give about 46008.7, so 46009 still goes
    // down and 46010 goes up.
    struct {
        double asked;
        int rate;
    } cases[] = {{46010, 48000}, {46009, 44100}, {37567, 44100}, {37566, 32000},
                 {26564, 32000}, {26563, 22050}, {18784, 22050}, {18783, 16000},
                 {13283, 16000}, {13282, 11025}, {9392, 11025},  {9391, 8000},
                 {0, 8000}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.rate, __mvPB_SetDeviceRate(c.asked)) << c.asked;
        // Read back from the device, so that a rate returned but not set would show.
        EXPECT_EQ(c.rate, OutputRate()) << c.asked;
    }
}

TEST_F(DeviceRate, WantedRateWithinFivePercentOfTheDevice)
{
    ASSERT_EQ(22050, __mvPB_SetDeviceRate(22050));
    // Five percent of 22050 is 1102.5, so wanted rates from 20947.5 to 23152.5 are kept as they
    // are, and others give the device's own rate.
    struct {
        double wanted, got;
    } cases[] = {{22050, 22050}, {22000, 22000}, {20948, 20948}, {23152, 23152},
                 {20947, 22050}, {23153, 22050}, {44100, 22050}};
    for (const auto &c : cases)
        EXPECT_EQ(c.got, __mvPB_GetDeviceRate(c.wanted)) << c.wanted;
}

TEST(KeyFrames, NearestKeyFrameWithinThirtyFramesTieGoesForwards)
{
    movietest::TestMedium testMedium;
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_XEL3);
    mvMovie m = nullptr;
    ASSERT_EQ(0, mvCreateDummy(p, nullptr, &m));
    Params ip;
    movietest::ImageParams(ip);
    mvTrack t = nullptr;
    ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t));
    std::vector<unsigned char> frame(4 * 2 * 4);
    for (int i = 0; i < 80; i++)
        ASSERT_EQ(0, mvInsertFrames(t, i, 1, (int64_t)frame.size(), frame.data()));
    // The flags are written straight into the sample directory, replacing whatever the inserts
    // left there.
    for (int i = 0; i < 80; i++)
        t->dirList->entries[i].keyFlag = i == 10 || i == 30 || i == 75;
    struct {
        int frame, last, key;
    } cases[] = {
        {20, 79, 30},  // 10 before and 10 after: forwards
        {10, 79, 10},  // a key frame is itself
        {15, 79, 10},
        {26, 79, 30},
        {26, 28, 10},  // the search forwards stops at the last frame
        {60, 79, 75},
        {44, 79, 30},
        {53, 79, 75},  // 22 forwards, 23 backwards
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.key, __mvPB_NearestKeyFrame(t, c.frame, c.last)) << c.frame;
    for (int i = 0; i < 80; i++)
        t->dirList->entries[i].keyFlag = 0;
    EXPECT_EQ(50, __mvPB_NearestKeyFrame(t, 50, 79));  // none: the frame itself
    mvDestroyMovie(m);
}

}  // namespace
