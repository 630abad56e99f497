// Movies and tracks through the public calls, on the test medium: time
// conversion, creation, ids, time scales, volumes, boundaries, writing,
// closing and destroying with the file on disk.
#include "movie/model/test_medium.h"
#include "movie/media/media_tracks.h"
#include "okds/fifo_testing.h"

#include <fcntl.h>

#include <climits>
#include <cmath>
#include <cstring>

using namespace movietest;

namespace {

TEST(ConvertTime, RoundsToNearestTiesToEven)
{
    struct { int64_t t; int32_t from, to; int64_t out; } cases[] = {
        {1, 3, 2, 1}, {3, 2, 1, 2}, {5, 2, 1, 2}, {7, 2, 1, 4}, {600, 600, 30, 30},
        {-3, 2, 1, -2}, {42, 7, 7, 42},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.out, mvConvertTime(c.t, c.from, c.to)) << c.t << " " << c.from << " " << c.to;
    }
    // A product beyond 64 bits still converts.
    EXPECT_EQ(INT64_C(4500000000000000000),
              mvConvertTime(INT64_C(9000000000000000000), 1000000, 500000));
    // Beyond double precision the division is exact and rounds the same way.
    EXPECT_EQ(INT64_C(4503599627370498), mvConvertTime(INT64_C(9007199254740995), 2, 1)); // .5 up to even
    // 2^53 + 1 is the first whole number a double cannot hold. It is a multiple of 3, so exact
    // division leaves nothing to round.
    EXPECT_EQ(INT64_C(3002399751580331), mvConvertTime(INT64_C(9007199254740993), 3, 1));
    EXPECT_EQ(INT64_C(4503599627370496), mvConvertTime(INT64_C(9007199254740993), 2, 1)); // .5 down to even
    // The negative tie mirrors the positive one: the half between 497 and 498 in the last digits
    // goes to the even 498.
    EXPECT_EQ(INT64_C(-4503599627370498), mvConvertTime(INT64_C(-9007199254740995), 2, 1));
    // Results that do not fit fail.
    mvClearErrno();
    // Doubling INT64_MAX needs a 65th bit. Since -1 is also a proper converted time, the error
    // code is what tells this failure from a result.
    EXPECT_EQ(-1, mvConvertTime(INT64_MAX, 1, 2));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    EXPECT_EQ(-1, mvConvertTime(INT64_MIN, 1, 2));
    // Time scales below 1 do not convert.
    struct { int64_t t; int32_t from, to; } scales[] = {
        {100, -1, 7}, {100, 7, -1}, {100, 0, 7}, {100, 7, 0}, {100, -1, -1}, {0, 0, 0},
    };
    // The rows with equal scales and with time 0 show that neither is a way round the scale check.
    // The error is cleared first so that the code must come from this call.
    for (auto c : scales) {
        mvClearErrno();
        EXPECT_EQ(-1, mvConvertTime(c.t, c.from, c.to)) << c.from << " " << c.to;
        EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno()) << c.from << " " << c.to;
    }
}

// Holds one movie on a temporary file. Members are destroyed only after TearDown has run, so the
// test medium and the file still exist while the movie is being destroyed.
struct Movie : ::testing::Test {
    TempPath file{"movie"};
    mvMovie movie = nullptr;
    TestMedium testMedium;
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, and
    // the test goes on with movie still null.
    void Create(int format)
    {
        Params p;
        mvSetMovieDefaults(p, (mvFileFormat)format);
        ASSERT_EQ(0, mvCreateFile(file.c_str(), p, nullptr, &movie));
    }
    // The 4 by 2 pictures take 32 bytes a frame, the figure that the file sizes expected below are
    // built from. EXPECT is used because a function returning a value cannot hold an ASSERT.
    mvTrack AddImage(double rate = 30.0)
    {
        Params p;
        ImageParams(p, 4, 2, rate);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_IMAGE, p, nullptr, &t));
        return t;
    }
    mvTrack AddAudio(double rate = 44100.0)
    {
        Params p;
        AudioParams(p, rate);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(movie, MV_MEDIUM_AUDIO, p, nullptr, &t));
        return t;
    }
    // The byte count handed over must match the frame count, so the buffer is sized from the
    // track's own frame size. For an image track, 3 frames make 96 bytes.
    void Insert(mvTrack t, int frames)
    {
        std::vector<unsigned char> data(TestFrameSize(t) * (size_t)frames, 0x5A);
        ASSERT_EQ(0, __mvT_InsertFrames(t, 0, frames, (int64_t)data.size(), data.data()));
    }
    // Runs after a failed assertion too. A test that closes or destroys the movie itself must set
    // movie to null, or the dead handle would be destroyed again here.
    void TearDown() override
    {
        if (movie) {
            EXPECT_EQ(0, mvDestroyMovie(movie));
        }
    }
};

