// Editing through the public calls on the test medium: frames and track
// data, editing at a time with progress, copying directory entries and
// optimizing.
#include "movie/model/edit_at_time.h"
#include "movie/model/test_medium.h"

#include <algorithm>
#include <cstring>

using namespace movietest;

namespace {

// Checks the editing calls in two layers. The first fixture keeps a movie open on a temporary
// file, adds a second one when a test asks for it, and edits tracks of the test medium through
// track and movie calls, sometimes setting a field directly to reach a state. The later fixture
// works lower down, filling directory lists by hand and copying entries between them, within one
// file or across two. Expected values follow from small sizes and rates: a default picture is 32
// bytes and lasts 20 units of 600. The progress callback and the medium's call record live outside
// the fixtures, so tests reset them before relying on them.
struct Editing : ::testing::Test {
    TestMedium testMedium;
    TempPath file{"edit"};
    TempPath other{"edit2"};
    mvMovie movie = nullptr;
    mvMovie movie2 = nullptr;

    void SetUp() override
    {
        // The call record is reached through a function and is not a member, so it is emptied here
        // to keep one test's counts out of the next.
        Calls() = TestMediumCalls();
        movie = Create(file);
    }
    void TearDown() override
    {
        // A handle is still null when creation failed, so a failed SetUp does not lead to a
        // destroy call on it.
        if (movie) {
            EXPECT_EQ(0, mvDestroyMovie(movie));
        }
        if (movie2) {
            EXPECT_EQ(0, mvDestroyMovie(movie2));
        }
    }
    static mvMovie Create(const TempPath &path)
    {
        Params p;
        mvSetMovieDefaults(p, MV_FORMAT_XEL3);
        mvMovie m = nullptr;
        EXPECT_EQ(0, mvCreateFile(path.c_str(), p, nullptr, &m));
        return m;
    }
    // Creates the second movie on first use and hands out the same one afterwards, so tests that
    // need a single movie never open the other file. TearDown destroys it if it was made.
    mvMovie Second()
    {
        if (!movie2)
            movie2 = Create(other);
        return movie2;
    }
    // A picture takes 4 bytes a pixel, so the default 4 by 2 gives 32 bytes. At 30 frames a second
    // it lasts 600 / 30 = 20 units, which most of the expected durations below are built from. A
    // compression name is set only when one is passed.
    static mvTrack AddImage(mvMovie m, int w = 4, int h = 2, const char *compression = nullptr)
    {
        Params p;
        ImageParams(p, w, h, 30.0);
        if (compression)
            dmParamsSetString(p, "DM_IMAGE_COMPRESSION", compression);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_IMAGE, p, nullptr, &t));
        return t;
    }
    // The rate decides how sound lines up with pictures: at 600.0 one sound frame is one unit of
    // 600, so frame counts and times can be compared directly.
    static mvTrack AddAudio(mvMovie m, double rate = 44100.0, int channels = 1)
    {
        Params p;
        AudioParams(p, rate);
        dmParamsSetInt(p, "DM_AUDIO_CHANNELS", channels);
        mvTrack t = nullptr;
        EXPECT_EQ(0, mvAddTrack(m, MV_MEDIUM_AUDIO, p, nullptr, &t));
        return t;
    }
    // Frames whose bytes count up from `seed`.
    static void Insert(mvTrack t, int frames, int seed = 0)
    {
        std::vector<unsigned char> data(TestFrameSize(t) * (size_t)frames);
        // The value is cut to a byte, so the pattern starts again after 256 bytes. Frames of 32
        // bytes therefore differ from their neighbours but repeat every eighth frame.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (unsigned char)(seed + i);
        // The frames go in at frame 0, ahead of whatever the track holds. A fatal assertion leaves
        // this helper only, so the calling test runs on after a failure here.
        ASSERT_EQ(0, mvInsertFrames(t, 0, frames, (int64_t)data.size(), data.data()));
    }
    // Reads one stored chunk whole, asking for its size first and then for exactly that many
    // bytes. The index counts data chunks, not frames: one Insert of four frames is read back as a
    // single chunk.
    static std::vector<unsigned char> Chunk(mvTrack t, int index)
    {
        int32_t size = 0;
        EXPECT_EQ(0, mvGetTrackDataInfo(t, index, &size, nullptr, nullptr, nullptr));
        std::vector<unsigned char> v((size_t)size);
        EXPECT_EQ(0, mvReadTrackData(t, index, size, v.data()));
        return v;
    }
};

// Frames and track data

TEST_F(Editing, MapsFramesBetweenTracksAndClampsAtTheEnd)
{
    mvTrack image = AddImage(movie);
    mvTrack audio = AddAudio(movie);
    Insert(image, 30);
    Insert(audio, 20000);
    int out = 0;
    // Picture 10 starts at 10 / 30 of a second, which is sound frame 44100 / 3 = 14700.
    ASSERT_EQ(0, mvMapBetweenTracks(image, audio, 10, &out));
    EXPECT_EQ(14700, out);
    int first = 0, count = 0;
    // One picture lasts 1 / 30 of a second, so 44100 / 30 = 1470 sound frames belong to it.
    ASSERT_EQ(0, __mvAudioForImageFrame(image, audio, 10, &first, &count));
    EXPECT_EQ(14700, first);
    EXPECT_EQ(1470, count);
    mvClearErrno();
    // Picture 20 maps to sound frame 29400, past the 20000 there are. The call fails, yet still
    // writes the clamped end to its output, and callers may use that value.
    EXPECT_EQ(-1, mvMapBetweenTracks(image, audio, 20, &out));
    EXPECT_EQ(20000, out);
    EXPECT_EQ(MV_ERR_FRAME_RANGE, mvGetErrno());
    dmParamsSetFloat(image->params, "DM_IMAGE_RATE", 0.0);   // a rate read from a file
    // A rate of zero gives no time for a frame, so it is refused as a bad argument and not as a
    // range error.
    EXPECT_EQ(-1, mvMapBetweenTracks(image, audio, 10, &out));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
}

