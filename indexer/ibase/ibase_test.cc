// Record base: sizing, hashing, records of every kind, damaged files,
// restructuring and rehashing, checked against an independent reader.
#include "indexer/ibase/ibase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "okds/okbytes.h"
#include "platform/engine/collection_index.h"
#include "platform/enginelib/sync_testing.h"

namespace {

// Widens each byte to one key unit. The cast through unsigned char keeps a byte above 0x7F from
// being sign-extended into a unit such as 0xFFE9.
std::u16string K(const char *s)
{
    std::u16string k;
    for (; *s; s++)
        k.push_back((unsigned char)*s);
    return k;
}

// Lends the string's own buffer, so the string has to outlive the call and stay unchanged. The
// terminator that c_str() provides is what a key length of 0 is measured against.
const uint16_t *U(const std::u16string &s)
{
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

class IbaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ibase_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/base";
    }
    void TearDown() override { OSrmdir(dir_.c_str(), 1); }

    // Output of the independent reader.
    std::string pyRead(int *status = nullptr)
    {
        // The reader is another process and sees only what is on disk. A writing base has to be
        // closed first, because its header and bucket table are written by IBASEdestroy.
        std::string cmd = std::string("python3 ") + IBASE_READER_PY + " " + path_;
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        // Reads until the pipe is empty before closing it. Output longer than the buffer arrives
        // in several pieces.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // pclose gives a wait status, not the exit code. WEXITSTATUS below takes the code out of
        // it.
        int rc = pclose(p);
        if (status)
            *status = WEXITSTATUS(rc);
        return out;
    }

