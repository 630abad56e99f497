// MPEG-1 movies drawn with OpenGL on the X server, from streams made by
// ffmpeg and mjpegtools (formats/testdata/mpeg1): the frame at a time, with
// the length known by prescan or still unknown, read back and compared
// with the frames the track decodes; the engine's frame as the playback
// read left it; the same with the ABGR pixel format hidden.
#include "movie/media/gl_test_support.h"
#include "movie/media/media_tracks.h"
#include "movie/media/mpeg1_tracks.h"
#include "movie/model/errors.h"
#include "movie/playback/player.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gltest;
using Bytes = std::vector<unsigned char>;

std::string Movie(const char *name)
{
    return std::string(MOVIE_TESTDATA_DIR) + "/mpeg1/" + name;
}

struct Opened {
    mvMovie movie = nullptr;
    mvTrack image = nullptr;
    Opened(const char *name, int flags)
    {
        if (mvOpenFile(Movie(name).c_str(), O_RDONLY | flags, &movie) != 0) {
            ADD_FAILURE() << name << ": error " << mvGetErrno() << " " << __mvErrorDetail;
            movie = nullptr;
            return;
        }
        EXPECT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_IMAGE, &image));
    }
    ~Opened()
    {
        if (movie)
            mvDestroyMovie(movie);
    }
};

// Every frame of a stream as the track decodes it: X, B, G, R, bottom row
// first.
std::vector<Bytes> Decoded(const char *name, int w, int h)
{
    Opened m(name, 0);
    std::vector<Bytes> frames;
    if (!m.image)
        return frames;
    int n = mvGetTrackLength(m.image);
    Bytes all((size_t)n * w * h * 4);
    EXPECT_EQ(0, mvReadFrames(m.image, 0, n, (int64_t)all.size(), all.data()));
    for (int k = 0; k < n; k++)
        frames.emplace_back(all.begin() + (size_t)k * w * h * 4,
                            all.begin() + (size_t)(k + 1) * w * h * 4);
    return frames;
}

