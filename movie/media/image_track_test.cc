// Image tracks on in-memory movies: parameter checks, writing and reading
// frames back through every scheme, decoding from key frames, caller
// formats, placement, and frames made by ffmpeg.
#include "movie/media/image_track.h"
#include "movie/media/pixels.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "okds/okbytes.h"
#include "platform/compress/compress_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using movietest::Params;

namespace {

using Bytes = std::vector<unsigned char>;

// Fills a parameter list for a coded track. The defaults come first, since the calls after them
// override single keys. Both qualities are set to 1.0, so a track made from this list does not
// depend on the qualities that track creation adds when they are missing.
void CodedImageParams(mvParams *p, int w, int h, const char *compression, double rate = 10.0,
                 int packing = 1001)
{
    dmSetImageDefaults(p, w, h, packing);
    dmParamsSetFloat(p, "DM_IMAGE_RATE", rate);
    dmParamsSetString(p, "DM_IMAGE_COMPRESSION", compression);
    dmParamsSetFloat(p, "DM_IMAGE_QUALITY_SPATIAL", 1.0);
    dmParamsSetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL", 1.0);
}

// Each test gets its own buffer and at most one live movie at a time. Tests reach the movie
// through NewMovie, AddTrack and Track, or open one into the movie member themselves, and TearDown
// destroys whatever that member holds.
class ImageTrack : public ::testing::Test {
protected:
    // Backing store of 4 MiB handed to mvCreateMem with its size. It is a member of the fixture,
    // so it is still there when TearDown destroys the movie that lives in it.
    Bytes memory = Bytes(4 << 20);
    mvMovie movie = nullptr;

    void SetUp() override
    {
        // The image medium itself, ahead of any test medium of this process.
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    }
    void TearDown() override
    {
        // The pointer is null when a test stopped before it had a movie. A test that destroys the
        // movie itself has to reset the pointer, or the movie would be destroyed twice here.
        if (movie)
            mvDestroyMovie(movie);
    }
    // The buffer is reused from its start, so an earlier movie must be destroyed before this is
    // called again in the same test. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void NewMovie(mvFileFormat format = MV_FORMAT_AVI)
    {
        Params p;
        ASSERT_EQ(0, mvSetMovieDefaults(p, format));
        ASSERT_EQ(0, mvCreateMem(memory.data(), (uint32_t)memory.size(), p, nullptr, &movie))
            << mvGetErrno();
    }
    mvTrack AddTrack(mvParams *p)
    {
        // EXPECT is used because ASSERT returns no value and so cannot stand in a function that
        // returns a track. Callers check the returned track against null before they use it.
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, p, nullptr, &t))
            << mvGetErrno() << " " << __mvErrorDetail;
        return t;
    }
    mvTrack Track(int w, int h, const char *compression, double rate = 10.0, int packing = 1001)
    {
        // The first call makes an AVI movie and later calls add to the same one. A test that wants
        // another format calls NewMovie with it beforehand.
        if (!movie)
            NewMovie();
        Params p;
        CodedImageParams(p, w, h, compression, rate, packing);
        return AddTrack(p);
    }
};

// A picture with smooth areas and edges, RGBX.
Bytes SmoothPicture(int w, int h, int seed)
{
    // Four bytes a pixel in the order X, B, G, R, with row 0 the bottom row. The X byte is 0, so a
    // test may compare whole frames wherever the reader gives 0 there too.
    Bytes p((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *q = &p[(size_t)(y * w + x) * 4];
            q[0] = 0;
            q[1] = (unsigned char)(x * 255 / w);
            // The cast wraps at 256, which puts a sharp edge into the vertical ramp once the seed
            // is above 0. With h = 32 and seed 1, row 31 gives 247 + 16 = 263, stored as 7.
            q[2] = (unsigned char)(y * 255 / h + seed * 16);
            q[3] = (unsigned char)(128 + 100 * std::sin((x + y + seed) / 5.0));
        }
    return p;
}

// Peak signal-to-noise ratio in decibels over the B, G and R bytes; 65025 is 255 squared. Equal
// pictures give 99. One sample off by 1 in a 48 x 32 picture already gives about 85, so at these
// sizes a limit of 99 demands an exact match. b must be at least as long as a.
double Psnr(const Bytes &a, const Bytes &b)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (i % 4 == 0)
            continue;
        se += (a[i] - b[i]) * (a[i] - b[i]);
        n++;
    }
    return se == 0 ? 99.0 : 10 * std::log10(65025.0 * (double)n / se);
}

