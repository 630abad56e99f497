// Sample directories: cursor walks, boundaries, entries, chunk writes, data
// params and data references.
#include "movie/model/model_test_support.h"

#include <cstring>

using movietest::MovieFixture;
using movietest::PatternBytes;
using movietest::ReadFile;
using movietest::TempPath;

namespace {

// Checks the __mvDL_ directory calls against a real file-backed movie, comparing what they return
// with hand-worked numbers or with a plain walk over the entries. SetUp runs before each fixture
// test and leaves one image track of time scale 600, whose directory has one params entry and one
// data reference, both at index 0. Tests append entries through dir, then look at the results, at
// mvGetErrno and at the directory's own fields. The track and dir pointers are borrowed from the
// movie that fx holds, and fx is destroyed before the temporary path because it is declared after
// it.
struct Directory : ::testing::Test {
    TempPath file{"dir"};
    std::unique_ptr<MovieFixture> fx;
    mvTrack track = nullptr;
    mvDirList *dir = nullptr;

    void SetUp() override
    {
        mvStorage s;
        ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR | O_CREAT, &s));
        fx.reset(new MovieFixture(s));
        track = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
        dir = track->dirList;
        fx->AddParamsEntry(track);
    }

    // Three one-frame image chunks lasting 100 each.
    void ThreeChunks(int32_t keys[3] = nullptr)
    {
        // The chunks lie end to end at offsets 8, 24 and 40 and start at times 0, 100 and 200, so
        // the directory lasts 300. A failed assertion here leaves this helper but not the test
        // that called it.
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 8 + 16 * i, 16, 0, keys ? keys[i] : 1, 100, 0));
    }
};

TEST_F(Directory, CreatedWithTheMovieStorageAsReferenceZero)
{
    EXPECT_EQ(MV_TAG_DIRLIST, dir->tag);
    EXPECT_EQ(600, __mvDL_GetTimeScale(dir));
    int16_t n = 0;
    ASSERT_EQ(0, __mvDL_GetDataRefCnt(dir, &n));
    EXPECT_EQ(1, n);
    mvStorage s;
    // Starts at 0 so that the 1 expected below must come from the call.
    int own = 0;
    ASSERT_EQ(0, __mvDL_GetDataRef(dir, 0, &s, &own));
    EXPECT_EQ(fx->movie->storage, s);
    EXPECT_EQ(1, own);
    EXPECT_EQ(0, __mvDL_GetActiveDataRefIndex(track));

    // A QuickTime movie's directories start without references.
    mvStorage dummy;
    ASSERT_EQ(0, __mvS_CreateWithDummy(&dummy));
    // The second movie differs in its format, and its tracks get no reference to the movie's own
    // storage, so both the count and the active index are reported as -1.
    MovieFixture qt(dummy, MV_FORMAT_QT);
    mvTrack t = qt.AddTrack(MV_MEDIUM_AUDIO, 44100);
    EXPECT_EQ(-1, __mvDL_GetDataRefCnt(t->dirList, &n));
    EXPECT_EQ(-1, __mvDL_GetActiveDataRefIndex(t));

    mvDirList *none = nullptr;
    mvClearErrno();
    // The null first argument must be refused with 2028.
    EXPECT_EQ(-1, __mvDL_Create(nullptr, &none, fx->movie->fileManager, 600, __mvDL_ImageKeys, 9));
    EXPECT_EQ(2028, mvGetErrno());
}

