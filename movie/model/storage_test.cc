// Storages: constructors and kinds, reference counts, descriptor bases,
// memory bounds, the cached locked seek-and-read and reads from two threads.
#include "movie/model/model_test_support.h"
#include "movie/playback/shared_arena.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <thread>

using movietest::MovieFixture;
using movietest::Pattern;
using movietest::PatternBytes;
using movietest::ReadFile;
using movietest::TempPath;
using movietest::WriteFile;

namespace {

// Exercises storages through their public calls and, where the result shows nowhere else, through
// the record's fields. Files come from a pattern in which the byte at an offset can be computed,
// so a read that lands in the wrong place shows up as a wrong value. The plain tests create, use
// and destroy their own storages. The CachedRead tests share a fixture that opens one cached file
// storage and destroys it at teardown. Closed files are detected by comparing descriptor counts
// taken before and after.
int CountOpenDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        // The count includes ".", ".." and the descriptor opendir itself holds, so only the
        // difference between two calls means anything.
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

TEST(Storage, KindsModesAndSemaphores)
{
    TempPath file("kinds");
    WriteFile(file.path, PatternBytes(16));
    mvStorage local, rw, mem, dummy, fd;
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDONLY, &local));
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR, &rw));
    unsigned char block[8];
    ASSERT_EQ(0, __mvS_CreateWithMem(block, sizeof block, &mem));
    ASSERT_EQ(0, __mvS_CreateWithDummy(&dummy));
    int d = open(file.c_str(), O_WRONLY);
    ASSERT_EQ(0, __mvS_CreateWithFD(d, 1, &fd));

    // The counting sink is the one kind here expected to have no semaphore. Every storage starts
    // with one reference and its cache off.
    struct { mvStorage s; int kind, mode; bool sema; const char *method; } cases[] = {
        {local, MV_STORAGE_LOCAL, 0, true, "local"},
        {rw, MV_STORAGE_LOCAL, 2, true, "local"},
        {mem, MV_STORAGE_MEM, 2, true, "Mem"},
        {dummy, MV_STORAGE_DUMMY, 1, false, "Dummy"},
        {fd, MV_STORAGE_FD, 1, true, "FD"},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.kind, c.s->kind);
        EXPECT_EQ(c.mode, __mvS_FileMode(c.s));
        EXPECT_EQ(c.sema, c.s->sema != nullptr);
        EXPECT_STREQ(c.method, c.s->amName);
        EXPECT_EQ(1, c.s->refCount);
        EXPECT_EQ(0, c.s->cacheOn);
    }

    char name[8];
    // The length counts the terminating NUL. Asking with n = 0 must return it without filling the
    // buffer, since name holds just 8 bytes.
    int whole = (int)file.path.size() + 1;
    EXPECT_EQ(whole, __mvS_GetStorageFname(local, 0, name));
    EXPECT_EQ(4, __mvS_GetStorageFname(local, 4, name));
    // Compared with memcmp because four bytes cut from a longer path carry no terminator.
    EXPECT_EQ(0, memcmp(name, file.c_str(), 4));
    EXPECT_EQ(0, __mvS_GetStorageFname(mem, 0, name));

    // Only files and descriptors cache.
    EXPECT_EQ(-1, __mvS_CacheFile(mem, 1));
    EXPECT_EQ(0, __mvS_CacheFile(local, 1));
    EXPECT_EQ(0, __mvS_CacheFile(local, 0));

    for (auto c : cases)
        EXPECT_EQ(0, __mvS_Destroy(c.s));
    close(d);

    EXPECT_EQ(MV_ERR_BAD_ID, __mvS_Find(nullptr, &local));
    // Cleared first so that the number checked below can only come from the __mvS_ST_id call,
    // whose null result carries no error code itself.
    mvClearErrno();
    EXPECT_EQ(nullptr, __mvS_ST_id(nullptr));
    EXPECT_EQ(2008, mvGetErrno());
}