TEST_F(ImageTrack, CreationChecksParametersWithTheseDetails)
{
    NewMovie();
    struct Case {
        const char *key;  // changed or, with remove, taken out
        double value;
        bool remove;
        const char *detail;
    } cases[] = {
        {"DM_IMAGE_RATE", 0, true, "DM_IMAGE_RATE missing.  Use dmSetImageDefaults."},
        {"DM_IMAGE_ORIENTATION", 0, true, "DM_IMAGE_ORIENTATION missing.  Use dmSetImageDefaults."},
        {"DM_IMAGE_WIDTH", 0, false, "DM_IMAGE_WIDTH must be > 0."},
        {"DM_IMAGE_HEIGHT", -3, false, "DM_IMAGE_HEIGHT must be > 0."},
        {"DM_IMAGE_RATE", 0.2, false, "DM_IMAGE_RATE must be between 0.25 and 100.0"},
        {"DM_IMAGE_RATE", 100.5, false, "DM_IMAGE_RATE must be between 0.25 and 100.0"},
        {"DM_IMAGE_QUALITY_SPATIAL", 1.5, false, "DM_IMAGE_QUALITY_SPATIAL must be between 0 and 1.0"},
        {"DM_IMAGE_QUALITY_TEMPORAL", -0.1, false, "DM_IMAGE_QUALITY_TEMPORAL must be between 0 and 1.0"},
        {"DM_IMAGE_BITRATE", -1, false, "DM_IMAGE_BITRATE must be greater than 0"},
        {"DM_IMAGE_KEYFRAME_DISTANCE", -1, false, "DM_IMAGE_KEYFRAME_DISTANCE must be greater than 0"},
        {"DM_IMAGE_INTERLACING", 3, false, "DM_IMAGE_INTERLACING is not valid"},
        {"DM_IMAGE_ORIENTATION", 1102, false,
         "DM_IMAGE_ORIENTATION must be DM_BOTTOM_TO_TOP or DM_TOP_TO_BOTTOM"},
        {"DM_IMAGE_PIXEL_ASPECT", 0.05, false, "DM_IMAGE_PIXEL_ASPECT must be between 0.1 and 10.0"},
        {"MVC3", 0, false, "Movies do not support RTR compression."},
        {"HDCC", 0, false, "Movies do not support HDCC compression."},
        {"DM_IMAGE_WIDTH", 70000, false, "DM_IMAGE_WIDTH x DM_IMAGE_HEIGHT is too large"},
    };
    // Every case starts from a list that is valid apart from one change, so the detail text can
    // only come from the check under test. The branches below choose the setter by the type of the
    // key: float, enum, string or integer.
    for (const Case &c : cases) {
        Params p;
        CodedImageParams(p, 8, 60000, "Uncompressed Video");
        dmParamsSetInt(p, "DM_IMAGE_HEIGHT", 8);
        std::string key = c.key;
        if (key == "MVC3" || key == "HDCC")
            dmParamsSetString(p, "DM_IMAGE_COMPRESSION", c.key);
        else if (key == "DM_IMAGE_WIDTH" && c.value == 70000)
            dmParamsSetInt(p, "DM_IMAGE_WIDTH", 70000), dmParamsSetInt(p, "DM_IMAGE_HEIGHT", 70000);
        else if (c.remove) {
            // Takes one key out by copying all the others to q, starting a new list in p and
            // copying them back. The missing-key checks need the key absent, not set to 0.
            Params q;
            for (int i = 0; i < dmParamsGetNumElems(p); i++)
                if (key != dmParamsGetElem(p, i))
                    dmParamsCopyElem(p, dmParamsGetElem(p, i), q);
            dmParamsDestroy(p.p);
            dmParamsCreate(&p.p);
            dmParamsCopyAllElems(q, p);
        } else if (key == "DM_IMAGE_RATE" || key.find("QUALITY") != std::string::npos ||
                   key.find("ASPECT") != std::string::npos)
            dmParamsSetFloat(p, c.key, c.value);
        else if (key == "DM_IMAGE_INTERLACING" || key == "DM_IMAGE_ORIENTATION")
            dmParamsSetEnum(p, c.key, (int)c.value);
        else
            dmParamsSetInt(p, c.key, (int)c.value);
        mvTrack t = nullptr;
        // Clears the error left by the previous case, so that the number compared below must have
        // been set by this call.
        mvClearErrno();
        EXPECT_EQ(-1, mvAddTrack(movie, MV_MEDIUM_IMAGE, p, nullptr, &t)) << c.detail;
        EXPECT_EQ(MV_ERR_IMAGE_PARAMS, mvGetErrno()) << c.detail;
        EXPECT_STREQ(c.detail, __mvErrorDetail);
    }
    // Edges that pass: rate 0.25, bit rate and key distance 0.
    Params p;
    CodedImageParams(p, 8, 8, "Uncompressed Video", 0.25);
    dmParamsSetInt(p, "DM_IMAGE_BITRATE", 0);
    dmParamsSetInt(p, "DM_IMAGE_KEYFRAME_DISTANCE", 0);
    EXPECT_NE(nullptr, AddTrack(p));
}

TEST_F(ImageTrack, MissingQualitiesAreAddedToTheCallersList)
{
    NewMovie();
    struct Case {
        const char *compression;
        double quality;
    } cases[] = {{"JPEG", 0.75}, {"Uncompressed Video", 1.0}, {"RLE", 0.5}};
    for (const Case &c : cases) {
        Params p;
        // CodedImageParams is not used here because it sets both qualities, and the defaults are
        // filled in only for keys that are absent.
        dmSetImageDefaults(p, 8, 8, 1001);
        dmParamsSetString(p, "DM_IMAGE_COMPRESSION", c.compression);
        ASSERT_NE(nullptr, AddTrack(p)) << c.compression;
        // Reads the list that was passed in, not the track's own, since creation writes the
        // defaults back to the caller. The comparison can be exact because 0.75, 1.0 and 0.5 have
        // exact binary forms.
        EXPECT_EQ(c.quality, dmParamsGetFloat(p, "DM_IMAGE_QUALITY_SPATIAL")) << c.compression;
        EXPECT_EQ(c.quality, dmParamsGetFloat(p, "DM_IMAGE_QUALITY_TEMPORAL")) << c.compression;
    }
}