// The colour buffer of the current context, bottom row first, R, G, B, A.
Bytes ReadBack(int w, int h)
{
    Bytes rgba((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Largest colour difference between a drawing of w x h, each pixel of the
// frame covering zoom x zoom, and the X, B, G, R frame.
int Diff(const Bytes &rgba, const Bytes &xbgr, int w, int h, int zoom = 1)
{
    int worst = 0;
    for (int y = 0; y < h * zoom; y++)
        for (int x = 0; x < w * zoom; x++) {
            const unsigned char *a = &rgba[((size_t)y * w * zoom + x) * 4];
            const unsigned char *b = &xbgr[((size_t)(y / zoom) * w + x / zoom) * 4];
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(a[c] - b[3 - c]));
        }
    return worst;
}

void Clear()
{
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

struct Mpeg1RenderGL : ::testing::Test {
    void SetUp() override { ASSERT_NE(nullptr, KeepDriverLoaded()); }
};

TEST_F(Mpeg1RenderGL, TheFrameAtATimeIsDrawnWithOrWithoutPrescan)
{
    const int w = 64, h = 48;
    OwnContext own(2 * w, 2 * h);
    ASSERT_NE(nullptr, own.context);
    EXPECT_EQ(!AbgrHidden(), __mvGL_HasExtension("GL_EXT_abgr") == 1);
    // Frames whose red counts them (B frames reorder them), and test
    // pictures from the second producer (colour bars: any swap of the
    // colour bytes or the rows shows).
    for (const char *name : {"count.mpg", "mplex.mpg"}) {
        std::vector<Bytes> want = Decoded(name, w, h);
        ASSERT_GE(want.size(), 10u) << name;
        const int n = (int)want.size();
        for (int flags : {0, MV_OPEN_NO_PRESCAN}) {
            SCOPED_TRACE(std::string(name) + (flags ? " without prescan" : " prescanned"));
            Opened m(name, flags);
            ASSERT_NE(nullptr, m.image);
            EXPECT_EQ(flags ? -1 : n, mvGetTrackLength(m.image));
            mvRect rect = {0, 0, w, h};
            ASSERT_EQ(0, mvSetMovieRect(m.movie, rect));
            // Times at the movie's scale (25 a second) and at others.
            struct {
                int64_t time;
                int32_t scale;
                int frame;
            } cases[] = {{3, 25, 3}, {0, 25, 0}, {280, 1000, 7}, {n - 1, 25, n - 1},
                         {3, 25, 3}, {2999, 30000, 2}, {1, 3, 8}};
            for (auto c : cases) {
                Clear();
                ASSERT_EQ(0, __mvMV_RenderToGL(m.movie, c.time, c.scale, 0))
                    << c.time << "/" << c.scale << ": " << mvGetErrno();
                EXPECT_LE(Diff(ReadBack(w, h), want[c.frame], w, h), 1) << c.time << "/" << c.scale;
            }
            EXPECT_EQ(flags ? -1 : n, mvGetTrackLength(m.image)) << "nothing read past the end";
            EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

            // Twice the size: each pixel covers 2 x 2.
            rect = {0, 0, 2 * w, 2 * h};
            ASSERT_EQ(0, mvSetMovieRect(m.movie, rect));
            Clear();
            ASSERT_EQ(0, __mvMV_RenderToGL(m.movie, 5, 25, 0)) << mvGetErrno();
            EXPECT_LE(Diff(ReadBack(2 * w, 2 * h), want[5], w, h, 2), 1);

            // Past the end and before the start: nothing, and without
            // prescan the length is then known.
            for (int64_t time : {(int64_t)n, (int64_t)n + 40, (int64_t)-1}) {
                mvClearErrno();
                EXPECT_EQ(-1, __mvMV_RenderToGL(m.movie, time, 25, 0)) << time;
                EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno()) << time;
            }
            EXPECT_EQ(n, mvGetTrackLength(m.image));
        }
    }
}

TEST_F(Mpeg1RenderGL, PlayDrawsTheFrameThePlaybackReadLeft)
{
    const int w = 64, h = 48;
    OwnContext own(w, h);
    ASSERT_NE(nullptr, own.context);
    std::vector<Bytes> want = Decoded("count.mpg", w, h);
    ASSERT_EQ(10u, want.size());
    Opened m("count.mpg", MV_OPEN_NO_PRESCAN);
    ASSERT_NE(nullptr, m.image);
    mvRect rect = {0, 0, w, h};
    ASSERT_EQ(0, mvSetMovieRect(m.movie, rect));

    // Nothing decoded yet: nothing to draw.
    mvClearErrno();
    EXPECT_EQ(-1, __mvMV_RenderToGL(m.movie, 4, 25, 1));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());

    std::unique_ptr<mvPlayer> player(new mvPlayer());
    player->speed = 1.0;  // stopped: the frame asked for
    int end = -1;
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, 6, &end, player.get()));
    ASSERT_EQ(0, end);
    // The frame the read left is drawn, whatever time the painter asks;
    // the length is unknown, so no time is refused.
    for (int64_t time : {6, 2, 40}) {
        Clear();
        ASSERT_EQ(0, __mvMV_RenderToGL(m.movie, time, 25, 1)) << time << ": " << mvGetErrno();
        EXPECT_LE(Diff(ReadBack(w, h), want[6], w, h), 1) << time;
    }
    // Once the end is known, a time past it draws nothing.
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, 12, &end, player.get()));
    EXPECT_EQ(1, end);
    ASSERT_EQ(10, mvGetTrackLength(m.image));
    mvClearErrno();
    EXPECT_EQ(-1, __mvMV_RenderToGL(m.movie, 11, 25, 1));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());
    ASSERT_EQ(0, __mvIT_MPEG1_ReadRGBXImagePlay(m.image, 9, &end, player.get()));
    Clear();
    ASSERT_EQ(0, __mvMV_RenderToGL(m.movie, 9, 25, 1)) << mvGetErrno();
    EXPECT_LE(Diff(ReadBack(w, h), want[9], w, h), 1);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

// Into an image buffer MPEG-1 movies are always drawn off-screen.
TEST_F(Mpeg1RenderGL, ImageBuffersGetTheDecodedFrames)
{
    const int w = 64, h = 48;
    std::vector<Bytes> want = Decoded("mplex.mpg", w, h);
    ASSERT_GE(want.size(), 10u);
    Opened m("mplex.mpg", MV_OPEN_NO_PRESCAN);
    ASSERT_NE(nullptr, m.image);
    mvParams *F = nullptr;
    ASSERT_EQ(0, dmParamsCreate(&F));
    dmSetImageDefaults(F, w, h, 1001);
    dmParamsSetEnum(F, "DM_IMAGE_ORIENTATION", DM_IMAGE_BOTTOM_TO_TOP);
    for (int frame : {4, 9, 0}) {
        Bytes got((size_t)w * h * 4, 0xEE);
        ASSERT_EQ(0, mvRenderMovieToImageBuffer(m.movie, frame, 25, F, got.data()))
            << frame << ": " << mvGetErrno() << " " << __mvErrorDetail;
        int worst = 0;
        for (size_t i = 0; i < got.size(); i++)
            if (i % 4)
                worst = std::max(worst, std::abs(got[i] - want[frame][i]));
        EXPECT_LE(worst, 1) << frame;
    }
    dmParamsDestroy(F);
}

// The tests above again with the ABGR pixel format hidden: the frame's
// bytes are put in R, G, B, A order before drawing.
TEST(Mpeg1RenderGLFallback, WithoutTheAbgrFormat)
{
    RerunWithoutAbgr("Mpeg1RenderGL.*");
}

}  // namespace