TEST_F(Editing, PastingGoesInStepsOfAboutOneHundredKilobytes)
{
    // The steps are the frame counts expected in successive reads and inserts. A 200 by 150
    // picture is 200 * 150 * 4 = 120000 bytes, more than a step holds, so it goes alone; ten
    // pictures of 32 bytes are 320 bytes and go together.
    struct Case {
        const char *what;
        int w, h, frames;
        std::vector<int> steps;
    } cases[] = {
        {"100-KB frames one at a time", 200, 150, 3, {1, 1, 1}},
        {"small frames in one step", 4, 2, 10, {10}},
    };
    for (const Case &c : cases) {
        mvTrack from = AddImage(movie, c.w, c.h);
        mvTrack to = AddImage(Second(), c.w, c.h, "Raw Test");   // no stored-byte copy
        Insert(from, c.frames, 3);
        // The record is cleared after the source is filled, so that it holds the calls of the
        // paste and not those of Insert.
        Calls() = TestMediumCalls();
        ASSERT_EQ(0, mvPasteFrames(from, 0, c.frames, to, 0)) << c.what;
        EXPECT_EQ(c.steps, Calls().readCounts) << c.what;
        EXPECT_EQ(c.steps, Calls().insertCounts) << c.what;
        std::vector<unsigned char> want, got;
        // The bytes of all chunks are joined before comparing, because the paste may divide the
        // frames into chunks differently from the source.
        for (int i = 0; i < mvGetTrackNumDataIndex(from); i++)
            for (unsigned char b : Chunk(from, i)) want.push_back(b);
        for (int i = 0; i < mvGetTrackNumDataIndex(to); i++)
            for (unsigned char b : Chunk(to, i)) got.push_back(b);
        EXPECT_EQ(want, got) << c.what;
        // Pasting no frames succeeds; it is not treated as a bad count.
        EXPECT_EQ(0, mvPasteFrames(from, 0, 0, to, 0)) << c.what;
    }
}

TEST_F(Editing, PastingBetweenImageAndAudioNeedsEqualFrameSizes)
{
    mvTrack image = AddImage(movie, 1, 1);            // 4 bytes a frame
    mvTrack stereo = AddAudio(Second(), 44100.0, 2);  // 4 bytes a frame
    mvTrack mono = AddAudio(Second(), 44100.0, 1);
    Insert(image, 5, 40);
    ASSERT_EQ(0, mvPasteFrames(image, 1, 3, stereo, 0));
    std::vector<unsigned char> all = Chunk(image, 0);
    // Three frames from frame 1 on are bytes 4 up to 16 of the source, 4 bytes a frame. They
    // arrive unconverted: matching frame sizes are enough for pixels to be stored as sound.
    EXPECT_EQ(std::vector<unsigned char>(all.begin() + 4, all.begin() + 16), Chunk(stereo, 0));
    EXPECT_EQ(-1, mvPasteFrames(image, 0, 1, mono, 0));
    EXPECT_EQ(MV_ERR_FRAME_SIZES, mvGetErrno());
}