// Rectangles through a matrix a file gave: coordinates beyond int stop at
// its ends, and one that is not a number becomes 0.
TEST(TransformRect, CoordinatesBeyondIntAreClamped)
{
    const float nan = std::nanf("");
    struct {
        int in[4];
        float scale, shift;
        int out[4];
    } cases[] = {
        {{1, 2, 3, 4}, 2.0f, 0.5f, {2, 4, 6, 8}},
        {{0, 0, INT_MAX, INT_MAX}, 1.0f, 0.0f, {0, 0, INT_MAX, INT_MAX}},
        {{-5, 0, 5, 0}, 1e30f, 0.0f, {INT_MIN, 0, INT_MAX, 0}},
        {{1, 1, 1, 1}, nan, 0.0f, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // The shifts stand in the third column, so x becomes scale * x + shift. In the first row 1
        // becomes 2.5 and is cut to 2, and 4 becomes 8.5 and is cut to 8. In the third, -5 * 1e30
        // stops at INT_MIN.
        const float m[3][3] = {{c.scale, 0, c.shift}, {0, c.scale, c.shift}, {0, 0, 1}};
        int r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        __mvMV_TransformRect(r, m);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.out[i], r[i]) << c.scale << " " << i;
    }
}

TEST_F(Movie, ANewMovieTakesItsFirstTracksTimeScaleAndGivesIds)
{
    Create(MV_FORMAT_XEL3);
    // Without tracks the movie has time scale 0. The picture track sets it to 600, and the audio
    // track added after it leaves it alone.
    EXPECT_EQ(0, mvGetMovieTimeScale(movie));
    EXPECT_EQ(0, mvIsReadOnly(movie));
    mvTrack a = AddImage();
    EXPECT_EQ(600, mvGetMovieTimeScale(movie));
    mvTrack b = AddAudio();
    EXPECT_EQ(600, mvGetMovieTimeScale(movie));
    // Ids are handed out from 0 in the order of adding.
    EXPECT_EQ(0, mvGetTrackId(a));
    EXPECT_EQ(1, mvGetTrackId(b));
    EXPECT_EQ(2, mvGetNumTracks(movie));
    // mvAddTrack itself puts this entry into the track's directory, a copy of the parameters,
    // before a frame is inserted.
    EXPECT_EQ(1, __mvT_GetNumDataParamsEntry(a));
    mvTrack found;
    ASSERT_EQ(0, mvFindTrackByMedium(movie, MV_MEDIUM_AUDIO, &found));
    EXPECT_EQ(b, found);
    ASSERT_EQ(0, mvFindTrackByIndex(movie, 0, &found));
    EXPECT_EQ(a, found);
    // Indexes run from 0 to the count less one, so 2 is just past the end.
    EXPECT_EQ(-1, mvFindTrackByIndex(movie, 2, &found));
    EXPECT_EQ(2009, mvGetErrno());
    EXPECT_EQ(movie, mvGetTrackMovie(a));

    Params p;
    ImageParams(p);
    mvTrack none;
    EXPECT_EQ(-1, mvAddTrack(movie, (mvMedium)202, p, nullptr, &none));
    EXPECT_EQ(2010, mvGetErrno());
    // The refused medium must not leave a half-made track behind.
    EXPECT_EQ(2, mvGetNumTracks(movie));
}

TEST_F(Movie, TimeScaleChangesConvertTheMovieTimes)
{
    Create(MV_FORMAT_XEL3);
    mvTrack t = AddImage();
    Insert(t, 40);
    // 40 frames at 30 a second are 4/3 s, or 800 units of 1/600 s.
    ASSERT_EQ(800, mvGetMovieDuration(movie, 600));
    ASSERT_EQ(0, mvSetMovieCurrentTime(movie, 600, 600));
    // The end itself is 800, so 801 is the first time past it.
    EXPECT_EQ(-1, mvSetMovieCurrentTime(movie, 801, 600));
    EXPECT_EQ(2029, mvGetErrno());
    ASSERT_EQ(0, mvSetMovieTimeScale(movie, 30));
    // The moment stays the same while its number changes: 600 units of 1/600 s are one second,
    // which is 30 units of 1/30 s.
    EXPECT_EQ(30, mvGetMovieCurrentTime(movie, 30));
    for (int bad : {0, -1}) {
        mvClearErrno();
        EXPECT_EQ(-1, mvSetMovieTimeScale(movie, bad));
        EXPECT_EQ(2045, mvGetErrno());
    }
    // The refused scales must leave the last good one in place.
    EXPECT_EQ(30, mvGetMovieTimeScale(movie));
}

