// A movie that a player paints into a window while the application keeps
// using it: renders of the movie into the application's image buffers that
// are drawn off-screen (two image tracks, one of them mirrored; an MPEG-1
// stream), from the application's thread and a second one, come back as
// on the stopped movie, the movie's display rectangle, which the player's
// painting sets and the application reads, stays where the player put it,
// and the player's window keeps the player's frame.  The runs are bounded
// in time, and also run under the thread sanitizer.
#include "movie/playback/player.h"

#include "movie/media/gl_test_support.h"
#include "movie/media/media_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/model_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "okds/tool_testing.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace sharedmoviegui {
namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<unsigned char> Bytes;
typedef std::array<int, 4> Rect;

constexpr int kFrames = 6;
constexpr int kWidth = 64, kHeight = 48;

// A w x h frame of X, B, G, R pixels, every pixel different, and `seed`
// changes all of them.
Bytes Picture(int w, int h, int seed)
{
    Bytes b((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = &b[((size_t)y * w + x) * 4];
            p[0] = 0;
            p[1] = (unsigned char)(x * 4 + 1 + seed * 11);
            p[2] = (unsigned char)(y * 5 + 2 + seed * 7);
            p[3] = (unsigned char)((x + y) * 3 + seed * 13);
        }
    return b;
}

class SharedMovieGui : public ::testing::Test {
protected:
    Display *dpy = nullptr;
    Window win = 0;
    GLXContext ctx = nullptr;
    Bytes memory = Bytes(8 << 20);
    mvMovie movie = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(playtest::kTmpdirInHome);
        playtest::AddMediaHandlers();
        audiodev_test_reset();
        audiodev_set_sink(AUDIODEV_SINK_SILENT, nullptr, 1);
        ASSERT_TRUE(gltest::OpenPlayWindow(640, 480, &dpy, &win, &ctx));
    }

    void TearDown() override
    {
        __mvPB_DestroyPlaybackGlobals();
        if (movie)
            mvDestroyMovie(movie);
        gltest::ClosePlayWindow(dpy, win, ctx);
        audiodev_test_reset();
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    }

    // An uncompressed track of w x h frames at 30 a second, frame k being
    // Picture(w, h, seed + k), placed by `matrix`.
    mvTrack AddTrack(int w, int h, int seed, const float matrix[9])
    {
        mvTrack t = nullptr;
        EXPECT_EQ(0, playtest::AddUncompressedImage(movie, w, h, 30.0, 1001, &t)) << mvGetErrno();
        if (t == nullptr)
            return nullptr;
        for (int k = 0; k < kFrames; k++) {
            Bytes f = Picture(w, h, seed + k);
            EXPECT_EQ(0, mvInsertFrames(t, k, 1, (int64_t)f.size(), f.data())) << mvGetErrno();
        }
        EXPECT_EQ(0, mvSetTrackMatrix2d(t, matrix));
        return t;
    }

    // The window's pixels in rectangle r (from the lower left), as the
    // server holds them.
    Bytes WindowPixels(const Rect &r)
    {
        XSync(dpy, False);
        XWindowAttributes wa;
        XGetWindowAttributes(dpy, win, &wa);
        int w = r[2] - r[0], h = r[3] - r[1];
        XImage *im = XGetImage(dpy, win, r[0], wa.height - r[3], (unsigned)w, (unsigned)h,
                               AllPlanes, ZPixmap);
        Bytes b;
        if (im == nullptr)
            return b;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned long px = XGetPixel(im, x, y) & 0xffffff;
                b.insert(b.end(),
                         {(unsigned char)(px >> 16), (unsigned char)(px >> 8), (unsigned char)px});
            }
        XDestroyImage(im);
        return b;
    }

    // Waits until the player has painted frame f (its frame event).
    bool Shown(int f)
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        mvEvent e;
        while (gltest::WaitForMovieEvent(fd) && mvNextEvent(&e) == 0)
            if (e.kind == MV_EVENT_FRAME && e.frame == f)
                return true;
        return false;
    }

    Rect MovieRect()
    {
        Rect r = {-9, -9, -9, -9};
        EXPECT_EQ(0, mvGetMovieRect(movie, r.data()));
        return r;
    }
};

