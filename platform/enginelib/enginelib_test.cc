// Engine services: path kinds, open flags, tree removal, tables, the word
// transformation, the file sort and the arena.
#include "platform/enginelib/enginelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "okds/okfile.h"
#include "platform/engine/text_codec.h"
#include "platform/enginelib/sync_testing.h"

namespace {

// Calls the engine services and checks their results against hand-written tables, an in-memory
// model of a file, a multiset, zlib and a recorded list of sync calls. Tests that touch the disk
// use this fixture: each gets its own new directory under /tmp, whose whole tree OSrmdir, itself
// one of the calls tested here, removes afterwards. The other tests are plain TESTs without a
// directory. Each test opens and releases its own handles, so the order of the tests does not
// matter.
class EngineLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/enginelib_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { OSrmdir(dir_.c_str(), 1); }
    std::string dir_;
};

TEST(EngineLibPaths, KindsOfCollectionsAndWordIndexes)
{
    char buf[256];
    struct Case {
        int kind;
        const char *a, *b;
        int n;
        const char *want;
    } cases[] = {
        {0, "D", "x", 0, "D/x"},
        {1, "P", nullptr, 0, "P/books"},
        {2, "P", nullptr, 0, "P/index"},
        {3, "P", "b", 0, "P/books/b"},
        {4, "P", "b", 0, "P/books/b/onx/index"},
        {6, "P", nullptr, 0, "P/collection.cfg"},
        {7, "P", nullptr, 0, "P/collection.cfg.tmp"},
        {19, "P", "b", 0, "P/b/onx/sindex"},
        {20, "D", nullptr, 0, "D/vocab"},
        {21, "D", nullptr, 7, "D/vocab.7"},
        {22, "D", nullptr, 0, "D/vocab.bwd"},
        {23, "D", nullptr, 0, "D/vocab.srt"},
        {24, "D", nullptr, 0, "D/index"},
        {25, "D", nullptr, 12, "D/index.12.dat"},
        {26, "D", nullptr, 0, "D/ibase.tmp"},
        {27, "D", nullptr, 0, "D/index.log"},
    };
    for (const auto &c : cases) {
        // The last argument is a string for kinds 0, 3, 4 and 19, which have b set, and a number
        // for 21 and 25. The other rows pass a 0 that does not show in the wanted path.
        int n = c.b ? PATHsprintf(buf, sizeof buf, c.kind, c.a, c.b)
                    : PATHsprintf(buf, sizeof buf, c.kind, c.a, c.n);
        EXPECT_STREQ(buf, c.want) << c.kind;
        EXPECT_EQ(n, (int)strlen(c.want));
    }
    // Kind 5 builds no path: the result is -1 and the buffer is emptied, so the path left by the
    // last row cannot be taken for an answer.
    EXPECT_EQ(PATHsprintf(buf, sizeof buf, 5, "P"), -1);
    EXPECT_STREQ(buf, "");
    // The full path is "DDDD/index", 10 characters. A buffer of 4 keeps 3 of them and the
    // terminator, so a result not below the buffer's size means the path was cut.
    EXPECT_EQ(PATHsprintf(buf, 4, 24, "DDDD"), 10) << "full length when cut";
    EXPECT_STREQ(buf, "DDD");
}

