// File space: write location, restore size, making room for a header (on
// the bytes of the file), block table and track set.
#include "movie/model/model_test_support.h"

#include <cstring>

using movietest::MovieFixture;
using movietest::Pattern;
using movietest::PatternBytes;
using movietest::ReadFile;
using movietest::TempPath;
using movietest::WriteFile;

namespace {

// Checks the file manager, block table and track set, using real temporary files wherever bytes or
// file sizes matter. The HeaderSpace fixture gives two image tracks one 100-byte patterned file;
// its tests place directory entries by hand, ask for header space, then compare offsets, write
// location and file contents. The patterned bytes reveal whether a moved block still reads its own
// data. The other tests need less: a dummy storage for sorting, a manager without a movie for
// restoring, and bare pointers for the set.
TEST(FileSpace, WriteLocationIsAMultipleOfEight)
{
    mvFileManager *fm;
    ASSERT_EQ(0, __mvFM_Create(nullptr, nullptr, &fm));
    EXPECT_EQ(0, __mvFM_GetLocationToWrite(fm));
    __mvFM_SetLocationToWrite(fm, 13);
    EXPECT_EQ(16, __mvFM_GetLocationToWrite(fm));
    int64_t off;
    ASSERT_EQ(0, __mvFM_Alloc(fm, 5, &off));
    EXPECT_EQ(16, off);
    EXPECT_EQ(24, __mvFM_GetLocationToWrite(fm));
    mvClearErrno();
    EXPECT_EQ(-1, __mvFM_Alloc(fm, 0, &off));
    EXPECT_EQ(2008, mvGetErrno());
    // The size is above 4 GiB so that rounding is seen in 64 bits (3 goes up to 8) while
    // __mvFM_FileLength returns just the low 32 bits, 8.
    __mvFM_SetRestoreFileSize(fm, 0x100000003LL);
    EXPECT_EQ(0x100000008LL, __mvFM_GetLocationToWrite(fm));
    EXPECT_EQ(8, __mvFM_FileLength(fm));

    // Space up to the last multiple of eight below 2^63, and not a byte more.
    const int64_t last = INT64_MAX - 7;
    // This start is 2^63 - 96, already a multiple of 8. 89 + 7 = 96 would reach 2^63 and overflow;
    // 88 + 7 = 95 ends exactly at INT64_MAX and fits.
    __mvFM_SetLocationToWrite(fm, INT64_MAX - 95);
    mvClearErrno();
    EXPECT_EQ(-1, __mvFM_Alloc(fm, 89, &off));
    EXPECT_EQ(MV_ERR_WRITE_FAILED, mvGetErrno());
    // A refused request must leave the location alone, or the next one would lose space.
    EXPECT_EQ(INT64_MAX - 95, __mvFM_GetLocationToWrite(fm));
    ASSERT_EQ(0, __mvFM_Alloc(fm, 88, &off));
    EXPECT_EQ(INT64_MAX - 95, off);
    EXPECT_EQ(last, __mvFM_GetLocationToWrite(fm));
    EXPECT_EQ(-1, __mvFM_Alloc(fm, 1, &off));
    EXPECT_EQ(MV_ERR_WRITE_FAILED, mvGetErrno());
    __mvFM_Destroy(fm);
}

// Both tracks describe blocks of the same file, so moving a prefix can affect either directory.
// The second file serves the test of blocks stored elsewhere.
struct HeaderSpace : ::testing::Test {
    TempPath file{"space"};
    TempPath other{"space-other"};
    std::unique_ptr<MovieFixture> fx;
    mvTrack a = nullptr, b = nullptr;

    void SetUp() override
    {
        WriteFile(file.path, PatternBytes(100));
        WriteFile(other.path, PatternBytes(64));
        mvStorage s;
        ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR, &s));
        fx.reset(new MovieFixture(s));
        a = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
        b = fx->AddTrack(MV_MEDIUM_IMAGE, 600);
        fx->AddParamsEntry(a);
        fx->AddParamsEntry(b);
        __mvFM_SetRestoreFileSize(fx->movie->fileManager, 100);  // location 104
    }

    int64_t Offset(mvTrack t, int i)
    {
        // Starts at -1 so that a failed look-up cannot pass for a real offset.
        int64_t off = -1;
        __mvDL_GetDataOffset(t->dirList, i, &off);
        return off;
    }
};

