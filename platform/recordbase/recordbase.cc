// The bounded reader of the record-base format.
#include "platform/recordbase/recordbase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "okds/okbytes.h"

namespace recbase {

namespace {

// The second test subtracts only after the first has shown offset <= size, so neither can wrap.
// With size 100 and offset 90, n = 20 is refused since 20 > 10.
bool readAt(const Source &src, uint64_t offset, void *buf, size_t n)
{
    if (offset > src.size || n > src.size - offset)
        return false;
    if (!src.bytes)
        return src.read && src.read(src.closure, offset, buf, n);
    if (n)
        memcpy(buf, src.bytes + offset, n);
    return true;
}

}  // namespace

int readHeader(const unsigned char *h, uint64_t fileSize, bool check, Header *out)
{
    // A short file is refused before any byte of h is looked at.
    if (fileSize < kHeaderSize)
        return kRbRead;
    Header r;
    r.version = okGetBE32(h + 8);
    if (check) {
        if (memcmp(h, "IBASE***", 8) != 0 || h[8] != 0)
            return kRbMagic;
        // 0x00010704 passes as 1, 7 and 4. The top byte needs no test here, as h[8] was compared
        // with 0 above.
        if (((r.version >> 8) & 0xff) != 7 || ((r.version >> 16) & 0xff) != 1 ||
            (r.version & 0xff) > 4)
            return kRbVersion;
        // The writer fills the padding when it closes the base; until then
        // the header and table on the disk are not those of its records.
        for (uint32_t i = kPaddingAt; i < kHeaderSize; i++)
            if (h[i] != kClosedMark)
                return kRbMagic;
    }
    r.time = okGetBE32(h + 12);
    r.buckets = okGetBE32(h + 16);
    r.records = okGetBE32(h + 20);
    r.longest = std::min(okGetBE32(h + 24), kMaxKey);
    r.algorithm = okGetBE32(h + 28);
    // The product is taken in 64 bits: 0x40000000 buckets times 4 would be 0 in 32 bits and pass.
    if ((uint64_t)r.buckets * 4 > fileSize - kHeaderSize)
        return kRbRead;
    *out = r;
    return kRbOk;
}

Bounds boundsOf(uint32_t buckets, uint64_t size, uint32_t longest)
{
    Bounds b;
    b.tableEnd = kHeaderSize + 4 * (uint64_t)buckets;
    b.size = size;
    b.maxKey = std::min(longest, kMaxKey);
    return b;
}

int readRecord(const Source &src, const Bounds &bounds, uint64_t at, Record *r)
{
    // at > size is tested before size - at, which could wrap otherwise. The last test keeps the
    // narrowing to out.at exact.
    if (at < bounds.tableEnd || at > bounds.size || bounds.size - at < kRecordHeaderSize ||
        at > 0xffffffffu)
        return kRbSeek;
    unsigned char h[kRecordHeaderSize];
    if (!readAt(src, at, h, sizeof h))
        return kRbRead;
    Record out;
    out.at = (uint32_t)at;
    out.dataOffset = okGetBE32(h);
    out.dataLength = okGetBE32(h + 4);
    out.keyLength = okGetBE32(h + 8);
    out.smaller = okGetBE32(h + 12);
    out.greater = okGetBE32(h + 16);
    // kMaxKey counts again because a caller may fill Bounds by hand. The key takes two bytes a
    // unit, so its length is doubled in 64 bits.
    if (out.keyLength > std::min(bounds.maxKey, kMaxKey) ||
        2 * (uint64_t)out.keyLength > bounds.size - at - kRecordHeaderSize)
        return kRbRead;
    *r = out;
    return kRbOk;
}

int readKey(const Source &src, const Record &r, uint32_t units, uint16_t *key)
{
    // The cut to kMaxKey keeps the read within raw, whatever the caller or the record asks for.
    units = std::min({units, r.keyLength, kMaxKey});
    unsigned char raw[2 * kMaxKey];
    if (units && !readAt(src, (uint64_t)r.at + kRecordHeaderSize, raw, 2 * units))
        return -1;
    for (uint32_t i = 0; i < units; i++)
        key[i] = okGetBE16(raw + 2 * i);
    return (int)units;
}

bool areaInFile(const Bounds &bounds, const Record &r)
{
    return !r.hasArea() || ((uint64_t)r.dataOffset + r.dataLength <= bounds.size);
}

uint64_t walkLimit(const Bounds &bounds, uint64_t records)
{
    // With 100 bytes after the table at most 100 / 20 = 5 records fit; a header claiming 3 lowers
    // the limit to 3.
    uint64_t bySize = bounds.size > bounds.tableEnd
                          ? (bounds.size - bounds.tableEnd) / kRecordHeaderSize
                          : 0;
    return std::min(bySize, records);
}

int walkTree(const Source &src, const Bounds &bounds, uint32_t root, uint64_t *budget,
             Visitor visit, void *closure)
{
    // An explicit stack keeps a deep tree off the call stack. A visit pops one entry and pushes
    // two, so the budget bounds its growth too.
    std::vector<uint32_t> stack{root};
    uint16_t key[kMaxKey];
    while (!stack.empty()) {
        uint32_t at = stack.back();
        stack.pop_back();
        if (at == 0)
            continue;
        if (*budget == 0)
            return kRbRead;  // a loop, or more records than the file holds
        --*budget;
        Record r;
        int rc = readRecord(src, bounds, at, &r);
        if (rc != kRbOk)
            return rc;
        if (readKey(src, r, r.keyLength, key) < 0)
            return kRbRead;
        if (!visit(closure, r, key))
            return 1;
        // The greater child goes in first so that the smaller one is popped first.
        stack.push_back(r.greater);
        stack.push_back(r.smaller);
    }
    return kRbOk;
}

}  // namespace recbase