TEST_F(EngineLibTest, CreateFlagsTruncateAndRemovalNeverFollowsLinks)
{
    std::string f = dir_ + "/f";
    std::ofstream(f) << "old contents";
    // The first round must drop the 12 old bytes, the later ones the 6 bytes the round before
    // left. Writing 2 bytes at 4 then gives a size of 6, with a gap in front.
    for (int flags : {BIO_CREATE_WRITE, BIO_CREATE_RDWR, BIO_CREATE_TRUNC_RDWR}) {
        BIO *b = BIOnew(f.c_str(), flags, 0666, nullptr);
        ASSERT_TRUE(b) << flags;
        EXPECT_EQ(BIOsize(b), 0) << flags;
        EXPECT_EQ(BIOpwrite(b, 4, "xy", 2), 2);
        EXPECT_EQ(BIOsize(b), 6);
        BIOclose(b);
    }
    EXPECT_EQ(BIOnew(f.c_str(), 1, 0666, nullptr), nullptr) << "unknown flags";
    BIO *r = BIOnew(f.c_str(), BIO_READ, 0, nullptr);
    char got[8] = {};
    EXPECT_EQ(BIOpread(r, 4, got, 8), 2);
    EXPECT_STREQ(got, "xy");
    // The end of the file here shows that the positioned read left the position behind the bytes
    // it read, at 6. From position 0 this call would give the first byte of the gap, a 0.
    EXPECT_EQ(BIOgetc(r), -1);
    BIOclose(r);

    // A tree holding a link to a directory outside it.
    std::string outside = dir_ + "/outside", tree = dir_ + "/tree";
    // The target lies beside the tree but still in dir_, so it must outlive the removal of the
    // tree and yet goes away in TearDown.
    mkdir(outside.c_str(), 0700);
    std::ofstream(outside + "/keep") << "k";
    mkdir(tree.c_str(), 0700);
    mkdir((tree + "/sub").c_str(), 0700);
    std::ofstream(tree + "/sub/file") << "f";
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    // A link counts as neither file (1) nor directory (2), even when it points to a directory. The
    // same 0 also stands for a name that does not exist, as after the removal below.
    EXPECT_EQ(OSfile((tree + "/link").c_str()), 0);
    EXPECT_EQ(OSfile(tree.c_str()), 2);
    EXPECT_EQ(OSfile((tree + "/sub/file").c_str()), 1);
    EXPECT_EQ(OSrmdir(tree.c_str(), 1), 0);
    EXPECT_EQ(OSfile(tree.c_str()), 0);
    EXPECT_EQ(OSfile((outside + "/keep").c_str()), 1);
}

