// Movies played into OpenGL windows on the suite's X server: the clock and
// its loop modes, every-frame mode, the device rate a player picks, the
// view geometry and the painting of the view.
#include "movie/playback/player.h"

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "platform/audiodev/audiodev.h"

#include "movie/media/gl_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class Playback : public ::testing::Test {
protected:
    Display *dpy = nullptr;
    Window win = 0;
    GLXContext ctx = nullptr;
    std::vector<unsigned char> memory = std::vector<unsigned char>(8 << 20);
    mvMovie movie = nullptr;
    mvTrack image = nullptr, audio = nullptr;
    std::string captureDir;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        captureDir = std::string(getenv("HOME")) + "/capture";
        mkdir(captureDir.c_str(), 0700);
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_CAPTURE, captureDir.c_str(), 1);
        ASSERT_TRUE(gltest::OpenPlayWindow(640, 480, &dpy, &win, &ctx));
    }

    void TearDown() override
    {
        __mvPB_DestroyPlaybackGlobals();
        __mvPB_SetPrepareVideoHook(nullptr);
        if (movie)
            mvDestroyMovie(movie);
        gltest::ClosePlayWindow(dpy, win, ctx);
        audiodev_test_reset();
        mvSetFrameDisplay(1);
        mvSetSlowThreshold(0.5);
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    }

    // The colour of frame i of MakeMovie's movies, as 0xRRGGBB: red rises,
    // green falls and blue stays, so a swapped channel shows.
    static unsigned long Colour(int i)
    {
        unsigned long r = (unsigned long)(20 + 9 * i) & 0xff, g = (unsigned long)(230 - 7 * i) & 0xff;
        return r << 16 | g << 8 | 0x50;
    }

    // A movie of `frames` uncompressed w x h frames at `rate` frames per
    // second, with a sound track of audioRate Hz when audioRate > 0, stored
    // in a packing (Colour gives the frames' colours at packing 1001).
    void MakeMovie(int frames, double rate, int w = 32, int h = 24, double audioRate = 0,
                   int packing = 1001)
    {
        ASSERT_EQ(0, playtest::CreateMemoryMovie(memory, &movie)) << mvGetErrno();
        ASSERT_EQ(0, playtest::AddUncompressedImage(movie, w, h, rate, packing, &image))
            << mvGetErrno();
        std::vector<unsigned char> frame((size_t)w * h * 4);
        for (int i = 0; i < frames; i++) {
            // X, B, G, R bytes of one colour per frame.
            unsigned long rgb = Colour(i);
            for (size_t k = 0; k < frame.size(); k += 4) {
                frame[k] = 0;
                frame[k + 1] = (unsigned char)rgb;
                frame[k + 2] = (unsigned char)(rgb >> 8);
                frame[k + 3] = (unsigned char)(rgb >> 16);
            }
            ASSERT_EQ(0, mvInsertFrames(image, i, 1, (int64_t)frame.size(), frame.data()))
                << mvGetErrno();
        }
        if (audioRate > 0) {
            ASSERT_EQ(0, playtest::AddSound16(movie, audioRate, 2, &audio)) << mvGetErrno();
            int n = (int)(audioRate * frames / rate);
            std::vector<int16_t> s((size_t)n * 2, 1000);
            ASSERT_EQ(0, mvInsertFrames(audio, 0, n, (int64_t)s.size() * 2, s.data()))
                << mvGetErrno();
        }
    }

    void Bind()
    {
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
        ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
        int fd = -1;
        ASSERT_EQ(0, mvGetEventFD(&fd));  // events before the queue are dropped
    }

    mvPlayer *Player()
    {
        mvPlayer *p = nullptr;
        __mvPB_FindByMovieID(movie, &p);
        return p;
    }

    // The next event, waiting on the descriptor.  The wait is long: a
    // software GL under a loaded machine (and the thread sanitizer) can
    // take seconds over one frame; only a lost event runs into it.
    bool Next(mvEvent *e)
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        return gltest::WaitForMovieEvent(fd) && mvNextEvent(e) == 0;
    }

    // Frames shown until the stopped event, which must come.
    std::vector<int> FramesUntilStop(int *stops)
    {
        std::vector<int> shown;
        *stops = 0;
        mvEvent e;
        while (Next(&e)) {
            if (e.kind == MV_EVENT_FRAME)
                shown.push_back(e.frame);
            if (e.kind == MV_EVENT_STOP) {
                (*stops)++;
                break;
            }
        }
        return shown;
    }

    // Waits for the event that frame f was shown (other events are passed).
    bool Shown(int f)
    {
        mvEvent e;
        while (Next(&e))
            if (e.kind == MV_EVENT_FRAME && e.frame == f)
                return true;
        return false;
    }

    // Name of the open output port of the audio device, "" when none.
    std::string PortName()
    {
        audiodev_port_state st;
        for (int n = 0; audiodev_test_port(n, &st) == 0; n++)
            if (st.open && st.direction == 1)
                return std::string(st.name, strnlen(st.name, sizeof st.name));
        return "";
    }

    unsigned long Pixel(int x, int yFromBottom) { return PixelOf(dpy, win, x, yFromBottom); }

    static unsigned long PixelOf(Display *d, Window w, int x, int yFromBottom)
    {
        XSync(d, False);
        XWindowAttributes wa;
        XGetWindowAttributes(d, w, &wa);
        XImage *im = XGetImage(d, w, x, wa.height - 1 - yFromBottom, 1, 1, AllPlanes, ZPixmap);
        unsigned long px = im ? XGetPixel(im, 0, 0) & 0xffffff : 0xdeadbeef;
        if (im)
            XDestroyImage(im);
        return px;
    }

    // Output ports of the audio device that are open.
    static int OpenPorts()
    {
        int open = 0;
        audiodev_port_state st;
        for (int n = 0; audiodev_test_port(n, &st) == 0; n++)
            open += st.open && st.direction == 1;
        return open;
    }

    long CapturedBytes()
    {
        long total = 0;
        if (DIR *d = opendir(captureDir.c_str())) {
            while (struct dirent *e = readdir(d)) {
                struct stat st;
                std::string path = captureDir + "/" + e->d_name;
                if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0)
                    total += st.st_size;
            }
            closedir(d);
        }
        return total;
    }
};