TEST_F(Movie, VolumesMustLieBetweenZeroAndOne)
{
    Create(MV_FORMAT_XEL3);
    mvTrack t = AddImage();
    // The last volume taken is 0.5: none after it changes it.
    struct { float v; int rc; } cases[] = {{0.0f, 0},       {1.0f, 0},      {0.5f, 0},
                                           {1.01f, -1},     {-0.01f, -1},   {1.5f, -1},
                                           {NAN, -1},       {-NAN, -1},     {INFINITY, -1},
                                           {-INFINITY, -1}};
    // A NaN compares false with both 0 and 1, so a test for "below 0 or above 1" alone would let
    // it pass. The rows with NAN and -NAN guard against that.
    for (auto c : cases) {
        mvClearErrno();
        EXPECT_EQ(c.rc, mvSetMoviePlayVolume(movie, c.v)) << c.v;
        EXPECT_EQ(c.rc, mvSetTrackPlayVolume(t, c.v)) << c.v;
        // One code serves both setters. After the accepted volumes the error must still be 0, so
        // success leaves no stray code.
        EXPECT_EQ(c.rc ? 2045 : 0, mvGetErrno());
    }
    EXPECT_FLOAT_EQ(0.5f, mvGetMoviePlayVolume(movie));
    EXPECT_DOUBLE_EQ(0.5, mvGetTrackPlayVolume(t));
    // With no track to ask, the answer is -1, which no accepted volume can be.
    EXPECT_DOUBLE_EQ(-1.0, mvGetTrackPlayVolume(nullptr));
}

TEST_F(Movie, TrackLengthsTimesAndFrameMaps)
{
    Create(MV_FORMAT_XEL3);
    mvTrack image = AddImage(30.0);
    mvTrack audio = AddAudio(44100.0);
    Insert(image, 20);
    Insert(audio, 44100);
    EXPECT_EQ(20, mvGetTrackLength(image));
    // The length is also kept as a parameter of the track, and the two must agree after an
    // insertion.
    EXPECT_EQ(20, dmParamsGetInt(mvGetParams(image), "TRACK_LENGTH"));
    // 20 frames at 30 a second are 2/3 s, or 400 units; 44100 audio frames are one second, or 600.
    EXPECT_EQ(400, mvGetTrackDuration(image, 600));
    EXPECT_EQ(600, mvGetTrackDuration(audio, 600));
    EXPECT_EQ(20, __mvT_GetTrackTime(image, 1));  // 30 frames/s in 1/600 s
    EXPECT_EQ(7, __mvT_GetTrackTime(audio, 7));   // rate equals its time scale

    int out = -1;
    // Tracks are mapped through time: frame 10 of the picture track starts at 1/3 s, and 44100 / 3
    // is 14700.
    ASSERT_EQ(0, mvMapBetweenTracks(image, audio, 10, &out));
    EXPECT_EQ(14700, out);
    ASSERT_EQ(0, mvMapBetweenTracks(audio, image, 14700, &out));
    EXPECT_EQ(10, out);
    mvClearErrno();
    // 88200 audio frames are 2 s, which would be picture frame 60. The call fails but still stores
    // the picture track's length, 20, so out holds a bounded value even on failure.
    EXPECT_EQ(-1, mvMapBetweenTracks(audio, image, 44100 * 2, &out));
    EXPECT_EQ(20, out);
    EXPECT_EQ(2011, mvGetErrno());
    EXPECT_EQ(0, mvMapBetweenTracks(audio, image, 29400, &out));  // the length itself
    EXPECT_EQ(20, out);
    int bogus = 7;
    // The address of a plain int is not a known handle, and it must be refused without being used
    // as a track.
    EXPECT_EQ(-1, mvMapBetweenTracks((mvTrack)&bogus, image, 1, &out));
    EXPECT_EQ(2001, mvGetErrno());

    // The scanned length never shrinks.
    dmParamsSetInt(mvGetParams(image), "SCANNED_LENGTH", 100);
    ASSERT_EQ(0, __mvT_UpdateLength(image));
    EXPECT_EQ(100, dmParamsGetInt(mvGetParams(image), "SCANNED_LENGTH"));
}

