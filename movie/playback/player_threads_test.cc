// Players of real movies, bound to no window, while their threads run: the
// speed changed while the sound plays, scrubbing while frames are decoded,
// and commands posted from two threads at once.  These cases are here for
// the sanitizers (thread sanitizer in the plain build, address sanitizer in
// the other), which see what goes wrong before the results do.
#include "movie/playback/player.h"

#include "audio/altest_util.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/playback/playback_test_support.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The engine's own decoding of the target frame, begun a millisecond late.
int LateDecode(mvPlayer *p)
{
    int64_t time = 0;
    int32_t scale = 0;
    if (_mvPB_FrameTime(p, p->targetFrame, &time, &scale) != 0)
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return __mvMV_PrepareVideo(p->movie, time, scale);
}

// The two ways a clock keeps time: by sleeping (a movie without sound) and
// by the port it feeds (a movie with sound).
struct ClockKind {
    const char *what;
    double audioRate;
};
const ClockKind kClockKinds[] = {{"silent movie", 0}, {"movie with sound", 22050}};

class PlayerThreads : public ::testing::Test {
protected:
    struct Made {
        std::vector<unsigned char> memory;
        mvMovie movie = nullptr;
        mvTrack image = nullptr, audio = nullptr;
    };
    std::vector<Made *> made;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        audiodev_test_reset();
        // Paced: a write of sound waits for room in the port, as on a
        // real device.
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
    }

    void TearDown() override
    {
        __mvPB_DestroyPlaybackGlobals();
        __mvPB_SetPrepareVideoHook(nullptr);
        for (Made *m : made) {
            if (m->movie)
                mvDestroyMovie(m->movie);
            delete m;
        }
        audiodev_test_reset();
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    }

    // A movie of `frames` uncompressed w x h frames at `rate` frames per
    // second whose key frames are those listed, with a mono 16-bit sound
    // track of audioRate Hz when audioRate > 0.  A movie with sound is made
    // in a file, as users have them (memory_play_test.cc plays one from
    // memory).
    mvMovie MakeMovie(int frames, double rate, const std::vector<int> &keys, double audioRate = 0,
                      int w = 16, int h = 16, int packing = 1001)
    {
        Made *m = new Made;
        made.push_back(m);
        if (audioRate > 0) {
            std::string path =
                std::string(getenv("HOME")) + "/movie" + std::to_string(made.size()) + ".mv";
            movietest::Params p;
            EXPECT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_XEL3)) << mvGetErrno();
            EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m->movie)) << mvGetErrno();
        } else {
            m->memory.resize((size_t)frames * w * h * 4 + (1 << 20));
            EXPECT_EQ(0, playtest::CreateMemoryMovie(m->memory, &m->movie)) << mvGetErrno();
        }
        EXPECT_EQ(0, playtest::AddUncompressedImage(m->movie, w, h, rate, packing, &m->image))
            << mvGetErrno();
        std::vector<unsigned char> frame((size_t)w * h * 4);
        for (int i = 0; i < frames; i++) {
            std::fill(frame.begin(), frame.end(), (unsigned char)i);
            EXPECT_EQ(0, mvInsertFrames(m->image, i, 1, (int64_t)frame.size(), frame.data()))
                << mvGetErrno();
        }
        if (m->image && m->image->dirList->count == frames)
            for (int i = 0; i < frames; i++)
                m->image->dirList->entries[i].keyFlag =
                    std::find(keys.begin(), keys.end(), i) != keys.end();
        if (audioRate > 0) {
            EXPECT_EQ(0, playtest::AddSound16(m->movie, audioRate, 1, &m->audio)) << mvGetErrno();
            int n = (int)(audioRate * frames / rate);
            std::vector<int16_t> s((size_t)n);
            for (int i = 0; i < n; i++)
                s[(size_t)i] = (int16_t)(i % 200 * 100 - 10000);
            EXPECT_EQ(0, mvInsertFrames(m->audio, 0, n, (int64_t)s.size() * 2, s.data()))
                << mvGetErrno();
        }
        return m->movie;
    }

    // A QuickTime movie of `frames` uncompressed 16 x 16 frames, with a mono
    // 16-bit sound track of audioRate Hz when audioRate > 0, written with
    // the play speed given and opened again.
    mvMovie MakeQuickTimeMovie(int frames, double rate, double audioRate, double speed)
    {
        Made *m = new Made;
        made.push_back(m);
        std::string path =
            std::string(getenv("HOME")) + "/movie" + std::to_string(made.size()) + ".mov";
        movietest::Params p;
        EXPECT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_QT)) << mvGetErrno();
        EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m->movie)) << mvGetErrno();
        EXPECT_EQ(0, playtest::AddUncompressedImage(m->movie, 16, 16, rate, 1090, &m->image))
            << mvGetErrno();
        std::vector<unsigned char> frame(16 * 16 * 4);
        for (int i = 0; i < frames; i++) {
            std::fill(frame.begin(), frame.end(), (unsigned char)(i * 8));
            EXPECT_EQ(0, mvInsertFrames(m->image, i, 1, (int64_t)frame.size(), frame.data()))
                << mvGetErrno();
        }
        if (audioRate > 0) {
            EXPECT_EQ(0, playtest::AddSound16(m->movie, audioRate, 1, &m->audio)) << mvGetErrno();
            std::vector<int16_t> s((size_t)(audioRate * frames / rate), 1000);
            EXPECT_EQ(0, mvInsertFrames(m->audio, 0, (int)s.size(), (int64_t)s.size() * 2,
                                        s.data()))
                << mvGetErrno();
        }
        __mvMV_SetPlaySpeed(m->movie, speed);
        __mvMV_NeedsUpdate(m->movie, MV_UPDATE_HEADER);
        EXPECT_EQ(0, mvClose(m->movie)) << mvGetErrno();
        m->movie = nullptr;
        EXPECT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &m->movie)) << mvGetErrno();
        return m->movie;
    }

    mvPlayer *Player(mvMovie movie)
    {
        mvPlayer *p = nullptr;
        __mvPB_FindByMovieID(movie, &p);
        return p;
    }

    // The players of the movie in the engine's list, shown or not.
    static int PlayersOf(mvMovie movie)
    {
        mvPlayer *head = nullptr;
        if (__mvPB_GetPlaybackList(&head) != 0)
            return 0;
        int n = 0;
        __mvPB_LockList(1);
        for (mvPlayer *p = head->next; p; p = p->next)
            n += p->movie == movie;
        __mvPB_LockList(0);
        return n;
    }

    // Waits for the next event; false after a long time without one (only
    // a lost event runs into it).
    static bool Next(mvEvent *e)
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 60000) == 1 && mvNextEvent(e) == 0;
    }

    // Runs the bodies on threads of their own until all of them have ended.
    // One that has not ended after a minute (or the seconds given) waits
    // for ever, and so would the engine's teardown: the program ends,
    // saying why.
    static void RunToTheEnd(const std::vector<std::function<void()>> &bodies, const char *hang,
                            int seconds = 60)
    {
        std::mutex lock;
        std::condition_variable cv;
        size_t ended = 0;
        std::vector<std::thread> threads;
        for (const auto &body : bodies)
            threads.emplace_back([&, body] {
                body();
                std::lock_guard<std::mutex> hold(lock);
                ended++;
                cv.notify_all();
            });
        std::unique_lock<std::mutex> hold(lock);
        if (!cv.wait_for(hold, std::chrono::seconds(seconds),
                         [&] { return ended == bodies.size(); })) {
            fprintf(stderr, "%s\n", hang);
            std::abort();
        }
        hold.unlock();
        for (std::thread &t : threads)
            t.join();
    }

    // Stop events that come in the while after the last one expected (a
    // second stop event follows its stop at once, or not at all).
    static int LateStops(int fd)
    {
        int stops = 0;
        struct pollfd p = {fd, POLLIN, 0};
        mvEvent e;
        while (poll(&p, 1, 300) == 1 && mvNextEvent(&e) == 0)
            stops += e.kind == MV_EVENT_STOP;
        return stops;
    }

    // Waits until n more frames were shown; counts the stop events met.
    static bool Frames(int n, int *stops)
    {
        mvEvent e;
        while (n > 0 && Next(&e)) {
            n -= e.kind == MV_EVENT_FRAME;
            *stops += e.kind == MV_EVENT_STOP;
        }
        return n == 0;
    }
};