TEST_F(Directory, CursorWalksByTimeFrameAndIndex)
{
    ThreeChunks();
    EXPECT_EQ(300, __mvDL_GetDuration(dir));
    EXPECT_EQ(3, __mvDL_TotalFrames(dir));
    // A time belongs to the entry that starts at or before it: 199 is still in entry 1, which
    // began at 100. The end, 300, and anything later put the cursor at 3, one past the last entry,
    // and negative times go to 0. The cases jump back and forth because each seek starts from the
    // cursor the one before left.
    struct { int64_t t; int cursor; int64_t before; } times[] = {
        {150, 1, 100}, {199, 1, 100}, {300, 3, 300}, {0, 0, 0},
        {250, 2, 200}, {100, 1, 100}, {5000, 3, 300}, {-5, 0, 0},
    };
    for (auto c : times) {
        ASSERT_EQ(0, __mvDL_SeekToTime(dir, c.t));
        EXPECT_EQ(c.cursor, dir->cursor) << c.t;
        EXPECT_EQ(c.before, dir->timeBefore) << c.t;
    }
    // Each chunk holds one frame, so frame 2 is entry 2.
    ASSERT_EQ(0, __mvDL_SeekToFrame(dir, 2));
    EXPECT_EQ(2, dir->cursor);
    ASSERT_EQ(0, __mvDL_SeekToIndex(dir, 1));
    EXPECT_EQ(100, dir->timeBefore);
    // Seeking by time may rest past the last entry, but seeking by index needs an entry that
    // exists, so 3 fails here.
    EXPECT_EQ(-1, __mvDL_SeekToIndex(dir, 3));
    EXPECT_EQ(2045, mvGetErrno());

    EXPECT_EQ(200, __mvDL_DataIndexToTime(dir, 2));
    EXPECT_EQ(2, __mvDL_DataIndexToFrame(dir, 2));
    EXPECT_EQ(-1, __mvDL_DataIndexToTime(dir, -1));
    EXPECT_EQ(1, __mvDL_TimeToDataIndex(dir, 120));
    EXPECT_EQ(-1, __mvDL_TimeToDataIndex(dir, -1));
}

// Entries read from files or copied between tracks may add up to more than
// 2^31 frames; the totals and frame positions keep counting.
TEST_F(Directory, FrameTotalsPass2To31)
{
    // One entry of this size fits 32 bits, but two make 2,400,000,000, above the signed limit of
    // 2,147,483,647.
    const int32_t big = 1200000000;
    ASSERT_EQ(0, __mvDL_InitDirEntry(dir, big, 8, 4, 0, 1, big, 0));
    ASSERT_EQ(0, __mvDL_InitDirEntry(dir, big, 12, 4, 0, 1, big, 0));
    EXPECT_EQ(2 * (int64_t)big, __mvDL_TotalFrames(dir));
    EXPECT_EQ((int64_t)big, __mvDL_DataIndexToFrame(dir, 1));
    // Frames and duration are equal in both entries, so a frame lasts one unit and sample numbers
    // equal times, also across the entry border.
    EXPECT_EQ((int64_t)big + 5, __mvDL_TimeToSampleNum(dir, (int64_t)big + 5));
    // This is the eighth frame of the second entry, hence cursor 1.
    ASSERT_EQ(0, __mvDL_SeekToFrame(dir, (int64_t)big + 7));
    EXPECT_EQ(1, dir->cursor);
    // A duration that would carry the total past 64 bits is refused.
    mvClearErrno();
    EXPECT_EQ(-1, __mvDL_InitDirEntry(dir, 1, 16, 4, 0, 1, INT64_MAX, 0));
    EXPECT_EQ(MV_ERR_TIME_RANGE, mvGetErrno());
    // The refused entry must leave both the count and the total duration as they were.
    EXPECT_EQ(2, __mvDL_GetNumDataIndex(dir));
    EXPECT_EQ(2 * (int64_t)big, __mvDL_GetDuration(dir));
}