TEST_F(Movie, FrameReadersCheckTheirHandleAndMedium)
{
    Create(MV_FORMAT_XEL3);
    mvTrack audio = AddAudio();
    int bogus = 5;
    unsigned char buf[64];
    int end = 0;
    // The audio track is a good handle of the wrong medium. The picture reader gives it the same
    // error as a null or unknown handle.
    for (mvTrack t : {(mvTrack) nullptr, (mvTrack)&bogus, audio}) {
        mvClearErrno();
        EXPECT_EQ(-1, __mvT_ReadRGBXImage(t, 0, sizeof buf, buf));
        EXPECT_EQ(2001, mvGetErrno());
    }
    // The audio readers are tried with bad handles only, since an audio track is what they accept.
    for (mvTrack t : {(mvTrack) nullptr, (mvTrack)&bogus}) {
        mvClearErrno();
        EXPECT_EQ(-1, __mvT_Read2scompAudio(t, 0, 1, sizeof buf, buf));
        EXPECT_EQ(2001, mvGetErrno());
        EXPECT_EQ(-1, __mvT_Read2scompAudioPlay(t, 0, 1, sizeof buf, buf, &end, nullptr));
    }
}

TEST_F(Movie, TrackAndMovieBoundaries)
{
    Create(MV_FORMAT_XEL3);
    // At scale 600 and 30 frames a second a frame lasts 600 / 30 = 20 units, so the frames start
    // at 0, 20, 40, 60 and 80.
    mvTrack a = AddImage(30.0);  // 20 units a frame
    Insert(a, 5);                // one chunk, one edit [0, 100)
    // An empty edit at 50: [0, 50) at 0, [50, 60) empty, [60, 110) at 50.
    ASSERT_EQ(0, __mvEL_Insert(__mvT_EditList(a), 50, 10, -1, 1.0f));
    struct { int64_t t; int dir, kind; int64_t out; } cases[] = {
        {30, MV_FORWARD, MV_SAMPLE, 40},
        {30, MV_BACKWARD, MV_SAMPLE, 20},
        {40, MV_FORWARD, MV_SAMPLE, 50},   // the edit ends first
        {60, MV_BACKWARD, MV_SAMPLE, 50},  // from an edit start: one unit back
        {60, MV_FORWARD, MV_SAMPLE, 70},   // directory 50 plays at 60
        {30, MV_FORWARD, MV_DATA_CHUNK, 50},
        {30, MV_FORWARD, MV_EDIT, 50},
        {55, MV_BACKWARD, MV_EDIT, 50},
    };
    // Times here are track times, which differ from directory times after the empty edit. From 60
    // forward, directory time 50 lies in the frame [40, 60), whose end is 10 units on, so the
    // answer is 70. Backward from 60, one unit back is 59, inside the empty edit that starts at
    // 50.
    for (auto c : cases) {
        int64_t b = -1;
        ASSERT_EQ(0, mvGetTrackBoundary(a, c.t, 600, c.dir, c.kind, &b)) << c.t << " " << c.kind;
        EXPECT_EQ(c.out, b) << c.t << " " << c.dir << " " << c.kind;
    }
    int64_t b;
    // Three refusals with codes of their own: an unknown kind, no place for the answer, and a time
    // at the track's end. The last is 110, the 100 units of frames and the 10 empty ones.
    EXPECT_EQ(-1, __mvT_GetBoundary(a, 50, 600, MV_FORWARD, 4, &b));
    EXPECT_EQ(2039, mvGetErrno());
    EXPECT_EQ(-1, mvGetTrackBoundary(a, 50, 600, MV_FORWARD, MV_SAMPLE, nullptr));
    EXPECT_EQ(2028, mvGetErrno());
    EXPECT_EQ(-1, mvGetTrackBoundary(a, 110, 600, MV_FORWARD, MV_SAMPLE, &b));
    EXPECT_EQ(2029, mvGetErrno());

    // The second track is shorter than the first, so the movie's answers below must weigh
    // boundaries and ends of two tracks.
    mvTrack c = AddImage(30.0);
    Insert(c, 2);                // [0, 40)
    int media[] = {MV_MEDIUM_IMAGE};
    // 40 is a boundary of both tracks: the answer is one unit later.
    ASSERT_EQ(0, mvGetMovieBoundary(movie, 40, 600, MV_FORWARD, MV_EDIT, 1, media, &b));
    EXPECT_EQ(41, b);
    // The first track's last edit starts at 60. The second track ended at 40, which is farther
    // back, so 60 wins.
    ASSERT_EQ(0, mvGetMovieBoundary(movie, 105, 600, MV_BACKWARD, MV_EDIT, 1, media, &b));
    EXPECT_EQ(60, b);
    // Backward from past every track's end: the longest duration.
    ASSERT_EQ(0, mvGetMovieBoundary(movie, 200, 600, MV_BACKWARD, MV_EDIT, 1, media, &b));
    EXPECT_EQ(110, b);
    // 110 is the longest track's end, and nothing lies ahead of it.
    EXPECT_EQ(-1, mvGetMovieBoundary(movie, 110, 600, MV_FORWARD, MV_EDIT, 1, media, &b));
    EXPECT_EQ(2029, mvGetErrno());
}