TEST_F(PlayerThreads, SpeedChangedWhileTheSoundPlays)
{
    // Each slower speed needs a larger sound buffer than any before it:
    // the old one is freed while the clock thread may be writing from it.
    mvMovie movie = MakeMovie(30, 30.0, {}, 22050);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    mvPlayer *p = Player(movie);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(1, p->hasAudio);
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    ASSERT_TRUE(Frames(3, &stops));  // the port is full: writes wait for room
    for (double speed : {2.0, 0.5, 1.0, 0.25}) {
        SCOPED_TRACE(speed);
        ASSERT_EQ(0, mvSetPlaySpeed(movie, speed));
        EXPECT_EQ(speed, mvGetPlaySpeed(movie));
        EXPECT_EQ(1, p->playing);
        // The clock goes on at the new speed: frames keep coming.
        ASSERT_TRUE(Frames(3, &stops));
    }
    EXPECT_EQ(0, stops);  // a speed change is no stop
    ASSERT_EQ(0, mvStop(movie));
    mvEvent e;
    while (stops == 0 && Next(&e))
        stops += e.kind == MV_EVENT_STOP;
    EXPECT_EQ(1, stops);
    EXPECT_EQ(0, p->playing);
    // The port plays the sound four times slower than the device rate.
    EXPECT_EQ(p->deviceRate / 0.25, dmParamsGetFloat(p->portParams, "DM_AUDIO_RATE"));
}