    std::vector<unsigned char> fileBytes()
    {
        // The stream-buffer iterators copy raw bytes. Formatted extraction would drop the bytes
        // that happen to be whitespace.
        std::ifstream in(path_, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }
    void writeBytes(const std::vector<unsigned char> &b)
    {
        // Truncation matters when a damaged image is shorter than the file it replaces. The stream
        // is flushed and closed on return, so the next open sees the whole image.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
    }

    std::string dir_, path_;
};

TEST(IbaseHashing, BucketCountsAndAlgorithmOneVectors)
{
    // 10 / 15 is 0 and is raised to 1; 0 falls back to 4000, and 4000 / 15 is 266; 1000000 / 15 is
    // 66666 and is cut to 16000.
    EXPECT_EQ(_IBASEbucketCount(10), 1);
    EXPECT_EQ(_IBASEbucketCount(0), 266);
    EXPECT_EQ(_IBASEbucketCount(1000000), 16000);

    // A record is found through the bucket its hash selects, so these values are part of the file
    // format: a change would hide the keys of existing bases. For these three the bucket is the
    // remainder by 266, as in 0x003788DC = 3639516 = 13682 * 266 + 104.
    struct Case {
        const char *key;
        uint32_t hash;
        int32_t bucket;
    } cases[] = {
        {"ab", 0x003788DCu, 104},
        {"\x04localePlm", 0x336FEFDDu, 225},
        {"books", 0x6B3086BCu, 122},
    };
    _IbaseHash *h = IBASEinitHashing(1);
    for (const auto &c : cases) {
        std::u16string k = K(c.key);
        EXPECT_EQ(_IBASEhashValue(h, U(k), (int32_t)k.size()), c.hash) << c.key;
        EXPECT_EQ(_IBASEgetHashKey(h, U(k), (int32_t)k.size(), 266), c.bucket) << c.key;
    }
    IBASEdoneHashing(h);
}

TEST(IbaseHashing, AlgorithmTwoMasksWideUnitsAndStaysInRange)
{
    _IbaseHash *h = IBASEinitHashing(2);
    // table[1] = 37 * 16^7 (wrapped), so "\x01" hashes to it.
    const uint16_t one[] = {1, 0};
    // 37 * 16^7 is 0x250000000, which wraps to 0x50000000 in 32 bits. The unsigned operands make
    // the expected value wrap in the same way.
    EXPECT_EQ(IBASEdynabaseHash(h, one), 37u * 0x10000000u);
    // The hash table has 256 entries, so a unit is cut to its low byte before it is used as an
    // index: 0x0141 selects entry 0x41, just as 0x0041 does.
    const uint16_t wide[] = {0x0141, 0}, narrow[] = {0x41, 0};
    EXPECT_EQ(IBASEdynabaseHash(h, wide), IBASEdynabaseHash(h, narrow));
    // A plain unsigned remainder of 0xFFFFFFFE by 266 would be 156. The expected 265 is the
    // highest bucket, so this value is folded in another way, and replacing the fold with a bare
    // modulo would move such keys.
    EXPECT_EQ(_IBASEfoldKeyIntoTable(0xFFFFFFFEu, 266), 265);
    EXPECT_EQ(_IBASEfoldKeyIntoTable(0, 266), 0);
    IBASEdoneHashing(h);
}

TEST_F(IbaseTest, RecordsOfEveryKindReadBackHereAndByTheIndependentReader)
{
    // An expected count of 10 gives one bucket, so all three records share one tree and the
    // reader's output has a fixed order.
    _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 1, 1);
    ASSERT_TRUE(b);
    ASSERT_EQ(IBASEbuckets(b), 1);
    std::u16string kd = K("data"), ki = K("inline"), kn = K("none");
    ASSERT_EQ(IBASEaddRec(b, U(kd), 0, "\x01\x02\x03", 3, 0, 0), 0);
    // The non-zero in1 is what makes this record inline; the null data and zero length play no
    // part. With in1 at 0, the next call makes a record without a data area.
    ASSERT_EQ(IBASEaddRec(b, U(ki), 0, nullptr, 0, 7, 0x1234), 0);
    ASSERT_EQ(IBASEaddRec(b, U(kn), 0, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(b), 0);

    // The first line holds buckets, records, longest key ("inline", 6 units), hash algorithm and
    // the padding byte of a closed base. The keys were added in ascending order, so each became
    // the greater child of the one before and the depths run 0, 1, 2. 4660 is 0x1234.
    EXPECT_EQ(pyRead(), "1 3 6 1 a5\n"
                        "0 0 0064.0061.0074.0061 data 010203\n"
                        "0 1 0069.006e.006c.0069.006e.0065 inline 7,4660\n"
                        "0 2 006e.006f.006e.0065 none -\n");

    b = IBASEnew(path_.c_str(), 0, 0, 0, 0);
    ASSERT_TRUE(b);
    char *data = nullptr;
    int32_t in1 = 0, in2 = 0;
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(kd), 0, &data, &in1, &in2), 3);
    EXPECT_EQ(std::string(data, 3), "\x01\x02\x03");
    free(data);
    // The results below 0 hand over no buffer, so data, already freed above, must not be freed
    // again after them.
    EXPECT_EQ(IBASEwMatchSmallRec(b, U(ki), 0, &data, &in1, &in2), -3);
    EXPECT_EQ(in1, 7);
    EXPECT_EQ(in2, 0x1234);
    EXPECT_EQ(IBASEwMatchSmallRec(b, U(kn), 0, &data, &in1, &in2), -4);
    // A proper prefix of "data": the common units are all equal, so only the comparison of lengths
    // tells the two keys apart.
    std::u16string absent = K("dat");
    EXPECT_EQ(IBASEwMatchSmallRec(b, U(absent), 0, &data, &in1, &in2), -1);
    ILIST *list = ILISTnew();
    EXPECT_EQ(IBASEwMatchRec(b, U(kd), 0, list, &in1, &in2), 3);
    EXPECT_EQ(ILISTlength(list), 3u);
    ILISTdestroy(list);
    // A reading base takes no records.
    EXPECT_EQ(IBASEaddRec(b, U(absent), 0, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_E_NOT_WRITABLE);
    IBASEdestroyRead(b);
    // The pool is shared by the whole process, so a handle left open by this test or an earlier
    // one in the same run would show here.
    EXPECT_EQ(_IBASE__GLOBAL_POOL_COUNT, 0);
    EXPECT_EQ(_IBASE__GLOBAL_POOL, nullptr);
}