TEST_F(Movie, ClosingAnUnwritableMovieFailsAndDestroyingCutsTheFileBack)
{
    Create(MV_FORMAT_XEL3);
    mvTrack t = AddImage();
    Insert(t, 3);
    // A new movie's data starts at the file's start; the header is made
    // room for when the movie is written.
    EXPECT_EQ(3u * 32, ReadFile(file.path).size());
    // A scaled track cannot be saved in this format: the close fails and
    // the movie stays.
    const float scaled[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    // The matrix doubles both axes.
    ASSERT_EQ(0, mvSetTrackMatrix2d(t, scaled));
    // mvClose writes before it destroys and returns when the write fails, so the handle is still
    // good on the next line.
    EXPECT_EQ(-1, mvClose(movie));
    EXPECT_EQ(1, mvGetNumTracks(movie));
    // Destroying writes nothing. This movie was never written, so its 96 bytes of frames go and
    // the file ends empty.
    ASSERT_EQ(0, mvDestroyMovie(movie));
    // Keeps TearDown from destroying the movie a second time.
    movie = nullptr;
    EXPECT_EQ(0u, ReadFile(file.path).size());
}

TEST_F(Movie, ClosingAWrittenMovieKeepsItsData)
{
    Create(MV_FORMAT_AVI);  // its writer writes nothing and succeeds
    mvTrack t = AddImage();
    Insert(t, 2);
    ASSERT_EQ(0, mvWrite(movie));
    Insert(t, 1);           // added after the write
    // Closing writes once more, so the frame added after the first write counts as saved: 3
    // frames, 96 bytes.
    ASSERT_EQ(0, mvClose(movie));
    movie = nullptr;
    EXPECT_EQ(3u * 32, ReadFile(file.path).size());
}

TEST_F(Movie, DestroyDropsWhatWasAddedSinceTheLastWrite)
{
    Create(MV_FORMAT_AVI);
    mvTrack t = AddImage();
    Insert(t, 2);
    ASSERT_EQ(0, mvWrite(movie));
    Insert(t, 4);
    // Without another write, the file returns to its size at the last one: 2 frames or 64 bytes,
    // not the 192 bytes of all 6.
    ASSERT_EQ(0, mvDestroyMovie(movie));
    movie = nullptr;
    EXPECT_EQ(2u * 32, ReadFile(file.path).size());
}

TEST_F(Movie, ReadOnlyMoviesAreClosedUntouched)
{
    WriteFile(file.path, PatternBytes(50));
    mvStorage s;
    // The storage is opened for reading only, and the movie made on it takes its read-only state
    // from that.
    ASSERT_EQ(0, mvOpenStorageFromFile(file.c_str(), O_RDONLY, &s));
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_XEL3);
    ASSERT_EQ(0, mvCreateFromStorage(s, p, nullptr, &movie));
    EXPECT_EQ(1, mvIsReadOnly(movie));
    // Adding a track changes the movie in memory and is allowed, while mvRemoveTrack checks the
    // read-only state and refuses.
    mvTrack t = AddImage();
    EXPECT_EQ(-1, mvRemoveTrack(movie, t));
    EXPECT_EQ(2006, mvGetErrno());
    EXPECT_EQ(0, mvSetTitle(movie, "unchanged"));
    // The close succeeds although a track and a title were added, and the 50 bytes stay as they
    // were.
    ASSERT_EQ(0, mvClose(movie));
    movie = nullptr;
    EXPECT_EQ(PatternBytes(50), ReadFile(file.path));
}