TEST_F(PlayerThreads, TinySpeedsKeepTheirDelayMemoryAndStops)
{
    // Speeds from a thousandth down to a billionth of the movie's, set
    // through the call or stored in a QuickTime file (1/65536, the smallest
    // it holds), with sound and without: each gives a frame delay that
    // grows as the speed falls and fits, holds no more than 64 MB of sound
    // above what speed 1 holds, and a stop returns no later than at speed 1
    // plus a second (a frame at a thousandth of 30 fps lasts 33 s; the bound
    // leaves room for a loaded machine).  Back at speed 1 the movie plays on.
    using Clock = std::chrono::steady_clock;
    const int kBound = 64 << 20;
    mvSetSelectEvents(MV_EVENT_MASK_FRAME);
    for (const ClockKind &k : kClockKinds) {
        SCOPED_TRACE(k.what);
        for (bool stored : {false, true}) {
            SCOPED_TRACE(stored ? "speed stored in the file" : "speed set");
            mvMovie movie = stored ? MakeQuickTimeMovie(30, 30.0, k.audioRate, 1.0 / 65536)
                                   : MakeMovie(30, 30.0, {}, k.audioRate);
            ASSERT_NE(nullptr, movie);
            ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
            mvPlayer *p = Player(movie);
            ASSERT_NE(nullptr, p);
            ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
            // How long a stop takes while the clock runs.
            auto stop = [&] {
                EXPECT_EQ(0, mvPlay(movie));
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                Clock::time_point t0 = Clock::now();
                EXPECT_EQ(0, mvStop(movie));
                return std::chrono::duration<double>(Clock::now() - t0).count();
            };
            std::vector<double> speeds = {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
            if (stored) {
                EXPECT_EQ(1.0 / 65536, mvGetPlaySpeed(movie));
                speeds = {1.0 / 65536};
            }
            struct Seen {
                int32_t delay;
                uint32_t buffer;
                double stop;
            };
            std::vector<Seen> seen;
            for (double speed : speeds) {
                if (!stored) {
                    ASSERT_EQ(0, mvSetPlaySpeed(movie, speed));
                }
                int32_t delay = p->frameDelay;
                double took = stop();
                seen.push_back({delay, p->audioBufferSize, took});
            }
            // At speed 1, the longest of three.
            ASSERT_EQ(0, mvSetPlaySpeed(movie, 1.0));
            double stopAtOne = 0;
            for (int i = 0; i < 3; i++)
                stopAtOne = std::max(stopAtOne, stop());
            int32_t delay = p->frameDelay;
            for (size_t i = 0; i < seen.size(); i++) {
                SCOPED_TRACE(speeds[i]);
                EXPECT_GE(seen[i].delay, delay) << "a slower speed, a shorter delay";
                delay = seen[i].delay;
                EXPECT_LE(seen[i].buffer, p->audioBufferSize + (uint32_t)kBound);
                EXPECT_LE(seen[i].stop, stopAtOne + 1.0) << "at speed 1: " << stopAtOne;
            }
            mvEvent e;
            while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
                ;
            ASSERT_EQ(0, mvPlay(movie));
            int stops = 0;
            EXPECT_TRUE(Frames(3, &stops)) << "no frames at speed 1 again";
            ASSERT_EQ(0, mvStop(movie));
            __mvPB_DestroyPlaybackGlobals();
        }
    }
}

TEST_F(PlayerThreads, ScrubbingWhileFramesAreDecoded)
{
    // Scrubbing looks for key frames in the image track's sample directory
    // on the command thread, while the file-I/O thread reads the same
    // directory for the frame set just before (frames large enough that
    // the scrub comes while it decodes, and stored in a packing that it
    // converts).  Each decode starts a moment late, so that the scrub
    // posted right after the frame was set comes before it or during it.
    __mvPB_SetPrepareVideoHook(LateDecode);
    const std::vector<int> keys = {0, 10, 30, 55};
    mvMovie movies[2] = {MakeMovie(60, 30.0, keys, 0, 160, 120, 1090),
                         MakeMovie(60, 30.0, keys, 0, 160, 120, 1090)};
    for (mvMovie m : movies)
        ASSERT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();
    struct {
        int asked, shown;
    } scrubs[] = {{20, 30}, {15, 10}, {42, 30}, {50, 55}, {4, 0}, {30, 30}};
    for (int i = 0; i < 30; i++) {
        mvMovie m = movies[i % 2];
        const auto &s = scrubs[i % 6];
        int set = (i * 7 + 3) % 60;
        ASSERT_EQ(0, mvSetCurrentFrame(m, set));
        ASSERT_EQ(0, mvScrubCurrentFrame(m, s.asked));
        EXPECT_EQ(s.shown, mvGetCurrentFrame(m)) << "scrubbed to " << s.asked;
    }
}

TEST_F(PlayerThreads, CommandsFromSeveralThreadsAllRun)
{
    // Three threads each move through a movie of their own while a fourth
    // binds other movies, changes their loop limits and closes them: every
    // command runs (its effect is there when the call returns), and no
    // thread waits for ever.
    std::vector<mvMovie> steady, others;
    for (int i = 0; i < 3; i++)
        steady.push_back(MakeMovie(60, 30.0, {0}));
    for (int i = 0; i < 6; i++)
        others.push_back(MakeMovie(4, 30.0, {0}));
    for (mvMovie m : steady)
        ASSERT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();

    std::atomic<int> lost{0};
    std::vector<std::function<void()>> bodies;
    for (mvMovie m : steady)
        bodies.push_back([&, m] {
            for (int i = 0; i < 300; i++) {
                int f = i * 13 % 60;
                EXPECT_EQ(0, mvSetCurrentFrame(m, f));
                lost += mvGetCurrentFrame(m) != f;
            }
        });
    bodies.push_back([&] {
        for (mvMovie m : others) {
            EXPECT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();
            for (int i = 1; i <= 50; i++) {
                EXPECT_EQ(0, mvSetPlayLoopLimit(m, i));
                lost += mvGetPlayLoopLimit(m) != i;
            }
            EXPECT_EQ(0, __mvPB_CloseHackForPublicAPI(m));
            EXPECT_EQ(nullptr, Player(m));
        }
    });
    RunToTheEnd(bodies, "commands were lost: the posting threads wait for ever");
    EXPECT_EQ(0, lost.load());
}

TEST_F(PlayerThreads, ASecondBindMovesTheMovieToANewPlayer)
{
    // A movie with sound bound again while it plays, as a user moves it to
    // another window, has one player: the new one, stopped, which the
    // commands reach and which plays the movie.  The old one has ended
    // first, its threads and port with it; left running, it would go on
    // reading the movie's tracks while the commands went to it alone.
    mvMovie movie = MakeMovie(60, 30.0, {}, 22050);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    ASSERT_TRUE(Frames(3, &stops));
    for (int bind = 0; bind < 4; bind++) {
        SCOPED_TRACE("bind " + std::to_string(bind));
        int oldId = __mvPB_ID(Player(movie));
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        EXPECT_EQ(1, PlayersOf(movie));
        mvPlayer *p = Player(movie);
        ASSERT_NE(nullptr, p);
        EXPECT_GT(p->id, oldId);
        EXPECT_EQ(0, p->playing);
        EXPECT_EQ(1, p->hasAudio);
        ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
        ASSERT_EQ(0, mvSetCurrentFrame(movie, 10 * bind));
        ASSERT_EQ(0, mvPlay(movie));
        EXPECT_EQ(1, p->playing);
        ASSERT_TRUE(Frames(5, &stops));
    }
    EXPECT_EQ(0, mvUnbindOpenGLWindow(movie));
    EXPECT_EQ(0, PlayersOf(movie));
}

TEST_F(PlayerThreads, CallsThatMeetAnUnbindActBeforeOrFindNoPlayer)
{
    // The main thread plays the movie, unbinds it and binds it again, 200
    // times, while one thread stops it, sets its loop mode and reads its
    // frame, and another writes its range directly, posts the view
    // commands and reads back what a user reads.  Each call reaches the
    // player before it goes, or finds none and answers as for a movie
    // without one (-1 for commands, 0 or the movie's own setting for
    // getters); none uses a player that has gone (the address sanitizer
    // reports one that does).
    const int frames = 30;
    mvMovie movie = MakeMovie(frames, 30.0, {}, 22050);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    std::atomic<bool> done{false};
    auto command = [&](int rc, const char *what) {
        EXPECT_TRUE(rc == 0 || rc == -1) << what << " gave " << rc;
    };
    // A getter's result: -1, or 0 with outputs that fit a player of the
    // movie.
    auto player = [&](int rc, bool fits, const char *what) {
        if (rc == 0)
            EXPECT_TRUE(fits) << what << " read what no player of the movie had";
        else
            EXPECT_EQ(-1, rc) << what;
    };
    auto stops = [&] {
        while (!done) {
            command(mvStop(movie), "stop");
            command(mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY), "loop mode");
            int f = mvGetCurrentFrame(movie);
            EXPECT_TRUE(f >= 0 && f < frames) << "current frame " << f;
        }
    };
    auto settings = [&] {
        for (int i = 0; !done; i++) {
            command(mvSetStartFrame(movie, i % 6), "start frame");
            command(mvSetEndFrame(movie, 20 + i % 10), "end frame");
            command(mvSetViewSize(movie, 16, 16), "view size");
            command(mvSetViewOffset(movie, 0, 0, 0), "view offset");
            command(mvSetViewBackground(movie, 170, 170, 170), "background");
            command(mvSetPrimaryAudio(movie), "primary audio");
            int start = mvGetStartFrame(movie), end = mvGetEndFrame(movie);
            EXPECT_TRUE(start >= 0 && start < 6) << "start frame " << start;
            EXPECT_TRUE(end == 0 || (end >= 20 && end < frames)) << "end frame " << end;
            int mode = mvGetPlayLoopMode(movie);
            EXPECT_TRUE(mode == MV_LOOP_NONE || mode == MV_LOOP_CONTINUOUSLY) << mode;
            EXPECT_EQ(1.0, mvGetPlaySpeed(movie));
            EXPECT_EQ(1, mvGetEnableAudio(movie));
            int w = 0, h = 0, x = -1, y = -1;
            int rc = mvGetViewSize(movie, &w, &h);
            player(rc, w == 16 && h == 16, "view size");
            rc = mvQueryViewSize(movie, 32, 32, &w, &h);
            player(rc, w == 32 && h == 32, "view query");
            // From the top of a window of height 0: 0 once set, -16 as a
            // new player has it.
            rc = mvGetViewOffset(movie, &x, &y, 0);
            player(rc, x == 0 && (y == 0 || y == -16), "view offset");
            unsigned short r = 0, g = 0, b = 0;
            rc = mvGetViewBackground(movie, &r, &g, &b);
            player(rc, r == 170 && g == 170 && b == 170, "background");
            double rate = -2;
            rc = mvGetActualFrameRate(movie, &rate);
            player(rc, rate >= 0, "frame rate");
        }
    };
    RunToTheEnd({stops, settings,
                 [&] {
                     for (int i = 0; i < 200; i++) {
                         EXPECT_EQ(0, mvPlay(movie));
                         EXPECT_EQ(0, mvUnbindOpenGLWindow(movie)) << mvGetErrno();
                         EXPECT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr))
                             << mvGetErrno();
                     }
                     done = true;
                 }},
                "a call that met an unbind waits for ever");
    // The movie is bound once, to a player that answers.
    EXPECT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_SWINGING));
    EXPECT_EQ(MV_LOOP_SWINGING, mvGetPlayLoopMode(movie));
    EXPECT_EQ(0, mvUnbindOpenGLWindow(movie));
    EXPECT_EQ(nullptr, Player(movie));
}