TEST_F(Playback, PlayOnceEndsWithOneStopAndTheLastFrameShown)
{
    MakeMovie(12, 60.0);
    Bind();
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    double rate = 0;
    EXPECT_EQ(-1, mvGetActualFrameRate(movie, &rate));
    EXPECT_EQ(MV_LOOP_NONE, mvGetPlayLoopMode(movie));
    ASSERT_EQ(0, mvPlay(movie));
    EXPECT_EQ(-1, mvGetActualFrameRate(movie, &rate));  // nothing measured yet
    int stops = 0;
    std::vector<int> shown = FramesUntilStop(&stops);
    EXPECT_EQ(1, stops);
    EXPECT_TRUE(shown.empty());  // the default mask has no frame events
    EXPECT_EQ(11, mvGetCurrentFrame(movie));
    EXPECT_EQ(11, Player()->shownFrame);
    mvEvent e;
    EXPECT_FALSE(mvPendingEvents() > 0 && mvPeekEvent(&e) == 0 && e.kind == MV_EVENT_STOP);
}

TEST_F(Playback, SwingWithLimitTwoTurnsTwiceAndEndsForwards)
{
    // The clock drops frames while painting lags behind it (the first
    // drawing in a fresh GL context alone can outlast this movie), so only
    // every-frame mode promises that the turn frame is shown; under the
    // clock the frames shown still follow the swing, up and then down.
    for (int everyFrame : {0, 1}) {
        SCOPED_TRACE(everyFrame ? "every frame" : "clock");
        MakeMovie(8, 60.0);
        Bind();
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP);
        ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_SWINGING));
        ASSERT_EQ(0, mvSetPlayLoopLimit(movie, 2));
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, everyFrame));
        ASSERT_EQ(0, mvPlay(movie));
        int stops = 0;
        std::vector<int> shown = FramesUntilStop(&stops);
        EXPECT_EQ(1, stops);
        EXPECT_GT(mvGetPlaySpeed(movie), 0.0);
        EXPECT_EQ(0, mvGetCurrentFrame(movie));
        EXPECT_EQ(0, mvGetPlayLoopCount(movie));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(0, shown.back());
        auto top = std::max_element(shown.begin(), shown.end());
        EXPECT_TRUE(std::is_sorted(shown.begin(), top + 1) &&
                    std::is_sorted(top, shown.end(), std::greater<int>()))
            << ::testing::PrintToString(shown);
        if (everyFrame) {
            EXPECT_EQ(7, *top);
        }
        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