// An off-screen render of the movie at frame k into a buffer of one of two
// sizes; empty when it failed.
struct Render {
    mvMovie movie;
    movietest::Params formats[2];

    explicit Render(mvMovie m) : movie(m)
    {
        dmSetImageDefaults(formats[0], kWidth, kHeight, MV_PACK_XBGR);
        dmSetImageDefaults(formats[1], kWidth / 2 + 3, kHeight / 2 + 1, MV_PACK_XBGR);
        dmParamsSetEnum(formats[1], "DM_IMAGE_ORIENTATION", DM_IMAGE_TOP_TO_BOTTOM);
    }
    Bytes operator()(int size, int k)
    {
        Bytes b((size_t)dmImageFrameSize(formats[size]), 0xEE);
        if (mvRenderMovieToImageBuffer(movie, k, 30, formats[size], b.data()) != 0)
            b.clear();
        return b;
    }
};

TEST_F(SharedMovieGui, OffscreenRendersWhilePaintedAreTheStoppedMoviesRenders)
{
    // While the player paints the movie in its window, every frame, the
    // application renders it into image buffers of two sizes, from its own
    // thread and then from a second thread at once, and another thread
    // reads the movie's display rectangle.  Each render must return what
    // it returned before the movie was bound, and the rectangle must stay
    // the player's frame rectangle throughout.
    //
    // Two image tracks, the smaller one in front of the other and
    // mirrored, 16 pixels in and 12 up: either takes the off-screen path.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float mirroredInset[9] = {-1, 0, 16 + kWidth / 2, 0, 1, 12, 0, 0, 1};
    ASSERT_EQ(0, playtest::CreateMemoryMovie(memory, &movie)) << mvGetErrno();
    mvTrack back = AddTrack(kWidth, kHeight, 0, identity);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(0, mvSetTrackLayer(back, 1));
    ASSERT_NE(nullptr, AddTrack(kWidth / 2, kHeight / 2, 50, mirroredInset));
    Render render(movie);
    std::vector<Bytes> before[2];
    for (int size = 0; size < 2; size++)
        for (int k = 0; k < kFrames; k++) {
            before[size].push_back(render(size, k));
            ASSERT_FALSE(before[size].back().empty()) << size << "/" << k << ": " << mvGetErrno();
        }
    const Rect own = MovieRect();

    ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
    ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
    // The view, and the frame in it, 100 pixels right and 80 up from
    // the lower left of the window.
    ASSERT_EQ(0, mvSetViewOffset(movie, 100, 80, 1));
    mvSetSelectEvents(MV_EVENT_MASK_ERROR);
    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
    ASSERT_EQ(0, mvPlay(movie));
    // The first painting puts the frame's place in the window into the
    // movie's rectangle.
    Rect painted = own;
    for (auto start = Clock::now();
         painted == own && Clock::now() - start < std::chrono::seconds(20);
         std::this_thread::sleep_for(std::chrono::milliseconds(2)))
        painted = MovieRect();
    const Rect frame = {100, 80, 100 + kWidth, 80 + kHeight};
    ASSERT_EQ(frame, painted);

    std::atomic<bool> done(false);
    std::atomic<int> moved(0);
    Rect seen = painted;
    std::thread watcher([&] {
        while (!done) {
            Rect r = {};
            mvGetMovieRect(movie, r.data());
            if (r != painted && moved++ == 0)
                seen = r;
        }
    });
    // Renders for 0.5 s, or 200, whichever ends first: n picks the
    // size and frame, so that each thread goes through all of them.
    auto renders = [&](int first, int *done_, int *wrong, int *failed) {
        auto start = Clock::now();
        for (int n = first;
             n < first + 200 && Clock::now() - start < std::chrono::milliseconds(500); n++) {
            int size = n % 2, k = n / 2 % kFrames;
            Bytes got = render(size, k);
            (*done_)++;
            if (got.empty())
                (*failed)++;
            else if (got != before[size][(size_t)k])
                (*wrong)++;
        }
    };
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads == 1 ? "the application's thread" : "and a second thread");
        int count[2] = {}, wrong[2] = {}, failed[2] = {};
        std::thread second;
        if (threads == 2)
            second = std::thread(renders, 7, &count[1], &wrong[1], &failed[1]);
        renders(0, &count[0], &wrong[0], &failed[0]);
        if (second.joinable())
            second.join();
        for (int t = 0; t < threads; t++) {
            EXPECT_EQ(0, wrong[t]) << "thread " << t << ": of " << count[t];
            EXPECT_EQ(0, failed[t]) << "thread " << t << ": of " << count[t];
        }
    }
    done = true;
    watcher.join();
    EXPECT_EQ(0, moved.load()) << "the rectangle was read as {" << seen[0] << ", " << seen[1]
                               << ", " << seen[2] << ", " << seen[3] << "}";
    EXPECT_EQ(painted, MovieRect());
    int events = 0;
    mvEvent e;
    while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
        events += e.kind == MV_EVENT_ERROR;
    EXPECT_EQ(0, events) << "error events";
    ASSERT_EQ(0, mvStop(movie));
    ASSERT_EQ(0, mvUnbindOpenGLWindow(movie));
    // And once unbound, as before.
    for (int size = 0; size < 2; size++)
        for (int k = 0; k < kFrames; k++)
            EXPECT_TRUE(render(size, k) == before[size][(size_t)k]) << size << "/" << k;
    __mvPB_DestroyPlaybackGlobals();
    mvDestroyMovie(movie);
    movie = nullptr;
}