TEST_F(Editing, TrackDataChunksAndEditsOverThem)
{
    mvTrack t = AddImage(movie);
    std::vector<unsigned char> bytes = PatternBytes(96);
    // Three frames in one chunk, played for 60 units of 600.
    ASSERT_EQ(0, mvInsertTrackData(t, 3, 0, 60, 600, 96, bytes.data(), 0, 1));
    EXPECT_EQ(1, mvGetTrackNumDataIndex(t));
    EXPECT_EQ(bytes, Chunk(t, 0));
    int64_t time = -1;
    // Index 1 is one past the single chunk and is accepted as the end of the data; index 2 is the
    // first that is out of range.
    ASSERT_EQ(0, mvGetTrackDataFrameOffset(t, 1, &time));
    EXPECT_EQ(60, time);   // the entry count gives the total duration
    EXPECT_EQ(-1, mvGetTrackDataFrameOffset(t, 2, &time));
    EXPECT_EQ(MV_ERR_PARAM_RANGE, mvGetErrno());
    int index = -1, inChunk = -1;
    // Each of the three frames lasts 60 / 3 = 20 units, so time 45 falls in frame 45 / 20 = 2 of
    // chunk 0.
    ASSERT_EQ(0, mvGetTrackDataIndexAtTime(t, 45, 600, &index, &inChunk));
    EXPECT_EQ(0, index);
    EXPECT_EQ(2, inChunk);
    EXPECT_EQ(-1, mvGetTrackDataIndexAtTime(t, 45, 600, nullptr, &inChunk));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());

    // Frames 1 to 2 of the chunk stretched over 40 units play at half speed.
    ASSERT_EQ(0, mvInsertTrackByDataIndex(t, 60, 40, 600, 0, 1, 0, 2));
    // One frame of 20 units now fills 40, so the scale is 20 / 40 = 0.5. Time 70 lies inside that
    // stretched piece, which runs from 60 to 100.
    EXPECT_FLOAT_EQ(0.5f, mvGetTrackScaleAtTime(t, 70, 600));
    // Movie time 60 is where the new piece begins, and it plays the directory from 20, the start
    // of the chunk's frame 1. The track got longer without new data being stored.
    EXPECT_EQ(20, __mvT_GetDirectoryTime(t, 60, 600));
    EXPECT_EQ(100, mvGetTrackDuration(t, 600));

    // Bytes already in the file; no frames is refused.
    ASSERT_EQ(0, mvInsertTrackDataAtOffset(t, 2, 100, 40, 600, 8, 64, 1 | 4, 0));
    int32_t size = 0;
    int key = 0, frames = 0, params = -1;
    ASSERT_EQ(0, mvGetTrackDataInfo(t, 1, &size, &params, &key, &frames));
    EXPECT_EQ(64, size);
    EXPECT_EQ(2, frames);
    // The insert passed 1 | 4, but the key value read back is plain 1, so the other bit does not
    // show through this call.
    EXPECT_EQ(1, key);
    EXPECT_EQ(-1, mvInsertTrackDataAtOffset(t, 0, 140, 40, 600, 8, 64, 1, 0));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    // The 7 stands where the accepted call above passed 0; it is refused even though the bytes and
    // times are valid.
    EXPECT_EQ(-1, mvInsertTrackData(t, 1, 140, 20, 600, 32, bytes.data(), 7, 1));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    // Two chunks: the first insert and the one at an offset. The insert by data index reused chunk
    // 0, and the refused calls left nothing behind.
    EXPECT_EQ(2, mvGetTrackNumDataIndex(t));

    // An entry of no frames cannot be divided.
    ASSERT_EQ(0, __mvDL_InitDirEntry(t->dirList, 0, 8, 4, 0, 1, 20, 0));
    // The entry is planted straight in the directory because the track call above refuses zero
    // frames. It follows the two existing entries, so it is index 2, and finding a frame's share
    // of its duration would mean dividing by zero.
    EXPECT_EQ(-1, mvInsertTrackByDataIndex(t, 0, 20, 600, 2, 1, 2, 1));
    EXPECT_EQ(MV_ERR_INTERNAL, mvGetErrno());
}

TEST_F(Editing, BadHandlesAreRefusedWith2001)
{
    // A record of zeros that no library call has set up. The calls have to recognise it from its
    // contents, since the pointer itself is neither null nor dangling.
    struct mvTrackRec zeroed = {};
    mvTrack bad = &zeroed;
    mvStorage s = nullptr;
    int index = 0;
    unsigned char buffer[8];
    Params p;
    // The calls run while this table is being built, in the order written. By the time the loop
    // looks at them the error number belongs to the last failure, so the loop compares return
    // values and the number is checked separately below.
    struct { const char *what; int result; } cases[] = {
        {"mvReadFrames", mvReadFrames(bad, 0, 1, 8, buffer)},
        {"mvAddTrackStorage", mvAddTrackStorage(bad, nullptr, &index)},
        {"mvGetTrackStorage", mvGetTrackStorage(bad, 0, &s)},
        {"mvGetTrackNumStorages", mvGetTrackNumStorages(bad)},
        {"mvGetCompressedImageSize", mvGetCompressedImageSize(bad, 0)},
        {"mvReadCompressedImage", mvReadCompressedImage(bad, 0, 8, buffer)},
        {"mvInsertCompressedImage", mvInsertCompressedImage(bad, 0, 8, buffer)},
        {"mvAddTrackDataParams", mvAddTrackDataParams(bad, p)},
        {"mvGetTrackNumDataParams", mvGetTrackNumDataParams(bad)},
        {"mvDeleteFrames", mvDeleteFrames(bad, 0, 1)},
        {"mvCopyMovieAtTime", mvCopyMovieAtTime((mvMovie)bad, 0, 1, 600, movie, 0, 600, 0, 0)},
    };
    for (auto c : cases) {
        EXPECT_EQ(-1, c.result) << c.what;
    }
    mvClearErrno();
    // The result is a count, so -1 is the sign of failure and the error number tells why. It is
    // cleared first so that an earlier failure cannot satisfy the check.
    mvGetTrackNumStorages(bad);
    EXPECT_EQ(MV_ERR_BAD_ID, mvGetErrno());
    mvClearErrno();
    mvAddTrackDataParams(bad, p);
    EXPECT_EQ(MV_ERR_BAD_ID, mvGetErrno());
    // The scale is returned as a float, so failure is reported as -1.0 in the result itself.
    EXPECT_FLOAT_EQ(-1.0f, mvGetTrackScaleAtTime(bad, 0, 600));
}

TEST_F(Editing, WriteResourceChecksItsMode)
{
    AddImage(movie);
    // The last argument is the mode: 3 is refused, while 0 is accepted further down with the other
    // arguments unchanged.
    EXPECT_EQ(-1, mvWriteResource(movie, MV_MOVIE_STORAGE, 128, "x", 3));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    EXPECT_EQ(-1, mvWriteResource(nullptr, MV_MOVIE_STORAGE, 128, "x", 0));
    EXPECT_EQ(MV_ERR_BAD_ID, mvGetErrno());
    // A file without a resource fork is simply written.
    movie->changed = 0;   // the file writers are not under test here
    EXPECT_EQ(0, mvWriteResource(movie, MV_MOVIE_STORAGE, 128, "x", 0));
    EXPECT_EQ(-1, mvSetHFSInfo(nullptr, "MooV", "TVOD"));
    EXPECT_EQ(MV_ERR_BAD_ID, mvGetErrno());
}

