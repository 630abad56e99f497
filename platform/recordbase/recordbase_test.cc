// The record-base reader on bytes in memory: headers, record bounds and
// walks that a damaged file cannot make loop or leave the file.
#include "platform/recordbase/recordbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "okds/okbytes.h"

namespace {

using namespace recbase;

// A file of one bucket holding the records given as (key, smaller,
// greater) in file order; record i lies at recordAt(i), its data area is
// "d" + key.
struct Built {
    std::vector<unsigned char> bytes;
    // Offset of each record's header, in the order of the keys. The damage cases find the records
    // through it.
    std::vector<uint32_t> at;
};

Built build(const std::vector<std::string> &keys, uint32_t version = 0x00010704u)
{
    Built b;
    // The four extra bytes are the single bucket's entry. It stays 0, an empty bucket, until a
    // test stores a root there.
    b.bytes.assign(kHeaderSize + 4, 0);
    memcpy(b.bytes.data(), "IBASE***", 8);
    okPutBE32(&b.bytes[8], version);
    okPutBE32(&b.bytes[16], 1);
    okPutBE32(&b.bytes[20], (uint32_t)keys.size());
    // Longest key: 8 units, so a record claiming 9 is refused.
    okPutBE32(&b.bytes[24], 8);
    okPutBE32(&b.bytes[28], 1);
    memset(&b.bytes[kPaddingAt], kClosedMark, kHeaderSize - kPaddingAt);  // closed
    for (const std::string &k : keys) {
        uint32_t at = (uint32_t)b.bytes.size();
        b.at.push_back(at);
        // The key "m" takes 20 + 2 + 1 + 1 = 24 bytes, so the first record lies at 92 and the next
        // at 116. The zero fill leaves both child offsets at 0, no child, until link sets them.
        b.bytes.resize(at + kRecordHeaderSize + 2 * k.size() + 1 + k.size(), 0);
        okPutBE32(&b.bytes[at], at + kRecordHeaderSize + 2 * (uint32_t)k.size());
        okPutBE32(&b.bytes[at + 4], 1 + (uint32_t)k.size());
        okPutBE32(&b.bytes[at + 8], (uint32_t)k.size());
        for (size_t i = 0; i < k.size(); i++)
            okPutBE16(&b.bytes[at + kRecordHeaderSize + 2 * i], (uint16_t)k[i]);
        b.bytes[at + kRecordHeaderSize + 2 * k.size()] = 'd';
        memcpy(&b.bytes[at + kRecordHeaderSize + 2 * k.size() + 1], k.data(), k.size());
    }
    return b;
}

// `field` is a byte offset within the record header: 12 for the smaller child, 16 for the greater.
void link(Built &b, size_t from, int field, size_t to)
{
    okPutBE32(&b.bytes[b.at[from] + field], b.at[to]);
}

// The keys of a walk from the bucket's root, or "error N".
std::string walkKeys(const std::vector<unsigned char> &f)
{
    // A header that fails gives "header N" and no walk. When the walk fails, the keys visited so
    // far stay in front of "error N", so a case also shows where the walk stopped.
    Header h;
    int rc = readHeader(f.data(), f.size(), true, &h);
    if (rc != kRbOk)
        return "header " + std::to_string(rc);
    Source src;
    src.bytes = f.data();
    src.size = f.size();
    Bounds bounds = boundsOf(h.buckets, f.size(), h.longest);
    // The four records of the test below fill 96 bytes; 96 / 20 gives 4, and the header claims 4
    // too.
    uint64_t budget = walkLimit(bounds, h.records);
    std::string out;
    auto visit = [](void *closure, const Record &r, const uint16_t *key) {
        auto *o = static_cast<std::string *>(closure);
        for (uint32_t i = 0; i < r.keyLength; i++)
            o->push_back((char)key[i]);
        o->push_back(' ');
        return true;
    };
    rc = walkTree(src, bounds, okGetBE32(&f[kHeaderSize]), &budget, visit, &out);
    return rc == kRbOk ? out : out + "error " + std::to_string(rc);
}

TEST(RecordBase, WalksInPreOrderAndStopsAtEveryKindOfDamage)
{
    Built good = build({"m", "c", "x", "a"});
    // m is the root, c its smaller and x its greater child, and a the smaller child of c.
    okPutBE32(&good.bytes[kHeaderSize], good.at[0]);
    link(good, 0, 12, 1);
    link(good, 0, 16, 2);
    link(good, 1, 12, 3);
    EXPECT_EQ(walkKeys(good.bytes), "m c a x ");

    // Each damage changes one thing in a copy of the good file. In the loop case the four visits
    // go to m, c, a and m again, and the next record finds the budget at 0.
    const struct {
        const char *what;
        void (*damage)(Built &);
        const char *want;
    } cases[] = {
        {"a loop back to the root", [](Built &b) { link(b, 3, 16, 0); }, "m c a m error 5"},
        {"more records than the header says",
         [](Built &b) { okPutBE32(&b.bytes[20], 3); }, "m c a error 5"},
        {"a child inside the bucket table",
         [](Built &b) { okPutBE32(&b.bytes[b.at[3] + 16], kHeaderSize); }, "m c a error 6"},
        {"a child whose header runs past the end",
         [](Built &b) { okPutBE32(&b.bytes[b.at[3] + 16], (uint32_t)b.bytes.size() - 10); },
         "m c a error 6"},
        {"a key longer than the longest",
         [](Built &b) { okPutBE32(&b.bytes[b.at[2] + 8], 9); }, "m c a error 5"},
        {"a key past the end",
         [](Built &b) {
             // The longest key is raised first, so that 1000 units pass that test and fail on the
             // end of the file instead.
             okPutBE32(&b.bytes[24], kMaxKey);
             okPutBE32(&b.bytes[b.at[3] + 8], 1000);
         },
         "m c error 5"},
        {"a newer version", [](Built &b) { okPutBE32(&b.bytes[8], 0x00010705); }, "header 13"},
        {"bad magic", [](Built &b) { b.bytes[3] = 'X'; }, "header 3"},
        {"never closed: the padding as the writer leaves it until then",
         [](Built &b) { memset(&b.bytes[kPaddingAt], 0, kHeaderSize - kPaddingAt); }, "header 3"},
        {"the last padding byte not yet the mark", [](Built &b) { b.bytes[kHeaderSize - 1] = 0; },
         "header 3"},
        {"a bucket table past the end",
         [](Built &b) { okPutBE32(&b.bytes[16], 0x40000000); }, "header 5"},
        {"a short header", [](Built &b) { b.bytes.resize(kHeaderSize - 1); }, "header 5"},
    };
    for (const auto &c : cases) {
        // A fresh copy keeps one case's damage out of the next.
        Built b = good;
        c.damage(b);
        EXPECT_EQ(walkKeys(b.bytes), c.want) << c.what;
    }
}

TEST(RecordBase, DataAreasAndInlineValuesAreCheckedAgainstTheFile)
{
    Built b = build({"k"});
    Bounds bounds = boundsOf(1, b.bytes.size(), 8);
    Source src;
    // The edits below change bytes in place and never resize the vector, so this pointer stays
    // good.
    src.bytes = b.bytes.data();
    src.size = b.bytes.size();
    Record r;
    ASSERT_EQ(readRecord(src, bounds, b.at[0], &r), kRbOk);
    EXPECT_TRUE(r.hasArea());
    // The record starts at 92 and its data at 114; 114 + 2 = 116 is the file's size, so an area
    // ending exactly there still passes.
    EXPECT_TRUE(areaInFile(bounds, r));
    okPutBE32(&b.bytes[b.at[0] + 4], 3);  // one byte past the end
    ASSERT_EQ(readRecord(src, bounds, b.at[0], &r), kRbOk);
    EXPECT_FALSE(areaInFile(bounds, r));
    // The length word still holds the 3 written above, which now reads as the first inline value.
    okPutBE32(&b.bytes[b.at[0]], 0x80000007u);  // inline (3, 7)
    ASSERT_EQ(readRecord(src, bounds, b.at[0], &r), kRbOk);
    EXPECT_TRUE(r.isInline());
    EXPECT_FALSE(r.hasArea());
    EXPECT_EQ(r.inline1(), 3u);
    EXPECT_EQ(r.inline2(), 7u);
    EXPECT_TRUE(areaInFile(bounds, r));
    uint16_t key[4];
    // Four units are asked for, but the key has one.
    EXPECT_EQ(readKey(src, r, 4, key), 1);
    EXPECT_EQ(key[0], 'k');

    // Through a read call, which may fail.
    Source failing;
    failing.size = b.bytes.size();
    // `bytes` stays null, so the call is used. The size is the real one, so the error comes from
    // the failed read and not from the bounds.
    failing.read = [](void *, uint64_t, void *, size_t) { return false; };
    EXPECT_EQ(readRecord(failing, bounds, b.at[0], &r), kRbRead);
}

}  // namespace