TEST_F(HeaderSpace, BlocksInTheWayMoveInWholeRuns)
{
    // Tracks hold [8, 40) and [40, 100), and the location starts at 104. Header 24 copies [0, 40)
    // to 104, so a lands at 112 and the location becomes 144. Header 50 copies [0, 100), ending at
    // 204, which rounds to 208. A cut of -1 means that nothing moves.
    struct { int64_t header; int64_t cut; int64_t a0, b0; int64_t location; } cases[] = {
        {24, 40, 8 + 104, 40, 144},         // [40, 100) needs not move
        {50, 100, 8 + 104, 40 + 104, 208},  // [40, 100) straddles 50
        {8, -1, 8, 40, 104},                // the first block starts at 8
    };
    for (auto c : cases) {
        // GoogleTest has already run SetUp once; running it again for each case brings back the
        // 100-byte file and location 104, which the case before may have changed.
        SetUp();
        ASSERT_EQ(0, __mvDL_InitDirEntry(a->dirList, 1, 8, 32, 0, 1, 10, 0));
        ASSERT_EQ(0, __mvDL_InitDirEntry(b->dirList, 1, 40, 60, 0, 1, 10, 0));
        ASSERT_EQ(0, __mvFM_EnsureDirSpace(fx->movie->fileManager, c.header)) << c.header;
        EXPECT_EQ(c.a0, Offset(a, 0)) << c.header;
        EXPECT_EQ(c.b0, Offset(b, 0)) << c.header;
        EXPECT_EQ(c.location, __mvFM_GetLocationToWrite(fx->movie->fileManager));
        std::vector<unsigned char> disk = ReadFile(file.path);
        if (c.cut < 0) {
            EXPECT_EQ(100u, disk.size());
        } else {
            // The file ends where the copied bytes end, at 144 or 204: rounding moves the write
            // location, not the end of the file.
            ASSERT_EQ((size_t)(104 + c.cut), disk.size()) << c.header;
            for (int64_t i = 0; i < c.cut; i++)
                ASSERT_EQ(Pattern(i), disk[(size_t)(104 + i)]) << i;
        }
        // Every block still reads its own bytes.
        unsigned char buf[60];
        ASSERT_EQ(0, __mvDL_ReadData(a->dirList, 0, sizeof buf, buf));
        EXPECT_EQ(0, memcmp(buf, PatternBytes(40).data() + 8, 32));
        ASSERT_EQ(0, __mvDL_ReadData(b->dirList, 0, sizeof buf, buf));
        EXPECT_EQ(0, memcmp(buf, PatternBytes(100).data() + 40, 60));
        fx.reset();
    }
}

// The location goes back from 104 to 24, which is 21 rounded up: with no blocks there is no data
// to stay clear of.
TEST_F(HeaderSpace, NoBlocksSetTheLocationPastTheHeader)
{
    ASSERT_EQ(0, __mvFM_EnsureDirSpace(fx->movie->fileManager, 21));
    EXPECT_EQ(24, __mvFM_GetLocationToWrite(fx->movie->fileManager));
}

TEST_F(HeaderSpace, BlocksOfOtherFilesNeitherMoveNorCountAsBlocks)
{
    mvStorage os;
    ASSERT_EQ(0, __mvS_CreateWithFile(other.c_str(), O_RDWR, &os));
    ASSERT_EQ(1, __mvDL_AddDataRef(a->dirList, 0, os, nullptr));
    // The read at the end still goes through this data reference, so the directory's hold on the
    // storage must outlast this handle.
    __mvS_Destroy(os);
    // The last argument chooses the data reference: 1 is the one just added, 0 the movie's own
    // file.
    ASSERT_EQ(0, __mvDL_InitDirEntry(a->dirList, 1, 8, 32, 0, 1, 10, 1));   // other file
    ASSERT_EQ(0, __mvDL_InitDirEntry(b->dirList, 1, 40, 60, 0, 1, 10, 0));  // own file

    mvBlockTableRow *table;
    int rows;
    ASSERT_EQ(0, __mvMV_ConstructBlockTable(fx->movie, &table, &rows));
    ASSERT_EQ(1, rows);
    EXPECT_EQ(40, table[0].offset);
    free(table);

    // Track a's block at 8 would be in the way if it counted, but the first block in this file
    // starts at 40, past the header of 24.
    ASSERT_EQ(0, __mvFM_EnsureDirSpace(fx->movie->fileManager, 24));
    EXPECT_EQ(8, Offset(a, 0));
    EXPECT_EQ(40, Offset(b, 0));
    EXPECT_EQ(100u, ReadFile(file.path).size());

    // Now 48 reaches into b's block [40, 100), the single row, so the cut is its end and b moves
    // by 104. Track a keeps offset 8 because its bytes are in the other file.
    ASSERT_EQ(0, __mvFM_EnsureDirSpace(fx->movie->fileManager, 48));
    EXPECT_EQ(8, Offset(a, 0));
    EXPECT_EQ(40 + 104, Offset(b, 0));
    EXPECT_EQ(PatternBytes(64), ReadFile(other.path));
    unsigned char buf[32];
    ASSERT_EQ(0, __mvDL_ReadData(a->dirList, 0, sizeof buf, buf));
    EXPECT_EQ(0, memcmp(buf, PatternBytes(40).data() + 8, 32));
}