TEST(Storage, NamesNoMethodClaimsMakeNoStorage)
{
    mvStorage s = nullptr;
    EXPECT_EQ(-1, __mvS_CreateWithFile("//server/share/a.mv", O_RDONLY, &s));
    EXPECT_EQ(-1, __mvS_CreateWithFile("file://elsewhere/a.mv", O_RDONLY, &s));
    // Still null after both refusals: a failed create must leave the caller's pointer alone.
    EXPECT_EQ(nullptr, s);
    TempPath missing("absent");
    mvClearErrno();
    EXPECT_EQ(-1, __mvS_CreateWithFile(missing.c_str(), O_RDONLY, &s));
    EXPECT_EQ(ENOENT, mvGetErrno());
}

TEST(Storage, SharedByTwoDirectoriesClosesOnTheThirdDestroy)
{
    TempPath file("shared");
    WriteFile(file.path, PatternBytes(64));
    mvStorage movieStorage, other;
    ASSERT_EQ(0, __mvS_CreateWithDummy(&movieStorage));
    sgArena *arena;
    // Opened before the first count; otherwise its file could appear during the test and upset the
    // final comparison.
    ASSERT_EQ(0, __mvPB_GetSharedArena(&arena));  // its file stays open
    int before = CountOpenDescriptors();
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDONLY, &other));
    EXPECT_EQ(before + 1, CountOpenDescriptors());
    {
        MovieFixture fx(movieStorage);
        mvTrack a = fx.AddTrack(MV_MEDIUM_IMAGE, 600);
        mvTrack b = fx.AddTrack(MV_MEDIUM_IMAGE, 600);
        EXPECT_EQ(1, __mvDL_AddDataRef(a->dirList, 0, other, nullptr));
        EXPECT_EQ(1, __mvDL_AddDataRef(b->dirList, 0, other, nullptr));
        // One reference from the create plus one from each directory.
        EXPECT_EQ(3, other->refCount);
        // Drops the count from 3 to 2, so the file must stay open until the fixture goes out of
        // scope and the two directories release theirs.
        EXPECT_EQ(0, __mvS_Destroy(other));  // the first of three
    }
    // Both directories gave their counts back: the file is closed.
    EXPECT_EQ(before, CountOpenDescriptors());
}

TEST(Storage, MemoryStorageReadsShortWithoutAnError)
{
    unsigned char block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithMem(block, 10, &s));
    unsigned char out[16];
    ASSERT_EQ(0, __mvS_Seek(s, 4, SEEK_SET, nullptr));
    mvClearErrno();
    // From position 4 only 6 of the 10 bytes remain, so a request for 16 fails. The error number
    // stays 0, which tells running out of data from a real failure.
    EXPECT_EQ(-1, __mvS_Read(s, out, 16));
    EXPECT_EQ(0, mvGetErrno());
    EXPECT_EQ(0, __mvS_SeeknRead(s, 2, out, 3));
    EXPECT_EQ(2, out[0]);
    // Offset 11 lies beyond the 10-byte block, and the seek itself refuses it rather than leaving
    // that to a later read.
    EXPECT_EQ(-1, __mvS_Seek(s, 11, SEEK_SET, nullptr));
    EXPECT_EQ(EINVAL, mvGetErrno());
    int64_t pos = -1;
    // The result is measured from the start: 10 - 2 = 8.
    EXPECT_EQ(0, __mvS_Seek(s, -2, SEEK_END, &pos));
    EXPECT_EQ(8, pos);
    EXPECT_EQ(0, __mvS_Destroy(s));
}

// An empty block may come without an address (an empty vector's data()):
// reading it finds the end, and opening it as a movie is refused cleanly.
TEST(Storage, EmptyMemoryWithoutAnAddressReadsNothing)
{
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithMem(nullptr, 0, &s));
    unsigned char out[4];
    mvClearErrno();
    EXPECT_EQ(-1, __mvS_Read(s, out, sizeof out));
    EXPECT_EQ(0, mvGetErrno());
    EXPECT_EQ(0, __mvS_Destroy(s));
    mvMovie m = nullptr;
    EXPECT_EQ(-1, mvOpenMem(nullptr, 0, &m));
    EXPECT_EQ(nullptr, m);
}