TEST_F(IbaseTest, GrowingDataMovesItAndShrinkingFreesTheTailForReuse)
{
    // One bucket keeps the table at 4 bytes, which the size sum at the end of the test relies on.
    _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 1, 1);
    ASSERT_TRUE(b);
    std::u16string a = K("a"), c = K("c");
    std::string small(10, 's'), big(100, 'b'), mid(40, 'm'), grown(50, 'g');
    ASSERT_EQ(IBASEaddRec(b, U(a), 1, small.data(), 10, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(b, U(c), 1, small.data(), 10, 0, 0), 0);
    // The 10-byte area cannot hold 100 bytes, so a's data moves. Shrinking to 40 then keeps the
    // front of the new area and frees 60 bytes, the only free piece large enough for the 50 bytes
    // that c asks for next.
    ASSERT_EQ(IBASEaddRec(b, U(a), 1, big.data(), 100, 0, 0), 0);   // moves to the end
    ASSERT_EQ(IBASEaddRec(b, U(a), 1, mid.data(), 40, 0, 0), 0);    // frees 60 bytes
    ASSERT_EQ(IBASEaddRec(b, U(c), 1, grown.data(), 50, 0, 0), 0);  // takes the freed tail
    ASSERT_EQ(IBASEdestroy(b), 0);

    auto bytes = fileBytes();
    int status = -1;
    pyRead(&status);
    EXPECT_EQ(status, 0);
    b = IBASEnewRead(path_.c_str(), 1);
    ASSERT_TRUE(b);
    char *data = nullptr;
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(a), 1, &data, nullptr, nullptr), 40);
    EXPECT_EQ(std::string(data, 40), mid);
    free(data);
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(c), 1, &data, nullptr, nullptr), 50);
    EXPECT_EQ(std::string(data, 50), grown);
    free(data);
    IBASEdestroyRead(b);
    // Nothing was appended for the 50 bytes: the file ends with a's 100-byte area.
    const size_t records = 2 * (20 + 2), areas = 10 + 10 + 100;
    // 88 + 4 + 44 + 120 = 256 bytes. Had the 50 bytes been appended instead of reusing the freed
    // tail, the file would be 306 bytes long.
    EXPECT_EQ(bytes.size(), 88 + 4 + records + areas);
}