// Positioned and sequential calls mixed on one file, in and out of a
// pool, read back what a plain model of the file holds: the calls' results
// after every step, and the file's bytes after its close.  The steps are
// those of record bases (small records appended and rewritten, reads
// here and there, gaps past the end, large copies) and of streams
// (sequential reads and writes after a seek).
TEST_F(EngineLibTest, BufferedCallsReadAndWriteWhatAPlainFileWould)
{
    std::string f = dir_ + "/bio";
    // The fixed seed makes each run take the same steps, so the round and step in a failure
    // message lead back to the same call.
    std::mt19937 rng(61);
    BIOpool *pool = BIOnewPool(4096, 1);
    // Even rounds start with an empty file, odd ones with 5000 bytes. Rounds 0 to 3 run without
    // the pool, 4 and 5 with it, and round 5 opens a second BIO on the pool after the first.
    for (int round = 0; round < 6; round++) {
        std::string model(round % 2 ? 5000 : 0, 'o');
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the BIO opens it.
        std::ofstream(f, std::ios::trunc) << model;
        BIO *b = BIOnew(f.c_str(), BIO_RDWR, 0, round < 4 ? nullptr : pool);
        ASSERT_TRUE(b);
        BIO *other = round == 5 ? BIOnew(f.c_str(), BIO_READ, 0, pool) : nullptr;  // no buffer left
        std::string step;
        for (int i = 0; i < 3000; i++) {
            int64_t size = (int64_t)model.size();
            // Offsets run from 0 to 8999 past the end, so reads can start beyond the file and
            // writes can leave gaps. The 9000 also keeps the divisor above 0 while the file is
            // empty.
            int64_t at = (int64_t)(rng() % (uint32_t)(size + 9000));
            // About one length in eight is drawn from 1 to 40000, the others from 1 to 60, which
            // mixes large copies with small records.
            size_t n = rng() % 8 == 0 ? 1 + rng() % 40000 : 1 + rng() % 60;
            std::string bytes(n, '\0');
            for (char &c : bytes)
                c = (char)('a' + rng() % 26);
            step = "round " + std::to_string(round) + " step " + std::to_string(i);
            switch (rng() % 8) {
            case 0: case 1: case 2: {  // a write, often at the end
                if (rng() % 2)
                    at = size;
                ASSERT_EQ(BIOpwrite(b, at, bytes.data(), n), (long)n) << step;
                // The model grows with zeros before the bytes go in, since a gap in a file reads
                // as zeros. With size 10, 3 bytes at 15 make the size 18 and bytes 10 to 14 zero.
                // Without this, replace would throw for an offset past the end.
                if ((int64_t)model.size() < at + (int64_t)n)
                    model.resize((size_t)(at + (int64_t)n), '\0');
                model.replace((size_t)at, n, bytes);
                break;
            }
            case 3: case 4: case 5: {
                std::string got(n, '\0');
                // A read stops at the end of the file: with size 100, 20 bytes at 95 give 5, and a
                // read at or past the end gives 0, not -1.
                long want = at >= size ? 0 : (long)std::min<int64_t>((int64_t)n, size - at);
                ASSERT_EQ(BIOpread(b, at, &got[0], n), want) << step;
                // The offset is held to the size because substr throws when it starts past the
                // end, even for a length of 0.
                ASSERT_EQ(got.substr(0, (size_t)want), model.substr((size_t)std::min(at, size), (size_t)want))
                    << step;
                break;
            }
            case 6: {  // sequential, after a seek
                // Keeping the seek inside the file means size - at below cannot go negative.
                // Offsets past the end become the end itself, where a write appends and a read
                // gives 0.
                at = std::min(at, size);
                ASSERT_EQ(BIOseek(b, at), 0) << step;
                if (rng() % 2) {
                    ASSERT_EQ(BIOwrite(b, bytes.data(), n), (long)n) << step;
                    if ((int64_t)model.size() < at + (int64_t)n)
                        model.resize((size_t)(at + (int64_t)n));
                    model.replace((size_t)at, n, bytes);
                } else {
                    std::string got(n, '\0');
                    long want = (long)std::min<int64_t>((int64_t)n, size - at);
                    ASSERT_EQ(BIOread(b, &got[0], n), want) << step;
                    ASSERT_EQ(got.substr(0, (size_t)want), model.substr((size_t)at, (size_t)want)) << step;
                    // The next byte shows that the read moved the position by exactly the bytes it
                    // returned. It is compared as an unsigned value, so that -1 can mean the end
                    // alone.
                    ASSERT_EQ(BIOgetc(b), at + want < size ? (unsigned char)model[(size_t)(at + want)] : -1)
                        << step;
                }
                break;
            }
            default:
                // The size is asked before the flush, so it has to count written bytes whether or
                // not they have reached the file yet.
                ASSERT_EQ(BIOsize(b), size) << step;
                ASSERT_EQ(BIOflush(b), 0) << step;
                break;
            }
        }
        // The BIO is closed before the file is read back by its name, because bytes may still wait
        // in a buffer until then. Both BIOs are closed before the pool they share is destroyed.
        ASSERT_EQ(BIOclose(b), 0);
        BIOclose(other);
        std::string file;
        ASSERT_TRUE(OkReadFile(f.c_str(), file));
        EXPECT_TRUE(file == model) << "round " << round << ": the file differs from the model";
    }
    BIOdestroyPool(pool);
}

// A queue whose top item changes in place, as the merge of flush files
// changes the head of the file it just read, gives its items in order.
TEST(EngineLibQueue, ATopChangedInPlaceTakesItsPlaceAgain)
{
    std::mt19937 rng(3);
    // Despite its name this is a three-way comparison: negative when a comes first, 0 when equal,
    // positive otherwise. The smallest value therefore stands on top.
    auto less = [](const void *a, const void *b, void *) {
        int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
        return x < y ? -1 : x > y;
    };
    // The queue holds pointers to these ints, so the vector gets its full size at once; growing it
    // later would move them. Each value is also set before its push, since its place depends on
    // it.
    std::vector<int> items(200);
    PQUEUE *q = PQUEUEnew(less, nullptr);
    for (int &v : items) {
        v = (int)(rng() % 1000);
        ASSERT_EQ(PQUEUEpush(q, &v), 0);
    }
    std::multiset<int> model(items.begin(), items.end());
    std::vector<int> out, want;
    while (PQUEUEsize(q) > 0) {
        int *top = static_cast<int *>(PQUEUEtop(q));
        ASSERT_EQ(*top, *model.begin());
        out.push_back(*top);
        // Erasing by iterator takes out one item; erasing by value would drop all equal ones, and
        // the values do repeat.
        model.erase(model.begin());
        // About two times in three the top grows by 1 to 500 and stays in the queue. It must be
        // reported with PQUEUEtopChanged before the next look at the top, as its old place may no
        // longer fit.
        if (rng() % 3) {  // the item comes back later, larger
            *top += 1 + (int)(rng() % 500);
            model.insert(*top);
            PQUEUEtopChanged(q);
        } else {
            PQUEUEpop(q);
        }
    }
    // This holds although items come back, because each returns larger than the value just taken
    // out: a 10 comes back as 11 or more.
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    EXPECT_TRUE(model.empty());
    PQUEUEdestroy(q);
}