TEST_F(ImageTrack, PreferredTimeScalesFollowTheRate)
{
    NewMovie();
    // The expected scale is the rate times a power of ten: 15 x 10, 29.97 x 100, 0.25 x 1000. For
    // 59.94 it is 599, cut from 599.4, so a frame there lasts slightly less than ten units.
    struct Case {
        double rate;
        int scale;
    } cases[] = {{15, 150}, {30, 300}, {29.97, 2997}, {59.94, 599}, {12.5, 125}, {0.25, 250}};
    for (const Case &c : cases) {
        mvTrack t = Track(4, 4, "Uncompressed Video", c.rate);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.scale, __mvIT_GetPreferredTimeScale(t)) << c.rate;
    }
}

TEST_F(ImageTrack, FirstTrackSetsTheDisplayRectangle)
{
    NewMovie();
    ASSERT_NE(nullptr, Track(16, 8, "Uncompressed Video"));
    int rect[4];
    ASSERT_EQ(0, mvGetMovieRect(movie, rect));
    EXPECT_EQ((std::vector<int>{0, 0, 16, 8}), std::vector<int>(rect, rect + 4));
    // A larger second track must leave the rectangle as the first one set it. Tests that need a
    // wider movie therefore set the rectangle themselves after adding tracks.
    ASSERT_NE(nullptr, Track(40, 30, "Uncompressed Video"));
    ASSERT_EQ(0, mvGetMovieRect(movie, rect));
    EXPECT_EQ((std::vector<int>{0, 0, 16, 8}), std::vector<int>(rect, rect + 4));
}

// Frames written as RGBX come back through every scheme.
TEST_F(ImageTrack, FramesWrittenReadBackThroughEveryScheme)
{
    struct Case {
        const char *compression;
        double minPsnr;
    } cases[] = {{"Uncompressed Video", 99}, {"RLE", 99},   {"RLE24", 99},
                 {"MVC1", 99},               {"MVC2", 99},  {"Apple Animation", 99},
                 {"JPEG", 40},               {"8RGB", 10}};
    const int w = 48, h = 32, n = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compression);
        mvTrack t = Track(w, h, c.compression);
        ASSERT_NE(nullptr, t);
        Bytes frames;
        for (int f = 0; f < n; f++) {
            // Halving f makes the seeds 0, 0, 1, 1. A scheme that stores differences thus meets
            // both a frame equal to the one before it and a changed one.
            Bytes p = SmoothPicture(w, h, f / 2);
            frames.insert(frames.end(), p.begin(), p.end());
        }
        ASSERT_EQ(0, __mvT_InsertFrames(t, 0, n, (int64_t)frames.size(), frames.data()))
            << mvGetErrno() << " " << __mvErrorDetail;
        EXPECT_EQ(n, mvGetTrackLength(t));
        // The order covers reading forward, skipping ahead from 1 to 3, stepping back to 2 and
        // reading the same frame twice, so the decoder has to restart as well as continue.
        for (int f : {0, 1, 3, 2, 2}) {
            // The 0xEE fill makes pixels that the read leaves untouched show up as errors instead
            // of passing as zeros.
            Bytes out((size_t)w * h * 4, 0xEE);
            ASSERT_EQ(0, __mvT_ReadRGBXImage(t, f, (int64_t)out.size(), out.data()))
                << f << " " << mvGetErrno() << " " << __mvErrorDetail;
            Bytes want(frames.begin() + (long)f * w * h * 4, frames.begin() + (long)(f + 1) * w * h * 4);
            EXPECT_GE(Psnr(want, out), c.minPsnr) << "frame " << f;
        }
        // One byte too few: a 48 x 32 frame needs 6144 bytes, and a buffer of 6143 must be
        // refused.
        Bytes small((size_t)w * h * 4 - 1);
        EXPECT_EQ(-1, __mvT_ReadRGBXImage(t, 0, (int64_t)small.size(), small.data()));
        EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());
    }
}

// Decoding starts at the nearest key frame and continues from the last
// frame the codec holds.
TEST_F(ImageTrack, ReadsDecodeFromTheNearestKeyFrame)
{
    // Turns on a scheme whose decoder notes the number of each frame it is given. The call names
    // no track, so the last line of the test switches the scheme off again for the tests that
    // follow.
    clEnableRecordingScheme(1);
    mvTrack t = Track(4, 2, CL_RECORDING_SCHEME_NAME);
    ASSERT_NE(nullptr, t);
    // Frames 0..5; key frames at 0 and 4.
    for (int f = 0; f < 6; f++) {
        unsigned char data[4];
        // The stored bytes are just the frame number. It comes back both in the list of decoded
        // frames and in byte 1 of the picture, which is how the steps below tell frames apart.
        okPutBE32(data, (uint32_t)f);
        ASSERT_EQ(0, __mvIT_InsertCompressedFrame(t, f, 4, data, f == 0 || f == 4));
    }
    // Going from 2 to 1 cannot continue from the held frame, so decoding restarts at key frame 0
    // and gives 0, 1. Going from 1 to 5 starts at key frame 4 and skips 2 and 3. Going from 5 to 3
    // goes back to key frame 0 and runs through four frames.
    struct Step {
        int frame;
        std::vector<int> decoded;
    } steps[] = {
        {0, {0}}, {1, {1}}, {2, {2}}, {2, {2}},     // again: the kept bytes only
        {1, {0, 1}}, {5, {4, 5}}, {3, {0, 1, 2, 3}},
    };
    Bytes out(4 * 2 * 4);
    for (const Step &s : steps) {
        // Empties the record so that each step sees only the frames its own read decoded. The
        // state of the codec carries over from step to step, which makes the order of the steps
        // part of the test.
        clClearRecordedFrames();
        ASSERT_EQ(0, __mvT_ReadRGBXImage(t, s.frame, (int64_t)out.size(), out.data()));
        int got[16];
        int n = clRecordedFrames(got, 16);
        EXPECT_EQ(s.decoded, std::vector<int>(got, got + n)) << "frame " << s.frame;
        EXPECT_EQ(s.frame, out[1]) << "frame " << s.frame;
    }
    clEnableRecordingScheme(0);
}