TEST_F(IbaseTest, DamagedFilesAreRefusedWithTheirError)
{
    // An expected count of 0 gives 266 buckets, the number passed to the hash below.
    _Ibase *b = IBASEnew(path_.c_str(), 1, 0, 1, 1);
    ASSERT_TRUE(b);
    std::u16string k = K("key");
    ASSERT_EQ(IBASEaddRec(b, U(k), 0, "xyz", 3, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(b), 0);
    const auto good = fileBytes();
    int32_t bucket = 0;
    {
        // Only one table entry is in use, and the damage has to hit that one. The algorithm and
        // bucket count must match those of the base, or rootAt would point at an empty bucket.
        _IbaseHash *h = IBASEinitHashing(1);
        bucket = _IBASEgetHashKey(h, U(k), 3, 266);
        IBASEdoneHashing(h);
    }
    const size_t rootAt = 88 + 4 * (size_t)bucket;
    const uint32_t root = okGetBE32(&good[rootAt]);

    // The damage functions capture nothing, so they convert to plain function pointers and receive
    // the offsets as arguments. Header damage is refused at open; damage to a root or record
    // passes the open and shows as -2 at lookup. The key length 900 is below the general limit of
    // 1280 and fails because this base's longest key is 3.
    struct Case {
        const char *what;
        void (*damage)(std::vector<unsigned char> &, size_t rootAt, uint32_t root);
        int openError;   // 0: opens
        int32_t lookup;  // result of the lookup when it opens
    } cases[] = {
        {"newer minor version", [](auto &f, size_t, uint32_t) { okPutBE32(&f[8], 0x00010705); },
         IBASE_E_VERSION, 0},
        {"bad magic", [](auto &f, size_t, uint32_t) { f[0] = 'X'; }, IBASE_E_MAGIC, 0},
        {"truncated header", [](auto &f, size_t, uint32_t) { f.resize(40); }, IBASE_E_READ, 0},
        {"bucket table past the end",
         [](auto &f, size_t, uint32_t) { okPutBE32(&f[16], 0x40000000); }, IBASE_E_READ, 0},
        {"root past the end",
         [](auto &f, size_t at, uint32_t) { okPutBE32(&f[at], 0x7ffffff0); }, 0, -2},
        {"key longer than the longest",
         [](auto &f, size_t, uint32_t r) { okPutBE32(&f[r + 8], 900); }, 0, -2},
        {"data past the end",
         [](auto &f, size_t, uint32_t r) { okPutBE32(&f[r + 4], 0x7fff0000); }, 0, -2},
        {"record linked to itself",
         [](auto &f, size_t, uint32_t r) {
             // Offset 12 of a record header is the smaller child, and the key starts at offset 20.
             // The stored key now begins with 0x7A7A, above the 'k' that is searched for, so the
             // search goes to the smaller child, which is the same record. Only the bound on
             // visited records ends it.
             okPutBE32(&f[r + 12], r);
             okPutBE32(&f[r + 20], 0x7a7a7a7a);  // the key no longer matches
         },
         0, -2},
    };
    for (const auto &c : cases) {
        // Each case starts from the undamaged image, so damages do not add up.
        auto bytes = good;
        c.damage(bytes, rootAt, root);
        writeBytes(bytes);
        b = IBASEnewRead(path_.c_str(), 1);
        if (c.openError) {
            EXPECT_FALSE(b) << c.what;
            EXPECT_EQ(_IBASE__ERRNO, c.openError) << c.what;
            continue;
        }
        ASSERT_TRUE(b) << c.what;
        char *data = nullptr;
        EXPECT_EQ(IBASEwMatchSmallRec(b, U(k), 3, &data, nullptr, nullptr), c.lookup) << c.what;
        // The stop list visits records by its own walk, without a key. Its result is not compared,
        // since what matters is that it returns on every damaged base that opens.
        std::unique_ptr<FILE, int (*)(FILE *)> sink(tmpfile(), fclose);
        IBASEreproduceStopList(b, sink.get());
        IBASEdestroyRead(b);
    }
    // Opens that were refused must give back their share of the pool too.
    EXPECT_EQ(_IBASE__GLOBAL_POOL_COUNT, 0);
}

// The server reads record bases through the same reader: what a checked
// open and its lookups refuse, the server's walk refuses too, and on a
// sound base both see the same records.
TEST_F(IbaseTest, TheServerReadsABaseAsTheBuilderDoes)
{
    _Ibase *b = IBASEnew(path_.c_str(), 1, 40, 1, 1);
    ASSERT_TRUE(b);
    std::vector<std::u16string> keys;
    // 7 and 30 have no common factor, so i * 7 % 30 gives each number from 0 to 29 once, out of
    // order. The three kinds of record alternate, and in1 is i + 1 because an in1 of 0 would not
    // make an inline record.
    for (int i = 0; i < 30; i++) {
        std::u16string k = K(("k" + std::to_string(i * 7 % 30)).c_str());
        keys.push_back(k);
        if (i % 3 == 0)
            ASSERT_EQ(IBASEaddRec(b, U(k), 0, nullptr, 0, i + 1, 100 + i), 0);
        else if (i % 3 == 1)
            ASSERT_EQ(IBASEaddRec(b, U(k), 0, "data", 4, 0, 0), 0);
        else
            ASSERT_EQ(IBASEaddRec(b, U(k), 0, nullptr, 0, 0, 0), 0);
    }
    ASSERT_EQ(IBASErestructure(b, dir_.c_str()), 0);
    ASSERT_EQ(IBASEdestroy(b), 0);
    const auto good = fileBytes();

    // "key kind" lines: what the builder's lookups give and what the
    // server's walk gives.
    auto builder = [&](const std::vector<unsigned char> &f) {
        // Leaves the image in path_, replacing the base; good keeps the sound copy that later
        // cases start from.
        writeBytes(f);
        _Ibase *r = IBASEnewRead(path_.c_str(), 1);
        if (!r)
            return std::string("refused");
        std::vector<std::string> lines;
        for (const auto &k : keys) {
            char *data = nullptr;
            int32_t in1 = 0, in2 = 0;
            int32_t n = IBASEwMatchSmallRec(r, U(k), 0, &data, &in1, &in2);
            std::string key(k.begin(), k.end());
            if (n >= 0)
                lines.push_back(key + " data " + std::string(data, (size_t)n));
            else if (n == -3)
                lines.push_back(key + " inline " + std::to_string(in1) + "," + std::to_string(in2));
            else if (n == -4)
                lines.push_back(key + " none");
            else
                lines.push_back("refused");
            // data is set to null afresh for every key, so this is harmless when the lookup gave
            // no buffer.
            free(data);
        }
        IBASEdestroyRead(r);
        std::sort(lines.begin(), lines.end());
        // One key that fails, or is no longer found, makes the whole base count as refused. The
        // server's walk has a single result for the whole file, so the two can only be compared
        // this way.
        if (std::find(lines.begin(), lines.end(), "refused") != lines.end())
            return std::string("refused");
        std::string out;
        for (const auto &l : lines)
            out += l + "\n";
        return out;
    };
    auto server = [](const std::vector<unsigned char> &f) {
        std::vector<std::string> lines;
        // Captures nothing and gets its output vector through the closure pointer. An inline
        // record arrives as two big-endian words, and a null data pointer marks a record without
        // data.
        auto take = [](void *closure, const std::u16string &key, bool inlined,
                       const unsigned char *data, size_t length) {
            std::string k(key.begin(), key.end());
            auto *out = static_cast<std::vector<std::string> *>(closure);
            if (inlined)
                out->push_back(k + " inline " + std::to_string(okGetBE32(data)) + "," +
                               std::to_string(okGetBE32(data + 4)));
            else if (data)
                out->push_back(k + " data " + std::string((const char *)data, length));
            else
                out->push_back(k + " none");
            return true;
        };
        // Lines gathered before the walk failed are thrown away, so a partly read base never
        // passes for a sound one.
        if (!bkl::walkRecordBase(std::string(f.begin(), f.end()), take, &lines))
            return std::string("refused");
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto &l : lines)
            out += l + "\n";
        return out;
    };
    const std::string sound = builder(good);
    ASSERT_NE(sound, "refused");
    // Equal results alone would also hold if both sides lost the same records, so the count is
    // checked first.
    EXPECT_EQ(std::count(sound.begin(), sound.end(), '\n'), 30);
    EXPECT_EQ(server(good), sound);

    // The root of bucket 0, which serves as the record to damage. With 40 expected records there
    // are 2 buckets, so the table ends and the records start at offset 96.
    const uint32_t root = okGetBE32(&good[88]);
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } damages[] = {
        {"newer minor version", 8, 0x00010705},
        {"root inside the bucket table", 88, 88},
        {"root's key longer than the longest", root + 8, 40},
        {"root linked to itself", root + 12, root},
        {"fewer records than the tree holds", 20, 3},
    };
    // Offset 20 of the header is the record count. Of 30 records in two buckets, one bucket holds
    // at least 15, and a tree of 15 has at least four levels, so some lookup must visit more
    // records than a count of 3 allows.
    for (const auto &d : damages) {
        auto bytes = good;
        okPutBE32(&bytes[d.at], d.value);
        EXPECT_EQ(builder(bytes), "refused") << d.what;
        EXPECT_EQ(server(bytes), "refused") << d.what;
    }
}

