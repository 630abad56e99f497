// MPEG-1 movies played into an OpenGL window on the suite's X server: the
// engine decodes the frames from the file, with the length known by
// prescan or learnt at the end, and the track draws the frame it decoded.
#include "movie/movie.h"
#include "movie/model/errors.h"
#include "movie/playback/player.h"

#include "movie/media/gl_test_support.h"

#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

std::string Movie(const char *name)
{
    return std::string(MOVIE_TESTDATA_DIR) + "/mpeg1/" + name;
}

class Mpeg1Play : public ::testing::Test {
protected:
    Display *dpy = nullptr;
    Window win = 0;
    GLXContext ctx = nullptr;
    mvMovie movie = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(gltest::OpenPlayWindow(128, 96, &dpy, &win, &ctx));
    }

    void TearDown() override
    {
        __mvPB_DestroyPlaybackGlobals();
        if (movie)
            mvDestroyMovie(movie);
        gltest::ClosePlayWindow(dpy, win, ctx);
        mvSetSelectEvents(MV_EVENT_MASK_STOP | MV_EVENT_MASK_ERROR);
    }

    // The next event; the wait is long because a software GL on a loaded
    // machine can take seconds over a frame: only a lost event meets it.
    bool Next(mvEvent *e)
    {
        int fd = -1;
        if (mvGetEventFD(&fd) != 0)
            return false;
        return gltest::WaitForMovieEvent(fd) && mvNextEvent(e) == 0;
    }

    // Red, green and blue at the middle of the player's frame.
    unsigned long Middle()
    {
        mvPlayer *p = nullptr;
        if (__mvPB_FindByMovieID(movie, &p) != 0)
            return 0xdeadbeef;
        int x = p->frameX + p->frameWidth / 2, y = p->frameY + p->frameHeight / 2;
        XSync(dpy, False);
        XWindowAttributes wa;
        XGetWindowAttributes(dpy, win, &wa);
        XImage *im = XGetImage(dpy, win, x, wa.height - 1 - y, 1, 1, AllPlanes, ZPixmap);
        unsigned long px = im ? XGetPixel(im, 0, 0) & 0xffffff : 0xdeadbeef;
        if (im)
            XDestroyImage(im);
        return px;
    }
};

// The middle pixel of each frame as the track decodes it, as 0xRRGGBB.
std::vector<unsigned long> DecodedMiddles(const char *name)
{
    std::vector<unsigned long> out;
    mvMovie m = nullptr;
    mvTrack t = nullptr;
    if (mvOpenFile(Movie(name).c_str(), O_RDONLY, &m) != 0)
        return out;
    if (mvFindTrackByMedium(m, MV_MEDIUM_IMAGE, &t) == 0) {
        int w = mvGetImageWidth(t), h = mvGetImageHeight(t);
        std::vector<unsigned char> f((size_t)w * h * 4);
        for (int k = 0; k < mvGetTrackLength(t); k++) {
            if (mvReadFrames(t, k, 1, (int64_t)f.size(), f.data()) != 0)
                break;
            const unsigned char *p = &f[((size_t)(h / 2) * w + w / 2) * 4];
            out.push_back((unsigned long)p[3] << 16 | (unsigned long)p[2] << 8 | p[1]);
        }
    }
    mvDestroyMovie(m);
    return out;
}

bool ColourNear(unsigned long a, unsigned long b)
{
    for (int shift : {0, 8, 16})
        if (std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)) > 2)
            return false;
    return true;
}

TEST_F(Mpeg1Play, TheWindowShowsTheFramesTheEngineDecodes)
{
    // Frames whose red counts them; the middle pixel tells them apart.
    std::vector<unsigned long> want = DecodedMiddles("count.mpg");
    ASSERT_EQ(10u, want.size());
    for (int flags : {0, MV_OPEN_NO_PRESCAN}) {
        SCOPED_TRACE(flags ? "without prescan" : "prescanned");
        ASSERT_EQ(0, mvOpenFile(Movie("count.mpg").c_str(), O_RDONLY | flags, &movie))
            << mvGetErrno() << " " << __mvErrorDetail;
        ASSERT_EQ(0, mvBindOpenGLWindow(movie, dpy, win, ctx)) << mvGetErrno();
        ASSERT_EQ(0, mvResizeOpenGLWindow(dpy, win, ctx));
        int fd = -1;
        ASSERT_EQ(0, mvGetEventFD(&fd));
        mvSetSelectEvents(MV_EVENT_MASK_FRAME | MV_EVENT_MASK_STOP);

        ASSERT_EQ(0, mvSetCurrentFrame(movie, 3));
        mvEvent e;
        bool shown = false;
        while (!shown && Next(&e))
            shown = e.kind == MV_EVENT_FRAME && e.frame == 3;
        ASSERT_TRUE(shown);
        EXPECT_PRED2(ColourNear, want[3], Middle());

        // Every frame to the end: the last one stays in the window, and
        // the length is known.
        ASSERT_EQ(0, mvSetPlayEveryFrame(movie, 1));
        ASSERT_EQ(0, mvPlay(movie));
        std::vector<int> frames;
        while (Next(&e) && e.kind != MV_EVENT_STOP)
            if (e.kind == MV_EVENT_FRAME && (frames.empty() || frames.back() != e.frame))
                frames.push_back(e.frame);
        // (Without prescan the clock announces the frame after the last
        // before the read finds that the stream has ended there.)
        ASSERT_GE(frames.size(), 7u);
        EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8, 9}),
                  std::vector<int>(frames.begin(), frames.begin() + 7));
        EXPECT_EQ(9, frames.back());
        EXPECT_EQ(9, mvGetCurrentFrame(movie));
        mvTrack image = nullptr;
        ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
        EXPECT_EQ(10, mvGetTrackLength(image));
        EXPECT_PRED2(ColourNear, want[9], Middle());

        __mvPB_DestroyPlaybackGlobals();
        mvDestroyMovie(movie);
        movie = nullptr;
    }
}

}  // namespace