TEST_F(ImageTrack, KeyFrameDistanceSpacesTheStoredKeyFrames)
{
    // The distance is the number of predicted frames between two key frames, so keys come every d
    // + 1 frames: at 0 every frame is a key, at 2 the keys are 0, 3, 6, 9 and 12, and at 5 they
    // are 0, 6 and 12.
    for (int d : {0, 2, 5}) {
        mvTrack t;
        {
            Params p;
            if (!movie)
                NewMovie();
            CodedImageParams(p, 8, 4, "Apple Animation");
            dmParamsSetInt(p, "DM_IMAGE_KEYFRAME_DISTANCE", d);
            t = AddTrack(p);
        }
        ASSERT_NE(nullptr, t);
        Bytes frames;
        for (int f = 0; f < 13; f++) {
            Bytes p = SmoothPicture(8, 4, f);
            frames.insert(frames.end(), p.begin(), p.end());
        }
        ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 13, (int64_t)frames.size(), frames.data()));
        std::vector<int> keys, want;
        for (int i = 0; i < 13; i++)
            if (__mvDL_DataIsKeyFrame(__mvT_DirList(t), i) == 1)
                keys.push_back(i);
        for (int i = 0; i < 13; i += d + 1)
            want.push_back(i);
        EXPECT_EQ(want, keys) << "distance " << d;
        // Predicted frames decode right from any starting point.
        Bytes out(8 * 4 * 4);
        // With distance 5, frame 12 is itself a key, 7 has to restart at key 6, and 8 can go on
        // from 7. A frame takes 8 x 4 x 4 = 128 bytes, the step used in the comparison.
        for (int f : {12, 7, 8}) {
            ASSERT_EQ(0, __mvT_ReadRGBXImage(t, f, (int64_t)out.size(), out.data()));
            EXPECT_EQ(Bytes(frames.begin() + f * 128, frames.begin() + (f + 1) * 128), out) << f;
        }
    }
}

// A caller format of another size, packing, orientation and a stride.
TEST_F(ImageTrack, FramesComeInTheCallersFormat)
{
    const int w = 8, h = 4;
    mvTrack t = Track(w, h, "RLE");
    ASSERT_NE(nullptr, t);
    Bytes frame = SmoothPicture(w, h, 0);
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    int64_t time = 0;
    int32_t ts = __mvT_GetTimeScale(t);

    // Stride 10: rows 18 pixels apart, the 10 between untouched.
    Params f;
    // The format has the track's own size, packing and row order, so the stride is the only
    // difference and the pixel bytes can be compared directly.
    dmSetImageDefaults(f, w, h, 1001);
    dmParamsSetInt(f, "MV_IMAGE_STRIDE", 10);
    Bytes out((size_t)(w + 10) * h * 4, 0xEE);
    ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, time, ts, out.data(), f));
    for (int r = 0; r < h; r++) {
        EXPECT_EQ(Bytes(frame.begin() + r * w * 4, frame.begin() + (r + 1) * w * 4),
                  Bytes(out.begin() + r * (w + 10) * 4, out.begin() + (r * (w + 10) + w) * 4))
            << "row " << r;
        if (r + 1 < h) {
            for (int k = w * 4; k < (w + 10) * 4; k++)
                ASSERT_EQ(0xEE, out[(size_t)r * (w + 10) * 4 + k]) << "row " << r;
        }
    }

    // Top row first as bytes R, G, B, X at half the size (the movie shown
    // at that size): pixel centres of rows 1 and 3 and columns 1, 3, 5, 7,
    // rows reversed.
    int halfRect[4] = {0, 0, w / 2, h / 2}, fullRect[4] = {0, 0, w, h};
    __mvMV_SetRect(movie, halfRect);
    Params g;
    dmSetImageDefaults(g, w / 2, h / 2, 2002);
    dmParamsSetEnum(g, "DM_IMAGE_ORIENTATION", 1100);
    Bytes half((size_t)w * h, 0xEE);
    ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, time, ts, half.data(), g));
    // Puts the full rectangle back before the calls below, whose format f again describes a
    // picture of w x h.
    __mvMV_SetRect(movie, fullRect);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++) {
            // Output row 0, column 0 comes from source row 3, column 1, and output row 1, column 3
            // from source row 1, column 7. Source bytes 3, 2, 1 are R, G, B, the order expected in
            // the output. The fourth output byte is not compared.
            const unsigned char *src = &frame[(size_t)((3 - 2 * r) * w + 2 * c + 1) * 4];
            const unsigned char *dst = &half[(size_t)(r * 4 + c) * 4];
            EXPECT_EQ((Bytes{src[3], src[2], src[1]}), (Bytes{dst[0], dst[1], dst[2]})) << r << c;
        }

    // Outside the track: a zero frame and success.
    Bytes zero(out.size(), 0xEE);
    // This is ten seconds into a track whose only frame lasts a tenth of a second. The buffer was
    // filled with 0xEE, so a zero found in it was written by the call.
    ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, 10 * ts, ts, zero.data(), f));
    for (int r = 0; r < h; r++)
        EXPECT_EQ(0, zero[(size_t)r * (w + 10) * 4]);

    // A negative stride or a format without frame size is refused.
    dmParamsSetInt(f, "MV_IMAGE_STRIDE", -1);
    EXPECT_EQ(-1, __mvIT_RenderToImageBuffer(t, time, ts, out.data(), f));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    Params none;
    dmSetImageDefaults(none, w, h, 4242);
    EXPECT_EQ(-1, __mvIT_RenderToImageBuffer(t, time, ts, out.data(), none));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
}