TEST_F(Playback, EveryFrameModeShowsEachFrameInOrderWithoutSound)
{
    MakeMovie(20, 30.0, 32, 24, 22050);
    Bind();
    ASSERT_NE(nullptr, Player()->port);
    long before = CapturedBytes();
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP);
    ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
    EXPECT_EQ(1, mvGetPlayEveryFrame(movie));
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    std::vector<int> shown = FramesUntilStop(&stops);
    EXPECT_EQ(1, stops);
    std::vector<int> all;
    for (int i = 0; i < 20; i++)
        all.push_back(i);
    EXPECT_EQ(all, shown);
    EXPECT_EQ(before, CapturedBytes());
}

TEST_F(Playback, DeviceRateOfA22050HzMovie)
{
    struct Case {
        const char *what;
        int busy, deviceHz;
        double portRate;
        long deviceAfter;
    } cases[] = {
        {"free device follows the movie", 0, 48000, 22050, 22050},
        {"busy device close enough", 1, 22000, 22050, 22050},
        {"busy device far off", 1, 32000, 32000, 32000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
        audiodev_test_other_program(c.busy, c.deviceHz);
        MakeMovie(4, 30.0, 16, 16, 22050);
        Bind();
        mvPlayer *p = Player();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.portRate, dmParamsGetFloat(p->portParams, "DM_AUDIO_RATE"));
        long pv[2] = {AL_PARAM_OUTPUT_RATE, 0};
        ASSERT_EQ(0, ALgetparams(AL_DEVICE, pv, 2));
        EXPECT_EQ(c.deviceAfter, pv[1]);
        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

TEST_F(Playback, ViewGeometry)
{
    MakeMovie(2, 30.0, 320, 240);
    Bind();
    mvPlayer *p = Player();
    ASSERT_EQ(0, mvSetViewSize(movie, 640, 240));
    EXPECT_EQ(1.0, p->zoom);
    EXPECT_EQ(320, p->frameWidth);
    EXPECT_EQ(240, p->frameHeight);
    EXPECT_EQ(p->viewX + 160, p->frameX);
    int w = 0, h = 0;
    ASSERT_EQ(0, mvQueryViewSize(movie, 640, 480, &w, &h));
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
    ASSERT_EQ(0, mvSetViewSize(movie, 640, 480));
    EXPECT_EQ(2.0, p->zoom);
    EXPECT_EQ(640, p->frameWidth);
    EXPECT_EQ(480, p->frameHeight);

    // Offsets from the top: y 0 puts the view's top edge at the window's.
    ASSERT_EQ(0, mvSetViewSize(movie, 160, 120));
    ASSERT_EQ(0, mvSetViewOffset(movie, 10, 0, 0));
    int x = 0, y = 0;
    ASSERT_EQ(0, mvGetViewOffset(movie, &x, &y, 1));
    EXPECT_EQ(10, x);
    EXPECT_EQ(480 - 120, y);
    ASSERT_EQ(0, mvGetViewOffset(movie, &x, &y, 0));
    EXPECT_EQ(0, y);
    ASSERT_EQ(0, mvQueryViewOffset(movie, 10, 360, &x, &y, 1));
    EXPECT_EQ(10, x);
    EXPECT_EQ(360, y);
    unsigned short r, g, b;
    ASSERT_EQ(0, mvGetViewBackground(movie, &r, &g, &b));
    EXPECT_EQ(170, r);
}

TEST_F(Playback, AGetterUnderTheGLLockMeetsAResize)
{
    // One thread draws as an application may, reading the current frame
    // while it holds the GL lock; another resizes the window meanwhile.
    // The resize paints each player under the GL lock and waits for the
    // draw; the getter must not wait for the resize.  Both run to the end:
    // a program that waits for ever ends, saying why.
    MakeMovie(2, 30.0);
    Bind();
    std::atomic<int> ended{0};
    std::thread draw([&] {
        while (ended == 0) {
            EXPECT_EQ(0, mvGrabOpenGL());
            EXPECT_EQ(0, mvGetCurrentFrame(movie));
            EXPECT_EQ(0, mvReleaseOpenGL());
        }
        ended++;
    });
    std::thread resize([&] {
        for (int i = 0; i < 200; i++)
            EXPECT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
        ended++;
    });
    for (int tenths = 0; ended < 2; tenths++) {
        if (tenths == 600) {
            fprintf(stderr, "a getter under the GL lock and a resize wait for each other\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    draw.join();
    resize.join();
}

TEST_F(Playback, ShowCurrentFramePaintsWhileFrameDisplayIsOff)
{
    MakeMovie(2, 30.0, 64, 48);
    Bind();
    mvSetFrameDisplay(0);
    ASSERT_EQ(0, mvSetViewSize(movie, 128, 96));
    ASSERT_EQ(0, __mvSetEnableVideo(movie, 0));
    EXPECT_EQ(0u, Pixel(64, 48));  // nothing painted yet
    ASSERT_EQ(0, mvShowCurrentFrame(movie));
    EXPECT_EQ(0, mvGetFrameDisplay());
    // The frame area is filled with the background colour, 170 = 0xAA.
    EXPECT_EQ(0xaaaaaau, Pixel(64, 48));
    EXPECT_EQ(0xaaaaaau, Pixel(1, 1));
}

// Whether two 0xRRGGBB colours differ by at most tol in every channel (the
// software GL may round).
::testing::AssertionResult Near(unsigned long got, unsigned long want, int tol = 2)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int a = (int)(got >> shift & 0xff), b = (int)(want >> shift & 0xff);
        if (std::abs(a - b) > tol)
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << got << " is not 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

// The file-I/O thread decodes a frame only once the test has looked at the
// frame before it: every frame that every-frame play paints stays in the
// window until then.
std::mutex gate_lock;
std::condition_variable gate_moved;
int gate_open = -1;  // the last frame that may be decoded

int GatedDecode(mvPlayer *p)
{
    std::unique_lock<std::mutex> hold(gate_lock);
    gate_moved.wait(hold, [&] { return p->targetFrame <= gate_open; });
    return 0;
}

void OpenGate(int upTo)
{
    std::lock_guard<std::mutex> hold(gate_lock);
    gate_open = upTo;
    gate_moved.notify_all();
}

// A colour of its own for each of 32,768 frames, 0xRRGGBB, its channels 8
// apart (more than the software GL rounds).
unsigned long FrameColour(int i)
{
    return (unsigned long)(i % 32 * 8 + 4) << 16 | (unsigned long)(i / 32 % 32 * 8 + 4) << 8 |
           (unsigned long)(i / 1024 % 32 * 8 + 4);
}

// Frames of a colour of their own, at a rate of num / den frames a second,
// set one by one and shown, or played in every-frame mode: each must paint
// the frame's own picture, the last one too.
class NumberedFrames : public Playback {
protected:
    // A movie of 2 x 2 frames as the library makes it, or as ffmpeg writes
    // it (1001 units a frame in num units a second); false when ffmpeg
    // cannot run.
    bool MakeNumberedMovie(int num, int den, int frames, bool ffmpeg)
    {
        if (ffmpeg) {
            std::string home = getenv("HOME"), made = home + "/numbered-ffmpeg.mov",
                        path = home + "/numbered.mov";
            std::string rate = std::to_string(num) + "/" + std::to_string(den);
            if (RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "nullsrc=s=2x2:r=" + rate +
                             ",format=rgb24,geq=r='mod(N,32)*8+4':g='mod(trunc(N/32),32)*8+4'"
                             ":b='mod(trunc(N/1024),32)*8+4'",
                         "-frames:v", std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt",
                         "argb", "-f", "mov", made}) != 0 ||
                RunTool({"python3", std::string(MOVIE_TESTDATA_DIR) + "/qt/patch_classic.py",
                         made, path}) != 0)
                return false;
            EXPECT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
            return true;
        }
        EXPECT_EQ(0, playtest::CreateMemoryMovie(memory, &movie)) << mvGetErrno();
        EXPECT_EQ(0, playtest::AddUncompressedImage(movie, 2, 2, (double)num / den, 1001, &image))
            << mvGetErrno();
        // X, B, G, R bytes.
        std::vector<unsigned char> all((size_t)frames * 16);
        for (size_t k = 0; k < all.size(); k += 4) {
            unsigned long rgb = FrameColour((int)(k / 16));
            all[k] = 0;
            all[k + 1] = (unsigned char)rgb;
            all[k + 2] = (unsigned char)(rgb >> 8);
            all[k + 3] = (unsigned char)(rgb >> 16);
        }
        EXPECT_EQ(0, mvInsertFrames(image, 0, frames, (int64_t)all.size(), all.data()))
            << mvGetErrno();
        return true;
    }

    // Each way of showing the frames takes a movie of its own: the frames
    // set and shown, of a movie made here; the frames played, of one
    // written by ffmpeg (each way paints thousands of frames, at a few
    // milliseconds a paint).
    void CheckEachFrame(int num, int den, int frames)
    {
        for (bool play : {false, true}) {
            SCOPED_TRACE(play ? "played, written by ffmpeg" : "set and shown, made here");
            if (!MakeNumberedMovie(num, den, frames, play)) {
                fprintf(stderr, "ffmpeg cannot run: its movie is left out\n");
                continue;
            }
            ASSERT_NE(nullptr, movie);
            Bind();
            ASSERT_EQ(frames - 1, mvGetEndFrame(movie));
            ASSERT_EQ(0, mvSetViewSize(movie, 8, 8));
            mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
            // Frames that showed another picture: how many, and the first.
            int wrong = 0, first = -1;
            auto look = [&](int f) {
                if (!Near(Pixel(4, 4), FrameColour(f))) {
                    wrong++;
                    if (first < 0)
                        first = f;
                }
            };
            if (!play) {
                for (int f = 0; f < frames; f++) {
                    ASSERT_EQ(0, mvSetCurrentFrame(movie, f));
                    ASSERT_TRUE(f == 0 || Shown(f)) << f;
                    look(f);
                }
                // Shown again on request, the last frame is still itself.
                ASSERT_EQ(0, mvShowCurrentFrame(movie));
                look(frames - 1);
                EXPECT_EQ(0, wrong) << "frames set with another picture, the first " << first;
            } else {
                OpenGate(0);
                __mvPB_SetPrepareVideoHook(GatedDecode);
                ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
                ASSERT_EQ(0, mvPlay(movie));
                mvEvent e;
                int next = 0, stops = 0, errors = 0;
                while (stops == 0 && Next(&e)) {
                    stops += e.kind == MV_EVENT_STOP;
                    errors += e.kind == MV_EVENT_ERROR;
                    if (e.kind != MV_EVENT_FRAME || e.frame != next)
                        continue;
                    look(next);
                    OpenGate(++next);
                }
                OpenGate(frames);
                EXPECT_EQ(frames, next) << "frames played";
                EXPECT_EQ(0, errors);
                EXPECT_EQ(0, wrong) << "frames played with another picture, the first " << first;
                __mvPB_SetPrepareVideoHook(nullptr);
            }
            __mvPB_DestroyPlaybackGlobals();
            mvDestroyMovie(movie);
            movie = nullptr;
        }
    }
};

// 5,000 frames: at 23.976 and 14.985 frames a second a frame asked for at
// f x 100 units of trunc(rate x 100) a second lands in the next one from
// frame 3,978 and 2,986 on.
TEST_F(NumberedFrames, At24000Over1001) { CheckEachFrame(24000, 1001, 5000); }
TEST_F(NumberedFrames, At15000Over1001) { CheckEachFrame(15000, 1001, 5000); }
// Rates that were always right stay so.
TEST_F(NumberedFrames, At30000Over1001And25)
{
    CheckEachFrame(30000, 1001, 300);
    CheckEachFrame(25, 1, 300);
}

TEST_F(Playback, PlayedFramesReachTheWindowInTheirColours)
{
    MakeMovie(6, 60.0, 40, 30);
    Bind();
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP);
    // Twice the movie's size, 20 pixels in from the lower left corner of
    // the window, and a view that leaves a background border around it.
    ASSERT_EQ(0, mvSetViewSize(movie, 120, 60));
    ASSERT_EQ(0, mvSetViewOffset(movie, 20, 20, 1));
    int fx = 0, fy = 0;
    ASSERT_EQ(0, mvQueryViewOffset(movie, 20, 20, &fx, &fy, 1));
    EXPECT_EQ(40, fx);  // (120 - 80) / 2 + 20
    EXPECT_EQ(20, fy);
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    std::vector<int> shown = FramesUntilStop(&stops);
    ASSERT_EQ(1, stops);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(5, shown.back());
    struct Spot {
        const char *what;
        int x, y;
        bool frame;
    } spots[] = {
        {"frame, lower left", fx + 1, fy + 1, true},
        {"frame, middle", fx + 40, fy + 30, true},
        {"frame, upper right", fx + 78, fy + 58, true},
        {"view border, left", 25, 50, false},
        {"view border, right", 135, 50, false},
    };
    auto check = [&](int f) {
        for (const Spot &s : spots)
            EXPECT_TRUE(Near(Pixel(s.x, s.y), s.frame ? Colour(f) : 0xaaaaaau))
                << s.what << ", frame " << f;
    };
    check(5);
    // A frame set while stopped is painted as well.
    ASSERT_EQ(0, mvSetCurrentFrame(movie, 2));
    ASSERT_TRUE(Shown(2));
    check(2);
}

TEST_F(Playback, PaintingWhileTheNextFrameIsDecoded)
{
    // Paints on the command thread (the current frame shown again, as
    // after an expose, and view changes) meet the file-I/O thread decoding
    // the next frame of the same track: straight into the drawing buffer,
    // through the converters, or through a codec; the thread sanitizer
    // watches this test.
    struct Case {
        const char *what;
        int packing;       // of an in-memory movie
        const char *file;  // or a file
    } cases[] = {
        {"X, B, G, R frames", 1001, nullptr},
        {"X, R, G, B frames", 1090, nullptr},
        {"Animation-compressed file", 0, "/qt/qtrle-classic.mov"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file) {
            std::string path = std::string(MOVIE_TESTDATA_DIR) + c.file;
            ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
        } else {
            MakeMovie(24, 60.0, 64, 48, 0, c.packing);
        }
        Bind();
        int frames = mvGetEndFrame(movie) + 1;
        ASSERT_GT(frames, 1);
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_ERROR);
        ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
        ASSERT_EQ(0, mvPlay(movie));
        for (int i = 0; i < 40; i++) {
            ASSERT_EQ(0, mvShowCurrentFrame(movie));
            ASSERT_EQ(0, mvSetViewSize(movie, 64 + i % 3 * 32, 48 + i % 2 * 24));
            ASSERT_EQ(0, mvSetViewBackground(movie, (unsigned short)(i * 5), 40, 90));
            if (i % 8 == 0) {
                ASSERT_EQ(0, mvSetCurrentFrame(movie, i % frames));
            }
        }
        int shown = 0, errors = 0;
        mvEvent e;
        auto count = [&] {
            shown += e.kind == MV_EVENT_FRAME;
            errors += e.kind == MV_EVENT_ERROR;
        };
        // On a loaded machine the paints can all be done before the
        // clock shows its first frame: the play goes on until one is.
        while (shown == 0 && Next(&e))
            count();
        ASSERT_EQ(0, mvStop(movie));
        while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
            count();
        EXPECT_GT(shown, 0);
        EXPECT_EQ(0, errors);
        __mvPB_DestroyPlaybackGlobals();
        if (c.file)
            mvClose(movie);
        else
            mvDestroyMovie(movie);
        movie = nullptr;
    }
}

TEST_F(Playback, AnMpeg1FilePlaysToItsLastFrame)
{
    // A 20-frame system stream at 25 frames/s with 0.72 s of sound; with no
    // prescan its length is learnt while it plays.
    struct Case {
        const char *what;
        int openFlags, everyFrame;
        int endFrame;  // set before the play when not 0
    } cases[] = {
        {"prescanned, clock", 0, 0, 0},
        {"unscanned, clock", MV_OPEN_NO_PRESCAN, 0, 0},
        {"unscanned, every frame", MV_OPEN_NO_PRESCAN, 1, 0},
        // Set while the count is not known: kept until the end is met.
        {"unscanned, end set past it", MV_OPEN_NO_PRESCAN, 0, 500},
    };
    const std::string path = std::string(MEDIA_TESTDATA) + "/mpeg1/av.mpg";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY | c.openFlags, &movie))
            << mvGetErrno();
        ASSERT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
        Bind();
        long before = CapturedBytes();
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, c.everyFrame));
        if (c.endFrame) {
            ASSERT_EQ(0, mvSetEndFrame(movie, c.endFrame));
        }
        ASSERT_EQ(0, mvPlay(movie));
        std::vector<int> shown;
        int stops = 0, errors = 0;
        mvEvent e;
        // (A movie that never learns its end would play on for ever.)
        while (stops == 0 && shown.size() < 200 && Next(&e)) {
            if (e.kind == MV_EVENT_FRAME)
                shown.push_back(e.frame);
            stops += e.kind == MV_EVENT_STOP;
            errors += e.kind == MV_EVENT_ERROR;
        }
        EXPECT_EQ(1, stops);
        EXPECT_EQ(0, errors);
        ASSERT_FALSE(shown.empty());
        // In order, never past the last frame (the end of an unscanned
        // stream is met by asking for a frame past it: the last frame is
        // then shown once more).
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()))
            << ::testing::PrintToString(shown);
        EXPECT_EQ(19, shown.back());
        EXPECT_EQ(19, mvGetCurrentFrame(movie));
        EXPECT_EQ(19, mvGetEndFrame(movie));
        if (c.everyFrame) {
            std::vector<int> each(shown.begin(), std::unique(shown.begin(), shown.end()));
            EXPECT_EQ(20u, each.size()) << ::testing::PrintToString(shown);
            EXPECT_EQ(before, CapturedBytes());  // no sound in every-frame mode
        } else {
            EXPECT_GT(CapturedBytes(), before);  // the sound went to the device
        }
        __mvPB_DestroyPlaybackGlobals();
        mvClose(movie);
        movie = nullptr;
    }
}