// Editing at a time

TEST_F(Editing, DeletesGapsAndScales)
{
    mvTrack t = AddImage(movie);
    Insert(t, 30);   // 600 units
    // A delete of zero duration succeeds and removes nothing, so the track keeps its 30 * 20 = 600
    // units.
    ASSERT_EQ(0, mvDeleteMovieAtTime(movie, 100, 0, 600, 0));
    EXPECT_EQ(600, mvGetTrackDuration(t, 600));

    for (int64_t at : {600, 900}) {   // at or past the end: nothing
        ASSERT_EQ(0, mvInsertTrackGapAtTime(t, at, 50, 600));
        EXPECT_EQ(600, mvGetTrackDuration(t, 600)) << at;
    }
    ASSERT_EQ(0, mvInsertTrackGapAtTime(t, 100, 50, 600));
    EXPECT_EQ(650, mvGetTrackDuration(t, 600));
    // Time 120 lies in the gap from 100 to 150 and has no place in the directory. Time 150 plays
    // what was at 100 before, because a gap pushes later material back without touching the stored
    // data.
    EXPECT_EQ(-1, __mvT_GetDirectoryTime(t, 120, 600));
    EXPECT_EQ(100, __mvT_GetDirectoryTime(t, 150, 600));

    // The 100 units from 200 become 200, so the track grows from 650 to 750. Time 250 is within
    // the stretched 200 to 400 and plays at half speed; time 420 is beyond it and keeps its scale
    // of 1.
    ASSERT_EQ(0, mvScaleFramesAtTime(t, 200, 100, 600, 2.0f));
    EXPECT_EQ(750, mvGetTrackDuration(t, 600));
    EXPECT_FLOAT_EQ(0.5f, mvGetTrackScaleAtTime(t, 250, 600));
    EXPECT_FLOAT_EQ(1.0f, mvGetTrackScaleAtTime(t, 420, 600));
    EXPECT_EQ(-1, mvScaleFramesAtTime(t, -1, 100, 600, 2.0f));
    EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno());
    EXPECT_EQ(-1, mvScaleFramesAtTime(t, 0, 100, 600, 0.0f));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());

    ASSERT_EQ(0, mvDeleteFrames(t, 0, 2));   // 40 units
    // Two frames of 20 units are gone, 750 - 40 = 710. The total also shows that the refused scale
    // calls above changed no duration.
    EXPECT_EQ(710, mvGetTrackDuration(t, 600));
    EXPECT_EQ(-1, mvDeleteFrames(t, 0, -1));
    EXPECT_EQ(710, mvGetTrackDuration(t, 600));

    // A movie opened for reading refuses deletes at its first track.
    __mvMV_SetReadOnly(movie, 1);
    // The flag is kept on the track as well as on the movie, so the test sets both, and clears
    // both again before TearDown destroys the movie.
    t->readOnly = 1;
    EXPECT_EQ(-1, mvDeleteMovieAtTime(movie, 0, 100, 600, 0));
    EXPECT_EQ(MV_ERR_READ_ONLY, mvGetErrno());
    EXPECT_EQ(710, mvGetTrackDuration(t, 600));
    t->readOnly = 0;
    __mvMV_SetReadOnly(movie, 0);
}

TEST_F(Editing, CopyingBetweenTracksWidensToKeyChunks)
{
    mvTrack from = AddImage(movie);
    std::vector<unsigned char> frame(32);
    // Twenty chunks of one frame, each filled with its own number so that a copied chunk shows
    // where it came from. Chunks 0, 8 and 16 are the keys.
    for (int i = 0; i < 20; i++) {
        frame.assign(32, (unsigned char)i);
        ASSERT_EQ(0, mvInsertTrackData(from, 1, i * 20, 20, 600, 32, frame.data(), 0, i % 8 == 0));
    }
    mvTrack to = AddImage(Second());
    Insert(to, 2);
    // Frames 10 to 19 need key chunk 8 before them.
    ASSERT_EQ(0, mvCopyFramesAtTime(from, 200, 200, 600, to, 40, 600, 0));
    // One chunk was there already. Times 200 to 400 cover frames 10 to 19, and the nearest key at
    // or before 10 is 8, so chunks 8 to 19 are copied: 12 in all.
    ASSERT_EQ(1 + 12, mvGetTrackNumDataIndex(to));
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(std::vector<unsigned char>(32, (unsigned char)(8 + k)), Chunk(to, 1 + k)) << k;
    // Chunks 8 and 9 are stored so that frame 10 can be decoded, but they are not played, so the
    // duration grows by the 200 units asked for and not by 240.
    EXPECT_EQ(40 + 200, mvGetTrackDuration(to, 600));
    // Time 40 of the copy plays frame 10: chunk 3 of the destination.
    int index = -1, inChunk = -1;
    ASSERT_EQ(0, mvGetTrackDataIndexAtTime(to, 40, 600, &index, &inChunk));
    EXPECT_EQ(3, index);
    // Time 239 is the last unit of the track and plays frame 19, which is destination chunk 1 +
    // (19 - 8) = 12.
    ASSERT_EQ(0, mvGetTrackDataIndexAtTime(to, 239, 600, &index, &inChunk));
    EXPECT_EQ(12, index);

    mvTrack slow = AddAudio(movie, 22050.0), fast = AddAudio(Second(), 44100.0);
    Insert(slow, 100);
    EXPECT_EQ(-1, mvCopyFramesAtTime(slow, 0, 50, 22050, fast, 0, 44100, 0));
    EXPECT_EQ(MV_ERR_AUDIO_RATES, mvGetErrno());
    EXPECT_EQ(-1, mvCopyFramesAtTime(slow, 0, 50, 22050, to, 0, 600, 0));
    EXPECT_EQ(MV_ERR_MEDIUM, mvGetErrno());
    // The slow track has 100 frames, so a start of 100 at its own rate is already the end and
    // nothing can be copied from there.
    EXPECT_EQ(-1, mvCopyFramesAtTime(slow, 100, 50, 22050, slow, 0, 22050, 0));
    EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno());
}