// Lookups far from the cursor search the entry starts; they must find what
// a walk from the first entry finds, also among entries of length 0 and
// after more entries are appended.
TEST_F(Directory, LookupsAnywhereFindTheEntryAWalkFinds)
{
    // The expected place of an entry, kept as running sums beside the directory, so that the
    // lookups are compared with figures that the directory did not produce.
    struct Ref { int64_t start, duration; int32_t frames, framesBefore; };
    std::vector<Ref> ref;
    int64_t time = 0;
    int32_t frames = 0;
    // Lengths run from 1 to 11, with 0 where i % 7 is 3, and frame counts from 1 to 3. For i = 4
    // the length is 1 + 148 % 11 = 6 and the frame count is 2. The assertion returns from the
    // lambda, which is why it has no return value.
    auto append = [&](int n) {
        for (int i = 0; i < n; i++) {
            int64_t d = (i % 7 == 3) ? 0 : 1 + (i * 37) % 11;
            int32_t f = 1 + i % 3;
            ASSERT_EQ(0, __mvDL_InitDirEntry(dir, f, 8, 4, 0, 1, d, 0));
            ref.push_back({time, d, f, frames});
            time += d;
            frames += f;
        }
    };
    auto check = [&](uint32_t seed) {
        for (int k = 0; k < 400; k++) {
            // Unsigned arithmetic wraps, so a given seed yields the same times and frames on each
            // run.
            seed = seed * 1103515245u + 12345u;
            // The remainder keeps t below the total time, so the walk below stops before it runs
            // off the end of ref.
            int64_t t = (int64_t)(seed >> 8) % time;
            size_t want = 0;
            // An entry of length 0 ends where it starts and is passed over. Entries 2, 3 and 4
            // start at 6, 15 and 15 with lengths 9, 0 and 6, so time 15 belongs to entry 4.
            while (ref[want].start + ref[want].duration <= t)
                want++;
            ASSERT_EQ((int)want, __mvDL_TimeToDataIndex(dir, t)) << "time " << t;
            EXPECT_EQ(ref[want].start, __mvDL_DataIndexToTime(dir, (int)want));
            int32_t f = (int32_t)((seed >> 4) % (uint32_t)frames);
            size_t wf = 0;
            // Entries of length 0 still hold frames, so a frame lookup can land on one: frames 0
            // to 5 lie in the first three entries, and frame 6 is entry 3.
            while (ref[wf].framesBefore + ref[wf].frames <= f)
                wf++;
            ASSERT_EQ(0, __mvDL_SeekToFrame(dir, f));
            ASSERT_EQ((int)wf, dir->cursor) << "frame " << f;
            EXPECT_EQ(ref[wf].start, dir->timeBefore);
        }
    };
    append(3000);
    check(1);
    // Appending after lookups have run checks that nothing a lookup remembered hides the new
    // entries or keeps the old total.
    append(1500);
    check(2);
}

TEST_F(Directory, QueriesAtOrPastTheEndReadNoEntry)
{
    ThreeChunks();
    // The array has room beyond the entries: a query there must not read it.
    dir->entries[3].size = 777;
    // If a query read this unused slot it would answer 777 or report a key frame instead of
    // failing.
    dir->entries[3].keyFlag = 1;
    // 300 equals the duration and is the first time that no entry covers.
    for (int64_t t : {300, 301, 100000}) {
        mvClearErrno();
        EXPECT_EQ(-1, __mvDL_GetDataSizeAtTime(dir, t)) << t;
        EXPECT_EQ(2029, mvGetErrno());
        EXPECT_EQ(-1, __mvDL_FrameTypeAtTime(dir, t));
        EXPECT_EQ(-1, __mvDL_GetDataParamsIndexAtTime(dir, t));
        EXPECT_EQ(0, __mvDL_IsKeyFrameAtTime(dir, t));
        EXPECT_EQ(-1, __mvDL_TimeToDataIndex(dir, t));
        // Holds a value other than 0 so that the test sees the call clear it even though it fails.
        int64_t d = 9;
        EXPECT_EQ(-1, __mvDL_GetSampleDurationAtTime(dir, t, &d));
        EXPECT_EQ(0, d);
        // Unlike its neighbours this one does not fail past the end, but answers the total number
        // of samples.
        EXPECT_EQ(3, __mvDL_TimeToSampleNum(dir, t));
    }
    // The queries move the cursor: the last one left it past the end, so there is no current
    // frame. The query at 299 then brings it back to entry 2, whose size is 16.
    EXPECT_EQ(-1, __mvDL_GetCurrentFrameSize(dir));
    EXPECT_EQ(16, __mvDL_GetDataSizeAtTime(dir, 299));
    EXPECT_EQ(16, __mvDL_GetCurrentFrameSize(dir));
    mvParams *out;
    dmParamsCreate(&out);
    ASSERT_EQ(0, __mvDL_GetDataParamsAtTime(dir, 10, out));
    EXPECT_EQ(4, dmParamsGetInt(out, "DM_IMAGE_WIDTH"));
    dmParamsDestroy(out);
}