// A translated track is placed relative to the movie's bounding rectangle:
// the frame lands whole, nothing is written outside the buffer.
TEST_F(ImageTrack, TranslatedTracksStayInsideTheBuffer)
{
    const int w = 8, h = 4;
    mvTrack t = Track(w, h, "Uncompressed Video");
    ASSERT_NE(nullptr, t);
    Bytes frame = SmoothPicture(w, h, 3);
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    // Shifts in both directions, (100, 50) and (-60, -30), stored in elements 2 and 5 of the
    // matrix. With a single track the bounding rectangle moves along with it, so the output must
    // equal the frame itself.
    for (float shift : {100.0f, -60.0f}) {
        float m[9] = {1, 0, shift, 0, 1, shift / 2, 0, 0, 1};
        ASSERT_EQ(0, mvSetTrackMatrix2d(t, m));
        Params f;
        dmSetImageDefaults(f, w, h, 1001);
        Bytes out((size_t)w * h * 4, 0xEE);
        ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, 0, __mvT_GetTimeScale(t), out.data(), f));
        EXPECT_EQ(frame, out) << shift;
    }
    // A second track makes the bounding rectangle larger: this track's
    // frame then covers only its part of the buffer, the rest is zero.
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Undoes the shift left by the loop, so that the frame starts at the left edge of the wider
    // rectangle set below.
    ASSERT_EQ(0, mvSetTrackMatrix2d(t, m));
    mvTrack other = Track(2 * w, h, "Uncompressed Video");
    ASSERT_NE(nullptr, other);
    int rect[4] = {0, 0, 2 * w, h};
    __mvMV_SetRect(movie, rect);
    Params f;
    dmSetImageDefaults(f, 2 * w, h, 1001);
    Bytes out((size_t)2 * w * h * 4, 0xEE);
    ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, 0, __mvT_GetTimeScale(t), out.data(), f));
    // Each output row is 16 pixels: columns 0 to 7 hold the frame and 8 to 15 must be zero. The
    // second track has no frames of its own and only widens the picture.
    for (int r = 0; r < h; r++) {
        EXPECT_EQ(Bytes(frame.begin() + r * w * 4, frame.begin() + (r + 1) * w * 4),
                  Bytes(out.begin() + r * 2 * w * 4, out.begin() + (r * 2 * w + w) * 4));
        EXPECT_EQ(Bytes((size_t)w * 4, 0), Bytes(out.begin() + (r * 2 * w + w) * 4, out.begin() + (r + 1) * 2 * w * 4));
    }
}

// A grey track drawn grey into a movie shown at another size.
TEST_F(ImageTrack, GreyTracksRenderGreyAtAnySize)
{
    const int w = 8, h = 4;
    mvTrack t = Track(w, h, "Uncompressed Video", 10.0, 1005);
    ASSERT_NE(nullptr, t);
    Bytes grey((size_t)w * h);
    // The 32 pixels get the values 0, 8, up to 248, all different, so a pixel taken from the wrong
    // place is always noticed.
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = (unsigned char)(i * 8);
    // Stores the grey bytes as they are. __mvT_InsertFrames is given RGBX frames in these tests,
    // so it would not take a picture of one byte a pixel.
    ASSERT_EQ(0, __mvIT_InsertCompressedFrame(t, 0, (int32_t)grey.size(), grey.data(), 1));
    for (int scale : {1, 2}) {
        const int W = scale == 1 ? w / 2 : w * 2, H = scale == 1 ? h / 2 : h * 2;
        // The movie shown at that size.
        ASSERT_EQ(0, mvSetMovieRect(movie, mvRect{0, 0, W, H}));
        Params f;
        dmSetImageDefaults(f, W, H, 1005);
        Bytes out((size_t)W * H, 0xEE);
        ASSERT_EQ(0, __mvIT_RenderToImageBuffer(t, 0, __mvT_GetTimeScale(t), out.data(), f))
            << W << "x" << H << " " << mvGetErrno();
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Sampling is at pixel centres. At half size, output (3, 1) has its centre at
                // source (7, 3); at double size each source pixel covers a 2 x 2 block, so columns
                // 4 and 5 both come from column 2.
                int sx = scale == 1 ? 2 * x + 1 : x / 2, sy = scale == 1 ? 2 * y + 1 : y / 2;
                EXPECT_EQ(grey[(size_t)(sy * w + sx)], out[(size_t)(y * W + x)]) << W << "x" << H;
            }
    }
}