// One call of the progress callback. The movie copy test below expects kind 0 for the first
// report, 2 for the last and 1 for those between.
struct Report {
    int kind;
    float fraction;
};
// Shared by Record and the tests, since the callback gets null as its user pointer. A test clears
// it before the call it watches, because Record numbers reports by its length.
std::vector<Report> reports;
// The position of the report to answer with a cancel. At -1 no report matches, as the position is
// at least 0 once one has been added.
int cancelAt = -1;

int Record(mvMovie, int kind, int, float fraction, void *)
{
    reports.push_back({kind, fraction});
    // The report just added has position size - 1. The comparison yields 1 there, which the
    // library takes as a request to stop, and 0 elsewhere, which lets the work go on.
    return (int)reports.size() - 1 == cancelAt;
}

TEST_F(Editing, ACancelStopsMovieAndOneTrackCopiesButNotCopiesBetweenTracks)
{
    mvTrack t = AddImage(movie);
    Insert(t, 10);
    mvMovie dst = Second();
    mvTrack other = AddImage(dst);
    // Both movies get the callback, so a report made through either of them reaches the cancel.
    mvSetMovieProgressFunc(movie, Record, nullptr);
    mvSetMovieProgressFunc(dst, Record, nullptr);
    cancelAt = 0;

    reports.clear();
    EXPECT_EQ(-1, mvCopyMovieAtTime(movie, 0, 100, 600, dst, 0, 600, 0, 0));
    EXPECT_EQ(MV_ERR_CANCELLED, mvGetErrno());
    // The destination still has just the track added above: a movie copy stopped at its first
    // report leaves no new track.
    EXPECT_EQ(1, mvGetNumTracks(dst));

    reports.clear();
    EXPECT_EQ(-1, mvCopyFramesAtTime(t, 0, 100, 600, t, 200, 600, 0));
    EXPECT_EQ(MV_ERR_CANCELLED, mvGetErrno());
    // Ten frames of 20 units, as before the call: the cancelled copy within a track did not
    // lengthen it.
    EXPECT_EQ(200, mvGetTrackDuration(t, 600));

    reports.clear();
    // The previous call left the same error number. Without clearing it, the check after the next
    // copy could pass on the old value.
    mvClearErrno();
    // Between two tracks the cancel is recorded in the error number, but the call returns 0 and
    // the copy is complete, 100 units long. The return value alone therefore does not show that a
    // cancel was asked for.
    EXPECT_EQ(0, mvCopyFramesAtTime(t, 0, 100, 600, other, 0, 600, 0));
    EXPECT_EQ(MV_ERR_CANCELLED, mvGetErrno());
    EXPECT_EQ(100, mvGetTrackDuration(other, 600));
    EXPECT_EQ(1, mvGetTrackNumDataIndex(other));
    // The variable outlives the test, and a left-over 0 would cancel the first report of any later
    // test that uses Record.
    cancelAt = -1;
}

TEST_F(Editing, AMovieCopyReportsEachTrackAsHalfOfTheWork)
{
    Insert(AddImage(movie), 10);
    // At a rate of 600 the 200 sound frames last 200 units, the same as ten pictures, so both
    // tracks fill the copied range.
    Insert(AddAudio(movie, 600.0), 200);
    mvMovie dst = Second();
    mvSetMovieProgressFunc(movie, Record, nullptr);
    reports.clear();
    ASSERT_EQ(0, mvCopyMovieAtTime(movie, 0, 200, 600, dst, 0, 600, 0, 0)) << mvGetErrno();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(0, reports.front().kind);
    EXPECT_FLOAT_EQ(0.0f, reports.front().fraction);
    EXPECT_EQ(2, reports.back().kind);
    EXPECT_FLOAT_EQ(1.0f, reports.back().fraction);
    std::vector<float> rising;
    // The first and last reports are skipped, as they mark the start and the end. The rising check
    // begins at the second middle report, so each is compared with another of kind 1.
    for (size_t i = 1; i + 1 < reports.size(); i++) {
        EXPECT_EQ(1, reports[i].kind) << i;
        if (i > 1) {
            EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << i;
        }
        rising.push_back(reports[i].fraction);
    }
    // With two tracks the first one ends at 1 / 2 of the whole and the second at 1. Exact
    // comparison works because 0.5 has an exact float value.
    EXPECT_NE(rising.end(), std::find(rising.begin(), rising.end(), 0.5f));
    EXPECT_FLOAT_EQ(1.0f, rising.back());
    ASSERT_EQ(2, mvGetNumTracks(dst));
    mvTrack copied;
    ASSERT_EQ(0, mvFindTrackByMedium(dst, MV_MEDIUM_AUDIO, &copied));
    EXPECT_EQ(200, mvGetTrackDuration(copied, 600));
}

// Optimizing