TEST_F(Directory, SampleKeyAndDataBoundaries)
{
    // The middle chunk is not a key frame, so the key boundaries are 0 and 200.
    int32_t keys[3] = {1, 0, 1};
    ThreeChunks(keys);
    // Going backward from a boundary gives the one before it, so 200 leads to 100, while 0 stays
    // at 0. Backward from 199 the nearest key is 0 because entry 1 is not a key, and forward from
    // 250 there is none. A forward data boundary past the end answers the end, 300, where a sample
    // boundary fails.
    struct { int64_t t; int direction, kind; int rc; int64_t out; } cases[] = {
        {150, MV_FORWARD, MV_BOUNDARY_SAMPLE, 0, 200},
        {200, MV_BACKWARD, MV_BOUNDARY_SAMPLE, 0, 100},
        {150, MV_BACKWARD, MV_BOUNDARY_SAMPLE, 0, 100},
        {0, MV_BACKWARD, MV_BOUNDARY_SAMPLE, 0, 0},
        {300, MV_FORWARD, MV_BOUNDARY_SAMPLE, -1, 0},
        {-1, MV_FORWARD, MV_BOUNDARY_SAMPLE, -1, 0},
        {50, MV_FORWARD, MV_BOUNDARY_KEY, 0, 200},
        {250, MV_BACKWARD, MV_BOUNDARY_KEY, 0, 200},
        {199, MV_BACKWARD, MV_BOUNDARY_KEY, 0, 0},
        {250, MV_FORWARD, MV_BOUNDARY_KEY, -1, 0},
        {150, MV_FORWARD, MV_BOUNDARY_DATA, 0, 200},
        {400, MV_FORWARD, MV_BOUNDARY_DATA, 0, 300},
    };
    for (auto c : cases) {
        // Set back for each case so that an answer left from the one before cannot pass.
        int64_t out = 0;
        EXPECT_EQ(c.rc, __mvDL_GetBoundary(dir, c.t, c.direction, c.kind, &out))
            << c.t << " " << c.direction << " " << c.kind;
        if (c.rc == 0)
            EXPECT_EQ(c.out, out) << c.t << " " << c.direction << " " << c.kind;
        else
            EXPECT_EQ(2029, mvGetErrno());
    }
    int64_t out = -7;
    EXPECT_EQ(0, __mvDL_GetBoundary(dir, 150, MV_BACKWARD, MV_BOUNDARY_DATA, &out));
    // A bad direction and a bad kind are told apart by their error numbers, 2028 and 2039.
    EXPECT_EQ(-1, __mvDL_GetBoundary(dir, 150, 2, MV_BOUNDARY_DATA, &out));
    EXPECT_EQ(2028, mvGetErrno());
    EXPECT_EQ(-1, __mvDL_GetBoundary(dir, 150, MV_FORWARD, 3, &out));
    EXPECT_EQ(2039, mvGetErrno());
    EXPECT_EQ(2, __mvDL_CalcNumKeyFrames(dir));
    EXPECT_TRUE(__mvDL_DataIsKeyFrame(dir, 2));
    EXPECT_FALSE(__mvDL_DataIsKeyFrame(dir, 1));
}