// Two QuickTime tracks side by side, the second placed 2000 pixels to the
// right by its matrix: each reads back whole from the file, through the
// call the figure windows use, and reading leaves the placements alone.
TEST_F(ImageTrack, PlacedQuickTimeTracksReadWhole)
{
    const int w = 320, h = 240;
    const char *home = getenv("HOME");
    // The process id in the name keeps test runs going on at the same time from writing over each
    // other's file.
    std::string path = std::string(home ? home : "/tmp") + "/placed." + std::to_string(getpid());
    Bytes frames[2] = {SmoothPicture(w, h, 1), SmoothPicture(w, h, 6)};
    const float shift[9] = {1, 0, 2000, 0, 1, 30, 0, 0, 1};
    {
        Params mp;
        ASSERT_EQ(0, mvSetMovieDefaults(mp, MV_FORMAT_QT));
        mvMovie out = nullptr;
        ASSERT_EQ(0, mvCreateFile(path.c_str(), mp, nullptr, &out)) << mvGetErrno();
        for (int k = 0; k < 2; k++) {
            Params p;
            CodedImageParams(p, w, h, "Apple Animation");
            mvTrack t = nullptr;
            ASSERT_EQ(0, mvAddTrack(out, MV_MEDIUM_IMAGE, p, nullptr, &t)) << __mvErrorDetail;
            ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frames[k].size(), frames[k].data()));
            if (k == 1) {
                ASSERT_EQ(0, mvSetTrackMatrix2d(t, shift));
            }
        }
        ASSERT_EQ(0, mvClose(out)) << mvGetErrno();
    }
    // Opened into the fixture's member, so TearDown closes it even when a later check ends the
    // test early.
    ASSERT_EQ(0, mvOpenFile(path.c_str(), O_RDONLY, &movie)) << mvGetErrno();
    // Removing the name right after opening leaves no file behind however the test ends. On POSIX
    // systems the contents stay readable through a descriptor that is still open.
    unlink(path.c_str());
    ASSERT_EQ(2, mvGetNumTracks(movie));
    int rectBefore[4], rectAfter[4];
    ASSERT_EQ(0, mvGetMovieRect(movie, rectBefore));
    std::vector<float> placed;
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        mvTrack t = nullptr;
        ASSERT_EQ(0, mvFindTrackByIndex(movie, i, &t));
        float before[9], after[9];
        ASSERT_EQ(0, mvGetTrackMatrix2d(t, before));
        placed.push_back(before[2]);
        // Picks the expected picture by the placement read from the file, since the order of
        // tracks in the opened movie is not taken for granted. The placements are sorted before
        // the final comparison for the same reason.
        int k = before[2] != 0.0f;
        Bytes out((size_t)w * h * 4, 0xEE);
        ASSERT_EQ(0, __mvT_ReadRGBXImage(t, 0, (int64_t)out.size(), out.data())) << mvGetErrno();
        Bytes want = frames[k];
        for (size_t i = 0; i < want.size(); i += 4)
            want[i] = out[i];  // the X byte carries nothing
        EXPECT_EQ(want, out);
        ASSERT_EQ(0, mvGetTrackMatrix2d(t, after));
        // A read may not leave the track at another position, or later drawing would put it in the
        // wrong place. The movie's rectangle is held to the same rule after the loop.
        EXPECT_EQ(std::vector<float>(before, before + 9), std::vector<float>(after, after + 9));
    }
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ((std::vector<float>{0.0f, 2000.0f}), placed);
    ASSERT_EQ(0, mvGetMovieRect(movie, rectAfter));
    EXPECT_EQ(std::vector<int>(rectBefore, rectBefore + 4), std::vector<int>(rectAfter, rectAfter + 4));
}

TEST_F(ImageTrack, QuickTimeUncompressedFramesAreStoredTopRowFirst)
{
    NewMovie(MV_FORMAT_QT);
    // The pixel is R 0x11, G 0x22, B 0x33. Packing 1090 stores it as X, R, G, B. Packing 1091
    // keeps the top five bits of each, 2, 4 and 6, which make 2 x 1024 + 4 x 32 + 6 = 0x0886, high
    // byte first.
    struct Case {
        int packing;
        Bytes topLeft;  // stored bytes of the first pixel
    } cases[] = {{1090, {0x00, 0x11, 0x22, 0x33}}, {1091, {0x08, 0x86}}};
    for (const Case &c : cases) {
        Params p;
        CodedImageParams(p, 2, 2, "Uncompressed Video", 10.0, c.packing);
        dmParamsSetEnum(p, "DM_IMAGE_ORIENTATION", 1100);
        mvTrack t = AddTrack(p);
        ASSERT_NE(nullptr, t);
        // Bottom row first: the top-left pixel is the third.
        Bytes frame = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x22, 0x11, 0, 0, 0, 0};
        ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
        int bpp = __mvIT_PackingBytes(c.packing);
        EXPECT_EQ(4 * bpp, __mvIT_CompressedFrameSize(t, 0)) << "stored at the packing's size";
        Bytes stored((size_t)4 * bpp);
        ASSERT_EQ(0, __mvIT_ReadCompressedFrame(t, 0, (int64_t)stored.size(), stored.data()));
        EXPECT_EQ(c.topLeft, Bytes(stored.begin(), stored.begin() + bpp)) << c.packing;
        Bytes out(16);
        ASSERT_EQ(0, __mvT_ReadRGBXImage(t, 0, (int64_t)out.size(), out.data()));
        // Byte 11 is the red of the third pixel, the top-left one in bottom-row-first order.
        // Packing 1090 returns 0x11 unchanged; in 1091 only five bits are left, the value 2, which
        // widens to 0x10.
        EXPECT_EQ(c.packing == 1090 ? 0x11 : 0x10, out[11]) << c.packing;
    }
}

TEST_F(ImageTrack, InsertingPastTheEndCoversTheGap)
{
    mvTrack t = Track(2, 2, "Uncompressed Video", 10.0);
    ASSERT_NE(nullptr, t);
    Bytes frames(16 * 5);
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 5, (int64_t)frames.size(), frames.data()));
    Bytes one(16, 7);
    // Frames 0 to 4 exist, so writing at 10 leaves 5 to 9 without data. The list gets only one
    // more data entry, six in all, while the track becomes 11 frames long, or 1.1 seconds at rate
    // 10.
    ASSERT_EQ(0, __mvT_InsertFrames(t, 10, 1, (int64_t)one.size(), one.data()));
    EXPECT_EQ(6, __mvDL_GetNumDataIndex(__mvT_DirList(t)));
    EXPECT_EQ(11, mvGetTrackLength(t));
    int32_t ts = __mvT_GetTimeScale(t);
    EXPECT_EQ(mvConvertTime(11, 10, ts), __mvT_GetDuration(t, ts));
}

