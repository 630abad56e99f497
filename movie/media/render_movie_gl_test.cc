// Movies drawn with OpenGL on the X server: off-screen frames equal the
// frames read without drawing, mirrored tracks and row orders come back
// right, the same without the ABGR pixel format, and the caller's drawing
// state survives a render.
#include "movie/media/gl_test_support.h"
#include "movie/media/pixels.h"
#include "movie/media/render_test_support.h"

#include <cstring>

namespace {

using namespace gltest;
using namespace rendertest;

// Row r (from the bottom) of a w-pixel frame reversed left to right.
Bytes Mirrored(const Bytes &frame, int w, int h)
{
    // Same size as the input; only columns change places. With w = 6, column 0 of a row takes
    // column 5 and column 5 takes column 0, four bytes at a time, so the bytes within a pixel keep
    // their order.
    Bytes out(frame.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memcpy(&out[((size_t)y * w + x) * 4], &frame[((size_t)y * w + (w - 1 - x)) * 4], 4);
    return out;
}

// Reverses the row order and keeps each row as it is: with h = 5, row 0 takes row 4 and row 2
// stays. Applying it twice gives the input back.
Bytes Flipped(const Bytes &frame, int w, int h)
{
    Bytes out(frame.size());
    for (int y = 0; y < h; y++)
        memcpy(&out[(size_t)y * w * 4], &frame[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    return out;
}

struct RenderGL : RenderMovie {
    void SetUp() override
    {
        // A fatal failure here returns before the movie is made; movie then stays null, which
        // TearDown accepts, and the test body is not run.
        ASSERT_NE(nullptr, KeepDriverLoaded());
        RenderMovie::SetUp();
    }
};

// The single front track gives the reference frame. A second track then forces the drawn path,
// whose result must be the same colours while the front track covers the back one.
TEST_F(RenderGL, TwoTracksDrawOffscreenAsTheTrackReadsDirectly)
{
    // Both sides are odd and unequal, so swapped dimensions or a wrong row length would show up in
    // the comparison.
    const int w = 7, h = 5;
    for (int stored : {DM_IMAGE_BOTTOM_TO_TOP, DM_IMAGE_TOP_TO_BOTTOM}) {
        // Clears what the previous stored order left behind. Going from the last index down keeps
        // the remaining indexes valid while tracks are removed.
        for (int t = mvGetNumTracks(movie); t > 0; t--) {
            mvTrack old;
            ASSERT_EQ(0, mvFindTrackByIndex(movie, t - 1, &old));
            ASSERT_EQ(0, mvRemoveTrack(movie, old));
        }
        // Two frames with seeds 0 and 1. Time 1 on a scale of 10 falls in the second frame, hence
        // Picture with seed 1 below.
        mvTrack front = Add(w, h, 0, 2, 1001, stored);
        ASSERT_NE(nullptr, front);
        for (int orientation : {DM_IMAGE_BOTTOM_TO_TOP, DM_IMAGE_TOP_TO_BOTTOM}) {
            Params F;
            Format(F, w, h, 1001, orientation);
            // The 0xEE fill makes pixels that a render leaves unwritten differ from the expected
            // ones.
            Bytes direct(w * h * 4, 0xEE);
            ASSERT_EQ(0, Render(1, F, direct)) << mvGetErrno();
            Bytes want = Picture(w, h, 1);
            if (orientation == DM_IMAGE_TOP_TO_BOTTOM)
                want = Flipped(want, w, h);
            // Compares B, G and R only, as the X byte carries no picture. It is an assertion
            // because the drawn frame is measured against this one.
            ASSERT_EQ(Colours(want), Colours(direct));

            // A second track behind the first: drawn off-screen.
            mvTrack back = Add(w, h, 90, 2);
            ASSERT_EQ(0, mvSetTrackLayer(back, 1));
            Bytes drawn(w * h * 4, 0xEE);
            ASSERT_EQ(0, Render(1, F, drawn)) << mvGetErrno() << " " << mvGetErrorStr(mvGetErrno());
            EXPECT_EQ(Colours(direct), Colours(drawn)) << stored << " read as " << orientation;
            // With the back track in front, it is what shows.
            ASSERT_EQ(0, mvSetTrackLayer(back, -1));
            ASSERT_EQ(0, Render(1, F, drawn));
            // The back track was added with seed 90, so its second frame is seed 91.
            Bytes backWant = Picture(w, h, 91);
            if (orientation == DM_IMAGE_TOP_TO_BOTTOM)
                backWant = Flipped(backWant, w, h);
            EXPECT_EQ(Colours(backWant), Colours(drawn));
            // The next orientation must again begin with one track, or its direct read would have
            // two tracks to combine.
            ASSERT_EQ(0, mvRemoveTrack(movie, back));
        }
    }
}

TEST_F(RenderGL, MirroredTracksAndOtherPackingsComeBackRight)
{
    const int w = 6, h = 4;
    mvTrack t = Add(w, h, 0, 1);
    // Maps x to w - x and leaves y alone: with w = 6 the left edge 0 goes to 6, so the pixel over
    // 0..1 lands on 5..6, which is column 5.
    const float mirror[9] = {-1, 0, (float)w, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(0, mvSetTrackMatrix2d(t, mirror));
    Bytes want = Mirrored(Picture(w, h), w, h);
    for (int orientation : {DM_IMAGE_BOTTOM_TO_TOP, DM_IMAGE_TOP_TO_BOTTOM}) {
        Params F;
        Format(F, w, h, 1001, orientation);
        Bytes drawn(w * h * 4, 0xEE);
        ASSERT_EQ(0, Render(0, F, drawn)) << mvGetErrno() << " " << mvGetErrorStr(mvGetErrno());
        EXPECT_EQ(Colours(orientation == DM_IMAGE_TOP_TO_BOTTOM ? Flipped(want, w, h) : want),
                  Colours(drawn))
            << orientation;
    }
    // Packings of other byte orders and sizes, and a stride: as the pixel
    // converters make them from the expected frame.
    struct {
        int packing, orientation, stride;
    } cases[] = {{2002, DM_IMAGE_BOTTOM_TO_TOP, 0}, {2002, DM_IMAGE_TOP_TO_BOTTOM, 1},
                 {1091, DM_IMAGE_TOP_TO_BOTTOM, 0}, {1091, DM_IMAGE_BOTTOM_TO_TOP, 2},
                 {1090, DM_IMAGE_BOTTOM_TO_TOP, 0}, {1001, DM_IMAGE_BOTTOM_TO_TOP, 3}};
    for (auto c : cases) {
        Params F, S;
        Format(F, w, h, c.packing, c.orientation);
        if (c.stride)
            dmParamsSetInt(F, "MV_IMAGE_STRIDE", c.stride);
        // S describes the expected frame as packing 1001, bottom row first, which is how want was
        // built.
        Format(S, w, h);
        int bpp = __mvIT_PackingBytes(c.packing);
        Bytes expect((size_t)w * h * bpp);
        ASSERT_EQ(0, __mvIT_ConvertImage(want.data(), expect.data(), S, F)) << c.packing << "/" << c.orientation;
        // The stride counts extra pixels at the end of each row. For packing 1001 with stride 3, a
        // row is (6 + 3) * 4 = 36 bytes, so the four rows take 144 and the buffer has 160.
        size_t pitch = (size_t)(w + c.stride) * bpp;
        Bytes drawn(pitch * h + 16, 0xEE);
        ASSERT_EQ(0, Render(0, F, drawn)) << c.packing << " " << mvGetErrno();
        // The first of the 16 spare bytes, just after the last row's padding, must still hold the
        // fill.
        EXPECT_EQ(0xEE, drawn[pitch * h]) << c.packing << ": nothing written past the frame";
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // The expected frame is indexed without padding, the drawn one by its pitch, so
                // the same pixel lies at different offsets when there is a stride.
                const unsigned char *a = &expect[((size_t)y * w + x) * bpp];
                const unsigned char *b = &drawn[(size_t)y * pitch + (size_t)x * bpp];
                // Compare colour bytes only: 1001 and 1090 have X first,
                // 2001 and 2002 last.
                int from = c.packing == 1001 || c.packing == 1090 ? 1 : 0;
                int to = c.packing == 2001 || c.packing == 2002 ? 3 : bpp;
                ASSERT_EQ(Bytes(a + from, a + to), Bytes(b + from, b + to))
                    << c.packing << "/" << c.orientation << " pixel " << x << "," << y;
            }
            for (int s = 0; s < c.stride * bpp; s++)
                ASSERT_EQ(0xEE, drawn[(size_t)y * pitch + (size_t)w * bpp + s]) << "stride kept";
        }
    }
    // Grey frames have no converter from colour: refused, nothing written.
    Params grey;
    Format(grey, w, h, 1005);
    Bytes drawn((size_t)w * h * 4, 0xEE);
    // Clears any earlier error so that the code checked below comes from this call.
    mvClearErrno();
    EXPECT_EQ(-1, Render(0, grey, drawn));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    EXPECT_EQ(Bytes((size_t)w * h * 4, 0xEE), drawn);
}

TEST_F(RenderGL, DrawsIntoTheCurrentContextAndLeavesItsStateAlone)
{
    const int w = 8, h = 6;
    Add(w, h, 0, 3);
    OwnContext own(w, h);
    ASSERT_NE(nullptr, own.context);
    EXPECT_EQ(!AbgrHidden(), __mvGL_HasExtension("GL_EXT_abgr") == 1);
    // Blend, red scale, viewport and matrix mode get values other than GL's defaults, so a
    // renderer that merely reset them to defaults would fail the checks after the render.
    glEnable(GL_BLEND);
    glPixelTransferf(GL_RED_SCALE, 2.0f);
    glViewport(1, 2, 3, 4);
    glMatrixMode(GL_TEXTURE);
    for (int play : {0, 1}) {
        // Wipes the window's pixels before each pass, so the second cannot succeed on what the
        // first drew.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // The play pass draws a frame decoded ahead, so it is prepared first for the same time and
        // scale as the render.
        if (play) {
            ASSERT_EQ(0, __mvMV_PrepareVideo(movie, 2, 10));
        }
        ASSERT_EQ(0, __mvMV_RenderToGL(movie, 2, 10, play)) << mvGetErrno();
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        GLfloat scale = 0;
        glGetFloatv(GL_RED_SCALE, &scale);
        EXPECT_EQ(2.0f, scale);
        GLint viewport[4], mode = 0;
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(1, viewport[0]);
        EXPECT_EQ(4, viewport[3]);
        EXPECT_EQ(GL_TEXTURE, mode);
        // glReadPixels applies the red scale too. It is set to 1 for the read and put back to 2
        // afterwards, so the next pass starts from the same state.
        glPixelTransferf(GL_RED_SCALE, 1.0f);
        Bytes rgba((size_t)w * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glPixelTransferf(GL_RED_SCALE, 2.0f);
        Bytes want = Picture(w, h, 2), got;
        Bytes wantRGB;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            got.insert(got.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
            // Picture stores X, B, G, R, so offsets 3, 2, 1 give the R, G, B order that
            // glReadPixels returned.
            wantRGB.insert(wantRGB.end(), {want[i + 3], want[i + 2], want[i + 1]});
        }
        EXPECT_EQ(wantRGB, got) << "play " << play;
    }
    mvClearErrno();
    // The three frames cover times 0 to 2 on this scale, so time 5 has nothing to draw.
    EXPECT_EQ(-1, __mvMV_RenderToGL(movie, 5, 10, 0));
    EXPECT_EQ(MV_ERR_NOTHING_RENDERED, mvGetErrno());
    // GL holds an error until it is read, so this can also catch one left over from the passes
    // above.
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

// The tests above again with the ABGR pixel format hidden.
TEST(RenderGLFallback, WithoutTheAbgrFormat)
{
    // The dot ends the suite name, so the pattern leaves out RenderGLFallback and the rerun does
    // not start another.
    RerunWithoutAbgr("RenderGL.*");
}

}  // namespace