TEST(EngineLibText, TablesAndTransformationsFoldAsTheEngine)
{
    const unsigned char *lower = STRgetXtab("lower"), *upper = STRgetXtab("upper"),
                        *accents = STRgetXtab("accents");
    ASSERT_TRUE(lower && upper && accents);
    EXPECT_EQ(STRgetXtab("other"), nullptr);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(lower[c], bkl::foldChar((char16_t)c)) << c;
        // The way back through upper is checked for the bytes that lower changes; the others have
        // no counterpart to return to.
        if (lower[c] != c) {
            EXPECT_EQ(upper[lower[c]], c) << c;
        }
    }
    // Accented Latin-1 letters lose the accent and keep their case: 0xC0 gives A, 0xE5 gives a.
    // The ligature 0xC6, the sign 0xD7 and plain z map to themselves.
    struct Case {
        unsigned char from;
        char to;
    } folds[] = {{0xC0, 'A'}, {0xC5, 'A'}, {0xC6, (char)0xC6}, {0xC7, 'C'}, {0xCB, 'E'},
                 {0xCF, 'I'}, {0xD1, 'N'}, {0xD6, 'O'}, {0xD7, (char)0xD7}, {0xD8, 'O'},
                 {0xDC, 'U'}, {0xDD, 'Y'}, {0xE5, 'a'}, {0xF8, 'o'}, {0xFD, 'y'},
                 {0xFF, 'y'}, {'z', 'z'}};
    for (const auto &f : folds)
        EXPECT_EQ(accents[f.from], (unsigned char)f.to) << (int)f.from;

    PLSplm *plm = PLSnewPlm("C");
    const uint16_t in[] = {'A', 0xC9, 0x100, 'z'};
    uint16_t out[4];
    ASSERT_EQ(PLSplm_transform(plm, in, 4, out, 4, 111, 5), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], bkl::foldChar(in[i]));
    // With room for 3 units the result is 3, the units written, unlike PATHsprintf, which returns
    // the full length. With 98 and 4 the first unit comes out as it went in.
    ASSERT_EQ(PLSplm_transform(plm, in, 4, out, 3, 98, 4), 3);
    EXPECT_EQ(out[0], 'A');
    PLSdestroyPlm(plm);
}

TEST_F(EngineLibTest, FileSortIsStableUnderTheCallersOrder)
{
    std::string in = dir_ + "/in", out = dir_ + "/out";
    {
        // Writes UTF-16 with the high byte first and no byte-order mark: each character, the line
        // end too, follows a zero byte. The block closes the stream before the sort opens the
        // file.
        std::ofstream f(in, std::ios::binary);
        for (const char *w : {"b2", "a1", "b1", "a2"}) {
            for (const char *c = w; *c; c++)
                f << '\0' << *c;
            f << '\0' << '\n';
        }
    }
    // Order by the first letter only: equal ones keep their order.
    auto byFirst = [](const uint16_t *a, const uint16_t *b, void *) { return (int)a[0] - (int)b[0]; };
    ASSERT_EQ(UTILwSortFile(in.c_str(), out.c_str(), byFirst, nullptr, 0), 0);
    std::ifstream f(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {}), text;
    // The low byte of each unit is the odd one, so the loop starts at 1 and steps by 2.
    for (size_t i = 1; i < bytes.size(); i += 2)
        text += bytes[i] == '\n' ? ' ' : bytes[i];
    // b2 stays before b1 because the comparison sees them as equal and b2 came first in the input;
    // a sort by whole lines would swap them.
    EXPECT_EQ(text, "a1 a2 b2 b1 ");

    // The count is of memory held, not of bytes asked for: 10 bytes take a block of 64000, and a
    // request of 100000 adds its own size, which makes 164000.
    FALLOC *a = FALLOCnew(0);
    EXPECT_EQ(FALLOCinUse(a), 0u);
    FALLOCalloc(a, 10);
    EXPECT_EQ(FALLOCinUse(a), 64000u);
    FALLOCalloc(a, 100000);
    EXPECT_EQ(FALLOCinUse(a), 164000u);
    FALLOCclear(a);
    EXPECT_EQ(FALLOCinUse(a), 0u);
    FALLOCdestroy(a);
}

}  // namespace