// How the application shows the tracks of a movie of two: whether the one
// in front is shown, their layers, its matrix and display size, and the
// movie's matrix.
struct Showing {
    int frontShown;
    int frontLayer, backLayer;
    float front[9];
    int frontWidth, frontHeight;
    float movie[9];

    void Set(mvMovie m, mvTrack back, mvTrack frontTrack) const
    {
        EXPECT_EQ(0, mvSetTrackEnable(frontTrack, frontShown));
        EXPECT_EQ(0, mvSetTrackLayer(frontTrack, frontLayer));
        EXPECT_EQ(0, mvSetTrackLayer(back, backLayer));
        EXPECT_EQ(0, mvSetTrackMatrix2d(frontTrack, front));
        EXPECT_EQ(0, mvSetTrackDisplayWidth(frontTrack, frontWidth));
        EXPECT_EQ(0, mvSetTrackDisplayHeight(frontTrack, frontHeight));
        EXPECT_EQ(0, mvSetMovieMatrix2d(m, movie));
    }
};

TEST_F(SharedMovieGui, ShowingSetWhilePaintedIsPaintedAsOnTheStoppedMovie)
{
    // While the player paints the movie every frame, the application
    // switches how its tracks are shown between two ways, setting each
    // setting in turn, which the painting reads meanwhile.  Once stopped,
    // each way must paint what it painted before the play, and the thread
    // sanitizer sees each setting read and written whole.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(0, playtest::CreateMemoryMovie(memory, &movie)) << mvGetErrno();
    mvTrack back = AddTrack(kWidth, kHeight, 0, identity);
    ASSERT_NE(nullptr, back);
    mvTrack front = AddTrack(kWidth / 2, kHeight / 2, 50, identity);
    ASSERT_NE(nullptr, front);
    const Showing ways[2] = {
        {1, 0, 1, {-1, 0, 16 + kWidth / 2, 0, 1, 12, 0, 0, 1}, kWidth / 2, kHeight / 2,
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {1, 1, 0, {1, 0, 4, 0, 1, 20, 0, 0, 1}, kWidth / 2 + 8, kHeight / 2 + 4,
         {1, 0, 10, 0, 1, 6, 0, 0, 1}},
    };
    ways[0].Set(movie, back, front);
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
    ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
    ASSERT_EQ(0, mvSetViewOffset(movie, 100, 80, 1));
    // The view: the movie's bounding rectangle, 100 pixels right and 80 up.
    const Rect area = {100, 80, 100 + kWidth, 80 + kHeight};
    // What each way paints of frame 2, once stopped: shown after another
    // frame, once painted (a decode asked for before may still be under
    // way).
    auto painted = [&](const Showing &way) {
        way.Set(movie, back, front);
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_ERROR);
        for (int f : {mvGetCurrentFrame(movie) == 1 ? 3 : 1, 2}) {
            EXPECT_EQ(0, mvSetCurrentFrame(movie, f));
            EXPECT_TRUE(Shown(f)) << f;
        }
        mvSetSelectEvents(MV_EVENT_MASK_ERROR);
        return WindowPixels(area);
    };
    const Bytes before[2] = {painted(ways[0]), painted(ways[1])};
    ASSERT_FALSE(before[0].empty());
    ASSERT_NE(before[0], before[1]) << "the two ways paint alike";

    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
    ASSERT_EQ(0, mvPlay(movie));
    int switches = 0;
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(500) ||
                                    switches < 20;
         switches++)
        ways[switches % 2].Set(movie, back, front);
    int errors = 0;
    mvEvent e;
    while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
        errors += e.kind == MV_EVENT_ERROR;
    EXPECT_EQ(0, errors) << "error events";
    ASSERT_EQ(0, mvStop(movie));
    for (int k : {0, 1})
        EXPECT_TRUE(painted(ways[k]) == before[k]) << "way " << k << ", of " << switches;
    __mvPB_DestroyPlaybackGlobals();
    mvDestroyMovie(movie);
    movie = nullptr;
}