TEST_F(Editing, OptimizePutsEachPictureAfterItsSound)
{
    // Pictures of a compression whose stored bytes are never copied go
    // through the test medium's own frame calls.
    mvTrack image = AddImage(movie, 4, 2, "MPEG-1 Video");
    // A picture lasts 20 units, which at this rate is 20 sound frames. Four pictures take 80 of
    // the 100, so the sound is stored as four pieces and a fifth for the rest.
    mvTrack audio = AddAudio(movie, 600.0);
    Insert(image, 4);
    Insert(audio, 100);   // 80 play with the pictures, 20 after them
    mvMovie dst = Second();
    movie->changed = 0;   // written already: the file writers are not under test here
    ASSERT_EQ(0, mvOptimize(movie, dst)) << mvGetErrno();
    EXPECT_EQ(1, mvGetOptimized(dst));
    mvTrack pictures, sound;
    ASSERT_EQ(0, mvFindTrackByMedium(dst, MV_MEDIUM_IMAGE, &pictures));
    ASSERT_EQ(0, mvFindTrackByMedium(dst, MV_MEDIUM_AUDIO, &sound));
    ASSERT_EQ(4, mvGetTrackNumDataIndex(pictures));
    ASSERT_EQ(5, mvGetTrackNumDataIndex(sound));
    for (int i = 0; i < 4; i++) {
        int64_t a = 0, p = 0;
        int32_t size = 0;
        ASSERT_EQ(0, mvGetTrackDataOffset(sound, i, &a));
        ASSERT_EQ(0, mvGetTrackDataOffset(pictures, i, &p));
        ASSERT_EQ(0, mvGetTrackDataInfo(sound, i, &size, nullptr, nullptr, nullptr));
        // A picture starts at the byte where its sound ends, so a player can read the pair in one
        // forward pass.
        EXPECT_EQ(p, a + size) << "frame " << i;
    }
    std::vector<unsigned char> source = Chunk(image, 0);   // four frames in one chunk
    // The four source pictures shared one chunk, and the copy stores them singly: picture 1 is
    // bytes 32 up to 64 of that chunk.
    EXPECT_EQ(std::vector<unsigned char>(source.begin() + 32, source.begin() + 64), Chunk(pictures, 1));
    EXPECT_EQ(100, mvGetTrackLength(sound));
    Insert(sound, 1);
    // Any such edit breaks the interleaved order, so inserting a single frame is enough to take
    // the optimized mark away.
    EXPECT_EQ(0, mvGetOptimized(dst));

    // A destination that has a track is refused before anything is copied.
    mvMovie third = nullptr;
    TempPath path("edit3");
    third = Create(path);
    mvTrack existing = AddImage(third);
    EXPECT_EQ(-1, mvOptimize(movie, third));
    EXPECT_EQ(MV_ERR_OPTIMIZE_DEST, mvGetErrno());
    EXPECT_EQ(0, mvGetTrackNumDataIndex(existing));
    EXPECT_EQ(1, mvGetNumTracks(third));
    // TearDown knows the two member movies only, so this one is destroyed here, while its path
    // object is still alive.
    mvDestroyMovie(third);
}

// Copying directory entries

struct DirCopy : ::testing::Test {
    TempPath file{"dircopy"}, otherFile{"dircopy2"};
    // Declared after the paths, so the fixtures are destroyed before the temporary paths they were
    // opened on.
    std::unique_ptr<MovieFixture> fx, other;
    void SetUp() override
    {
        mvStorage s, o;
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // fixtures without checking them.
        ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR | O_CREAT, &s));
        ASSERT_EQ(0, __mvS_CreateWithFile(otherFile.c_str(), O_RDWR | O_CREAT, &o));
        fx.reset(new MovieFixture(s));
        other.reset(new MovieFixture(o));
    }
    static std::vector<int64_t> Durations(mvDirList *d, int from)
    {
        std::vector<int64_t> v;
        for (int i = from; i < d->count; i++)
            v.push_back(d->entries[i].duration);
        return v;
    }
};

TEST_F(DirCopy, RunsConvertWithoutDrift)
{
    // Boundaries are converted, not single durations. Entries of 2 at scale 3 end at 2, 4 and 6,
    // which at scale 2 are 1.33, 2.67 and 4, rounded to 1, 3 and 4: durations 1, 2 and 1.
    // Converting each alone would give 1 three times and lose a unit. In the second case an entry
    // still gets at least one unit, although the three together last only one.
    struct Case {
        int64_t each;
        int32_t from, to;
        std::vector<int64_t> want;
    } cases[] = {{2, 3, 2, {1, 2, 1}}, {1, 3, 1, {1, 1, 1}}};
    for (const Case &c : cases) {
        mvTrack s = fx->AddTrack(MV_MEDIUM_IMAGE, c.from);
        mvTrack d = fx->AddTrack(MV_MEDIUM_IMAGE, c.to);
        fx->AddParamsEntry(s);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(0, __mvDL_InitDirEntry(s->dirList, 1, 8, 4, 0, 1, c.each, 0));
        // One number per source entry, giving its place in the copy; -1 leaves the entry out, as
        // later tests do.
        std::vector<int> sel = {0, 1, 2};
        ASSERT_EQ(0, __mvDL_CopyDirListWithoutCopyingData(s->dirList, d->dirList, sel.data()));
        EXPECT_EQ(c.want, Durations(d->dirList, 0)) << c.each << " " << c.from << "->" << c.to;
    }
}