TEST_F(PlayerThreads, CallsOnAnUnboundMovieUnderTheGLLockWaitForNoUnbind)
{
    // An application draws while it holds the GL lock and meanwhile sets
    // the speed or sound of a movie it never bound, or closes it: such a
    // call posts nothing, so it may be made under the lock.  Meanwhile one
    // thread shows a frame of a bound movie (the main thread then waits
    // for the GL lock to paint) and another unbinds that movie (it waits
    // until the show is done).  The call on the unbound movie must not wait
    // for that unbind, or the three threads wait for each other for ever.
    struct Case {
        const char *what;
        int (*call)(mvMovie movie);
        int result;
        bool ends;  // the call ends the movie
    } cases[] = {
        {"speed", [](mvMovie m) { return mvSetPlaySpeed(m, 2.0); }, -1, false},
        {"sound switch", [](mvMovie m) { return mvSetEnableAudio(m, 0); }, -1, false},
        {"unbind", [](mvMovie m) { return mvUnbindOpenGLWindow(m); }, 0, false},
        {"close", [](mvMovie m) { return mvClose(m); }, 0, true},
        {"destroy", [](mvMovie m) { return mvDestroyMovie(m); }, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvMovie bound = MakeMovie(10, 30.0, {}), unbound = MakeMovie(10, 30.0, {});
        Made *unboundMade = made.back();
        ASSERT_EQ(0, mvBindOpenGLWindow(bound, nullptr, 0, nullptr)) << mvGetErrno();
        mvPlayer *p = Player(bound);
        ASSERT_NE(nullptr, p);
        auto holds = [&] {
            __mvPB_LockList(1);
            int n = p->holds;
            __mvPB_LockList(0);
            return n;
        };
        std::atomic<int> step{0};
        int rc = 1;
        RunToTheEnd({[&] {
                         ASSERT_EQ(0, mvGrabOpenGL());
                         step = 1;
                         // The show holds the bound movie's player, and the
                         // unbind has hidden it and waits for the show.
                         while (holds() == 0)
                             std::this_thread::yield();
                         step = 2;
                         while (Player(bound) != nullptr)
                             std::this_thread::yield();
                         rc = c.call(unbound);
                         EXPECT_EQ(0, mvReleaseOpenGL());
                     },
                     [&] {
                         while (step < 1)
                             std::this_thread::yield();
                         EXPECT_EQ(0, mvShowCurrentFrame(bound));
                     },
                     [&] {
                         while (step < 2)
                             std::this_thread::yield();
                         EXPECT_EQ(0, mvUnbindOpenGLWindow(bound)) << mvGetErrno();
                     }},
                    "a call on an unbound movie under the GL lock waits for an unbind", 20);
        EXPECT_EQ(c.result, rc);
        EXPECT_EQ(nullptr, Player(bound));
        if (c.ends)
            unboundMade->movie = nullptr;
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(PlayerThreads, ViewReadWhileAnotherThreadSetsIt)
{
    // One thread sets the view's size, offset and background, each to one
    // of two settings, while another reads them back: every read gives one
    // of the settings whole (a width of one with a height of the other, or
    // a frame placed for the other size, was never set).
    mvMovie movie = MakeMovie(4, 30.0, {});
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    std::atomic<bool> done{false};
    int torn = 0;
    RunToTheEnd({[&] {
                     for (int i = 0; i < 400; i++) {
                         int big = i % 2, k = big ? 32 : 16, c = big ? 40 : 200;
                         EXPECT_EQ(0, mvSetViewSize(movie, k, k));
                         EXPECT_EQ(0, mvSetViewOffset(movie, k, k, 1));
                         EXPECT_EQ(0, mvSetViewBackground(movie, c, c, c));
                     }
                     done = true;
                 },
                 [&] {
                     while (!done) {
                         int w = 0, h = 0, x = 0, y = 0, fx = 0, fy = 0;
                         unsigned short r = 0, g = 0, b = 0;
                         EXPECT_EQ(0, mvGetViewSize(movie, &w, &h));
                         EXPECT_EQ(0, mvGetViewOffset(movie, &x, &y, 1));
                         // A view of the movie's size or twice it holds the
                         // frame at its origin.
                         EXPECT_EQ(0, mvQueryViewOffset(movie, 0, 0, &fx, &fy, 1));
                         EXPECT_EQ(0, mvGetViewBackground(movie, &r, &g, &b));
                         torn += w != h || x != y || fx != 0 || fy != 0 || r != g || g != b;
                     }
                 }},
                "a view command waits for ever");
    EXPECT_EQ(0, torn) << "reads that mixed two settings";
}

TEST_F(PlayerThreads, AnEditOfAStoppedMovieMeetsAnUnbind)
{
    // A stopped movie is edited (frames added to its second sound track,
    // which its player reloads the movie's data for) while another thread
    // unbinds it, round after round: the edit updates the player before it
    // goes or finds none, and never uses a player that has gone (the
    // sanitizers report one that does).
    mvMovie movie = MakeMovie(8, 30.0, {}, 22050);
    mvTrack second = nullptr;
    ASSERT_EQ(0, playtest::AddSound16(movie, 22050, 1, &second)) << mvGetErrno();
    std::vector<int16_t> s(64, 1000);
    std::atomic<int> round{-1}, edited{-1};
    const int rounds = 40;
    RunToTheEnd({[&] {
                     for (int r = 0; r < rounds; r++) {
                         while (round.load() < r)
                             std::this_thread::yield();
                         for (int i = 0; i < 3; i++)
                             EXPECT_EQ(0, mvInsertFrames(second, 0, (int)s.size(),
                                                         (int64_t)s.size() * 2, s.data()))
                                 << mvGetErrno();
                         edited = r;
                     }
                 },
                 [&] {
                     for (int r = 0; r < rounds; r++) {
                         EXPECT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr))
                             << mvGetErrno();
                         round = r;
                         // From nothing to three edits before the unbind.
                         for (int n = 0; n < r % 4 * 50; n++)
                             std::this_thread::yield();
                         EXPECT_EQ(0, mvUnbindOpenGLWindow(movie)) << mvGetErrno();
                         while (edited.load() < r)
                             std::this_thread::yield();
                     }
                 }},
                "an edit that met an unbind waits for ever");
    EXPECT_EQ(nullptr, Player(movie));
}

TEST_F(PlayerThreads, StopRightAfterPlay)
{
    // A stop that comes before the player's clock thread has left its gate
    // finds it still there: the player stops all the same and plays again
    // afterwards.  (With sound and without: the clock thread keeps time by
    // the port or by sleeping.)  A stop that waits for a decode in flight
    // tells of itself once the frame is shown, unless a play comes first.
    for (const ClockKind &c : kClockKinds) {
        SCOPED_TRACE(c.what);
        mvMovie movie = MakeMovie(60, 60.0, {}, c.audioRate);
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        mvPlayer *p = Player(movie);
        ASSERT_NE(nullptr, p);
        int fd = -1;
        ASSERT_EQ(0, mvGetEventFD(&fd));
        mvSetSelectEvents(MV_EVENT_MASK_STOP);
        int stops = 0, stoppedAt = -1;
        RunToTheEnd({[&] {
                        for (int i = 0; i < 100; i++) {
                            // Kept far from the last frame, which ends the
                            // play below.
                            if (i % 10 == 0) {
                                EXPECT_EQ(0, mvSetCurrentFrame(movie, 0));
                            }
                            EXPECT_EQ(0, mvPlay(movie));
                            EXPECT_EQ(0, mvStop(movie));
                            EXPECT_EQ(0, p->playing) << "play " << i;
                        }
                        // Played through, it stops by itself at the last frame.
                        EXPECT_EQ(0, mvSetCurrentFrame(movie, 0));
                        EXPECT_EQ(0, mvPlay(movie));
                        mvEvent e;
                        while (stoppedAt != 59 && Next(&e))
                            if (e.kind == MV_EVENT_STOP) {
                                stops++;
                                stoppedAt = e.frame;
                            }
                    }},
                    "a stop right after a play waits for ever");
        EXPECT_EQ(59, stoppedAt);
        EXPECT_LE(stops, 101);
        EXPECT_EQ(59, mvGetCurrentFrame(movie));
        EXPECT_EQ(0, mvPendingEvents());
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(PlayerThreads, EachPlayEndsWithOneStop)
{
    // The clock reaching the end asks for a stop on its next step; a stop
    // that the main thread carries out first (a Stop command, which comes
    // before clock steps, or the end found by a frame in every-frame mode)
    // is the same stop, told once.  Every play is followed by exactly one
    // stop event, and a play right after it plays.
    struct Case {
        const char *what;
        bool everyFrame;
        int stopAfterMs;  // < 0: no Stop command, the clock ends alone
    } cases[] = {{"every frame, to the end", true, -1},
                 {"clock, to the end", false, -1},
                 {"clock, Stop at about the end", false, 22}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mvMovie movie = MakeMovie(3, 100.0, {});
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, c.everyFrame));
        int fd = -1;
        ASSERT_EQ(0, mvGetEventFD(&fd));
        mvSetSelectEvents(MV_EVENT_MASK_STOP);
        const int plays = 40;
        int stops = 0;
        for (int i = 0; i < plays; i++) {
            ASSERT_EQ(0, mvSetCurrentFrame(movie, 0));
            ASSERT_EQ(0, mvPlay(movie));
            if (c.stopAfterMs >= 0) {
                // Around the 30 ms after which the clock passes the last
                // frame, in 0.5 ms steps.
                std::this_thread::sleep_for(std::chrono::microseconds(
                    c.stopAfterMs * 1000 + (i % 32) * 500));
                ASSERT_EQ(0, mvStop(movie));
            }
            mvEvent e;
            while (stops <= i && Next(&e))
                stops += e.kind == MV_EVENT_STOP;
            ASSERT_EQ(i + 1, stops) << "play " << i << " ended without a stop event";
        }
        EXPECT_EQ(0, LateStops(fd));
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(PlayerThreads, EveryFrameModeSwitchedOnAsTheClockReachesTheEnd)
{
    // The clock asks for the stop at the end of the range while the main
    // thread freezes it for every-frame mode: both want the clock's gate.
    // The switch completes, the play ends with one stop event, and the
    // engine goes on answering.  The switch comes at random moments around
    // the clock's last step (the last frame is shown about 33 ms after
    // frame 98, and the clock finds the end 33 ms after that).
    for (const ClockKind &c : kClockKinds) {
        SCOPED_TRACE(c.what);
        mvMovie movie = MakeMovie(100, 30.0, {}, c.audioRate);
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
        int fd = -1;
        ASSERT_EQ(0, mvGetEventFD(&fd));
        mvSetSelectEvents(MV_EVENT_MASK_STOP);
        ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_NONE));
        std::mt19937 random(58);
        const int rounds = 16;
        int stops = 0;
        RunToTheEnd({[&] {
                        for (int i = 0; i < rounds; i++) {
                            ASSERT_EQ(0, mvSetCurrentFrame(movie, 88));
                            ASSERT_EQ(0, mvPlay(movie));
                            while (mvGetCurrentFrame(movie) < 98 + i % 2)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            std::this_thread::sleep_for(
                                std::chrono::milliseconds(random() % 35));
                            ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
                            EXPECT_EQ(1, mvGetPlayEveryFrame(movie));
                            ASSERT_EQ(0, mvStop(movie));
                            ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 0));
                            mvEvent e;
                            while (stops <= i && Next(&e))
                                stops += e.kind == MV_EVENT_STOP;
                            ASSERT_EQ(i + 1, stops) << "round " << i << " told no stop";
                        }
                    }},
                    "the switch to every-frame mode at the end of the play waits for ever");
        EXPECT_EQ(rounds, stops);
        EXPECT_EQ(0, LateStops(fd));
        __mvPB_DestroyPlaybackGlobals();
    }
}

