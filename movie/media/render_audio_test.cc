// A movie's sound rendered into a caller buffer: range checks, mixing of
// the enabled audio tracks, the movie's volume and silence where no track
// gives anything.
#include "movie/media/media_tracks.h"
#include "movie/model/errors.h"
#include "movie/model/model_test_support.h"
#include "movie/model/movie_object.h"
#include "movie/model/track_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using movietest::SoundFormat;
using movietest::Params;

namespace {

// Each test gets a fresh movie whose time scale equals the 8000 Hz rate of its tracks, so one time
// unit is one sample frame and times, durations and frame counts can be compared directly. Tracks
// hold one constant value, which makes a mixed sample a plain sum. Output buffers are mostly
// filled with a marker value first, so that samples left unwritten or added to old contents show
// up.
struct RenderAudio : ::testing::Test {
    std::vector<unsigned char> memory = std::vector<unsigned char>(1 << 20);
    mvMovie movie = nullptr;

    void SetUp() override
    {
        __mvT_AddNewTrackMediaHandler(MV_MEDIUM_AUDIO, __mvAT_Create);
        Params p;
        mvSetMovieDefaults(p.p, MV_FORMAT_XEL3);
        ASSERT_EQ(0, mvCreateMem(memory.data(), (uint32_t)memory.size(), p.p, nullptr, &movie))
            << mvGetErrno();
        ASSERT_EQ(0, mvSetMovieTimeScale(movie, 8000));
    }
    void TearDown() override
    {
        // GoogleTest runs this even when SetUp failed, and movie is still null if creation never
        // happened.
        if (movie)
            mvDestroyMovie(movie);
    }
    // An 8000 Hz mono 16-bit track of n frames, every sample v.
    mvTrack Add(int n, int16_t v)
    {
        SoundFormat p(16, 401, 8000, 1);
        mvTrack t = nullptr;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a track.
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p.p, nullptr, &t)) << mvGetErrno();
        std::vector<int16_t> s((size_t)n, v);
        EXPECT_EQ(0, mvInsertFrames(t, 0, n, 2 * n, s.data()));
        return t;
    }
    int Render(int64_t time, int64_t duration, int backward, mvParams *format, void *buffer,
               int64_t size, int64_t *bytes, int64_t *frames)
    {
        return mvRenderMovieToAudioBuffer(movie, time, duration, 8000, backward, format, size,
                                          buffer, bytes, frames);
    }
};

TEST_F(RenderAudio, RefusesTimesOutsideTheMovieAndBadDirections)
{
    SoundFormat want(16, 401, 8000, 1);
    std::vector<int16_t> out(100);
    int64_t b = 0, f = 0;
    // The range check comes before the search for an audio track: with a duration of 0, time 0 is
    // already at the end, so the error is the range and not the missing track.
    EXPECT_EQ(-1, Render(0, 10, 0, want.p, out.data(), 200, &b, &f));
    EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno()) << "an empty movie has no time 0";
    // A movie with pictures only.
    __mvT_AddNewTrackMediaHandler(MV_MEDIUM_IMAGE, __mvIT_Create);
    Params image;
    dmSetImageDefaults(image.p, 2, 2, 1001);
    mvTrack pictures = nullptr;
    ASSERT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, image.p, nullptr, &pictures)) << mvGetErrno();
    // One frame of 2 x 2 pixels at 4 bytes each is 16 bytes. It gives the movie a length, so that
    // time 0 passes the range check and the missing audio track is what gets reported.
    std::vector<unsigned char> frame(16, 9);
    ASSERT_EQ(0, mvInsertFrames(pictures, 0, 1, 16, frame.data())) << mvGetErrno();
    EXPECT_EQ(-1, Render(0, 10, 0, want.p, out.data(), 200, &b, &f));
    EXPECT_EQ(MV_ERR_NO_TRACK, mvGetErrno());
    ASSERT_EQ(0, mvRemoveTrack(movie, pictures));
    Add(100, 5);
    // The movie is now 100 units long. The first four cases lie just outside the range for their
    // direction; the last has a valid time, so only its direction 2 can be refused.
    struct {
        int64_t time;
        int backward, error;
    } cases[] = {
        {100, 0, MV_ERR_TIME_RANGE}, {-1, 0, MV_ERR_TIME_RANGE}, {0, 1, MV_ERR_TIME_RANGE},
        {101, 1, MV_ERR_TIME_RANGE}, {10, 2, MV_ERR_BAD_ARG},
    };
    for (auto c : cases) {
        mvClearErrno();
        EXPECT_EQ(-1, Render(c.time, 10, c.backward, want.p, out.data(), 200, &b, &f)) << c.time;
        EXPECT_EQ(c.error, mvGetErrno()) << c.time << " " << c.backward;
    }
    // The same time 100 that was refused forward is a valid start backward.
    EXPECT_EQ(0, Render(100, 10, 1, want.p, out.data(), 200, &b, &f));
    EXPECT_EQ(10, f);
}

