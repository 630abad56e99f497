// How many frames a player counts in a movie, and that it plays and sets
// every one of them and reports none past the last: QuickTime movies of
// more than 100 frames a second (read at 100 a second) and an MPEG-1
// stream whose length is learnt while it plays, made by ffmpeg, played by
// the engine's threads without a window.
#include "movie/playback/player.h"

#include "movie/model/model_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace framecount {
namespace {

class FrameCount : public ::testing::Test {
protected:
    std::string dir;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        dir = getenv("HOME");
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    }

    void TearDown() override { playtest::EndPlayers(movie); }

    // The event queue, which keeps the events sent from its making on:
    // made before a play, so that a stop that comes at once is kept.
    static bool MakeEventQueue()
    {
        int fd = -1;
        return mvGetEventFD(&fd) == 0;
    }

    // Waits for the next stop event, counting the error events before it;
    // false after a long time without one.
    static bool NextStop(int *errors, int *shown)
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        mvEvent e;
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 60000) == 1 && mvNextEvent(&e) == 0) {
            *errors += e.kind == MV_EVENT_ERROR;
            if (e.kind == MV_EVENT_STOP) {
                *shown = e.frame;
                return true;
            }
        }
        return false;
    }
};

TEST_F(FrameCount, AMovieAboveAHundredFramesASecondPlaysToItsLastFrame)
{
    // Small Motion JPEG pictures at rates a camera or ffmpeg gives,
    // the track time scale chosen by ffmpeg or set, with 22,050 Hz sound
    // or without: the reader reads each rate as 100 frames a second, so
    // the movie's time holds fewer frames at that rate than the track has.
    // Every frame can be set, a play once ends at the last one (its sound,
    // which ends with the movie's time, before it), and nothing fails.
    // Sound that outlasts the pictures plays to its end, as the movie's
    // frames at 100 a second, the last picture held.
    struct Case {
        const char *rate;
        const char *timeScale;  // "" ffmpeg's
        int frames;
        int sound;              // 0 none, 1 as long as the pictures, 2 8 s
        int last;               // the last frame
    } cases[] = {
        {"120000/1001", "", 3000, 0, 2999},
        {"144", "600", 600, 1, 599},
        {"200", "1000000", 600, 0, 599},
        {"120000/1001", "", 600, 2, 799},
    };
    for (const Case &c : cases) {
        const int kFrames = c.frames;
        SCOPED_TRACE(std::string(c.rate) + " frames a second, time scale " +
                     (*c.timeScale ? c.timeScale : "ffmpeg's") +
                     (c.sound == 1 ? ", sound" : c.sound == 2 ? ", 8 s of sound" : ""));
        std::string made = dir + "/fast-ffmpeg.mov", path = dir + "/fast.mov";
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=32x32:rate=200"};
        if (c.sound)
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     c.sound == 1 ? "sine=sample_rate=22050"
                                                  : "sine=sample_rate=22050:duration=8",
                                     "-c:a", "pcm_s16be", "-ac", "1"});
        if (c.sound == 1)
            args.push_back("-shortest");
        args.insert(args.end(), {"-filter:v",
                                 std::string("fps=") + c.rate +
                                     ",trim=end_frame=" + std::to_string(kFrames),
                                 "-c:v", "mjpeg"});
        if (*c.timeScale)
            args.insert(args.end(), {"-video_track_timescale", c.timeScale});
        args.insert(args.end(), {"-f", "mov", made});
        if (RunTool(args) != 0 ||
            RunTool({"python3", std::string(MOVIE_TESTDATA_DIR) + "/qt/patch_classic.py", made,
                     path}) != 0)
            GTEST_SKIP() << "ffmpeg cannot run";
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
        mvTrack image = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
        ASSERT_EQ(kFrames, mvGetTrackLength(image));
        ASSERT_EQ(100.0, mvGetImageRate(image));
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);

        EXPECT_EQ(c.last, mvGetEndFrame(movie));
        ASSERT_EQ(0, mvSetCurrentFrame(movie, c.last));
        EXPECT_EQ(c.last, mvGetCurrentFrame(movie));
        ASSERT_EQ(0, mvSetCurrentFrame(movie, c.last + 50));
        EXPECT_EQ(c.last, mvGetCurrentFrame(movie));
        // A fifth of a second from the end, by the clock and every frame.
        for (int everyFrame : {0, 1}) {
            SCOPED_TRACE(everyFrame ? "every frame" : "by the clock");
            ASSERT_EQ(0, mvSetPlayEveryFrame(movie, everyFrame));
            ASSERT_EQ(0, mvSetCurrentFrame(movie, c.last - 20));
            ASSERT_TRUE(MakeEventQueue());
            ASSERT_EQ(0, mvPlay(movie));
            int errors = 0, shown = -1;
            ASSERT_TRUE(NextStop(&errors, &shown));
            EXPECT_EQ(0, errors);
            EXPECT_EQ(c.last, shown);
            EXPECT_EQ(c.last, mvGetCurrentFrame(movie));
        }
        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

TEST_F(FrameCount, AStreamLearningItsLengthReportsNoFramePastTheLast)
{
    // An MPEG-1 stream of 75 pictures, 0 to 74, opened without the scan
    // that counts them: the player learns the count when its clock steps
    // past the last picture, and sets the end frame then.  Read all the
    // while by another thread, the current frame is never past the end
    // frame once that is known (read first).
    std::string path = dir + "/count.mpg";
    if (!playtest::MakeMpeg1Stream(path, 75))
        GTEST_SKIP() << "ffmpeg cannot run";
    for (int everyFrame : {0, 1}) {
        SCOPED_TRACE(everyFrame ? "every frame" : "by the clock");
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY | MV_OPEN_NO_PRESCAN, &movie))
            << mvGetErrno();
        ASSERT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, everyFrame));
        ASSERT_EQ(0, mvSetCurrentFrame(movie, 60));
        std::atomic<bool> stopped{false};
        std::atomic<int> past{0}, known{0};
        std::thread reader([&] {
            while (!stopped.load()) {
                int end = mvGetEndFrame(movie);
                int f = mvGetCurrentFrame(movie);
                if (end != MV_PB_END_OF_MOVIE) {
                    known++;
                    past += f > end;
                }
            }
        });
        ASSERT_TRUE(MakeEventQueue());
        ASSERT_EQ(0, mvPlay(movie));
        int errors = 0, shown = -1;
        bool stop = NextStop(&errors, &shown);
        stopped = true;
        reader.join();
        ASSERT_TRUE(stop);
        EXPECT_EQ(0, errors);
        EXPECT_EQ(74, shown);
        EXPECT_EQ(0, past.load()) << "of " << known.load();
        EXPECT_EQ(74, mvGetEndFrame(movie));
        EXPECT_EQ(74, mvGetCurrentFrame(movie));
        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

}  // namespace
}  // namespace framecount