TEST_F(Directory, AudioChunkSamples)
{
    mvTrack audio = fx->AddTrack(MV_MEDIUM_AUDIO, 44100);
    fx->AddParamsEntry(audio);
    mvDirList *a = audio->dirList;
    // 4410 samples last 4410 units, so a sample lasts one unit and sample boundaries fall inside
    // the chunk: the one after 1000 is 1001, not the chunk's end.
    ASSERT_EQ(0, __mvDL_InitDirEntry(a, 4410, 8, 8820, 0, 1, 4410, 0));
    EXPECT_EQ(1000, __mvDL_TimeToSampleNum(a, 1000));
    int64_t out;
    ASSERT_EQ(0, __mvDL_GetBoundary(a, 1000, MV_FORWARD, MV_BOUNDARY_SAMPLE, &out));
    EXPECT_EQ(1001, out);
    int64_t d;
    ASSERT_EQ(0, __mvDL_GetSampleDurationAtTime(a, 1000, &d));
    EXPECT_EQ(1, d);
    EXPECT_TRUE(__mvDL_IsConstantDuration(a));
    // Ten samples over 20 units last two each, which differs from the first chunk and ends the
    // constant duration.
    ASSERT_EQ(0, __mvDL_InitDirEntry(a, 10, 8828, 20, 0, 1, 20, 0));
    EXPECT_FALSE(__mvDL_IsConstantDuration(a));

    // Extending the last entry stretches its time only.
    ASSERT_EQ(0, __mvDL_SeekToEnd(a));
    // The cursor stands at the end, so its timeBefore must grow with the entry: 4410 + 20 + 5 =
    // 4435. The sample total stays 4410 + 10.
    ASSERT_EQ(0, __mvDL_ExtendLastDirEntry(a, 5));
    EXPECT_EQ(4435, __mvDL_GetDuration(a));
    EXPECT_EQ(4435, a->timeBefore);
    EXPECT_EQ(4420, __mvDL_TotalFrames(a));
}

TEST_F(Directory, EntriesMoveTheWriteLocationAndCheckTheirIndexes)
{
    mvFileManager *fm = fx->movie->fileManager;
    // The chunk ends at 113, and the write location is rounded up to the next multiple of 8, which
    // is 120.
    ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 100, 13, 0, 1, 10, 0));
    EXPECT_EQ(120, __mvFM_GetLocationToWrite(fm));
    // This chunk ends at 8, behind the write location, which must not move back over bytes already
    // claimed.
    ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 0, 8, 0, 1, 10, 0));
    EXPECT_EQ(120, __mvFM_GetLocationToWrite(fm));
    mvClearErrno();
    // The directory has one params entry, so params index 1 names nothing and no entry is added.
    EXPECT_EQ(-1, __mvDL_InitDirEntry(dir, 1, 0, 8, 1, 1, 10, 0));
    EXPECT_EQ(2028, mvGetErrno());
    EXPECT_EQ(2, __mvDL_GetNumDataIndex(dir));

    int64_t off;
    int32_t size, frames, pidx, key;
    int64_t dur;
    ASSERT_EQ(0, __mvDL_DirEntry(dir, 0, &off, &size, &frames, &dur));
    EXPECT_EQ(100, off);
    // Index 2 equals the count. This call reports it as 2045, while the two calls below report a
    // bad index as 2028.
    EXPECT_EQ(-1, __mvDL_DirEntry(dir, 2, &off, &size, &frames, &dur));
    EXPECT_EQ(2045, mvGetErrno());
    EXPECT_EQ(-1, __mvDL_GetDataInfo(dir, 2, &size, &pidx, &key, &frames));
    EXPECT_EQ(2028, mvGetErrno());
    EXPECT_EQ(-1, __mvDL_GetDataOffset(dir, -1, &off));
    EXPECT_EQ(2028, mvGetErrno());

    // Growth past the first 1024 entries keeps every entry.
    for (int i = 0; i < 1100; i++)
        ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 0, 0, 0, i % 3, 1, 0));
    // The 2 + 1100 entries pass 1024, so the capacity has doubled once.
    EXPECT_EQ(2048, dir->capacity);
    ASSERT_EQ(0, __mvDL_GetDataInfo(dir, 1099, &size, &pidx, &key, &frames));
    // Entry 1099 came from i = 1097, and 1097 % 3 is 2.
    EXPECT_EQ(2, dir->entries[1099].keyFlag);  // stored as given,
    EXPECT_EQ(0, key);                         // reported as not a key
    EXPECT_EQ(1120, __mvDL_GetDuration(dir));
}