TEST_F(RenderAudio, MixesTheEnabledTracksWithTheLargerCounts)
{
    Add(50, 1000);
    Add(100, 200);
    mvTrack off = Add(100, 3000);
    // Were this track mixed in, the first sample would be 4200 instead of 1000 + 200 = 1200.
    ASSERT_EQ(0, mvSetTrackEnable(off, 0));
    SoundFormat want(16, 401, 8000, 1);
    std::vector<int16_t> out(100, 0x5555);
    int64_t b = 0, f = 0;
    ASSERT_EQ(0, Render(0, 100, 0, want.p, out.data(), 200, &b, &f));
    EXPECT_EQ(100, f);
    EXPECT_EQ(200, b);
    EXPECT_EQ(1200, out[0]);
    EXPECT_EQ(1200, out[49]);
    EXPECT_EQ(200, out[50]) << "past the shorter first track only the second one sounds";
    EXPECT_EQ(200, out[99]);

    // The first track has nothing from frame 60 on: the second one writes.
    std::fill(out.begin(), out.end(), 0x5555);
    // The marker must be replaced, not added to: a second track rendered in adding mode would
    // leave 0x5555 + 200 here.
    ASSERT_EQ(0, Render(60, 20, 0, want.p, out.data(), 200, &b, &f));
    EXPECT_EQ(20, f);
    EXPECT_EQ(std::vector<int16_t>(20, 200), std::vector<int16_t>(out.begin(), out.begin() + 20));

    // The movie's play volume scales the mix.
    ASSERT_EQ(0, __mvMV_SetPlayVolume(movie, 0.5f));
    ASSERT_EQ(0, Render(0, 10, 0, want.p, out.data(), 200, &b, &f));
    // Half of the 1200 mix, so the volume acts on the sum of both tracks.
    EXPECT_EQ(600, out[0]);
}

TEST_F(RenderAudio, MissingKeysComeFromTheFirstAudioTrack)
{
    Add(40, 300);
    Params want;   // only the width
    dmParamsSetInt(want.p, "DM_AUDIO_WIDTH", 8);
    std::vector<signed char> out(40, 0x55);
    int64_t b = 0, f = 0;
    // Format, rate and channels come from the track, so a frame is one byte and 40 frames fill the
    // 40-byte buffer exactly.
    ASSERT_EQ(0, Render(0, 40, 0, want.p, out.data(), 40, &b, &f));
    EXPECT_EQ(40, f);
    EXPECT_EQ(40, b);
    EXPECT_EQ(1, out[0]);   // 300 >> 8
}

TEST_F(RenderAudio, NoTrackToRenderGivesSilence)
{
    // The disabled track still gives the movie its length; otherwise time 10 would be out of range
    // and no silence would be produced.
    mvTrack t = Add(100, 1234);
    ASSERT_EQ(0, mvSetTrackEnable(t, 0));
    struct {
        int width, format, channels;
        unsigned silence;     // one sample
        int error;
    } cases[] = {
        {8, 402, 2, 0x7f, 0},    {16, 402, 2, 0x7fff, 0}, {16, 401, 2, 0, 0},
        {8, 401, 1, 0, 0},       {12, 402, 1, 0, MV_ERR_UNSUPPORTED},
    };
    for (auto c : cases) {
        SoundFormat want(c.width, c.format, 8000, c.channels);
        int sample = c.width > 8 ? 2 : 1;
        std::vector<unsigned char> out(1000, 0xEE);
        // Starting at -1 shows that a successful render sets both counts.
        int64_t b = -1, f = -1;
        mvClearErrno();
        if (c.error) {
            EXPECT_EQ(-1, Render(10, 25, 0, want.p, out.data(), 1000, &b, &f));
            EXPECT_EQ(c.error, mvGetErrno());
            continue;
        }
        ASSERT_EQ(0, Render(10, 25, 0, want.p, out.data(), 1000, &b, &f)) << c.width;
        EXPECT_EQ(0, mvGetErrno());
        EXPECT_EQ(25, f);
        // For 16-bit stereo this is 25 * 2 * 2 = 100 bytes.
        EXPECT_EQ(25 * c.channels * sample, b);
        for (int i = 0; i < 25 * c.channels; i++) {
            unsigned v = sample == 1 ? out[(size_t)i] : *(uint16_t *)&out[2 * (size_t)i];
            ASSERT_EQ(c.silence, v) << c.width << "/" << c.format << " sample " << i;
        }
        EXPECT_EQ(0xEE, out[(size_t)b]) << "nothing past the silence";
        // One byte short of the silence is refused. This comes last because the failing call
        // resets b, which the checks above still need.
        EXPECT_EQ(-1, Render(10, 25, 0, want.p, out.data(), b - 1, &b, &f));
        EXPECT_EQ(MV_ERR_BUFFER_SIZE, mvGetErrno());
    }
}

}  // namespace