TEST(Storage, DescriptorStorageWorksFromItsBase)
{
    TempPath file("fdbase");
    WriteFile(file.path, PatternBytes(4000));
    int fd = open(file.c_str(), O_RDWR);
    // The descriptor's position when the storage is created becomes the storage's offset 0.
    ASSERT_EQ(1000, lseek(fd, 1000, SEEK_SET));
    mvStorage s;
    ASSERT_EQ(0, __mvS_CreateWithFD(fd, 1, &s));
    int64_t pos = -1;
    ASSERT_EQ(0, __mvS_Seek(s, 0, SEEK_SET, &pos));
    EXPECT_EQ(0, pos);
    unsigned char b[2];
    ASSERT_EQ(0, __mvS_Read(s, b, 2));
    EXPECT_EQ(Pattern(1000), b[0]);
    EXPECT_EQ(Pattern(1001), b[1]);
    // The length also counts from the base: 1000 + 2500 leaves a file of 3500 bytes, whose last
    // byte is at 3499.
    ASSERT_EQ(0, __mvS_Truncate(s, 2500));
    std::vector<unsigned char> on_disk = ReadFile(file.path);
    ASSERT_EQ(3500u, on_disk.size());
    EXPECT_EQ(Pattern(3499), on_disk[3499]);
    EXPECT_EQ(0, __mvS_Destroy(s));
    close(fd);
}

// Two threads read one storage at once through the locked seek-and-read,
// as playback reads a movie's sound and pictures: each read must get its
// own bytes, whatever kind of storage the movie came from.
TEST(Storage, TwoThreadsReadEveryKindAtOnce)
{
    const int64_t size = 1 << 20;
    std::vector<unsigned char> block = PatternBytes(size);
    TempPath file("threads");
    WriteFile(file.path, block);
    int d = open(file.c_str(), O_RDONLY);
    ASSERT_LE(0, d);
    mvStorage local, fd, mem;
    ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDONLY, &local));
    ASSERT_EQ(0, __mvS_CreateWithFD(d, 0, &fd));
    ASSERT_EQ(0, __mvS_CreateWithMem(block.data(), (uint32_t)size, &mem));
    // A memory read is quick: the threads meet only over many of them.
    struct { const char *what; mvStorage s; int reads; } cases[] = {
        {"file", local, 5000}, {"descriptor", fd, 5000}, {"memory", mem, 100000}};
    for (auto c : cases) {
        // Each reader raises ready and yields until it reaches 2, so neither finishes its reads
        // before the other has begun.
        std::atomic<int> bad{0}, ready{0};
        auto reader = [&](int64_t start) {
            std::vector<unsigned char> buf(4096);
            // Both start reading together.
            for (ready++; ready.load() < 2;)
                std::this_thread::yield();
            for (int k = 0; k < c.reads; k++) {
                // The modulus keeps off + 4095 inside the data. Checking the first and last byte
                // catches a transfer that began at the other thread's position.
                int64_t off = (start + (int64_t)k * 7919) % (size - 4096);
                if (__mvS_SeeknRead(c.s, off, buf.data(), buf.size()) != 0 ||
                    buf[0] != Pattern(off) || buf[4095] != Pattern(off + 4095))
                    bad++;
            }
        };
        std::thread t1(reader, 0), t2(reader, size / 2 + 1);
        t1.join();
        t2.join();
        EXPECT_EQ(0, bad.load()) << c.what;
    }
    for (auto c : cases)
        EXPECT_EQ(0, __mvS_Destroy(c.s));
    close(d);
}

// Holds one cached file storage per test. The ASSERT checks inside Open and ExpectRead leave only
// the helper, so the test body carries on after a failure there.
struct CachedRead : ::testing::Test {
    TempPath file{"cached"};
    mvStorage s = nullptr;
    void Open(int64_t size)
    {
        WriteFile(file.path, PatternBytes(size));
        ASSERT_EQ(0, __mvS_CreateWithFile(file.c_str(), O_RDWR, &s));
        ASSERT_EQ(0, __mvS_CacheFile(s, 1));
    }
    void TearDown() override
    {
        // Null when the create in Open failed or Open was never called.
        if (s)
            __mvS_Destroy(s);
    }
    void ExpectRead(int64_t offset, size_t n)
    {
        std::vector<unsigned char> buf(n);
        ASSERT_EQ(0, __mvS_SeeknRead(s, offset, buf.data(), n)) << offset;
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(Pattern(offset + (int64_t)i), buf[i]) << offset << "+" << i;
    }
};