TEST_F(DirCopy, EqualFormatsShareADataParamsEntry)
{
    mvTrack s = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    mvTrack d = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    fx->AddParamsEntry(s);
    fx->AddParamsEntry(s);
    fx->AddParamsEntry(s);
    fx->AddParamsEntry(d);
    // Quality differs between the two sides yet does not make the formats unequal, so source entry
    // 0 maps onto the destination's existing one. The width set below does count, and gets a new
    // entry.
    dmParamsSetFloat(s->dirList->params[0], "DM_IMAGE_QUALITY_SPATIAL", 0.5);
    dmParamsSetFloat(d->dirList->params[0], "DM_IMAGE_QUALITY_SPATIAL", 0.75);
    dmParamsSetInt(s->dirList->params[1], "DM_IMAGE_WIDTH", 8);
    for (int p = 0; p < 3; p++)
        ASSERT_EQ(0, __mvDL_InitDirEntry(s->dirList, 1, 8, 4, p, 1, 10, 0));
    std::vector<int> sel = {0, 1, -1};
    // Filled with 99 so that the -1 for the entry left out is seen to be written by the call.
    std::vector<int> map(3, 99);
    ASSERT_EQ(0, __mvDL_CopyParamsBetweenDirLists(s->dirList, d->dirList, sel.data(), map.data()));
    EXPECT_EQ((std::vector<int>{0, 1, -1}), map);   // unused entry 2 maps to nothing
    EXPECT_EQ(2, __mvDL_GetNumDataParams(d->dirList));
    EXPECT_EQ(8, dmParamsGetInt(d->dirList->params[1], "DM_IMAGE_WIDTH"));
}

TEST_F(DirCopy, SharedBytesNeedOneReferencePerFile)
{
    mvTrack own = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    mvTrack d = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    mvTrack foreign = other->AddTrack(MV_MEDIUM_IMAGE, 600);
    for (mvTrack t : {own, d, foreign})
        fx->AddParamsEntry(t);
    ASSERT_EQ(0, __mvDL_InitDirEntry(own->dirList, 1, 8, 4, 0, 1, 10, 0));
    ASSERT_EQ(0, __mvDL_InitDirEntry(foreign->dirList, 1, 16, 4, 0, 0, 10, 0));
    std::vector<int> sel = {0};
    int16_t refs = 0;
    ASSERT_EQ(0, __mvDL_CopyDirListWithoutCopyingData(own->dirList, d->dirList, sel.data()));
    ASSERT_EQ(0, __mvDL_GetDataRefCnt(d->dirList, &refs));
    // The bytes are in the destination's own file, which it already refers to, so no second
    // reference is added.
    EXPECT_EQ(1, refs);
    int32_t before = other->movie->storage->refCount;
    ASSERT_EQ(0, __mvDL_CopyDirListWithoutCopyingData(foreign->dirList, d->dirList, sel.data()));
    ASSERT_EQ(0, __mvDL_GetDataRefCnt(d->dirList, &refs));
    EXPECT_EQ(2, refs);
    // The destination now refers to the other file as well and holds that storage with a count of
    // its own.
    EXPECT_EQ(before + 1, other->movie->storage->refCount);
    EXPECT_EQ(other->movie->storage, __mvDL_GetStorageOfIndex(d->dirList, d->dirList->entries[1].dataRefIndex));
    // The bytes stay where they are, so the offset is carried over unchanged and is read against
    // the other file's storage.
    EXPECT_EQ(16, d->dirList->entries[1].offset);
    EXPECT_EQ(0, d->dirList->entries[1].keyFlag);
}

TEST_F(DirCopy, CopiedBytesGoToTheWriteLocation)
{
    mvTrack s = other->AddTrack(MV_MEDIUM_IMAGE, 600);
    mvTrack d = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    other->AddParamsEntry(s);
    fx->AddParamsEntry(d);
    std::vector<unsigned char> bytes = PatternBytes(300);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, __mvDL_AddSamples(s->dirList, 1, 100, bytes.data() + 100 * i, 0, 1, 10, nullptr));
    // Taken before the copy, since writing the bytes moves this location on.
    int64_t at = __mvFM_GetLocationToWrite(fx->movie->fileManager);
    std::vector<int> sel = {-1, 0, 1};
    ASSERT_EQ(0, __mvDL_CopyDirListAndCopyData(s->dirList, d->dirList, sel.data()));
    ASSERT_EQ(2, d->dirList->count);
    EXPECT_EQ(at, d->dirList->entries[0].offset);
    std::vector<unsigned char> back(200);
    ASSERT_EQ(0, __mvDL_ReadData(d->dirList, 0, 100, back.data()));
    ASSERT_EQ(0, __mvDL_ReadData(d->dirList, 1, 100, back.data() + 100));
    // The first source entry was left out, so the copy holds bytes 100 to 300, now in the
    // destination's own file.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 100, bytes.end()), back);
}