TEST_F(Movie, RemovingTheFirstOfThreeTracks)
{
    Create(MV_FORMAT_XEL3);
    mvTrack a = AddImage(), b = AddImage(), c = AddImage();
    // The last track takes the freed place instead of the others moving down: a, b, c becomes c,
    // b. An index held across a removal may therefore name another track.
    ASSERT_EQ(0, mvRemoveTrack(movie, a));
    mvTrack t;
    ASSERT_EQ(0, mvFindTrackByIndex(movie, 0, &t));
    EXPECT_EQ(c, t);
    ASSERT_EQ(0, mvFindTrackByIndex(movie, 1, &t));
    EXPECT_EQ(b, t);
}

TEST(CreateMovie, CreationAndTellingErrors)
{
    TestMedium testMedium;
    TempPath mpeg("mpeg");
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_MPEG1);
    mvMovie m = nullptr;
    // mvCreateFile makes and empties the file before the format is looked at, so the refusal
    // leaves an empty file behind.
    EXPECT_EQ(-1, mvCreateFile(mpeg.c_str(), p, nullptr, &m));
    EXPECT_EQ(2027, mvGetErrno());
    // The text after the colon is the detail that the refusal recorded, joined to the general
    // message for the code.
    EXPECT_STREQ("Unsupported MPEG-1 feature: cannot create a new movie", mvGetErrorStr(2027));
    EXPECT_EQ(0u, ReadFile(mpeg.path).size());
    EXPECT_EQ(0, access(mpeg.c_str(), F_OK));

    // A name with "://" is left to the access methods: nothing is created.
    Params q;
    mvSetMovieDefaults(q, MV_FORMAT_XEL3);
    // The directory exists in spirit only: no file may appear under this name, since mvCreateFile
    // skips its own open for it.
    std::string url = std::string(getenv("HOME")) + "/x://y";
    EXPECT_EQ(-1, mvCreateFile(url.c_str(), q, nullptr, &m));
    EXPECT_NE(0, access(url.c_str(), F_OK));

    Params partial;
    dmParamsSetEnum(partial, "FILE_FORMAT", MV_FORMAT_XEL3);
    // The format is only one of the four keys a movie needs, so the list is refused.
    EXPECT_EQ(-1, mvCreateDummy(partial, nullptr, &m));
    EXPECT_EQ(2020, mvGetErrno());

    TempPath missing("missing"), text("text");
    // A file that cannot be opened is answered with a plain 0, not with -1.
    EXPECT_EQ(0, mvIsMovieFile(missing.c_str()));
    WriteFile(text.path, {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'});
    // Earlier calls have left errors behind, so the code is cleared to show that telling sets 2003
    // itself.
    mvClearErrno();
    EXPECT_EQ(0, mvIsMovieFile(text.c_str()));
    EXPECT_EQ(2003, mvGetErrno());
    // Twelve bytes with the two marks are enough to tell the format. The size field between them
    // is 0 and does not matter here.
    unsigned char avi[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    EXPECT_EQ(1, mvIsMovieMem(avi, sizeof avi));
    EXPECT_EQ(-1, mvOpenFile(text.c_str(), 0, &m));
    EXPECT_EQ(2003, mvGetErrno());

    int bogus = 3;
    // The public calls check the handle first, so null and the address of an int both give -1.
    for (mvMovie bad : {(mvMovie) nullptr, (mvMovie)&bogus}) {
        mvClearErrno();
        EXPECT_EQ(-1, mvClose(bad));
        EXPECT_EQ(2001, mvGetErrno());
        EXPECT_EQ(-1, mvGetNumTracks(bad));
        EXPECT_EQ(-1, mvWrite(bad));
        EXPECT_EQ(-1, mvGetMovieTimeScale(bad));
    }
    // This call refuses whatever it is given, so null gets its own code and not the bad-handle
    // one.
    EXPECT_EQ(-1, mvUnbindWindow(nullptr));
    EXPECT_EQ(2058, mvGetErrno());
}

// A FIFO named as a movie is no movie, and neither telling nor opening it
// waits for a writer.
TEST(CreateMovie, FifoNamedAsAMovieIsRefusedAtOnce)
{
    TempPath fifoPath("fifo.mov");
    FifoInPlace fifo(fifoPath.path);
    // If no FIFO could be made, the checks below would pass on a missing file and prove nothing.
    ASSERT_TRUE(fifo.made());
    EXPECT_EQ(0, mvIsMovieFile(fifo.c_str()));
    mvMovie m = nullptr;
    EXPECT_EQ(-1, mvOpenFile(fifo.c_str(), 0, &m));
    // Opening a FIFO for reading normally blocks until a writer comes. The refusal shows here as a
    // system error code, not one of the library's own.
    EXPECT_EQ(EINVAL, mvGetErrno());
    mvStorage s = nullptr;
    EXPECT_EQ(-1, mvOpenStorageFromFile(fifo.c_str(), O_RDONLY, &s));
    EXPECT_TRUE(fifo.neverWaitedOn());
}

TEST(CreateMovie, AMemoryMovieStartsEmptyAndEndsAtItsBlock)
{
    TestMedium testMedium;
    std::vector<unsigned char> block(64, 0xEE);
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_AVI);
    mvMovie m;
    // The movie works in the caller's block directly, so the vector must outlive it.
    ASSERT_EQ(0, mvCreateMem(block.data(), (uint32_t)block.size(), p, nullptr, &m));
    Params ap;
    AudioParams(ap, 8000.0);
    mvTrack t;
    ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, ap, nullptr, &t));
    std::vector<unsigned char> frames(40, 0x11);
    // 20 frames in 40 bytes are 2 bytes a frame, and they fill bytes 0 to 39.
    ASSERT_EQ(0, __mvT_InsertFrames(t, 0, 20, 40, frames.data()));  // lands at 0
    EXPECT_EQ(0x11, block[0]);
    EXPECT_EQ(0x11, block[39]);
    EXPECT_EQ(0xEE, block[40]);
    // Another 40 bytes would end at 80, beyond the block's 64, so the insertion fails instead of
    // writing past it.
    EXPECT_EQ(-1, __mvT_InsertFrames(t, 0, 20, 40, frames.data()));  // past the block
    ASSERT_EQ(0, mvDestroyMovie(m));
}

