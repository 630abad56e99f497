// A movie that a player paints into a window while the application keeps
// using it: renders of the movie into the application's image buffers that
// are drawn off-screen (two image tracks, or a mirrored one), from the
// application's thread and a second one, come back as on the stopped
// movie, and the movie's display rectangle, which the player's painting
// sets and the application reads, stays where the player put it.  The runs
// are bounded in time, and also run under the thread sanitizer.
#include "movie/playback/player.h"

#include "movie/media/gl_test_support.h"
#include "movie/media/media_tracks.h"
#include "movie/media/pixels.h"
#include "movie/model/model_test_support.h"
#include "movie/playback/playback_test_support.h"
#include "platform/audiodev/audiodev.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace sharedmoviegui {
namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<unsigned char> Bytes;
typedef std::array<int, 4> Rect;

constexpr int kFrames = 12;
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
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float inset[9] = {1, 0, 16, 0, 1, 12, 0, 0, 1};
    const float mirror[9] = {-1, 0, (float)kWidth, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char *what;
        bool twoTracks;
    } cases[] = {{"two image tracks", true}, {"a mirrored track", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, playtest::CreateMemoryMovie(memory, &movie)) << mvGetErrno();
        if (c.twoTracks) {
            mvTrack back = AddTrack(kWidth, kHeight, 0, identity);
            ASSERT_NE(nullptr, back);
            ASSERT_EQ(0, mvSetTrackLayer(back, 1));
            ASSERT_NE(nullptr, AddTrack(kWidth / 2, kHeight / 2, 50, inset));
        } else {
            ASSERT_NE(nullptr, AddTrack(kWidth, kHeight, 0, mirror));
        }
        Render render(movie);
        std::vector<Bytes> before[2];
        for (int size = 0; size < 2; size++)
            for (int k = 0; k < kFrames; k++) {
                before[size].push_back(render(size, k));
                ASSERT_FALSE(before[size].back().empty()) << size << "/" << k << ": "
                                                          << mvGetErrno();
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
        // Renders for 0.75 s, or 300, whichever ends first: n picks the
        // size and frame, so that each thread goes through all of them.
        auto renders = [&](int first, int *done_, int *wrong, int *failed) {
            auto start = Clock::now();
            for (int n = first; n < first + 300 &&
                                Clock::now() - start < std::chrono::milliseconds(750);
                 n++) {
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
}

}  // namespace
}  // namespace sharedmoviegui