TEST_F(PlayerThreads, ARangePastTheEndPlaysToTheLastFrame)
{
    // A range whose end lies past the last frame (to the end, or a frame
    // after it) ends at the last frame, as the refresh after an edit makes
    // it: the play from frame 90 of 100 stops there, loops back to 90 or
    // turns there as its mode says, never asks for a frame past the end
    // and tells no error.  Loops and swings end at a limit of 2.
    struct Case {
        const char *what;
        int mode, stoppedAt;
    } cases[] = {
        {"once", MV_LOOP_NONE, 99},
        {"loop", MV_LOOP_CONTINUOUSLY, 90},
        {"swing", MV_LOOP_SWINGING, 90},
    };
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    for (const ClockKind &k : kClockKinds)
        for (int end : {(int)MV_PB_END_OF_MOVIE, 150}) {
            mvMovie movie = MakeMovie(100, 100.0, {}, k.audioRate);
            ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
            ASSERT_EQ(0, mvSetStartFrame(movie, -5));
            EXPECT_EQ(0, mvGetStartFrame(movie));
            ASSERT_EQ(0, mvSetEndFrame(movie, end));
            EXPECT_EQ(99, mvGetEndFrame(movie));
            ASSERT_EQ(0, mvSetStartFrame(movie, 90));
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(k.what) + ", end " + std::to_string(end) + ", " + c.what);
                ASSERT_EQ(0, mvSetPlayLoopMode(movie, c.mode));
                ASSERT_EQ(0, mvSetPlayLoopLimit(movie, 2));
                ASSERT_EQ(0, mvSetPlaySpeed(movie, 1.0));
                ASSERT_EQ(0, mvSetCurrentFrame(movie, 90));
                ASSERT_EQ(0, mvPlay(movie));
                int stops = 0, errors = 0, outside = 0, stoppedAt = -1;
                mvEvent e;
                // Played on past the end, it shows frames past it or tells
                // errors: the first of either ends it.
                while (stops == 0 && errors == 0 && outside == 0 && Next(&e)) {
                    if (e.kind == MV_EVENT_STOP) {
                        stops++;
                        stoppedAt = e.frame;
                    }
                    errors += e.kind == MV_EVENT_ERROR;
                    outside += e.kind == MV_EVENT_FRAME && (e.frame < 90 || e.frame > 99);
                }
                ASSERT_EQ(0, mvStop(movie));
                EXPECT_EQ(0, errors);
                EXPECT_EQ(0, outside) << "a frame shown outside the range";
                EXPECT_EQ(c.stoppedAt, stoppedAt);
                EXPECT_EQ(c.stoppedAt, mvGetCurrentFrame(movie));
                while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
                    ;
            }
            __mvPB_DestroyPlaybackGlobals();
        }
}