TEST_F(Playback, AWindowThatGoesAwayFailsPaintingOnly)
{
    MakeMovie(30, 60.0);
    Bind();
    mvSetSelectEvents(MV_EVENT_MASK_STOP);
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    ASSERT_EQ(0, mvPlay(movie));
    int stops = 0;
    FramesUntilStop(&stops);
    EXPECT_EQ(1, stops);
    ASSERT_EQ(0, mvShowCurrentFrame(movie));
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 4, 4, 0, 0, 0);
}

TEST_F(Playback, PortNameCarriesTheClockThreadOnceReopened)
{
    MakeMovie(4, 30.0, 16, 16, 22050);
    Bind();
    mvPlayer *p = Player();
    ASSERT_NE(nullptr, p);
    std::string id = std::to_string(__mvPB_ID(p));
    // Binding opens the port before the player's clock thread runs.
    EXPECT_EQ("movi0:" + id, PortName());
    ASSERT_NE(0, p->audioThreadId);

    // An edit that changes the channel count reopens the port, now under
    // the clock thread's id.
    ASSERT_EQ(0, mvRemoveTrack(movie, audio));
    ASSERT_EQ(0, playtest::AddSound16(movie, 22050, 1, &audio)) << mvGetErrno();
    std::vector<int16_t> s(2940, 1000);
    ASSERT_EQ(0, mvInsertFrames(audio, 0, (int)s.size(), (int64_t)s.size() * 2, s.data()));
    EXPECT_EQ("movi" + std::to_string(p->audioThreadId) + ":" + id, PortName());
    EXPECT_EQ(1, dmParamsGetInt(p->portParams, "DM_AUDIO_CHANNELS"));
}