// A copy with data stores of a sound entry only the frames its parts play,
// each run of them an entry of its own, swapped into a big-endian file,
// and writes where each part went; where the two directories count time
// unlike, the entry goes whole and the parts say so.
TEST_F(DirCopy, PartsOfSoundEntriesAreStoredAlone)
{
    struct Case {
        const char *what;
        int32_t toScale;
        std::vector<std::vector<unsigned char>> entries;
        std::vector<int32_t> numbers;
        std::vector<int64_t> starts;
        // In part, the piece from 6 is the second entry and begins after the 2 units of the first,
        // so time 7 plays at 2 + (7 - 6) = 3. Whole, the time is only rescaled: 7 * 16000 / 8000 =
        // 14.
        int64_t timeOf7;   // where source time 7 plays
    } cases[] = {
        {"in part", 8000, {{0x11, 0x01, 0x12, 0x02}, {0x16, 0x06, 0x17, 0x07}}, {0, 1}, {1, 6}, 3},
        {"whole", 16000, {{}}, {0, 0}, {0, 0}, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto rate = [](mvTrack) { return 8000.0; };
        mvTrack s = other->AddTrack(MV_MEDIUM_AUDIO, 8000);
        mvTrack d = fx->AddTrack(MV_MEDIUM_AUDIO, c.toScale);
        // Both tracks report the same sound rate, so in the second case it is the directory time
        // scale alone that differs.
        s->ops.GetRate = d->ops.GetRate = rate;
        other->AddParamsEntry(s);
        dmParamsSetEnum(s->dirList->params[0], "MV_AUDIO_BYTE_ORDER", 2);
        // Ten frames of 16-bit sound, little-endian: frame k is 0x10 + k, k.
        std::vector<unsigned char> le(20), whole(20);
        for (int k = 0; k < 10; k++) {
            le[(size_t)(2 * k)] = whole[(size_t)(2 * k + 1)] = (unsigned char)k;
            le[(size_t)(2 * k + 1)] = whole[(size_t)(2 * k)] = (unsigned char)(0x10 + k);
        }
        ASSERT_EQ(0, __mvDL_AddSamples(s->dirList, 10, 20, le.data(), 0, 1, 10, nullptr));
        const int marks[] = {0};
        // A part names its entry, then the time it starts and the time it ends, the end not
        // included: 1 to 3 is frames 1 and 2. The two -1 values are filled in by the copy with the
        // number of the new entry and the source time at which that entry begins.
        mvDirPart parts[] = {{0, 1, 3, -1, -1}, {0, 6, 8, -1, -1}};
        mvDirSelection sel{marks, 0, 1, parts, 2};
        ASSERT_EQ(0, _mvDL_CopyEntries(s->dirList, d->dirList, &sel, 1)) << mvGetErrno();
        ASSERT_EQ((int)c.entries.size(), d->dirList->count);
        for (int i = 0; i < d->dirList->count; i++) {
            // An empty list in the table stands for all ten frames with their bytes swapped.
            std::vector<unsigned char> want = c.entries[(size_t)i].empty() ? whole : c.entries[(size_t)i];
            std::vector<unsigned char> back(want.size());
            ASSERT_EQ((int32_t)want.size(), d->dirList->entries[i].size);
            EXPECT_EQ((int32_t)want.size() / 2, d->dirList->entries[i].frames);
            ASSERT_EQ(0, __mvDL_ReadData(d->dirList, i, (int64_t)back.size(), back.data()));
            EXPECT_EQ(want, back) << "entry " << i;
        }
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(c.numbers[(size_t)k], parts[k].number) << "part " << k;
            EXPECT_EQ(c.starts[(size_t)k], parts[k].start) << "part " << k;
        }
        int64_t at = -2;
        ASSERT_EQ(0, _mvDL_CopiedTime(s->dirList, d->dirList, &sel, 0, 7, &at));
        EXPECT_EQ(c.timeOf7, at);
        // A time no part plays is none the copy was to play.
        EXPECT_EQ(-1, _mvDL_CopiedTime(s->dirList, d->dirList, &sel, 0, 4, &at));
        EXPECT_EQ(MV_ERR_INTERNAL, mvGetErrno());
    }
}

TEST_F(DirCopy, LittleEndianSoundIsSwappedIntoBigEndianFiles)
{
    mvTrack s = other->AddTrack(MV_MEDIUM_AUDIO, 44100);
    mvTrack d = fx->AddTrack(MV_MEDIUM_AUDIO, 44100);
    other->AddParamsEntry(s);
    dmParamsSetEnum(s->dirList->params[0], "MV_AUDIO_BYTE_ORDER", 2);
    const unsigned char le[4] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(0, __mvDL_AddSamples(s->dirList, 2, 4, le, 0, 1, 2, nullptr));
    std::vector<int> sel = {0};
    // Sharing bytes leaves them in their old order, which the destination cannot hold, so the copy
    // without data is refused. The checks after it show that neither an entry nor a parameter set
    // was left behind.
    EXPECT_EQ(-1, __mvDL_CopyDirListWithoutCopyingData(s->dirList, d->dirList, sel.data()));
    EXPECT_EQ(MV_ERR_BAD_ARG, mvGetErrno());
    EXPECT_EQ(0, d->dirList->count);
    EXPECT_EQ(0, __mvDL_GetNumDataParams(d->dirList));

    ASSERT_EQ(0, __mvDL_CopyDirListAndCopyData(s->dirList, d->dirList, sel.data()));
    unsigned char back[4];
    ASSERT_EQ(0, __mvDL_ReadData(d->dirList, 0, 4, back));
    // The swap is within each 16-bit sample, 01 02 to 02 01, and the order of the samples stays.
    EXPECT_EQ(0, memcmp(back, "\x02\x01\x04\x03", 4));
    mvParams *p = __mvDL_GetDataParamsByIndex(d->dirList, d->dirList->entries[0].paramsIndex);
    // The copied parameters have to name the new order, 1 in place of the source's 2, or a reader
    // would swap the samples again.
    EXPECT_EQ(1, dmParamsGetEnum(p, "MV_AUDIO_BYTE_ORDER"));
}

}  // namespace