TEST_F(PlayerThreads, LoopAndRangeSettingsChangedWhileTheClockWraps)
{
    // The clock reads the start frame, the loop settings and the audio
    // switch at every step and counts the loops, while the application sets
    // them (the start frame directly, the others through commands): a
    // short range played round and round at 100 frames a second.  In the
    // end a limit is set that the next wraps reach: the play stops, once,
    // and the count is back at 0.
    mvMovie movie = MakeMovie(12, 100.0, {}, 22050);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr)) << mvGetErrno();
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    mvSetSelectEvents(MV_EVENT_MASK_STOP);
    ASSERT_EQ(0, mvSetEndFrame(movie, 8));
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    RunToTheEnd({[&] {
                    for (int i = 0; i < 150; i++) {
                        EXPECT_EQ(0, mvSetStartFrame(movie, i % 4));
                        EXPECT_EQ(i % 4, mvGetStartFrame(movie));
                        EXPECT_EQ(0, mvSetPlayLoopMode(movie, i % 3 ? MV_LOOP_CONTINUOUSLY
                                                                    : MV_LOOP_SWINGING));
                        EXPECT_EQ(0, mvSetPlayLoopLimit(movie, 0));
                        EXPECT_EQ(0, mvSetPlayLoopCount(movie, i));
                        EXPECT_EQ(0, mvSetEnableAudio(movie, i % 2));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    EXPECT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
                    EXPECT_EQ(0, mvSetPlayLoopCount(movie, 0));
                    EXPECT_EQ(0, mvSetPlayLoopLimit(movie, 2));
                    mvEvent e;
                    while (stops == 0 && Next(&e))
                        stops += e.kind == MV_EVENT_STOP;
                }},
                "the play never reached its loop limit");
    EXPECT_EQ(1, stops);
    EXPECT_EQ(0, mvGetPlayLoopCount(movie));
    EXPECT_EQ(0, Player(movie)->playing);
}

