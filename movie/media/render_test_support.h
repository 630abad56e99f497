// Test support for the movie renderers: in-memory movies with image tracks
// of a known picture.
#ifndef MOVIE_MEDIA_RENDER_TEST_SUPPORT_H
#define MOVIE_MEDIA_RENDER_TEST_SUPPORT_H

#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/test_medium.h"
#include "movie/model/track_object.h"

#include <gtest/gtest.h>

#include <vector>

namespace rendertest {

using Bytes = std::vector<unsigned char>;

using movietest::Params;

// A frame of w x h X, B, G, R pixels, stored rows in the given order, whose
// every pixel differs; `seed` changes all of them.  Pixel (x, y) counts y
// from the bottom.
inline Bytes Picture(int w, int h, int seed = 0, int orientation = DM_IMAGE_BOTTOM_TO_TOP)
{
    Bytes b((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int row = orientation == DM_IMAGE_BOTTOM_TO_TOP ? y : h - 1 - y;
            unsigned char *p = &b[((size_t)row * w + x) * 4];
            p[0] = 0;
            p[1] = (unsigned char)(x * 16 + 1 + seed);
            p[2] = (unsigned char)(y * 20 + 2 + seed * 3);
            p[3] = (unsigned char)((x + y) * 7 + 3 + seed * 5);
        }
    return b;
}

// The B, G, R bytes of a 4-byte-per-pixel frame of packing 1001.
inline Bytes Colours(const Bytes &frame)
{
    Bytes c;
    for (size_t i = 0; i + 3 < frame.size(); i += 4)
        c.insert(c.end(), {frame[i + 1], frame[i + 2], frame[i + 3]});
    return c;
}

// An image format list for buffers.
inline void Format(mvParams *F, int w, int h, int packing = 1001,
                   int orientation = DM_IMAGE_BOTTOM_TO_TOP)
{
    dmSetImageDefaults(F, w, h, packing);
    dmParamsSetEnum(F, "DM_IMAGE_ORIENTATION", orientation);
}

struct RenderMovie : ::testing::Test {
    Bytes memory = Bytes(4 << 20);
    mvMovie movie = nullptr;

    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
        Params p;
        ASSERT_EQ(0, mvSetMovieDefaults(p, MV_FORMAT_AVI));
        ASSERT_EQ(0, mvCreateMem(memory.data(), (uint32_t)memory.size(), p, nullptr, &movie))
            << mvGetErrno();
    }
    void TearDown() override
    {
        if (movie)
            mvDestroyMovie(movie);
    }
    // An uncompressed track of `frames` frames of Picture(w, h, seed + k)
    // at 10 frames a second.
    mvTrack Add(int w, int h, int seed = 0, int frames = 1, int packing = 1001,
                int orientation = DM_IMAGE_BOTTOM_TO_TOP)
    {
        Params p;
        dmSetImageDefaults(p, w, h, packing);
        dmParamsSetFloat(p, "DM_IMAGE_RATE", 10.0);
        dmParamsSetString(p, "DM_IMAGE_COMPRESSION", "Uncompressed Video");
        dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", orientation);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, p, nullptr, &t))
            << mvGetErrno() << " " << __mvErrorDetail;
        if (t == nullptr)
            return nullptr;
        for (int k = 0; k < frames; k++) {
            Bytes f = Picture(w, h, seed + k);   // the track stores it its own way
            EXPECT_EQ(0, mvInsertFrames(t, k, 1, (int64_t)f.size(), f.data())) << mvGetErrno();
        }
        return t;
    }
    int Render(int64_t time, mvParams *F, Bytes &out)
    {
        return mvRenderMovieToImageBuffer(movie, time, 10, F, out.data());
    }
};

}  // namespace rendertest

#endif
