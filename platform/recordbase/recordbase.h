// Reading the record-base format, bounded: every offset, length and count
// taken from a file is checked against the file before it is followed or
// used.  The index builder's record bases (indexer/ibase: lookups, the
// restructuring and rehashing walks, the stop list) and the engine's
// collection search (platform/engine/collection_index.cc) read through
// these calls; nothing else decodes the format.
//
// File layout (numbers big-endian, offsets from the start of the file):
//   header, 88 bytes: "IBASE***", version, time, buckets, records, longest
//     key (units), hash algorithm, 56 bytes of padding (0xA5 once the base
//     was closed, zero before);
//   bucket table at 88: a 4-byte offset of each bucket's root record (0:
//     empty);
//   records: a 20-byte header (data offset, data length, key length,
//     smaller child, greater child), the key in UCS-2 units, the data
//     area.  A data offset with its top bit set marks an inline record:
//     the length word holds the first value, the low 31 bits of the offset
//     the second; a data offset of 0 means no data.
//
// Calls that fail give kRbRead (a record that does not read or lies
// partly outside the file, a key too long, a walk longer than the file
// can hold: a loop) or kRbSeek (a record offset outside the record area),
// and for headers kRbMagic and kRbVersion; the numbers are those of the
// record base's own error codes.
#ifndef PLATFORM_RECORDBASE_RECORDBASE_H
#define PLATFORM_RECORDBASE_RECORDBASE_H

#include <cstddef>
#include <cstdint>

namespace recbase {

constexpr uint32_t kHeaderSize = 88;
// The header's padding: zero while the base is being written, this byte in
// every place once the writer has closed it.
constexpr uint32_t kPaddingAt = 32;
constexpr unsigned char kClosedMark = 0xA5;
constexpr uint32_t kRecordHeaderSize = 20;
constexpr uint32_t kMaxKey = 1280;  // units
constexpr uint32_t kInlineFlag = 0x80000000u;

constexpr int kRbOk = 0;
constexpr int kRbMagic = 3;
constexpr int kRbRead = 5;
constexpr int kRbSeek = 6;
constexpr int kRbVersion = 13;

struct Header {
    uint32_t version = 0;
    uint32_t time = 0;
    uint32_t buckets = 0;
    uint32_t records = 0;
    uint32_t longest = 0;  // at most kMaxKey
    uint32_t algorithm = 0;
};

// Decodes the 88 bytes of a header read from a file of `fileSize` bytes.
// With `check` the first nine bytes must be "IBASE***" and 0 and the
// padding the mark of a closed base (kRbMagic: a base still being written,
// or left half-written, is no base to read), and the version 1.7 with a
// last byte of at most 4 (kRbVersion).  Always
// the bucket table must lie within the file (kRbRead), which also bounds
// what a caller allocates for it; a longest key above kMaxKey counts as
// kMaxKey.
int readHeader(const unsigned char *bytes, uint64_t fileSize, bool check, Header *out);

// Where the bytes come from: a file held in memory (`bytes`, `size`
// bytes), or else `read`, which puts the `n` bytes at `offset` into `buf`
// and answers false when they are not all there; `size` is then the
// length of the file.
struct Source {
    const unsigned char *bytes = nullptr;
    bool (*read)(void *closure, uint64_t offset, void *buf, size_t n) = nullptr;
    void *closure = nullptr;
    uint64_t size = 0;
};

// Where records may lie: after the bucket table and before the end of the
// file, with keys of at most `maxKey` units.
struct Bounds {
    uint64_t tableEnd = kHeaderSize;
    uint64_t size = 0;
    uint32_t maxKey = kMaxKey;
};

// The bounds of a file with `buckets` buckets, `size` bytes and keys of
// at most `longest` units (cut to kMaxKey).
Bounds boundsOf(uint32_t buckets, uint64_t size, uint32_t longest);

struct Record {
    uint32_t at = 0;  // offset of the header
    uint32_t dataOffset = 0;
    uint32_t dataLength = 0;
    uint32_t keyLength = 0;
    uint32_t smaller = 0;
    uint32_t greater = 0;

    bool isInline() const { return (dataOffset & kInlineFlag) != 0; }
    // A data area in the file (not inline, not empty).
    bool hasArea() const { return dataOffset != 0 && !isInline(); }
    uint32_t inline1() const { return dataLength; }
    uint32_t inline2() const { return dataOffset & ~kInlineFlag; }
};

// Reads the record header at `at` into *r: kRbSeek when `at` lies before
// the end of the table or the header runs past the end of the file;
// kRbRead when it does not read or its key is longer than the bounds allow
// or runs past the end.  The data area is not checked: see areaInFile.
int readRecord(const Source &src, const Bounds &bounds, uint64_t at, Record *r);

// Reads the first min(`units`, key length) units of the record's key into
// `key` (room for that many); the count, or -1 when they do not read.
int readKey(const Source &src, const Record &r, uint32_t units, uint16_t *key);

// Whether the record's data area lies wholly within the file.
bool areaInFile(const Bounds &bounds, const Record &r);

// How many records a walk or search may visit in a file with these bounds
// that claims `records` records: the fewer of the two, since each record
// takes at least its header.
uint64_t walkLimit(const Bounds &bounds, uint64_t records);

// Visits the tree under the record at `root` (0: none) in pre-order
// (record, smaller subtree, greater subtree), each record with its whole
// key.  Every visit takes one from *budget; a walk that would go below 0
// gives kRbRead (a loop, or more records than the file holds).  `visit`
// answering false ends the walk with 1.  Otherwise 0, or the error of the
// record that did not read.  A damaged file never makes the walk loop or
// read outside the file.
using Visitor = bool (*)(void *closure, const Record &r, const uint16_t *key);
int walkTree(const Source &src, const Bounds &bounds, uint32_t root, uint64_t *budget,
             Visitor visit, void *closure);

}  // namespace recbase

#endif