namespace {

std::string resolved(const char *base, const char *relative)
{
    EonspLocator *b = newEonspLocator(base);
    // The last argument 0 accepts a path that does not exist, as most of the cases need; with 1 a
    // missing target gives null.
    EonspLocator *l = newEonspLocatorFromBase(b, relative, 0);
    std::string out = l ? EonspLocatorPath(l) : "(none)";
    releaseLocator(l);
    releaseLocator(b);
    return out;
}

}  // namespace

TEST_F(EngineLibTest, LocatorsResolveInsideContainersAndBesideFiles)
{
    mkdir((dir_ + "/col").c_str(), 0700);
    std::string col = dir_ + "/col";
    // A base that ends in a slash or is a real directory keeps its last part; otherwise that part
    // is dropped first. So "../real" from "/x/books/v/" drops v and gives /x/books/real, the same
    // as "real" from "/x/books/v". Absolute and empty relative paths are refused.
    struct Case {
        std::string base;
        const char *relative;
        std::string want;
    } cases[] = {
        {col, "onx/b.edr", col + "/onx/b.edr"},          // a directory is a container
        {"/x/books/b", "b/onx/b.edr", "/x/books/b/onx/b.edr"},  // a file: beside it
        {"/x/books/b/", "onx/b.edr", "/x/books/b/onx/b.edr"},
        {"/x/books/v/", "../real", "/x/books/real"},
        {"/x/books/v", "real", "/x/books/real"},
        {"/x/b", "../../../etc/passwd", "/etc/passwd"},  // no climbing above the root
        {"/x/b", "./c/./d/", "/x/c/d/"},
        {"b", "c", "c"},
        {"/x/b", "/abs", "(none)"},
        {"/x/b", "", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolved(c.base.c_str(), c.relative), c.want) << c.base << " + " << c.relative;

    EonspLocator *b = newEonspLocator(col.c_str());
    EXPECT_EQ(newEonspLocatorFromBase(b, "missing", 1), nullptr);
    char leaf[8];
    EXPECT_EQ(getURILeaf(b, leaf, sizeof leaf), 3u);
    EXPECT_STREQ(leaf, "col");
    releaseLocator(b);
    // The closing slash makes this a container but is not part of the leaf, which is 11 characters
    // long. The 8 bytes of the buffer hold 7 of them and the terminator.
    EonspLocator *slash = newEonspLocator("/x/a-long-leaf/");
    EXPECT_TRUE(isContainer(slash));
    EXPECT_EQ(getURILeaf(slash, leaf, sizeof leaf), 11u);  // full length, cut copy
    EXPECT_STREQ(leaf, "a-long-");
    releaseLocator(slash);
    EXPECT_EQ(newEonspLocator(""), nullptr);
}

TEST_F(EngineLibTest, DataReadersOpenOnlyPlainFiles)
{
    std::ofstream(dir_ + "/f") << "abc";
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    // The empty name stands for the directory itself. The fifo has no writer, so a plain blocking
    // open for reading would hang the test instead of failing.
    for (const char *name : {"fifo", "", "missing"}) {
        EonspLocator *l = newEonspLocator((dir_ + "/" + name).c_str());
        EXPECT_EQ(getDataReader(l), nullptr) << name;
        releaseLocator(l);
    }
    EonspLocator *l = newEonspLocator((dir_ + "/f").c_str());
    EonspReader *r = getDataReader(l);
    ASSERT_NE(r, nullptr);
    char buf[8];
    EXPECT_EQ(EonspRead(r, buf, sizeof buf), 3);
    EXPECT_EQ(EonspRead(r, buf, sizeof buf), 0);
    releaseReader(r);
    releaseLocator(l);
}

namespace {

// Callbacks answer 0 for no match and 1 for a match, and fill the text buffers themselves; this
// one leaves them alone.
int sniffNever(EonspLocator *, char *, char *, char *)
{
    return 0;
}

int sniffA(EonspLocator *, char *type, char *name, char *description)
{
    snprintf(type, SNIFF_TEXT_MAX, "A");
    snprintf(name, SNIFF_TEXT_MAX, "a");
    snprintf(description, SNIFF_TEXT_MAX, "first");
    return 1;
}

int sniffB(EonspLocator *, char *type, char *, char *)
{
    snprintf(type, SNIFF_TEXT_MAX, "B");
    return 1;
}

}  // namespace

TEST(EngineLibSniffer, FirstMatchInOrderOfRegistration)
{
    Sniffer *s = newSniffer();
    EonspLocator *l = newEonspLocator("/x/b");
    ASSERT_EQ(SnifferRegisterCallback(s, "never", sniffNever), 0);
    EXPECT_EQ(SnifferGetFirstMatching(s, l), nullptr);
    ASSERT_EQ(SnifferRegisterCallback(s, "a", sniffA), 0);
    ASSERT_EQ(SnifferRegisterCallback(s, "b", sniffB), 0);
    // Both a and b would accept the locator, so the answer shows that the earlier registration
    // wins. The sniffer's name comes from the registration, the other texts from the callback.
    const ADI *adi = SnifferGetFirstMatching(s, l);
    ASSERT_NE(adi, nullptr);
    EXPECT_STREQ(inqADItype(adi), "A");
    EXPECT_STREQ(inqADIname(adi), "a");
    EXPECT_STREQ(inqADIdescription(adi), "first");
    EXPECT_STREQ(inqADIsniffer(adi), "a");
    EXPECT_EQ(SnifferGetFirstMatching(s, nullptr), nullptr);
    releaseLocator(l);
    releaseSniffer(s);
}

TEST(EngineLibGuids, ProgramIdsNameTheClassesOfTheList)
{
    struct Case {
        const char *progId;
        int entry;  // in the list, -1: no class
    } cases[] = {
        {"ZurDocument", 20},   {"ZurRamDocument", 21}, {"Zur2xDocument", 22},
        {"Zur3xDocument", 23}, {"ZurNetDocument", 24}, {"zur3xdocument", -1},
        {"", -1},
    };
    for (const Case &c : cases) {
        // The GUID starts with a known value so that a failed lookup can be seen to leave it
        // unchanged. The lower-case "zur3xdocument" finds no class, so case counts.
        GUID g = CLSID_ZurDocument;
        int32_t rc = COMclsidFromProgID(c.progId, &g);
        EXPECT_EQ(rc == 0, c.entry >= 0) << c.progId;
        if (c.entry >= 0)
            EXPECT_TRUE(IsEqualGUID(&g, inqGUID(c.entry))) << c.progId;
        else
            EXPECT_TRUE(IsEqualGUID(&g, &CLSID_ZurDocument)) << c.progId << " left alone";
    }
    EXPECT_TRUE(IsEqualGUID(inqGUID(22), &CLSID_Zur2xDocument));
    EXPECT_FALSE(IsEqualGUID(inqGUID(21), inqGUID(22)));
    EXPECT_EQ(inqGUID(25), nullptr);
    EXPECT_EQ(inqGUID(-1), nullptr);
}

namespace {

// Latin-1 text as UTF-16 with its byte-order mark.
std::string utf16(const std::string &latin1, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : latin1) {
        // A Latin-1 code is also its UTF-16 unit, with a zero high byte: A is 00 41 with the high
        // byte first and 41 00 after the swap.
        char units[2] = {0, c};
        if (!bigEndian)
            std::swap(units[0], units[1]);
        out.append(units, 2);
    }
    return out;
}

// Every token of a text as "kind:name[attributes]@line;", attributes as
// "name=value|".
std::string tokens(const std::string &text)
{
    TOK *tok = TOKnew(text.data(), text.size());
    if (!tok)
        return "no tokenizer";
    // Makes INDEX an empty element although it is written without a slash. The name is given as
    // "Index" and the documents below write INDEX, so it is matched without regard to case.
    EXPECT_EQ(TOKsetEmpty(tok, "Index"), 0);
    std::string out;
    TOKtoken t;
    int kind;
    do {
        kind = TOKnext(tok, &t);
        out += std::to_string(kind) + ":" + std::string(t.name, t.nameLength) + "[";
        // An instruction carries its raw text where other tokens carry attributes, so it is copied
        // whole instead of being split into pairs.
        if (kind == TOK_INSTRUCTION) {
            out += std::string(t.attrs, t.attrsLength);
        } else {
            // TOKnextAttr keeps its place in pos between calls, so pos starts at 0 again for each
            // token.
            size_t pos = 0;
            TOKattr a;
            while (TOKnextAttr(t.attrs, t.attrsLength, &pos, &a))
                out += std::string(a.name, a.nameLength) + "=" + std::string(a.value, a.valueLength) + "|";
        }
        out += "]@" + std::to_string(t.line) + (t.closed ? ";" : " open;");
    } while (kind != TOK_END);
    TOKfree(tok);
    return out;
}

TEST(EngineLibTokens, EveryEncodingGivesTheSameTokens)
{
    const std::string doc =
        "<?ONX: ENCODING x>\n<!-- <BOOK name=no> -->\n<!DOCTYPE c>\n<COLLECTION sorted = yes>\n"
        "<BOOK name='a >b' TYPE=\"Zur\"><INDEX tag=P></BOOK>\n<x/>text < y >\n</COLLECTION>";
    const std::string expected =
        "27:[ONX: ENCODING x]@1;1:COLLECTION[sorted=yes|]@4;1:BOOK[name=a >b|TYPE=Zur|]@5;"
        "3:INDEX[tag=P|]@5;2:BOOK[]@5;3:x[]@6;2:COLLECTION[]@7;10:[]@7;";
    // "café" in each encoding; tokens of a UTF-16 text are UTF-8.
    const std::string word = "<w v=caf\xe9>";
    const struct {
        const char *what;
        std::string text;
        std::string value;
    } kCases[] = {
        {"ASCII", doc, ""},
        {"Latin-1", doc + word, "caf\xe9"},
        {"UTF-8", doc + "<w v=caf\xc3\xa9>", "caf\xc3\xa9"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + doc + "<w v=caf\xc3\xa9>", "caf\xc3\xa9"},
        {"UTF-16 BE", utf16(doc + word, true), "caf\xc3\xa9"},
        {"UTF-16 LE", utf16(doc + word, false), "caf\xc3\xa9"},
    };
    for (const auto &c : kCases) {
        std::string want = expected;
        // The closing token "10:[]@7;" is 8 characters long, so the extra tag is inserted just
        // before it.
        if (!c.value.empty())
            want.insert(want.size() - 8, "1:w[v=" + c.value + "|]@7;");
        EXPECT_EQ(tokens(c.text), want) << c.what;
    }
    TOK *tok = TOKnew("\xFE\xFF\x00<\x00x", 6);
    ASSERT_NE(tok, nullptr);
    EXPECT_STREQ(TOKencoding(tok), "UTF-16BE");
    TOKfree(tok);
}

TEST(EngineLibTokens, BadTextsAndOpenTags)
{
    EXPECT_EQ(TOKnew("\xFF\xFE<\x00x", 5), nullptr) << "odd UTF-16 length";
    EXPECT_EQ(TOKnew("\xFE\xFF\xD8\x00\x00<", 6), nullptr) << "lone surrogate";
    EXPECT_EQ(tokens(""), "10:[]@1;");
    EXPECT_EQ(tokens("<a b=\"c>\n<d>"), "1:a[b=c>\n<d>|]@1 open;10:[]@2;");
    EXPECT_EQ(tokens("<a><?pi"), "1:a[]@1;27:[pi]@1 open;10:[]@1;");
    EXPECT_EQ(tokens("< a></ b><a/ ><!-- x"), "3:a[]@1;10:[]@1;");

    // UTF-8 back to UTF-16 with its mark, or refused.
    char *out = nullptr;
    size_t length = 0;
    // Four bytes of UTF-8 are three characters, which with the mark make 8 bytes. The length is
    // needed because the result holds zero bytes, and the caller releases it with free.
    ASSERT_EQ(TOKencodeText("UTF-16LE", "<\xc3\xa9>", 4, &out, &length), 0);
    EXPECT_EQ(std::string(out, length), std::string("\xFF\xFE<\x00\xe9\x00>\x00", 8));
    free(out);
    EXPECT_EQ(TOKencodeText("NO-SUCH", "a", 1, &out, &length), -1);
    // 0xC3 starts a two-byte character whose second byte is absent, so the text is refused.
    EXPECT_EQ(TOKencodeText("UTF-16BE", "\xc3", 1, &out, &length), -1);
}

// A compressed file reads back whole through zlib, as the engine reads
// index files, whatever its size: empty, within one MiB piece or over
// several.
TEST_F(EngineLibTest, CompressedFilesReadBackWholeThroughZlib)
{
    std::mt19937 rng(7);
    std::string f = dir_ + "/index";
    // The sizes stand around the 1 MiB piece: nothing, one byte, exactly one piece, one byte into
    // a second, and 2.5 MiB.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)1 << 20, ((size_t)1 << 20) + 1, (size_t)5 << 19}) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; i++)
            text[i] = (char)(i % 7 == 0 ? rng() : 'a' + i % 5);
        std::ofstream(f, std::ios::trunc | std::ios::binary) << text;
        ASSERT_EQ(zipFile(f.c_str(), 0), 0) << size;
        gzFile gz = gzopen(f.c_str(), "rb");
        ASSERT_TRUE(gz) << size;
        std::string back;
        char piece[65536];
        int n;
        // gzread gives 0 at the end and a negative number on an error, and both stop the loop; the
        // check of n afterwards tells them apart.
        while ((n = gzread(gz, piece, sizeof piece)) > 0)
            back.append(piece, (size_t)n);
        EXPECT_EQ(n, 0) << size;
        // gzopen also reads uncompressed files as they are, so equal contents alone would not show
        // that the file was compressed.
        EXPECT_EQ(gzdirect(gz), 0) << size << ": compressed";
        EXPECT_EQ(gzclose(gz), Z_OK) << size;
        EXPECT_TRUE(back == text) << size;
    }
}