TEST(CreateMovie, ASecondCreateFunctionForAMediumIsUsed)
{
    // The newest registration for a medium makes its tracks; taken back,
    // the one before it does again.
    TestMedium testMedium;
    // Static, because a member function of a local struct cannot use the test's ordinary
    // variables.
    static int calls = 0;
    struct Counting {
        static int Create(mvParams *p, mvParams *c, mvTrack t)
        {
            // Counts the call, then leaves the real making to the test medium, so the track is an
            // ordinary one.
            calls++;
            return TestImageCreate(p, c, t);
        }
    };
    Params p;
    mvSetMovieDefaults(p, MV_FORMAT_XEL3);
    mvMovie m;
    ASSERT_EQ(0, mvCreateDummy(p, nullptr, &m));
    Params ip;
    ImageParams(ip);
    mvTrack t;
    {
        // The registration lasts as long as this object. The closing brace takes it back, and the
        // second track is made without touching the counter.
        MediumHandler counting(MV_MEDIUM_IMAGE, Counting::Create);
        ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t));
        EXPECT_EQ(1, calls);
    }
    ASSERT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, ip, nullptr, &t));
    EXPECT_EQ(1, calls);
    // The function was already taken back at the end of the block, so removing it again finds
    // nothing.
    EXPECT_EQ(-1, _mvT_RemoveTrackMediaHandler(MV_MEDIUM_IMAGE, Counting::Create));
    EXPECT_EQ(MV_ERR_BAD_ID, mvGetErrno());
    ASSERT_EQ(0, mvDestroyMovie(m));
}

}  // namespace