TEST_F(Playback, AMovieBoundToASecondWindowPlaysThere)
{
    // A user moves a playing movie with sound to another window by binding
    // it there: the commands reach the player of the new window, which
    // shows the frames, and the old player is gone with its sound port.
    MakeMovie(30, 30.0, 32, 24, 22050);
    Bind();
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP);
    ASSERT_EQ(0, mvSetCurrentFrame(movie, 5));
    ASSERT_TRUE(Shown(5));
    EXPECT_TRUE(Near(Pixel(16, 12), Colour(5)));
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvPlay(movie));
    ASSERT_EQ(1, OpenPorts());

    Display *dpy2 = nullptr;
    Window win2 = 0;
    GLXContext ctx2 = nullptr;
    ASSERT_TRUE(gltest::OpenPlayWindow(320, 240, &dpy2, &win2, &ctx2));
    EXPECT_EQ(0, mvBindOpenGLWindow(movie, dpy2, win2, ctx2)) << mvGetErrno();
    EXPECT_EQ(0, mvResizeOpenGLWindow(dpy2, win2, ctx2));
    EXPECT_EQ(1, OpenPorts());
    mvPlayer *p = Player();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(win2, p->window);
    EXPECT_EQ(0, p->playing);  // the new player starts stopped
    // The old player's events came before the bind returned.
    mvEvent e;
    while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
        ;
    EXPECT_EQ(0, mvSetCurrentFrame(movie, 12));
    EXPECT_EQ(12, mvGetCurrentFrame(movie));
    EXPECT_TRUE(Shown(12));
    EXPECT_TRUE(Near(PixelOf(dpy2, win2, 16, 12), Colour(12)));
    EXPECT_EQ(0, mvPlay(movie));
    EXPECT_EQ(1, p->playing);
    EXPECT_EQ(0, mvUnbindOpenGLWindow(movie));
    EXPECT_EQ(0, OpenPorts());
    gltest::ClosePlayWindow(dpy2, win2, ctx2);
}

