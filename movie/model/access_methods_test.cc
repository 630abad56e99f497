// Access methods: the name rule, the built-in methods' positions, bounds
// and errors, and the table limit.
#include "movie/model/access_methods.h"
#include "movie/model/model_test_support.h"
#include "okds/fifo_testing.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using movietest::PatternBytes;
using movietest::ReadFile;
using movietest::TempPath;
using movietest::WriteFile;

namespace {

// The table gives each name with the verdict expected of the rule, and the second half checks that
// both lookups agree with it.
TEST(AccessMethods, LocalNameRule)
{
    // These rows pin three things: leading blanks are skipped, the scheme and the host compare
    // without regard to case, and a host other than localhost is refused. A leading double slash
    // is refused even behind blanks, since it names a server.
    struct { const char *name; int claimed; } cases[] = {
        {"movie.mv", 1},
        {"/usr/share/movies/a.mv", 1},
        {"  \tfile://LOCALHOST/tmp/a.mv", 1},
        {"file:/tmp/a.mv", 1},
        {"FILE:relative.mv", 1},
        {"file://otherhost/tmp/a.mv", 0},
        {"//server/share/a.mv", 0},
        {" \n//server/a.mv", 0},
    };
    for (auto c : cases)
        EXPECT_EQ(c.claimed, __mvAM_LocalCheck(c.name)) << c.name;

    mvAccessMethod am;
    ASSERT_EQ(0, __mvAM_FindByFileName("a.mv", &am));
    EXPECT_STREQ("local", am.name);
    // A name that "local" refuses is claimed by no other built-in, so the lookup fails instead of
    // falling back to one of them.
    EXPECT_EQ(-1, __mvAM_FindByFileName("//server/a.mv", &am));
    for (const char *n : {"local", "FD", "Mem", "Dummy"}) {
        ASSERT_EQ(0, __mvAM_FindByName(n, &am)) << n;
        EXPECT_STREQ(n, am.name);
    }
    // Method names are matched with their case, unlike the file scheme above.
    EXPECT_EQ(-1, __mvAM_FindByName("mem", &am));
}

// Works on one handle throughout, so each expected position follows from the calls before it.
TEST(AccessMethods, MemBoundsNeverGrow)
{
    mvAccessMethod am;
    ASSERT_EQ(0, __mvAM_FindByName("Mem", &am));
    unsigned char block[10];
    for (int i = 0; i < 10; i++)
        block[i] = (unsigned char)i;
    void *h = am.open(block, 10, 0);
    ASSERT_NE(nullptr, h);
    unsigned char out[16];
    EXPECT_EQ(4, am.lseek(h, 4, SEEK_SET));
    // From position 4 of 10 there are 6 bytes left, so asking for 16 gives 6, and out[5] is
    // block[9]. Running short is not an error here.
    EXPECT_EQ(6, am.read(h, out, 16));
    EXPECT_EQ(9, out[5]);
    EXPECT_EQ(10, am.lseek(h, 0, SEEK_CUR));
    EXPECT_EQ(0, am.write(h, out, 4));  // at the end: nothing fits

    // In turn: one past the size, before the start, one past the end counted from the end, and an
    // unknown whence. Position 10 itself is valid, as the seek above shows. The unknown whence
    // must stay last, because the detail text checked after the loop is the one it leaves.
    struct { int64_t offset; int whence; } bad_seeks[] = {
        {11, SEEK_SET}, {-1, SEEK_SET}, {1, SEEK_END}, {0, 7}};
    for (auto c : bad_seeks) {
        mvClearErrno();
        EXPECT_EQ(-1, am.lseek(h, c.offset, c.whence));
        EXPECT_EQ(EINVAL, mvGetErrno());
    }
    EXPECT_STREQ("Mem_lseek(): invalid value (7) for 'whence'", __mvErrorDetail);
    // A length must lie between 1 and the current size, so 0 and 11 fail as -3 does. The value -3
    // comes last for the sake of the text checked below.
    for (int64_t len : {0, 11, -3}) {
        mvClearErrno();
        EXPECT_EQ(-1, am.ftruncate(h, len));
        EXPECT_EQ(EINVAL, mvGetErrno());
    }
    EXPECT_STREQ("Mem_ftruncate(): invalid value (-3) for 'length'", __mvErrorDetail);
    EXPECT_EQ(O_RDWR, am.fcntl(h, F_GETFL, 0));
    EXPECT_EQ(-1, am.fcntl(h, F_SETFL, 0));
    EXPECT_STREQ("Mem_fcntl(): invalid value (4) for 'cmd'", __mvErrorDetail);
    // Shrinking moves the end: a seek to SEEK_END then gives 5 where the block had 10.
    EXPECT_EQ(0, am.ftruncate(h, 5));
    EXPECT_EQ(5, am.lseek(h, 0, SEEK_END));
    EXPECT_EQ(0, am.close(h));
}

TEST(AccessMethods, DummyCountsWithoutData)
{
    mvAccessMethod am;
    ASSERT_EQ(0, __mvAM_FindByName("Dummy", &am));
    void *h = am.open(nullptr, 0, 0);
    ASSERT_NE(nullptr, h);
    unsigned char bytes[24] = {0};
    EXPECT_EQ(24, am.write(h, bytes, 24));
    EXPECT_EQ(8, am.lseek(h, 8, SEEK_SET));
    // This write covers bytes 8 to 12, inside the 24 already counted, so the end stays at 24. The
    // size is the furthest point written, not the sum of the writes.
    EXPECT_EQ(4, am.write(h, bytes, 4));
    EXPECT_EQ(24, am.lseek(h, 0, SEEK_END));
    mvClearErrno();
    EXPECT_EQ(-1, am.read(h, bytes, 1));
    EXPECT_EQ(EACCES, mvGetErrno());
    EXPECT_STREQ("Dummy_read(): operation not allowed", __mvErrorDetail);
    EXPECT_EQ(O_WRONLY, am.fcntl(h, F_GETFL, 0));
    // Truncating sets the counted size, so the end drops from 24 to 3.
    EXPECT_EQ(0, am.ftruncate(h, 3));
    EXPECT_EQ(3, am.lseek(h, 0, SEEK_END));
    EXPECT_EQ(0, am.close(h));
}

TEST(AccessMethods, NullHandlesAndSystemFailuresAreReported)
{
    struct { const char *method; const char *detail; } cases[] = {
        {"local", "local_read(): file pointer is null"},
        {"FD", "FD_read(): file pointer is null"},
        {"Mem", "Mem_read(): file pointer is null"},
        {"Dummy", "Dummy_read(): file pointer is null"},
    };
    for (auto c : cases) {
        mvAccessMethod am;
        ASSERT_EQ(0, __mvAM_FindByName(c.method, &am));
        unsigned char b;
        // Cleared before the call so that the number read afterwards can come from this call
        // alone.
        mvClearErrno();
        EXPECT_EQ(-1, am.read(nullptr, &b, 1));
        EXPECT_EQ(EBADF, mvGetErrno());
        EXPECT_STREQ(c.detail, __mvErrorDetail);
    }

    mvAccessMethod local;
    ASSERT_EQ(0, __mvAM_FindByName("local", &local));
    TempPath missing("missing");
    mvClearErrno();
    EXPECT_EQ(nullptr, local.open(missing.c_str(), O_RDONLY, 0));
    EXPECT_EQ(ENOENT, mvGetErrno());
    // The detail names the method's function, then the system call that failed, then the system's
    // own text for the error.
    EXPECT_EQ(std::string("local_open(): open(): ") + strerror(ENOENT), __mvErrorDetail);

    // A read past the end of a file is a short read: 2060.
    TempPath small("small");
    WriteFile(small.path, PatternBytes(10));
    void *h = local.open(small.c_str(), O_RDONLY, 0);
    ASSERT_NE(nullptr, h);
    unsigned char buf[20];
    mvClearErrno();
    // Ten bytes exist and twenty are asked for. "local" fails the whole read, where "Mem" would
    // return the part that fits.
    EXPECT_EQ(-1, local.read(h, buf, 20));
    EXPECT_EQ(2060, mvGetErrno());
    EXPECT_EQ(-1, local.fcntl(h, 31, 0));
    EXPECT_STREQ("local_fcntl(): invalid value (31) for 'cmd'", __mvErrorDetail);
    // F_GETFL may report further status flags, so the mask keeps just the access mode.
    EXPECT_EQ(O_RDONLY, local.fcntl(h, F_GETFL, 0) & 3);
    EXPECT_EQ(0, local.close(h));
}

TEST(AccessMethods, LocalOpensTheFileThatAFileNameNames)
{
    TempPath file("named");
    WriteFile(file.path, PatternBytes(4));
    mvAccessMethod local;
    ASSERT_EQ(0, __mvAM_FindByName("local", &local));
    // The names carry the blank, scheme and host that the name rule accepts; open has to strip
    // them as well, or the system would look for a file literally called that.
    for (std::string name : {" file://localhost" + file.path, "file:" + file.path}) {
        void *h = local.open(name.c_str(), O_RDONLY, 0);
        ASSERT_NE(nullptr, h) << name;
        unsigned char b[4];
        EXPECT_EQ(4, local.read(h, b, 4));
        EXPECT_EQ(0, memcmp(b, PatternBytes(4).data(), 4));
        local.close(h);
    }
}

// Only regular files open by name: a FIFO, a directory or a device in a
// movie's place is refused at once, and a file that opens is read with
// blocking calls as usual.
TEST(AccessMethods, LocalOpensOnlyRegularFiles)
{
    mvAccessMethod local;
    ASSERT_EQ(0, __mvAM_FindByName("local", &local));
    TempPath dir("dir");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    TempPath fifoPath("fifo");
    FifoInPlace fifo(fifoPath.path);
    ASSERT_TRUE(fifo.made());
    // A plain open of a FIFO for reading waits for a writer, while one for reading and writing
    // succeeds at once on Linux, so both modes are tried. The directory alone has its own error
    // number; the detail text is shared.
    struct { const char *what; std::string name; int flags; int error; } cases[] = {
        {"FIFO for reading", fifo.path(), O_RDONLY, EINVAL},
        {"FIFO behind file:", "file:" + fifo.path(), O_RDONLY, EINVAL},
        {"FIFO for reading and writing", fifo.path(), O_RDWR, EINVAL},
        {"directory", dir.path, O_RDONLY, EISDIR},
        {"character device", "/dev/null", O_RDONLY, EINVAL},
    };
    for (auto c : cases) {
        mvClearErrno();
        EXPECT_EQ(nullptr, local.open(c.name.c_str(), c.flags, 0)) << c.what;
        EXPECT_EQ(c.error, mvGetErrno()) << c.what;
        EXPECT_STREQ("local_open(): not a regular file", __mvErrorDetail) << c.what;
    }
    EXPECT_TRUE(fifo.neverWaitedOn());
    rmdir(dir.c_str());

    TempPath file("regular");
    WriteFile(file.path, PatternBytes(8));
    void *h = local.open(file.c_str(), O_RDONLY, 0);
    ASSERT_NE(nullptr, h);
    // The flag belongs to the open file, so asking through the handle shows whether open left it
    // set.
    EXPECT_EQ(0, local.fcntl(h, F_GETFL, 0) & O_NONBLOCK);
    EXPECT_EQ(0, local.close(h));
}

TEST(AccessMethods, DescriptorPositionsCountFromTheBase)
{
    TempPath file("fd");
    WriteFile(file.path, PatternBytes(3000));
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor's position when the method opens it becomes the handle's base: handle
    // position 0 is file byte 1000.
    ASSERT_EQ(1000, lseek(fd, 1000, SEEK_SET));
    mvAccessMethod am;
    ASSERT_EQ(0, __mvAM_FindByName("FD", &am));
    void *h = am.open(nullptr, fd, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, am.lseek(h, 0, SEEK_SET));
    unsigned char b;
    EXPECT_EQ(1, am.read(h, &b, 1));
    EXPECT_EQ(movietest::Pattern(1000), b);
    // 3000 bytes less the base of 1000.
    EXPECT_EQ(2000, am.lseek(h, 0, SEEK_END));
    // Truncating counts from the base too: the bytes before it stay.
    EXPECT_EQ(0, am.ftruncate(h, 500));
    // The base of 1000 plus the length of 500.
    EXPECT_EQ(1500u, ReadFile(file.path).size());
    EXPECT_EQ(0, am.close(h));
    // Closing succeeds here because the method's close left the descriptor open; a second close
    // would fail with EBADF.
    EXPECT_EQ(0, close(fd));  // the descriptor stays the caller's
}

// Refusing all names keeps the extra rows out of file name lookups, though they are registered
// after "local".
int claims_nothing(const char *) { return 0; }

TEST(AccessMethods, TableHoldsAtMostOneHundredRows)
{
    mvAccessMethod am;
    // This lookup has to come before the loop: it puts the four built-ins in the table and
    // supplies the functions that the extra rows borrow.
    ASSERT_EQ(0, __mvAM_FindByName("local", &am));  // built-ins registered
    int added = 0;
    while (__mvAddAccessMethod("extra", claims_nothing, am.open, am.close, am.lseek, am.read,
                               am.write, am.fcntl, am.ftruncate, am.multi) == 0)
        added++;
    // 100 rows less the 4 built-ins. A repeated name is accepted as a row of its own. The table is
    // shared by the whole process, so a test that adds rows cannot run after this one in the same
    // process.
    EXPECT_EQ(96, added);
    EXPECT_STREQ("Access Method \"extra\" not added: Table already full with 100 entries\n",
                 __mvErrorDetail);
    // The last row wins a name lookup; file names still go to "local".
    ASSERT_EQ(0, __mvAM_FindByFileName("a.mv", &am));
    EXPECT_STREQ("local", am.name);
}

}  // namespace