namespace {

TEST_F(Movie, WriteDispatchAndRecordedSize)
{
    Create(MV_FORMAT_XEL1);
    mvTrack t = AddImage();
    Insert(t, 1);
    // An old native movie is always written as version 3.
    EXPECT_EQ(0, mvWrite(movie));
    EXPECT_EQ(MV_FORMAT_XEL3, mvGetFileFormat(movie));
    EXPECT_EQ(0, movie->changed);
    int64_t size = (int64_t)ReadFile(file.path).size();

    // An unchanged movie writes nothing but records the file's size.
    ASSERT_EQ(0, __mvFM_SetLocationToWrite(movie->fileManager, size + 64));
    ASSERT_EQ(0, mvWrite(movie));
    EXPECT_EQ(size, (int64_t)ReadFile(file.path).size());
    // restoreSize is what a later destroy cuts the file back to, so it must be the true size and
    // not the moved position.
    EXPECT_EQ(size, movie->fileManager->restoreSize);
    EXPECT_EQ(size, __mvFM_GetLocationToWrite(movie->fileManager));
}

TEST_F(Movie, EditListsFromDirectoriesAndChunkOffsets)
{
    Create(MV_FORMAT_XEL3);
    mvTrack t = AddImage(30.0);
    // A reader fills the directory; finishing gives the track one edit.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, __mvDL_InitDirEntry(__mvT_DirList(t), 2, 8 + 64 * i, 64, 0, i != 1, 40, 0));
    // The three entries hold 2 frames in 64 bytes and last 40 units each, so the single edit
    // covers 3 * 40 = 120 units.
    ASSERT_EQ(0, __mvT_InitEditList(t));
    EXPECT_EQ(120, mvGetTrackDuration(t, 600));
    // 120 units of 1/600 s are 0.2 s, or 6 units of 1/30 s.
    EXPECT_EQ(6, mvGetTrackDuration(t, 30));
    // A second edit would double the duration to 240.
    ASSERT_EQ(0, __mvT_InitEditList(t));  // only once
    EXPECT_EQ(120, mvGetTrackDuration(t, 600));

    int index = -1, frame = -1;
    // Time 70 lies in chunk 1, which covers [40, 80). It is 30 units in, and with 20 units a frame
    // that is frame 1 of the chunk.
    ASSERT_EQ(0, __mvT_GetDataChunkOffset(t, 70, 600, &index, &frame));
    EXPECT_EQ(1, index);
    EXPECT_EQ(1, frame);
    // The end is not part of the track, so 120 is already out of range.
    EXPECT_EQ(-1, __mvT_GetDataChunkOffset(t, 120, 600, &index, &frame));
    EXPECT_EQ(2029, mvGetErrno());
    // The type comes from the chunk that holds the time: 50 is in chunk 1, entered with 0, and 90
    // is in chunk 2, entered with 1.
    EXPECT_EQ(0, __mvT_FrameTypeAtTime(t, 50, 600));
    EXPECT_EQ(1, __mvT_FrameTypeAtTime(t, 90, 600));

    // The offset puts 60 empty units before the pictures, so the duration grows from 120 to 180.
    ASSERT_EQ(0, mvSetTrackOffset(t, 60, 600));
    EXPECT_EQ(60, mvGetTrackOffset(t, 600));
    EXPECT_EQ(180, mvGetTrackDuration(t, 600));
    // Time 30 falls in the empty stretch and has no directory time. Time 70 is 70 - 60 = 10 units
    // into the directory.
    EXPECT_EQ(-1, __mvT_GetDirectoryTime(t, 30, 600));
    EXPECT_EQ(10, __mvT_GetDirectoryTime(t, 70, 600));
}

TEST_F(Movie, BoundingRectanglesFollowTheMatrices)
{
    Create(MV_FORMAT_XEL3);
    mvTrack a = AddImage(), b = AddImage();
    mvSetTrackDisplayWidth(a, 100);
    mvSetTrackDisplayHeight(a, 50);
    mvSetTrackDisplayWidth(b, 20);
    mvSetTrackDisplayHeight(b, 80);
    // x becomes 10 - x and y becomes y + 5. The width 0 to 20 turns into 10 to -10, so the corners
    // must be put back in order to give left -10 and right 10.
    float flip[9] = {-1, 0, 10, 0, 1, 5, 0, 0, 1};
    ASSERT_EQ(0, mvSetTrackMatrix2d(b, flip));
    int r[4];
    ASSERT_EQ(0, __mvT_GetBoundingRect(b, r));
    EXPECT_EQ((std::vector<int>{-10, 5, 10, 85}), std::vector<int>(r, r + 4));
    // The movie's matrix applies to the union of the track rectangles, after the tracks' own. The
    // bottom is 85 * 0.5 + 3 = 45.5, cut to 45.
    float shift[9] = {2, 0, 1, 0, 0.5f, 3, 0, 0, 1};
    ASSERT_EQ(0, mvSetMovieMatrix2d(movie, shift));
    ASSERT_EQ(0, mvGetMovieBoundingRect(movie, r));
    // Union {-10, 0, 100, 85}, then x * 2 + 1 and y * 0.5 + 3, truncated.
    EXPECT_EQ((std::vector<int>{-19, 3, 201, 45}), std::vector<int>(r, r + 4));
}

}  // namespace