TEST_F(EngineLibTest, CompressionSyncsTheFileBeforeItsRenameAndTheDirectoryAfter)
{
    const std::string text(100000, 'w');
    std::string f = dir_ + "/vocab";
    auto files = [&] {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    // If the file's sync fails there is no rename and the name keeps the plain text. If the
    // directory's sync fails the rename has already happened, so the result is -1 although the
    // name holds the compressed file.
    struct Case {
        const char *failing;  // the sync that fails, if any
        int result;
        std::vector<std::string> calls;
        bool compressed;      // the name holds the gzip file afterwards
    } cases[] = {
        {"", 0, {"sync file", "rename", "sync dir"}, true},
        {"sync file", -1, {"sync file"}, false},
        {"sync dir", -1, {"sync file", "rename", "sync dir"}, true},
    };
    for (const Case &c : cases) {
        // Puts the plain text back, since the case before may have left the compressed file under
        // this name.
        std::ofstream(f, std::ios::trunc) << text;
        int result;
        {
            // The recording lasts just for the call to zipFile, so the file work of the checks
            // below runs outside it.
            synctest::Recording rec(c.failing);
            result = zipFile(f.c_str(), 0);
        }
        EXPECT_EQ(result, c.result) << c.failing;
        EXPECT_EQ(synctest::calls, c.calls) << c.failing;
        std::ifstream in(f, std::ios::binary);
        std::string head(2, '\0');
        in.read(&head[0], 2);
        EXPECT_EQ(head == "\x1f\x8b", c.compressed) << c.failing;
        EXPECT_EQ(files(), std::vector<std::string>{"vocab"}) << c.failing << ": no temporary left";
    }
}

}  // namespace