TEST_F(SharedMovieGui, AnMpeg1StreamsParametersSetWhilePaintedLeaveItsPicturesAlone)
{
    // An MPEG-1 stream's pictures are drawn at the size the track reads.
    // While the player paints every frame, the application sets parameters
    // of its own on the picture track, a new one every 2 ms, so that the
    // track's list keeps gaining keys and now and then moves.  The painting
    // must go on without an error, and once stopped a frame must paint as
    // before the play.
    const std::string path = std::string(getenv("HOME")) + "/painted.mpg";
    if (!playtest::MakeMpeg1Stream(path, 20))
        GTEST_SKIP() << "ffmpeg cannot run";
    constexpr int kKeys = 200;  // the list doubles its room four times
    for (int k = 0; k < kKeys; k++)
        ASSERT_EQ(0, mvAddUserParam(("PAINTED_NOTE_" + std::to_string(k)).c_str()));
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    mvTrack image = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
    ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
    ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
    ASSERT_EQ(0, mvSetViewOffset(movie, 100, 80, 1));
    const Rect frame = {100, 80, 100 + mvGetImageWidth(image), 80 + mvGetImageHeight(image)};
    // Frame k once painted, shown after another frame.
    auto painted = [&](int k) {
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_ERROR);
        for (int f : {mvGetCurrentFrame(movie) == k - 1 ? k + 1 : k - 1, k}) {
            EXPECT_EQ(0, mvSetCurrentFrame(movie, f));
            EXPECT_TRUE(Shown(f)) << f;
        }
        mvSetSelectEvents(MV_EVENT_MASK_ERROR);
        return WindowPixels(frame);
    };
    const Bytes before = painted(7);
    ASSERT_EQ((size_t)(frame[2] - frame[0]) * (frame[3] - frame[1]) * 3, before.size());

    ASSERT_EQ(0, mvSetPlayLoopMode(movie, MV_LOOP_CONTINUOUSLY));
    ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
    ASSERT_EQ(0, mvPlay(movie));
    int sets = 0, wrong = 0;
    for (; sets < kKeys; sets++) {
        std::string key = "PAINTED_NOTE_" + std::to_string(sets);
        std::string value = "note " + std::to_string(sets);
        movietest::Params p;
        dmParamsSetString(p, key.c_str(), value.c_str());
        ASSERT_EQ(0, mvSetParams(image, p, nullptr)) << mvGetErrno();
        const char *got = dmParamsGetString(mvGetParams(image), key.c_str());
        wrong += got == nullptr || value != got;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(0, wrong) << "of " << sets << " sets";
    int errors = 0;
    mvEvent e;
    while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
        errors += e.kind == MV_EVENT_ERROR;
    EXPECT_EQ(0, errors) << "error events";
    ASSERT_EQ(0, mvStop(movie));
    EXPECT_TRUE(painted(7) == before);
    __mvPB_DestroyPlaybackGlobals();
    mvClose(movie);
    movie = nullptr;
}