TEST_F(Directory, ChunksAreWrittenAtTheWriteLocationAndReadBack)
{
    mvFileManager *fm = fx->movie->fileManager;
    __mvFM_SetLocationToWrite(fm, 8);
    // Without a data-params entry the chunk writer builds one from the track.
    mvTrack fresh = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
    std::vector<unsigned char> a = PatternBytes(13), b(5, 0xAB);
    int64_t start = -1;
    ASSERT_EQ(0, __mvDL_AddSamples(fresh->dirList, 1, 13, a.data(), 0, 1, 40, &start));
    EXPECT_EQ(0, start);
    EXPECT_EQ(1, __mvDL_GetNumDataParams(fresh->dirList));
    ASSERT_EQ(0, __mvDL_AddSamples(fresh->dirList, 1, 5, b.data(), 0, 1, 40, &start));
    EXPECT_EQ(40, start);
    // Each chunk's end is rounded up to 8: 8 + 13 = 21 becomes 24, where the second chunk goes,
    // and 24 + 5 = 29 becomes 32.
    EXPECT_EQ(32, __mvFM_GetLocationToWrite(fm));

    std::vector<unsigned char> disk = ReadFile(file.path);
    // The file ends at the last byte written, 29, as the rounding after the last chunk writes
    // nothing.
    ASSERT_EQ(29u, disk.size());
    EXPECT_EQ(0, memcmp(disk.data() + 8, a.data(), 13));
    EXPECT_EQ(0, memcmp(disk.data() + 24, b.data(), 5));

    unsigned char back[13];
    // A buffer one byte shorter than the chunk is refused rather than filled in part.
    EXPECT_EQ(-1, __mvDL_ReadData(fresh->dirList, 0, 12, back));
    EXPECT_EQ(2044, mvGetErrno());
    ASSERT_EQ(0, __mvDL_ReadData(fresh->dirList, 0, 13, back));
    EXPECT_EQ(0, memcmp(back, a.data(), 13));

    // The pairs hold a params index and a duration: a duration of 0, an index past the single
    // params entry, and a negative index.
    for (auto bad : {std::make_pair(0, 0), std::make_pair(1, 40), std::make_pair(-1, 40)}) {
        mvClearErrno();
        EXPECT_EQ(-1, __mvDL_AddSamples(fresh->dirList, 1, 5, b.data(), bad.first, 1,
                                        bad.second, &start));
        EXPECT_EQ(2028, mvGetErrno());
    }

    // References to bytes already in the file.
    ASSERT_EQ(0, __mvDL_AddSampleReferences(fresh->dirList, 4, 8, 13, 0, 1, 10, &start));
    EXPECT_EQ(80, start);
    // The duration passed for references counts for each frame, so four frames of 10 carry the end
    // from 80 to 120.
    EXPECT_EQ(120, __mvDL_GetDuration(fresh->dirList));
}