TEST_F(PlayerThreads, MovieCopiesOfSpeedAndSoundAreThePlayers)
{
    // The movie keeps its own speed and audio switch (the QuickTime writer
    // stores them).  Set from two threads at once, round after round, the
    // movie's copies end up the player's; without a player, or without any
    // player yet, the setters still set the movie's.
    mvMovie bound = MakeMovie(30, 30.0, {}), unbound = MakeMovie(4, 30.0, {});
    EXPECT_EQ(0, mvSetPlaySpeed(unbound, 0.75));  // no playback list yet
    EXPECT_EQ(0, mvSetEnableAudio(unbound, 0));
    EXPECT_EQ(0.75, __mvMV_GetPlaySpeed(unbound));
    EXPECT_EQ(0, __mvMV_GetEnableAudio(unbound));
    ASSERT_EQ(0, mvBindOpenGLWindow(bound, nullptr, 0, nullptr)) << mvGetErrno();
    EXPECT_EQ(-1, mvSetPlaySpeed(unbound, 1.5));  // a list, but no player
    EXPECT_EQ(-1, mvSetEnableAudio(unbound, 1));
    EXPECT_EQ(1.5, __mvMV_GetPlaySpeed(unbound));
    EXPECT_EQ(1, __mvMV_GetEnableAudio(unbound));
    EXPECT_EQ(1.5, mvGetPlaySpeed(unbound));

    mvPlayer *p = Player(bound);
    ASSERT_NE(nullptr, p);
    int differ = 0;
    for (int round = 0; round < 100; round++) {
        std::atomic<int> ready{0};
        auto setter = [&](double speed, int audio) {
            return [&, speed, audio] {
                ready++;
                while (ready.load() < 2)
                    ;
                EXPECT_EQ(0, mvSetPlaySpeed(bound, speed));
                EXPECT_EQ(0, mvSetEnableAudio(bound, audio));
            };
        };
        RunToTheEnd({setter(0.5, 0), setter(2.0, 1)}, "a setter waits for ever");
        differ += __mvMV_GetPlaySpeed(bound) != mvGetPlaySpeed(bound) ||
                  __mvMV_GetEnableAudio(bound) != mvGetEnableAudio(bound);
    }
    EXPECT_EQ(0, differ) << "rounds of 100 whose movie kept another setting than its player";
}

TEST_F(PlayerThreads, ASetterThatMeetsABindReachesTheNewPlayer)
{
    // One thread binds a movie while another sets its speed and sound
    // switch, round after round, then the movie is unbound.  Whether the
    // setters come before the bind, meet the player it is opening, or
    // reach the player it has shown, the player plays at the speed and
    // with the sound switch last set, as the movie keeps them.
    mvMovie movie = MakeMovie(4, 30.0, {});
    int lost = 0;
    for (int round = 0; round < 100; round++) {
        double speed = 0.5 + round % 7 * 0.25;
        int audio = round % 2;
        std::atomic<int> ready{0};
        RunToTheEnd({[&] {
                         ready++;
                         while (ready.load() < 2)
                             ;
                         EXPECT_EQ(0, mvBindOpenGLWindow(movie, nullptr, 0, nullptr))
                             << mvGetErrno();
                     },
                     [&] {
                         ready++;
                         while (ready.load() < 2)
                             ;
                         // Later and later into the bind.
                         for (int n = 0; n < round % 10 * 2000; n++)
                             std::this_thread::yield();
                         EXPECT_GE(0, mvSetPlaySpeed(movie, speed));
                         EXPECT_GE(0, mvSetEnableAudio(movie, audio));
                     }},
                    "a setter that meets a bind waits for ever");
        mvPlayer *p = Player(movie);
        ASSERT_NE(nullptr, p);
        lost += p->speed != speed || p->audioEnabled != audio;
        EXPECT_EQ(speed, __mvMV_GetPlaySpeed(movie));
        EXPECT_EQ(audio, __mvMV_GetEnableAudio(movie));
        ASSERT_EQ(0, mvUnbindOpenGLWindow(movie));
    }
    EXPECT_EQ(0, lost) << "rounds of 100 whose player missed a setting";
}

TEST_F(PlayerThreads, TheApplicationsAudioHandlerOutlivesPlayersWithSound)
{
    // Two movies with sound play to their end, round after round, and one
    // is closed while its sound is written: the application's handler
    // stays installed, hears of each failure of the application's own
    // calls meanwhile, and of none of the players' (a write cut short by
    // the close fails).
    mvMovie movies[2] = {MakeMovie(20, 30.0, {}, 22050), MakeMovie(20, 30.0, {}, 22050)};
    ALApplicationCalls app;
    for (mvMovie m : movies)
        ASSERT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    mvSetSelectEvents(MV_EVENT_MASK_STOP);
    RunToTheEnd({[&] {
                    for (int round = 0; round < 3; round++) {
                        for (mvMovie m : movies) {
                            EXPECT_EQ(0, mvSetCurrentFrame(m, 0));
                            EXPECT_EQ(0, mvPlay(m));
                        }
                        int stops = 0;
                        mvEvent e;
                        while (stops < 2 && Next(&e))
                            stops += e.kind == MV_EVENT_STOP;
                        EXPECT_EQ(2, stops) << "round " << round;
                    }
                    EXPECT_EQ(0, mvSetCurrentFrame(movies[0], 0));
                    EXPECT_EQ(0, mvPlay(movies[0]));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    EXPECT_EQ(0, __mvPB_CloseHackForPublicAPI(movies[0]));
                }},
                "the players never ended");
    EXPECT_TRUE(app.HeardItsOwnFailuresOnly());
}

// The seeds of the stress scenario: those in the suite, or those listed in
// KESTRIN_PLAYBACK_STRESS_SEEDS ("1-20", "5,9", "3").
std::vector<unsigned> StressSeeds()
{
    std::vector<unsigned> seeds;
    const char *list = secure_getenv("KESTRIN_PLAYBACK_STRESS_SEEDS");
    for (const char *c = list; c && *c;) {
        char *end = nullptr;
        unsigned long first = strtoul(c, &end, 10), last = first;
        if (end == c)
            break;
        if (*end == '-')
            last = strtoul(end + 1, &end, 10);
        for (unsigned long s = first; s <= last && seeds.size() < 10000; s++)
            seeds.push_back((unsigned)s);
        c = *end == ',' ? end + 1 : end;
    }
    if (seeds.empty())
        seeds = {58, 1, 2};
    return seeds;
}