// Windows A and B are 131072 bytes each and adjacent. The cases depend on their order, as each
// starts from the windows the one before it left.
TEST_F(CachedRead, WindowsSlideAndRealign)
{
    Open(1 << 20);
    EXPECT_EQ(0, s->cacheAStart);
    EXPECT_EQ(131072, s->cacheBStart);
    // The first read takes 22 bytes from A and 78 from B. Offset 300000 lies in the window just
    // after B, so both move up by one. Offset 600000 is further off, so A restarts at the multiple
    // of 131072 below it, 4 * 131072 = 524288. The read at 262094 ends 50 bytes past B and slides
    // forward too.
    struct { int64_t offset; size_t n; int64_t a, b; } cases[] = {
        {131050, 100, 0, 131072},          // straddles A and B, no I/O
        {300000, 100, 131072, 262144},     // slides forward
        {600000, 100, 524288, 655360},     // realigns
        {500000, 100, 393216, 524288},     // slides back
        {10, 100, 0, 131072},              // realigns back to the start
        {131072 * 2 - 50, 100, 131072, 262144},
        {5, 200000, 131072, 262144},       // too big: uncached, windows stay
    };
    for (auto c : cases) {
        ExpectRead(c.offset, c.n);
        EXPECT_EQ(c.a, s->cacheAStart) << c.offset;
        EXPECT_EQ(c.b, s->cacheBStart) << c.offset;
    }
}

TEST_F(CachedRead, BytesBeyondWhatWasReadAreNeverServedFromTheCache)
{
    Open(1000);
    // Turning the cache on fills the windows at once. The valid counts stop at the file's end,
    // here 1000 bytes in A and none in B.
    EXPECT_EQ(1000, s->cacheAValid);
    EXPECT_EQ(0, s->cacheBValid);
    ExpectRead(900, 100);
    std::vector<unsigned char> buf(100);
    EXPECT_EQ(-1, __mvS_SeeknRead(s, 950, buf.data(), 100));  // past the end
    // The file grows after the windows were filled: the new bytes are read.
    std::vector<unsigned char> more = PatternBytes(3000);
    ASSERT_EQ(0, __mvS_Seek(s, 1000, SEEK_SET, nullptr));
    ASSERT_EQ(0, __mvS_Write(s, more.data() + 1000, 2000));
    // Starts in the 50 bytes A already held and ends in the new ones, so a stale valid count would
    // make it fail.
    ExpectRead(950, 100);
    ExpectRead(2500, 500);
}

TEST_F(CachedRead, ThreadsShareTheStorage)
{
    Open(600000);
    std::atomic<int> bad{0};
    auto reader = [&](int64_t start) {
        std::vector<unsigned char> buf(64);
        for (int k = 0; k < 300; k++) {
            // The readers start more than two windows apart, so they keep pulling the shared
            // windows to different places.
            int64_t off = (start + k * 1931) % (600000 - 64);
            // A failed read counts once and skips the comparison, because the buffer may not hold
            // this offset's bytes.
            if (__mvS_SeeknRead(s, off, buf.data(), 64) != 0) {
                bad++;
                continue;
            }
            for (int i = 0; i < 64; i++)
                if (buf[(size_t)i] != Pattern(off + i))
                    bad++;
        }
    };
    std::thread t1(reader, 0), t2(reader, 300000);
    t1.join();
    t2.join();
    EXPECT_EQ(0, bad.load());
    // The same without the cache.
    __mvS_CacheFile(s, 0);
    // Other starting points, with bad carried over from the cached run: the final check expects it
    // still to be 0.
    std::thread t3(reader, 17), t4(reader, 400000);
    t3.join();
    t4.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