TEST_F(ImageTrack, FramesOverATimeSpanShareTheDuration)
{
    mvTrack t = Track(2, 2, "Uncompressed Video", 10.0);
    ASSERT_NE(nullptr, t);
    // At 30 units a second, the one second passed below is 30 units. The 48 bytes hold three
    // frames of 16 bytes, so each frame gets 10 units.
    __mvDL_SetTimeScale(__mvT_DirList(t), 30);
    Params f;
    dmSetImageDefaults(f, 2, 2, 1001);
    Bytes frames(16 * 3, 9);
    ASSERT_EQ(0, __mvIT_InsertFramesAtTime(t, 0, 1, 1, frames.data(), (int64_t)frames.size(), f, 0));
    mvDirList *dir = __mvT_DirList(t);
    ASSERT_EQ(3, __mvDL_GetNumDataIndex(dir));
    for (int i = 0; i < 3; i++) {
        int64_t offset, duration;
        int32_t size, count;
        ASSERT_EQ(0, __mvDL_DirEntry(dir, i, &offset, &size, &count, &duration));
        EXPECT_EQ(10, duration);
    }
    // A duration that converts to 0 stores nothing; a format without frame
    // size is refused.
    ASSERT_EQ(0, __mvIT_InsertFramesAtTime(t, 0, 0, 1, frames.data(), (int64_t)frames.size(), f, 0));
    EXPECT_EQ(3, __mvDL_GetNumDataIndex(dir));
    Params bad;
    dmSetImageDefaults(bad, 0, 2, 1001);
    EXPECT_EQ(-1, __mvIT_InsertFramesAtTime(t, 0, 1, 1, frames.data(), (int64_t)frames.size(), bad, 0));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
}

TEST_F(ImageTrack, DirectoryEntriesForStoredBytes)
{
    mvTrack t = Track(2, 2, "Uncompressed Video", 10.0);
    ASSERT_NE(nullptr, t);
    Bytes frame(16, 1);
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    mvDirList *dir = __mvT_DirList(t);
    ASSERT_EQ(0, __mvT_InitDirEntry(t, 0, 0));
    EXPECT_EQ(1, __mvDL_GetNumDataIndex(dir)) << "a size of 0 adds nothing";
    int64_t offset;
    ASSERT_EQ(0, __mvDL_GetDataOffset(dir, 0, &offset));
    // Adds a second entry that points at the bytes already stored for the first frame; no picture
    // data is passed. The entry counts as one frame lasting one period of the track's rate, for
    // example 10 units at a time scale of 100.
    ASSERT_EQ(0, __mvT_InitDirEntry(t, offset, 16));
    ASSERT_EQ(2, __mvDL_GetNumDataIndex(dir));
    int64_t o, duration;
    int32_t size, count;
    ASSERT_EQ(0, __mvDL_DirEntry(dir, 1, &o, &size, &count, &duration));
    EXPECT_EQ(offset, o);
    EXPECT_EQ(16, size);
    EXPECT_EQ(1, count);
    EXPECT_EQ(std::lrint(__mvDL_GetTimeScale(dir) / 10.0), duration);
}