TEST_F(SharedMovieGui, AnMpeg1FrameRenderedByTheApplicationLeavesThePlayersFrameAlone)
{
    // An MPEG-1 stream is drawn from a frame that the player decodes for
    // its window.  The application's render of another frame into an
    // image buffer (drawn off-screen) must come back as on the unbound
    // movie and leave the player's frame as it was: painted again, as
    // after an expose, the window shows the player's frame, not the
    // application's.
    const std::string path = std::string(getenv("HOME")) + "/frames.mpg";
    if (!playtest::MakeMpeg1Stream(path, 20))
        GTEST_SKIP() << "ffmpeg cannot run";
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    ASSERT_EQ(MV_FORMAT_MPEG1, mvGetFileFormat(movie));
    mvTrack image = nullptr;
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
    const int w = mvGetImageWidth(image), h = mvGetImageHeight(image);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    // Frames 3 and 15 of the 25 frames/s stream, at their times.
    const int shownFrame = 3, renderedFrame = 15;
    movietest::Params format;
    dmSetImageDefaults(format, w, h, MV_PACK_XBGR);
    auto render = [&](int k) {
        Bytes b((size_t)dmImageFrameSize(format), 0xEE);
        if (mvRenderMovieToImageBuffer(movie, k, 25, format, b.data()) != 0)
            b.clear();
        return b;
    };
    const Bytes unbound = render(renderedFrame);
    ASSERT_FALSE(unbound.empty()) << mvGetErrno();

    ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
    ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
    ASSERT_EQ(0, mvSetViewOffset(movie, 100, 80, 1));
    int fd = -1;
    ASSERT_EQ(0, mvGetEventFD(&fd));
    mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_ERROR);
    const Rect frame = {100, 80, 100 + w, 80 + h};
    ASSERT_EQ(0, mvSetCurrentFrame(movie, renderedFrame));
    ASSERT_TRUE(Shown(renderedFrame));
    const Bytes other = WindowPixels(frame);
    ASSERT_EQ(0, mvSetCurrentFrame(movie, shownFrame));
    ASSERT_TRUE(Shown(shownFrame));
    const Bytes painted = WindowPixels(frame);
    ASSERT_EQ((size_t)w * h * 3, painted.size());
    ASSERT_NE(other, painted) << "the two frames look alike";

    EXPECT_TRUE(render(renderedFrame) == unbound);
    ASSERT_EQ(0, mvShowCurrentFrame(movie));
    EXPECT_TRUE(WindowPixels(frame) == painted)
        << (WindowPixels(frame) == other ? "the window shows the application's frame"
                                         : "the window shows another picture");
    EXPECT_EQ(shownFrame, mvGetCurrentFrame(movie));
    int errors = 0;
    mvEvent e;
    while (mvPendingEvents() > 0 && mvNextEvent(&e) == 0)
        errors += e.kind == MV_EVENT_ERROR;
    EXPECT_EQ(0, errors);
    __mvPB_DestroyPlaybackGlobals();
    mvClose(movie);
    movie = nullptr;
}

} // namespace
} // namespace sharedmoviegui