TEST_F(IbaseTest, RestructuredChainIsBalancedAndFindsEveryKey)
{
    // A chain filled in key order, as the word index fills its record base.
    std::vector<std::u16string> keys;
    // The type unit is a literal of its own because a hex escape takes every hex digit that
    // follows: in "\x01alpha" the first 'a' would become part of the escape.
    keys.push_back(u"\x01" + K("alpha"));
    for (int i = 0; i < 200; i++)
        keys.push_back(u"\x01" + K(("w" + std::to_string(1000 + i)).c_str()));
    // Appended after the words and out of key order, as the accent records
    // of a word index are.
    keys.push_back(u"\x04" + K("WRAP"));
    keys.push_back(u"\x04" + K("STRING"));
    // Tree mode 0 links records in the order they are added, without a search, so before the
    // rebuild the single bucket is a chain 203 records long.
    _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 0, 1);
    ASSERT_TRUE(b);
    for (size_t i = 0; i < keys.size(); i++) {
        // Every third record is inline with in1 = 1 + i; the others hold five copies of a letter
        // derived from i. The check after the rebuild works out the same values, so data attached
        // to the wrong key is noticed.
        std::string data(i % 3 == 0 ? 0 : 5, (char)('a' + i % 26));
        ASSERT_EQ(IBASEaddRec(b, U(keys[i]), (int32_t)keys[i].size(), data.data(),
                              (int32_t)data.size(), i % 3 == 0 ? 1 + (int32_t)i : 0, 9),
                  0);
    }
    ASSERT_EQ(IBASErestructure(b, dir_.c_str()), 0);
    // The temporary file has been renamed over the base, so its own name must be gone.
    EXPECT_NE(access((dir_ + "/ibase.tmp").c_str(), F_OK), 0);
    ASSERT_EQ(IBASEdestroy(b), 0);

    int status = 0;
    std::istringstream out(pyRead(&status));
    EXPECT_EQ(status, 0);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "1 203 7 1 a5");
    int maxDepth = 0, lines = 0;
    while (std::getline(out, line)) {
        int bucket, depth;
        sscanf(line.c_str(), "%d %d", &bucket, &depth);
        maxDepth = std::max(maxDepth, depth);
        lines++;
    }
    EXPECT_EQ(lines, 203);
    // Depths count from 0. Had the chain been left as it was, the deepest record would be at 202.
    EXPECT_LE(maxDepth, 7);  // 203 records balanced: 8 levels

    b = IBASEnewRead(path_.c_str(), 1);
    ASSERT_TRUE(b);
    // The searches include WRAP and STRING, which were added in descending order. They are found
    // only if the rebuild sorted the keys and did not trust the order of the chain.
    for (size_t i = 0; i < keys.size(); i++) {
        char *data = nullptr;
        int32_t in1 = 0, in2 = 0;
        int32_t rc = IBASEwMatchSmallRec(b, U(keys[i]), (int32_t)keys[i].size(), &data, &in1, &in2);
        if (i % 3 == 0) {
            EXPECT_EQ(rc, -3) << i;
            EXPECT_EQ(in1, 1 + (int32_t)i);
            EXPECT_EQ(in2, 9);
        } else {
            ASSERT_EQ(rc, 5) << i;
            EXPECT_EQ(data[0], (char)('a' + i % 26));
            free(data);
        }
    }
    IBASEdestroyRead(b);
}