TEST_F(Directory, DataParamsNeedEveryKey)
{
    mvParams *p;
    dmParamsCreate(&p);
    dmParamsCopyAllElems(track->params, p);
    mvParams *missing;
    dmParamsCreate(&missing);
    // Copies the track's params except for one key, so the refusal below can have no other cause.
    for (int i = 0; i < dmParamsGetNumElems(p); i++)
        if (strcmp(dmParamsGetElem(p, i), "DM_IMAGE_QUALITY_SPATIAL") != 0)
            dmParamsCopyElem(p, dmParamsGetElem(p, i), missing);
    mvClearErrno();
    EXPECT_EQ(-1, __mvDL_AddDataParamsEntry(dir, missing));
    // The missing key is reported by the return value alone, with no error number set.
    EXPECT_EQ(0, mvGetErrno());
    dmParamsDestroy(missing);

    // Index 0 was taken in SetUp, so the new entries are numbered 1 to 19.
    for (int i = 1; i < 20; i++) {
        mvParams *q;
        dmParamsCreate(&q);
        dmParamsCopyAllElems(p, q);
        ASSERT_EQ(i, __mvDL_AddDataParamsEntry(dir, q));
    }
    EXPECT_EQ(20, __mvDL_GetNumDataParams(dir));
    EXPECT_EQ(32, dir->paramsCapacity);
    EXPECT_EQ(nullptr, __mvDL_GetDataParamsByIndex(dir, 20));
    EXPECT_EQ(-1, __mvDL_SetDataParamsEntry(dir, 20, p));
    EXPECT_EQ(2045, mvGetErrno());
    EXPECT_EQ(-1, __mvDL_SetDataParamsEntry(dir, 0, nullptr));
    EXPECT_EQ(2028, mvGetErrno());
    mvParams *old = __mvDL_GetDataParamsByIndex(dir, 3);
    ASSERT_EQ(0, __mvDL_SetDataParamsEntry(dir, 3, p));
    // The entry now holds p itself, not a copy, so p must not be destroyed here.
    EXPECT_EQ(p, __mvDL_GetDataParamsByIndex(dir, 3));
    dmParamsDestroy(old);  // the caller's to free
}

TEST_F(Directory, DataReferencesDoubleWhenFull)
{
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithDummy(&s));
    for (int i = 1; i <= 7; i++) {
        ASSERT_EQ(i, __mvDL_AddDataRef(dir, 0, s, nullptr));
        // The movie's storage fills slot 0, so the third reference fills the array of 4 and the
        // fourth makes it grow to 8.
        EXPECT_EQ(i < 4 ? 4 : 8, dir->refs->capacity) << i;
    }
    // One reference from creation and one for each of the seven slots.
    EXPECT_EQ(8, s->refCount);
    EXPECT_EQ(s, __mvDL_GetStorageOfIndex(dir, 7));
    EXPECT_EQ(nullptr, __mvDL_GetStorageOfIndex(dir, 8));
    mvStorage got;
    int own = 1;
    ASSERT_EQ(0, __mvDL_GetDataRef(dir, 3, &got, &own));
    // The storage is not the movie's own, unlike the one in slot 0.
    EXPECT_EQ(0, own);

    // A reference by name opens the file read-only; a missing file leaves
    // no slot behind.
    TempPath other("other");
    movietest::WriteFile(other.path, PatternBytes(4));
    EXPECT_EQ(8, __mvDL_AddDataRef(dir, 1, nullptr, other.c_str()));
    EXPECT_EQ(0, __mvS_FileMode(__mvDL_GetStorageOfIndex(dir, 8)));
    TempPath absent("absent");
    EXPECT_EQ(-1, __mvDL_AddDataRef(dir, 1, nullptr, absent.c_str()));
    int16_t n;
    __mvDL_GetDataRefCnt(dir, &n);
    EXPECT_EQ(9, n);
    __mvS_Destroy(s);
}

// Whether the entries lie in one file, walked from the first entry: the
// storage they lie in, or NULL when they lie in more than one.
mvStorage WalkedStorage(mvDirList *dir, bool *oneFile)
{
    mvStorage found = nullptr;
    for (int i = 0; i < dir->count; i++) {
        mvStorage s = __mvDL_GetStorageOfIndex(dir, dir->entries[i].dataRefIndex);
        // An index that names no reference yet gives a null storage. Before the first real storage
        // it is passed over, but after one it counts as a different file.
        if (found != nullptr && s != found) {
            *oneFile = false;
            return nullptr;
        }
        found = s;
    }
    *oneFile = true;
    // With no entries, or none whose reference exists, the answer is the movie's own storage.
    return found ? found : __mvDL_GetMovieStorage(dir);
}