TEST_F(ImageTrack, SchemesNothingHereHandlesFailAtTheirFirstFrame)
{
    mvTrack t = Track(8, 8, "Indeo Video");
    ASSERT_NE(nullptr, t) << "the track opens";
    Bytes frame(8 * 8 * 4);
    mvClearErrno();
    // The unknown scheme does not stop the track from being made, so a movie that contains one can
    // still be opened. The error comes when a frame has to be compressed, or below, decompressed.
    // Inserting stored bytes needs no compressor and succeeds.
    EXPECT_EQ(-1, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
    EXPECT_STREQ("Unsupported compression scheme: Indeo Video\n", __mvErrorDetail);
    // Stored bytes (as a reader would find them) fail to decode alike.
    ASSERT_EQ(0, __mvIT_InsertCompressedFrame(t, 0, 16, frame.data(), 1));
    EXPECT_EQ(-1, __mvT_ReadRGBXImage(t, 0, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(MV_ERR_COMPRESSION, mvGetErrno());
    EXPECT_STREQ("Unsupported compression scheme: Indeo Video\n", __mvErrorDetail);
}

TEST_F(ImageTrack, UncompressedPicturesTakeNoMemoryBeforeAFrame)
{
    // A file may announce a picture of a gigabyte and hold no frame.
    mvTrack t = Track(16000, 16000, "Uncompressed Video");
    // The frame would take 16000 x 16000 x 4 = 1,024,000,000 bytes, which still fits a signed
    // 32-bit count, so creation accepts it. The buffer for stored bytes must stay unallocated
    // until a frame is read.
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, __mvIT_Data(t)->compressedCapacity);
}

TEST_F(ImageTrack, ReadOnlyMoviesHaveNoCompressor)
{
    NewMovie();
    // Has to come before the track is added, because this track's codec is set up during creation
    // and that is when the compressor is left out.
    __mvMV_SetReadOnly(movie, 1);
    mvTrack t = Track(8, 8, "RLE");
    ASSERT_NE(nullptr, t);
    mvImageTrackData *md = __mvIT_Data(t);
    ASSERT_NE(nullptr, md->codec);
    EXPECT_EQ(nullptr, md->codec->compressor);
    // Starts at -1 so that the 0 checked below must have been written by the call. Without a
    // compressor the size query succeeds and reports 0 instead of failing.
    int32_t n = -1;
    EXPECT_EQ(0, __mvCD_BufferSize(md->codec, &n));
    EXPECT_EQ(0, n);
    Bytes frame(8 * 8 * 4);
    EXPECT_EQ(-1, __mvT_InsertFrames(t, 0, 1, (int64_t)frame.size(), frame.data()));
    EXPECT_EQ(MV_ERR_READ_ONLY, mvGetErrno());
}

Bytes LoadCompressFixture(const std::string &name)
{
    // Reads the file whole in binary mode. A file that cannot be opened gives an empty vector and
    // no error here.
    std::ifstream in(std::string(COMPRESS_TESTDATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Frames ffmpeg stored read through the track as a reader would hand them.
TEST_F(ImageTrack, FfmpegFramesReadAsRgbx)
{
    struct Case {
        const char *file;
        const char *compression;
        int depth;
        double minPsnr;
    } cases[] = {{"anim24", "Apple Animation", 24, 99}, {"anim16", "Apple Animation", 16, 99},
                 {"anim32", "Apple Animation", 32, 99}, {"mjpeg", "JPEG", 0, 40}};
    const int w = 64, h = 48;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (!movie)
            NewMovie();
        Params p;
        CodedImageParams(p, w, h, c.compression);
        // A depth of 0 in the table means that the key is left out of the list altogether, as for
        // the JPEG frame.
        if (c.depth)
            dmParamsSetInt(p, "MV_IMAGE_CSIZE", c.depth);
        mvTrack t = AddTrack(p);
        ASSERT_NE(nullptr, t);
        Bytes stored = LoadCompressFixture(std::string(c.file) + ".bin"), rgb = LoadCompressFixture(std::string(c.file) + ".rgb");
        ASSERT_EQ(0, __mvIT_InsertCompressedFrame(t, 0, (int32_t)stored.size(), stored.data(), 1));
        Bytes out((size_t)w * h * 4);
        ASSERT_EQ(0, __mvT_ReadRGBXImage(t, 0, (int64_t)out.size(), out.data()))
            << __mvErrorDetail;
        Bytes want(out.size());
        // The reference has its top row first with bytes R, G, B; the track gives the bottom row
        // first with X, B, G, R. Reference row 0 therefore goes to row 47, and R, G, B go to bytes
        // 3, 2, 1. Byte 0 stays unset, as Psnr skips it.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 3; k++)
                    want[(size_t)((h - 1 - y) * w + x) * 4 + 3 - k] = rgb[(size_t)(y * w + x) * 3 + k];
        EXPECT_GE(Psnr(want, out), c.minPsnr);
    }
}

// Interlaced JPEG frames written and read back, in a bottom row first
// (AVI) and a top row first (QuickTime) track: every row comes back in its
// place; at an odd height the top row, in no field, repeats the row below.
TEST_F(ImageTrack, InterlacedJpegRowsComeBackInPlace)
{
    const int w = 64;
    for (mvFileFormat format : {MV_FORMAT_AVI, MV_FORMAT_QT})
        for (int h : {48, 49}) {
            SCOPED_TRACE(std::to_string(format) + " height " + std::to_string(h));
            // All the movies here share the fixture's buffer, so the old one must be gone before
            // the next is made. Setting the pointer to null keeps TearDown from destroying it
            // again if NewMovie fails.
            if (movie)
                mvDestroyMovie(movie);
            movie = nullptr;
            NewMovie(format);
            Params p;
            CodedImageParams(p, w, h, "JPEG");
            dmParamsSetEnum(p, "DM_IMAGE_INTERLACING", 1);
            mvTrack t = AddTrack(p);
            ASSERT_NE(nullptr, t);
            // Rows that differ from their neighbours.
            Bytes pic((size_t)w * h * 4);
            // Odd rows are flat and even rows rise with x: row 10 starts at 220 and row 11 is 62
            // throughout. If the two fields were swapped or shifted by a row, the comparison row
            // by row would fall below its limit.
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int k = 1; k < 4; k++)
                        pic[(size_t)(y * w + x) * 4 + k] = (unsigned char)(y % 2 ? 40 + 2 * y : 250 - 3 * y + x);
            ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 1, (int64_t)pic.size(), pic.data())) << __mvErrorDetail;
            Bytes out(pic.size());
            ASSERT_EQ(0, __mvT_ReadRGBXImage(t, 0, (int64_t)out.size(), out.data())) << __mvErrorDetail;
            auto row = [&](const Bytes &b, int y) {
                return Bytes(b.begin() + (long)y * w * 4, b.begin() + (long)(y + 1) * w * 4);
            };
            // Bottom row first: the top row is the last.
            int rows = h % 2 ? h - 1 : h;
            // At height 49 this compares rows 0 to 47 with the source. Row 48 belongs to no field,
            // so it is checked against decoded row 47, and exactly, because it is a copy of that
            // row and not decoded by itself.
            for (int y = 0; y < rows; y++)
                EXPECT_GE(Psnr(row(pic, y), row(out, y)), 30.0) << "row " << y;
            if (h % 2) {
                EXPECT_EQ(row(out, h - 2), row(out, h - 1));
            }
        }
}

}  // namespace