TEST_F(IbaseTest, RestructureAndRehashKeepTheOldFileWhenTheyFail)
{
    _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 1, 1);
    ASSERT_TRUE(b);
    std::u16string k = K("kept");
    ASSERT_EQ(IBASEaddRec(b, U(k), 0, "abc", 3, 0, 0), 0);
    // The directory does not exist, so both operations fail before there is a new file to move
    // into place.
    std::string nowhere = dir_ + "/missing";
    EXPECT_EQ(IBASErestructure(b, nowhere.c_str()), -1);
    EXPECT_EQ(IBASErehash(b, nowhere.c_str(), nullptr, "base"), -1);
    // The temporary is a directory: the rename over the base fails.
    ASSERT_EQ(mkdir((dir_ + "/ibase.tmp").c_str(), 0700), 0);
    EXPECT_EQ(IBASErestructure(b, dir_.c_str()), -1);
    rmdir((dir_ + "/ibase.tmp").c_str());
    // Adding a record after the failures shows that the handle still writes to the old file with
    // its table intact. Both records are read back below.
    std::u16string k2 = K("later");
    ASSERT_EQ(IBASEaddRec(b, U(k2), 0, "de", 2, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(b), 0);
    b = IBASEnewRead(path_.c_str(), 1);
    ASSERT_TRUE(b);
    char *data = nullptr;
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(k), 0, &data, nullptr, nullptr), 3);
    free(data);
    ASSERT_EQ(IBASEwMatchSmallRec(b, U(k2), 0, &data, nullptr, nullptr), 2);
    free(data);
    IBASEdestroyRead(b);
}