TEST(BlockTable, SortedByOffsetThenSize)
{
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithDummy(&s));
    MovieFixture fx(s);
    mvTrack t = fx.AddTrack(MV_MEDIUM_AUDIO, 8000);
    mvTrack u = fx.AddTrack(MV_MEDIUM_AUDIO, 8000);
    fx.AddParamsEntry(t);
    fx.AddParamsEntry(u);
    // Offsets run down from 3000 to 2, so the rows arrive in reverse order. The row at i = 1450
    // also starts at 100, which with the two entries below makes a tie of sizes 2, 9 and 5.
    for (int i = 0; i < 1500; i++)  // past the first 1024 rows
        ASSERT_EQ(0, __mvDL_InitDirEntry(t->dirList, 1, 3000 - 2 * i, 2, 0, 1, 1, 0));
    ASSERT_EQ(0, __mvDL_InitDirEntry(u->dirList, 1, 100, 9, 0, 1, 1, 0));
    ASSERT_EQ(0, __mvDL_InitDirEntry(u->dirList, 1, 100, 5, 0, 1, 1, 0));
    mvBlockTableRow *table;
    int rows;
    ASSERT_EQ(0, __mvMV_ConstructBlockTable(fx.movie, &table, &rows));
    ASSERT_EQ(1502, rows);
    for (int i = 1; i < rows; i++)
        ASSERT_TRUE(table[i - 1].offset < table[i].offset ||
                    (table[i - 1].offset == table[i].offset && table[i - 1].size <= table[i].size))
            << i;
    free(table);
}

TEST(RestoreFile, CutsBackToTheRecordedSize)
{
    // Each file holds 160 bytes after its base and is restored to 100, so a successful cut leaves
    // base + 100 bytes.
    struct { bool descriptor; int64_t base; int mode; size_t expect; } cases[] = {
        {false, 0, O_RDWR, 100},
        {false, 0, O_RDONLY, 160},   // read-only: left alone
        {true, 1000, O_RDWR, 1100},  // a descriptor counts from its base
    };
    for (auto c : cases) {
        TempPath file("restore");
        WriteFile(file.path, PatternBytes(c.base + 160));
        mvStorage s;
        int fd = -1;
        if (c.descriptor) {
            fd = open(file.c_str(), c.mode);
            // The position at the time the storage is made becomes its base, so the seek has to
            // come first.
            lseek(fd, c.base, SEEK_SET);
            ASSERT_EQ(0, __mvS_CreateWithFD(fd, 1, &s));
        } else {
            ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), c.mode, &s));
        }
        mvFileManager *fm;
        // Restoring uses only the storage, so no movie is needed.
        ASSERT_EQ(0, __mvFM_Create(nullptr, s, &fm));
        __mvFM_SetRestoreFileSize(fm, 100);
        EXPECT_EQ(0, __mvFM_RestoreFile(fm));
        EXPECT_EQ(c.expect, ReadFile(file.path).size()) << c.base << " " << c.mode;
        __mvFM_Destroy(fm);
        __mvS_Destroy(s);
        if (fd >= 0)
            close(fd);
    }
}

TEST(TrackSet, GrowsAndRemovesByMovingTheLast)
{
    mvTrackSet *set;
    ASSERT_EQ(0, __mvIS_Create(&set));
    // The set stores and compares track pointers without following them, so addresses of ints will
    // do as handles.
    int tracks[10];
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(0, __mvIS_Add(set, (mvTrack)&tracks[i]));
    // The ninth track finds the first 8 places full and doubles the capacity once.
    EXPECT_EQ(16, set->capacity);
    EXPECT_EQ(10, __mvIS_Size(set));
    ASSERT_EQ(0, __mvIS_Remove(set, (mvTrack)&tracks[0]));
    EXPECT_EQ((mvTrack)&tracks[9], __mvIS_Elem(set, 0));
    EXPECT_EQ((mvTrack)&tracks[1], __mvIS_Elem(set, 1));
    mvClearErrno();
    EXPECT_EQ(-1, __mvIS_Remove(set, (mvTrack)&tracks[0]));
    EXPECT_EQ(2001, mvGetErrno());
    // Index 9 was valid until the removal left 9 tracks; the last one is now at index 0.
    EXPECT_EQ(nullptr, __mvIS_Elem(set, 9));
    EXPECT_EQ(2008, mvGetErrno());
    __mvIS_Destroy(set);

    // Removing the first of three leaves the third, then the second.
    ASSERT_EQ(0, __mvIS_Create(&set));
    for (int i = 0; i < 3; i++)
        __mvIS_Add(set, (mvTrack)&tracks[i]);
    __mvIS_Remove(set, (mvTrack)&tracks[0]);
    ASSERT_EQ(2, __mvIS_Size(set));
    EXPECT_EQ((mvTrack)&tracks[2], __mvIS_Elem(set, 0));
    EXPECT_EQ((mvTrack)&tracks[1], __mvIS_Elem(set, 1));
    __mvIS_Destroy(set);
}

}  // namespace