// The one-file check follows the entries as they are appended and taken
// back and as references are added, also entries whose reference is added
// after them: random steps, each compared with a walk over all entries.
TEST_F(Directory, OneFileCheckAgreesWithAWalkOverTheEntries)
{
    mvStorage other[2];
    ASSERT_EQ(0, __mvS_CreateWithDummy(&other[0]));
    ASSERT_EQ(0, __mvS_CreateWithDummy(&other[1]));
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Marks are undone in the reverse of the order they were made, so they are kept as a stack.
    std::vector<mvDirMark> marks;
    for (int step = 0; step < 4000; step++) {
        // Of 20 values, 0 adds a reference, 1 marks, 2 undoes, 3 to 5 append with a random
        // reference, and the rest repeat the last one. A 0 with twelve references or a 2 without
        // marks falls through to the random append.
        uint32_t what = next(20);
        int16_t refs = 0;
        __mvDL_GetDataRefCnt(dir, &refs);
        if (what == 0 && refs < 12) {
            // Several indexes can name the same storage, so entries with different indexes may
            // still lie in one file.
            mvStorage s = next(3) == 0 ? __mvDL_GetMovieStorage(dir) : other[next(2)];
            ASSERT_EQ(refs, __mvDL_AddDataRef(dir, 0, s, nullptr));
        } else if (what == 1) {
            marks.emplace_back();
            _mvDL_Mark(dir, &marks.back());
        } else if (what == 2 && !marks.empty()) {
            _mvDL_Undo(dir, &marks.back());
            marks.pop_back();
        } else if (what < 6) {
            // An index that may name no reference yet.
            ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 8, 4, 0, 1, 10, (int32_t)next(refs + 2)));
        } else {
            // Most entries in the file of the entry before.
            int32_t ref = dir->count > 0 ? dir->entries[dir->count - 1].dataRefIndex : 0;
            ASSERT_EQ(0, __mvDL_InitDirEntry(dir, 1, 8, 4, 0, 1, 10, ref));
        }
        // About three steps in four go unchecked, so the check has to catch up with several
        // appends and undos at once.
        if (next(4) != 0)
            continue;
        bool oneFile = false;
        mvStorage want = WalkedStorage(dir, &oneFile);
        // Cleared because success must leave the error number at 0, while entries in more than one
        // file must set it.
        mvClearErrno();
        EXPECT_EQ(want, _mvDL_EntriesStorage(dir)) << "step " << step;
        EXPECT_EQ(oneFile ? 0 : MV_ERR_QT_FEATURE, mvGetErrno()) << "step " << step;
    }
    __mvS_Destroy(other[0]);
    __mvS_Destroy(other[1]);
}

// Chunks appended one by one to a QuickTime track, which must keep them in
// one file, have each entry looked at once by that check, not every entry
// for every chunk.
TEST(DirectoryCost, AppendedChunksAreCheckedForOneFileOnceEach)
{
    TempPath file("dir-qt");
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR | O_CREAT, &s));
    MovieFixture fx(s, MV_FORMAT_QT);
    mvTrack t = fx.AddTrack(MV_MEDIUM_IMAGE, 600);
    fx.AddParamsEntry(t);
    const unsigned char pixel[4] = {1, 2, 3, 4};
    const int chunks = 3000;
    for (int i = 0; i < chunks; i++)
        ASSERT_EQ(0, __mvDL_AddSamples(t->dirList, 1, 4, pixel, 0, 1, 20, nullptr)) << i;
    EXPECT_EQ(chunks, __mvDL_GetNumDataIndex(t->dirList));
    // Looking again at all the entries for each chunk would come to about 4.5 million looks for
    // 3000 chunks.
    EXPECT_LE(t->dirList->walked, chunks);
}

}  // namespace