// A restructured or rehashed base reaches the disk before it takes the
// base's name, and the directory after; a sync that fails before the
// rename keeps the old file, which the handle goes on writing.
TEST_F(IbaseTest, RestructureAndRehashSyncTheNewFileBeforeItTakesTheName)
{
    const std::vector<std::string> synced{"sync file", "rename", "sync dir"};
    // A failed file sync stops the work before the rename, so the old file stays. A failed
    // directory sync comes after the rename: the result is -1 although the name already holds the
    // new file.
    const struct {
        const char *what;
        bool rehash;
        const char *failing;  // the sync that fails, if any
        int result;
        std::vector<std::string> calls;
        bool replaced;  // the name holds the new file afterwards
    } kCases[] = {
        {"restructure", false, "", 0, synced, true},
        {"restructure, file not synced", false, "sync file", -1, {"sync file"}, false},
        {"restructure, directory not synced", false, "sync dir", -1, synced, true},
        {"rehash", true, "", 0, synced, true},
        {"rehash, file not synced", true, "sync file", -1, {"sync file"}, false},
        {"rehash, directory not synced", true, "sync dir", -1, synced, true},
    };
    // 37 and 100 have no common factor, so the 100 keys are distinct and come out of order.
    std::vector<std::u16string> keys;
    for (int i = 0; i < 100; i++)
        keys.push_back(K(("key" + std::to_string(i * 37 % 100)).c_str()));
    // A rename puts another file under the name, and with it another inode number. Content alone
    // could not tell whether the base was replaced.
    auto inode = [&] {
        struct stat st;
        return stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    for (const auto &c : kCases) {
        _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 1, 1);  // one bucket
        ASSERT_TRUE(b) << c.what;
        for (const auto &k : keys)
            ASSERT_EQ(IBASEaddRec(b, U(k), 0, "data", 4, 0, 0), 0) << c.what;
        ino_t before = inode();
        int result;
        {
            // The recording covers just this one call, so the writes and the close further down
            // are not part of the list compared below.
            synctest::Recording rec(c.failing);
            result = c.rehash ? IBASErehash(b, dir_.c_str(), nullptr, "base")
                              : IBASErestructure(b, dir_.c_str());
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(synctest::calls, c.calls) << c.what;
        EXPECT_EQ(inode() != before, c.replaced) << c.what;
        // 100 / 15 gives 6 buckets. The handle must take over the new table whenever the file was
        // replaced, even if the result was -1, or the record added next would go by the old
        // layout.
        EXPECT_EQ(IBASEbuckets(b), c.rehash && c.replaced ? 6 : 1) << c.what;
        EXPECT_EQ(OSfile((dir_ + "/ibase.tmp").c_str()), 0) << c.what << ": no temporary left";
        std::u16string later = K("later");
        ASSERT_EQ(IBASEaddRec(b, U(later), 0, "de", 2, 0, 0), 0) << c.what;
        ASSERT_EQ(IBASEdestroy(b), 0) << c.what;
        b = IBASEnewRead(path_.c_str(), 1);
        ASSERT_TRUE(b) << c.what;
        // The 100 keys and the one added after the call: the handle and the file under the name
        // are still the same base.
        EXPECT_EQ(IBASErecords(b), 101) << c.what;
        for (const auto &k : keys) {
            char *data = nullptr;
            EXPECT_EQ(IBASEwMatchSmallRec(b, U(k), 0, &data, nullptr, nullptr), 4) << c.what;
            free(data);
        }
        IBASEdestroyRead(b);
        OSremove(path_.c_str());
    }
}

TEST_F(IbaseTest, RehashResizesTheTableAndKeepsEveryRecord)
{
    _Ibase *b = IBASEnew(path_.c_str(), 1, 10, 1, 1);  // one bucket
    ASSERT_TRUE(b);
    std::vector<std::u16string> keys;
    // 7919 and 1000 have no common factor, so the 600 numbers are distinct and the record count is
    // exactly 600.
    for (int i = 0; i < 600; i++)
        keys.push_back(K(("k" + std::to_string(i * 7919 % 1000)).c_str()));
    for (size_t i = 0; i < keys.size(); i++)
        ASSERT_EQ(IBASEaddRec(b, U(keys[i]), 0, i % 2 ? "odd" : nullptr, i % 2 ? 3 : 0,
                              i % 2 ? 0 : 1 + (int32_t)i, 0),
                  0);
    ASSERT_EQ(IBASErehash(b, dir_.c_str(), nullptr, "base"), 0);
    // 600 / 15 = 40, taken from the records present and not from the 10 given at creation.
    EXPECT_EQ(IBASEbuckets(b), 40);
    EXPECT_EQ(IBASErecords(b), 600);
    ASSERT_EQ(IBASEdestroy(b), 0);
    int status = 0;
    std::string out = pyRead(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "40 600 4 1 a5");
    b = IBASEnewRead(path_.c_str(), 1);
    ASSERT_TRUE(b);
    for (size_t i = 0; i < keys.size(); i++) {
        char *data = nullptr;
        int32_t in1 = 0;
        // in2 may be null even when the record found is inline, as it is for every even i.
        int32_t rc = IBASEwMatchSmallRec(b, U(keys[i]), 0, &data, &in1, nullptr);
        if (i % 2) {
            EXPECT_EQ(rc, 3) << i;
            free(data);
        } else {
            EXPECT_EQ(rc, -3) << i;
            EXPECT_EQ(in1, 1 + (int32_t)i);
        }
    }
    IBASEdestroyRead(b);
}

TEST_F(IbaseTest, StopListComesBackInUtf8WithoutTheTypeUnit)
{
    _Ibase *b = IBASEnew(path_.c_str(), 1, 0, 1, 1);
    ASSERT_TRUE(b);
    std::u16string words[] = {u"\x01th\u00e9", u"\x01" + K("and"), u"\x01\u4e2d"};
    for (const auto &w : words)
        ASSERT_EQ(IBASEaddRec(b, U(w), (int32_t)w.size(), nullptr, 0, 0, 0), 0);
    // Has one byte of data, so it must be missing from the list, which takes only records of data
    // length 0.
    std::u16string withData = u"\x01" + K("kept");
    ASSERT_EQ(IBASEaddRec(b, U(withData), 0, "x", 1, 0, 0), 0);
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    EXPECT_EQ(IBASEreproduceStopList(b, f), 1);
    // open_memstream sets text and size reliably only on a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the test, which frees it below.
    fclose(f);
    std::vector<std::string> lines;
    std::istringstream in(std::string(text, size));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    free(text);
    // The list comes in bucket order, which depends on the hash, so it is sorted before the
    // comparison. Strings compare as unsigned bytes, which puts the word starting with 0xE4 last.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"and", "th\xc3\xa9", "\xe4\xb8\xad"}));
    IBASEdestroy(b);
}

}  // namespace