TEST_F(PlayerThreads, RandomCommandsFromFourThreadsToTwoMovies)
{
    // Four threads send 200 random commands each, of every kind a user has,
    // to two movies (one with sound), with short random pauses; among them
    // a movie is unbound, and bound again, whether it has a player or not
    // (a bound movie moves to a new player).  Meanwhile a thread may hold
    // the GL lock, as an application that draws, and make the calls that
    // post nothing on a movie of its own that it never binds: set its speed
    // and sound, read them, unbind it, or close or destroy another such
    // movie.  Then both movies are closed.  Every command runs, or finds
    // the movie unbound and answers -1; nothing waits for ever, and the
    // sanitizers see no fault.
    for (unsigned seed : StressSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int frames = 24;
        mvMovie movies[2] = {MakeMovie(frames, 30.0, {0, 10, 20, 30}, 22050),
                             MakeMovie(frames, 60.0, {0, 10, 20, 30})};
        for (mvMovie m : movies)
            ASSERT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();
        // Each thread's movies that are never bound: the first stays, the
        // others are there to be closed.
        std::vector<Made *> unbound[4];
        for (auto &own : unbound)
            for (int k = 0; k < 3; k++) {
                MakeMovie(2, 30.0, {0}, 0, 4, 4);
                own.push_back(made.back());
            }
        const double speeds[] = {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0};
        std::vector<std::function<void()>> bodies;
        for (unsigned t = 0; t < 4; t++)
            bodies.push_back([&, t] {
                std::mt19937 random(seed * 4 + t);
                auto below = [&](int n) { return (int)(random() % (unsigned)n); };
                for (int i = 0; i < 200; i++) {
                    mvMovie m = movies[below(2)];
                    int kind = below(19), rc = 0;
                    switch (kind) {
                    case 0: rc = mvPlay(m); break;
                    case 1: rc = mvStop(m); break;
                    case 2: rc = mvSetPlaySpeed(m, speeds[below(7)]); break;
                    case 3: rc = mvSetCurrentFrame(m, below(frames)); break;
                    case 4: rc = mvScrubCurrentFrame(m, below(frames)); break;
                    case 5: rc = mvSetPlayLoopMode(m, below(3)); break;
                    case 6: rc = mvSetPlayLoopCount(m, below(4)); break;
                    case 7: rc = mvSetPlayLoopLimit(m, below(4)); break;
                    case 8: rc = mvSetStartFrame(m, below(frames / 2)); break;
                    case 9: rc = mvSetEndFrame(m, frames / 2 + below(frames / 2)); break;
                    case 10: rc = mvSetPlayEveryFrame(m, 1); break;
                    case 11: rc = mvSetPlayEveryFrame(m, 0); break;
                    case 12: rc = mvSetEnableAudio(m, 1); break;
                    case 13: rc = mvSetEnableAudio(m, 0); break;
                    case 14: rc = mvUnbindOpenGLWindow(m); break;
                    case 15: rc = mvBindOpenGLWindow(m, nullptr, 0, nullptr); break;
                    case 16: {
                        // Calls that post nothing, under the GL lock.
                        std::vector<Made *> &own = unbound[t];
                        mvMovie u = own[0]->movie;
                        EXPECT_EQ(0, mvGrabOpenGL());
                        EXPECT_EQ(-1, mvSetPlaySpeed(u, speeds[below(7)]));
                        EXPECT_EQ(-1, mvSetEnableAudio(u, below(2)));
                        mvGetPlaySpeed(u);
                        mvGetEnableAudio(u);
                        EXPECT_EQ(0, mvUnbindOpenGLWindow(u));
                        if (own.size() > 1 && below(2) == 0) {
                            Made *gone = own.back();
                            own.pop_back();
                            EXPECT_EQ(0, below(2) ? mvClose(gone->movie)
                                                  : mvDestroyMovie(gone->movie));
                            gone->movie = nullptr;
                        }
                        // Long enough for other threads' shows and unbinds
                        // to wait for the lock.
                        std::this_thread::sleep_for(std::chrono::microseconds(below(5000)));
                        EXPECT_EQ(0, mvReleaseOpenGL());
                        break;
                    }
                    default: {
                        // What a user reads back meanwhile.
                        double rate;
                        int f = mvGetCurrentFrame(m);
                        EXPECT_TRUE(f >= 0 && f < frames) << f;
                        mvGetPlaySpeed(m);
                        mvGetPlayEveryFrame(m);
                        mvGetEnableAudio(m);
                        mvGetPlayLoopCount(m);
                        mvGetActualFrameRate(m, &rate);
                        break;
                    }
                    }
                    if (kind == 14 || kind == 15) {
                        EXPECT_EQ(0, rc) << "binding " << kind << " of thread " << t;
                    } else {
                        EXPECT_TRUE(rc == 0 || rc == -1)
                            << "command " << kind << " of thread " << t << " gave " << rc;
                    }
                    if (below(4) == 0)  // the clock moves on meanwhile
                        std::this_thread::sleep_for(std::chrono::microseconds(below(20000)));
                }
            });
        const std::string hang =
            "a command of the stress scenario waits for ever (seed " + std::to_string(seed) + ")";
        RunToTheEnd(bodies, hang.c_str());
        for (mvMovie m : movies) {
            if (Player(m) == nullptr) {
                ASSERT_EQ(0, mvBindOpenGLWindow(m, nullptr, 0, nullptr)) << mvGetErrno();
            }
        }
        RunToTheEnd({[&] {
                        for (mvMovie m : movies) {
                            EXPECT_EQ(0, mvSetPlayEveryFrame(m, 0));
                            EXPECT_EQ(0, mvStop(m));
                            EXPECT_EQ(0, Player(m)->playing);
                        }
                        for (mvMovie m : movies)
                            EXPECT_EQ(0, mvClose(m)) << mvGetErrno();
                    }},
                    "closing the movies of the stress scenario waits for ever");
        for (auto &own : unbound)
            for (Made *m : own)
                if (m->movie) {
                    EXPECT_EQ(0, mvDestroyMovie(m->movie));
                }
        for (Made *m : made)
            delete m;
        made.clear();
        __mvPB_DestroyPlaybackGlobals();
        if (HasFailure())
            break;
    }
}

}  // namespace