TEST_F(Playback, ScrubbingShowsTheNearestKeyFrame)
{
    MakeMovie(60, 30.0, 16, 16);
    for (int i = 0; i < 60; i++)
        image->dirList->entries[i].keyFlag = i == 10 || i == 30 || i == 55;
    Bind();
    mvSetSelectEvents(MV_EVENT_MASK_FRAME);
    struct {
        int asked, shown;
    } cases[] = {
        {20, 30},  // 10 frames either way: the later one
        {15, 10},
        {30, 30},  // a key frame is itself
        {-4, 10},  // clamped to 0 first
        {500, 55}, // clamped to the last frame first
    };
    // (Each case shows another frame than the one before.)
    for (const auto &c : cases) {
        ASSERT_EQ(0, mvScrubCurrentFrame(movie, c.asked)) << c.asked;
        EXPECT_EQ(c.shown, mvGetCurrentFrame(movie)) << c.asked;
        EXPECT_TRUE(Shown(c.shown)) << c.asked;
    }
    // Setting the frame goes to the frame itself.
    ASSERT_EQ(0, mvSetCurrentFrame(movie, 20));
    EXPECT_EQ(20, mvGetCurrentFrame(movie));
    EXPECT_TRUE(Shown(20));
}

TEST_F(Playback, TooSlowEventWhenTheMeasuredRateFallsBelowTheThreshold)
{
    MakeMovie(30, 30.0);
    Bind();
    mvSetSelectEvents(MV_EVENT_MASK_SLOW_PLAY);
    // No player shows twice its frame rate: every check finds it too slow.
    mvSetSlowThreshold(2.0);
    EXPECT_EQ(2.0, mvGetSlowThreshold());
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvPlay(movie));
    mvEvent e;
    ASSERT_TRUE(Next(&e));
    EXPECT_EQ(MV_EVENT_SLOW_PLAY, e.kind);
    EXPECT_EQ(movie, e.movie);
    EXPECT_EQ(0, e.errorcode);
    double rate = -1;
    ASSERT_EQ(0, mvGetActualFrameRate(movie, &rate));  // measured by the check
    // The first check can come before any frame was painted (the first
    // drawing in a fresh GL context is slow).
    EXPECT_GE(rate, 0.0);
    EXPECT_LT(rate, 60.0);
    ASSERT_EQ(0, mvStop(movie));
}

}  // namespace
