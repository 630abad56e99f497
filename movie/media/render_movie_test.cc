// Movie frames into image buffers where no drawing is needed, and frames
// decoded ahead for drawing.  These run without an X server.
#include "movie/media/image_track.h"
#include "movie/media/render_test_support.h"

#include <cstdlib>

namespace {

using namespace rendertest;

TEST_F(RenderMovie, WithoutImageTracksTheBufferIsZero)
{
    // 4 x 3 pixels of 4 bytes make the 48 bytes used below. The fill shows that the zeros are
    // written by the render.
    Params F;
    Format(F, 4, 3);
    Bytes out(48, 0xEE);
    ASSERT_EQ(0, Render(0, F, out)) << "a movie of duration 0 takes any time";
    EXPECT_EQ(Bytes(48, 0), out);
    mvTrack t = Add(4, 3, 0, 2);
    // A disabled track counts as none for the picture: time 1 lies within its two frames, yet the
    // result is zero.
    ASSERT_EQ(0, mvSetTrackEnable(t, 0));
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(0, Render(1, F, out));
    EXPECT_EQ(Bytes(48, 0), out);
}

TEST_F(RenderMovie, OneSimpleTrackRendersWithoutDrawing)
{
    // With no display to open, success shows that this path does not need one.
    unsetenv("DISPLAY");
    // Seed 50 gives the disabled track other colours, so picking it by mistake would fail the
    // comparison.
    mvTrack hidden = Add(4, 3, 50, 2);
    ASSERT_EQ(0, mvSetTrackEnable(hidden, 0));
    Add(4, 3, 0, 2);
    struct {
        int packing, orientation;
    } cases[] = {{1001, DM_IMAGE_BOTTOM_TO_TOP}, {1001, DM_IMAGE_TOP_TO_BOTTOM}};
    for (auto c : cases) {
        Params F;
        Format(F, 4, 3, c.packing, c.orientation);
        Bytes out(48, 0xEE);
        ASSERT_EQ(0, Render(1, F, out)) << mvGetErrno();
        Bytes want = Picture(4, 3, 1, c.orientation);
        EXPECT_EQ(Colours(want), Colours(out)) << "the enabled track's second frame";
    }
    Params F;
    Format(F, 4, 3);
    Bytes out(48);
    mvClearErrno();
    // Two frames at 10 a second cover times 0 and 1; time 2 is the first one past the end.
    EXPECT_EQ(-1, Render(2, F, out)) << "time = duration";
    EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno());
    Params noHeight;
    // Only the width is set, so the list is incomplete and must be refused as a bad argument.
    dmParamsSetInt(noHeight, "DM_IMAGE_WIDTH", 4);
    EXPECT_EQ(-1, Render(0, noHeight, out));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
}

TEST_F(RenderMovie, OffscreenWithoutADisplayFailsCleanly)
{
    unsetenv("DISPLAY");
    mvTrack t = Add(4, 3);
    // Mirroring rules out the plain copy that the test above uses, so the render has to draw and
    // finds no display.
    const float mirror[9] = {-1, 0, 4, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(0, mvSetTrackMatrix2d(t, mirror));
    Params F;
    Format(F, 4, 3);
    Bytes out(48, 0xEE);
    EXPECT_EQ(-1, Render(0, F, out));
    EXPECT_EQ(MV_ERR_NO_VISUAL, mvGetErrno());
    // A failed render leaves the caller's buffer as it was, without a partly filled frame.
    EXPECT_EQ(Bytes(48, 0xEE), out);
}

TEST_F(RenderMovie, PreparedFramesArePacking1001InTheirRowOrder)
{
    struct {
        int packing, orientation;
    } cases[] = {
        {1001, DM_IMAGE_BOTTOM_TO_TOP},
        {1001, DM_IMAGE_TOP_TO_BOTTOM},
        {1090, DM_IMAGE_BOTTOM_TO_TOP},
        {1090, DM_IMAGE_TOP_TO_BOTTOM},
    };
    // Moves on by 10 for each case, so a frame left from an earlier track would not match the next
    // one's colours.
    int seed = 0;
    for (auto c : cases) {
        mvTrack t = Add(5, 4, seed, 2, c.packing, c.orientation);
        ASSERT_NE(nullptr, t);
        // Time 1 on a scale of 10 is the second frame, which Add filled with seed + 1.
        ASSERT_EQ(0, __mvMV_PrepareVideo(movie, 1, 10));
        mvImageTrackData *md = __mvIT_Data(t);
        ASSERT_EQ(1, md->preparedTime);
        ASSERT_EQ(10, md->preparedScale);
        EXPECT_EQ(c.orientation, md->preparedOrientation);
        // Four bytes per pixel whatever the track's own packing: 5 * 4 * 4 = 80 bytes.
        Bytes play((unsigned char *)md->play, (unsigned char *)md->play + 5 * 4 * 4);
        EXPECT_EQ(Colours(Picture(5, 4, seed + 1, c.orientation)), Colours(play))
            << c.packing << "/" << c.orientation;
        int orientation = 0;
        EXPECT_EQ(-1, __mvIT_PrepareVideo(t, 5, 10, &orientation)) << "past the end";
        // Leaves the movie empty, so the next case prepares its own track alone.
        mvRemoveTrack(movie, t);
        seed += 10;
    }
}

}  // namespace
