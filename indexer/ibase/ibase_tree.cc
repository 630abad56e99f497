// Record base: hashing, balancing, restructuring, rehashing and the stop
// list written back from a base.
#include "indexer/ibase/ibase_private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "okds/okbytes.h"

using namespace ibase;

// ---- Hashing -----------------------------------------------------------------

namespace {

// Runs b through three linear congruential steps and packs the top byte of b and of each step into
// one word. Unsigned arithmetic wraps by design. An empty key arrives as b = 0 and gives
// 0x00000119, since the steps are 1, 31415822 and 420670135.
uint32_t scramble(uint32_t b)
{
    uint32_t s1 = b * 31415821u + 1;
    uint32_t s2 = s1 * 31415821u + 1;
    uint32_t s3 = s2 * 31415821u + 1;
    return (b >> 24 << 24) | (s1 >> 24 << 16) | (s2 >> 24 << 8) | (s3 >> 24);
}

// Rotates the running value left by one bit and adds the table entry for the low byte of each
// unit, so units that differ only in their high byte hash alike. A zero unit ends the key even
// when length allows more; a negative length means that the zero is the only end.
uint32_t tableHash(const _IbaseHash *h, const uint16_t *key, int32_t length)
{
    uint32_t v = 0;
    for (int32_t i = 0; (length < 0 || i < length) && key[i]; i++)
        v = ((v << 1) | (v >> 31)) + h->table[key[i] & 0xff];
    // The top value is kept out so that _IBASEfoldKeyIntoTable, which divides by 4294967295, gets
    // a quotient below 1.
    return v == 0xffffffffu ? 0xfffffffeu : v;
}

}  // namespace

extern "C" _IbaseHash *IBASEinitHashing(uint32_t algorithm)
{
    auto *h = new (std::nothrow) _IbaseHash;
    if (!h)
        return nullptr;
    h->algorithm = algorithm;
    // Bit k of the index adds 37 * 16^(7-k), modulo 2^32. Index 0x80 gives 37, index 1 gives
    // 0x50000000, and index 3 gives 0x50000000 + 0x25000000 = 0x75000000.
    if (algorithm == 2)
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 0; k < 8; k++)
                if (i & (1u << k))
                    h->table[i] += 37u * (1u << (4 * (7 - k)));
    return h;
}

extern "C" void IBASEdoneHashing(_IbaseHash *h)
{
    delete h;
}

// Uses the table without looking at the algorithm, and IBASEinitHashing computes the table for
// algorithm 2 only. The key must end in a zero unit.
extern "C" uint32_t IBASEdynabaseHash(const _IbaseHash *h, const uint16_t *key)
{
    return tableHash(h, key, -1);
}

extern "C" uint32_t _IBASEhashValue(const _IbaseHash *h, const uint16_t *key, int32_t length)
{
    if (h->algorithm == 2)
        return tableHash(h, key, length);
    // With this algorithm value only the first 16 units count, so longer keys that share them get
    // the same hash.
    int32_t n = h->algorithm == 0xA5A5A5A5u ? std::min<int32_t>(length, 16) : length;
    uint32_t b = 0;
    // Units are XORed in at shifts 0, 8, 16 and 24, then round again. The units 0x61, 0x62 give
    // 0x61 ^ 0x6200 = 0x6263 ^ 0x0002 = 0x6261 before scrambling.
    for (int32_t i = 0; i < n; i++)
        b ^= (uint32_t)key[i] << (8 * (i % 4));
    return scramble(b);
}

// Scales the hash over the buckets instead of taking a remainder, so ordered hashes fall into
// ordered buckets: 0x80000000 with 10 buckets gives 5. A hash of 0xffffffff would give `buckets`
// itself, one past the last.
extern "C" int32_t _IBASEfoldKeyIntoTable(uint32_t hash, int32_t buckets)
{
    return (int32_t)((double)hash / 4294967295.0 * buckets);
}

// The bucket depends on both the algorithm and the bucket count. Changing either moves keys to
// other buckets, which is why IBASErehash inserts each record anew.
extern "C" int32_t _IBASEgetHashKey(const _IbaseHash *h, const uint16_t *key, int32_t length,
                                    int32_t buckets)
{
    if (buckets <= 0 || !h)
        return 0;
    uint32_t v = _IBASEhashValue(h, key, length);
    if (h->algorithm == 2)
        return std::min(_IBASEfoldKeyIntoTable(v, buckets), buckets - 1);
    return (int32_t)(v % (uint32_t)buckets);
}

// ---- Reading a bucket ------------------------------------------------------------

namespace {

struct Node {
    Record rec;
    std::u16string key;
};

// Copies the key into the node, so the list outlives the walk. Growing the list can throw;
// IBASErestructure and IBASErehash catch that around readBucket.
bool takeNode(void *closure, const Record &r, const uint16_t *key)
{
    Node n;
    n.rec = r;
    n.key.assign(reinterpret_cast<const char16_t *>(key), r.keyLength);
    static_cast<std::vector<Node> *>(closure)->push_back(std::move(n));
    return true;
}

// Every record of a bucket, in pre-order (record, smaller, greater), the
// walk bounded by the record count.
int readBucket(_Ibase *b, uint32_t root, std::vector<Node> *out)
{
    uint64_t budget = walkLimit(b);
    int rc = recbase::walkTree(sourceOf(b), boundsOf(b), root, &budget, takeNode, out);
    return rc == recbase::kRbOk ? 0 : setErr(rc);
}

bool hasArea(const Record &r)
{
    return r.hasArea();
}

// Copies in pieces of at most 1024 bytes, so 2500 bytes go as 1024, 1024 and 452. A source range
// that runs past the end of the base is refused before anything is written.
int copyData(_Ibase *b, BIO *to, int64_t from, int64_t at, int64_t length)
{
    unsigned char piece[1024];
    if (from + length > b->end)
        return setErr(IBASE_E_READ);
    for (int64_t done = 0; done < length;) {
        size_t step = (size_t)std::min<int64_t>(length - done, sizeof piece);
        if (BIOpread(b->bio, from + done, piece, step) != (long)step)
            return setErr(IBASE_E_READ);
        if (BIOpwrite(to, at + done, piece, step) != (long)step)
            return setErr(IBASE_E_WRITE);
        done += (int64_t)step;
    }
    return 0;
}

// Links the sorted range lo..hi, both ends included, by making its middle the root and recursing
// on the halves. `order` receives the indexes in pre-order: five records give 2, 0, 1, 3, 4, with
// 0 and 3 as the children of 2. The root pointers point into `smaller` and `greater`, so those
// vectors must not be resized meanwhile.
void balance(std::vector<size_t> *order, std::vector<int64_t> *smaller,
             std::vector<int64_t> *greater, int64_t lo, int64_t hi, int64_t *root)
{
    if (lo > hi) {
        *root = -1;
        return;
    }
    int64_t mid = (lo + hi) / 2;
    *root = mid;
    order->push_back((size_t)mid);
    balance(order, smaller, greater, lo, mid - 1, &(*smaller)[mid]);
    balance(order, smaller, greater, mid + 1, hi, &(*greater)[mid]);
}

// Writes the records of one bucket balanced at the end of `to` (which
// ends at *pos); returns the new root offset or -1.
int64_t writeBalanced(_Ibase *b, BIO *to, std::vector<Node> &nodes, int64_t *pos)
{
    // balance works on positions alone, so position order must be key order here.
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node &x, const Node &y) {
        return IBASEbcomp(reinterpret_cast<const uint16_t *>(x.key.data()), (int32_t)x.key.size(),
                          reinterpret_cast<const uint16_t *>(y.key.data()),
                          (int32_t)y.key.size()) < 0;
    });
    size_t n = nodes.size();
    std::vector<size_t> order;
    std::vector<int64_t> smaller(n, -1), greater(n, -1), at(n), dataAt(n, 0);
    int64_t root = -1;
    balance(&order, &smaller, &greater, 0, (int64_t)n - 1, &root);
    int64_t p = *pos;
    // All offsets are fixed before the first write, because a record holds the offsets of children
    // that are written after it. The bucket's records come first, then their data areas in the
    // same order.
    for (size_t i : order) {
        at[i] = p;
        p += kRecordHeader + 2 * (int64_t)nodes[i].key.size();
    }
    for (size_t i : order)
        if (hasArea(nodes[i].rec)) {
            dataAt[i] = p;
            p += nodes[i].rec.dataLength;
        }
    // Offsets are stored in 32 bits. The check precedes the writes, so a bucket that would not fit
    // leaves the output as it was.
    if (p > 0xffffffffLL)
        return setErr(IBASE_E_WRITE);
    std::vector<unsigned char> buf;
    for (size_t i : order) {
        const Record &r = nodes[i].rec;
        buf.assign(kRecordHeader + 2 * nodes[i].key.size(), 0);
        // A record without an area keeps its offset field unchanged, since an inline record
        // carries its flag and value there.
        okPutBE32(&buf[0], hasArea(r) ? (uint32_t)dataAt[i] : r.dataOffset);
        okPutBE32(&buf[4], r.dataLength);
        okPutBE32(&buf[8], r.keyLength);
        // Offset 0 stands for no child.
        okPutBE32(&buf[12], smaller[i] < 0 ? 0 : (uint32_t)at[smaller[i]]);
        okPutBE32(&buf[16], greater[i] < 0 ? 0 : (uint32_t)at[greater[i]]);
        for (size_t k = 0; k < nodes[i].key.size(); k++)
            okPutBE16(&buf[kRecordHeader + 2 * k], nodes[i].key[k]);
        if (BIOpwrite(to, at[i], buf.data(), buf.size()) != (long)buf.size())
            return setErr(IBASE_E_WRITE);
    }
    for (size_t i : order)
        if (hasArea(nodes[i].rec) &&
            copyData(b, to, nodes[i].rec.dataOffset, dataAt[i], nodes[i].rec.dataLength) < 0)
            return -1;
    *pos = p;
    return at[(size_t)root];
}

// Puts the finished file at tmp in the place of the base (closed): synced
// to the disk before the rename, the directory after (OSreplaceFile).
// When it does not take the name (a failed sync or rename) the temporary
// is removed and the old file opened again and kept: IBASE_E_RENAME.
// *moved tells whether the new file has the name; a directory that did
// not sync gives IBASE_E_WRITE with the new file open.
int replaceBase(_Ibase *b, const char *tmp, bool *moved)
{
    int replaced = OSreplaceFile(tmp, b->path);
    *moved = replaced != -1;
    if (!*moved) {
        OSremove(tmp);
        reopen(b);
        // Set after reopen, so that the caller sees the rename failure and not a code left by
        // reopening.
        return setErr(IBASE_E_RENAME);
    }
    if (reopen(b) < 0)
        return -1;
    return replaced == 0 ? 0 : setErr(IBASE_E_WRITE);
}

}  // namespace

// Copies the base to a temporary file with each bucket's tree balanced, then puts that file in
// place of the old one. The bucket count and hashing stay, so every record remains in its bucket
// and only offsets change. Until the old file is closed, a failure just drops the temporary.
extern "C" int IBASErestructure(_Ibase *b, const char *directory)
{
    if (!b || b->mode != 1)
        return setErr(IBASE_E_NOT_WRITABLE);
    char tmp[4096];
    if (PATHsprintf(tmp, sizeof tmp, 26, directory) >= (int)sizeof tmp)
        return setErr(IBASE_E_WRITE);
    BIO *to = BIOnew(tmp, BIO_CREATE_TRUNC_RDWR, 0666, _IBASE__GLOBAL_POOL);
    if (!to)
        return setErr(IBASE_E_WRITE);
    auto fail = [&]() {
        BIOclose(to);
        OSremove(tmp);
        return -1;
    };
    unsigned char h[IBASE_HEADER_SIZE];
    encodeHeader(b, h, false);
    // The old table only holds the space; records start at tableEnd, and the new table is written
    // over this one once the roots are known.
    if (BIOpwrite(to, 0, h, sizeof h) != (long)sizeof h || writeTable(b, to, b->table) < 0)
        return fail();
    std::vector<uint32_t> table(b->table.size(), 0);
    int64_t pos = tableEnd(b);
    try {
        for (size_t i = 0; i < b->table.size(); i++) {
            if (b->table[i] == 0)
                continue;
            std::vector<Node> nodes;
            if (readBucket(b, b->table[i], &nodes) < 0)
                return fail();
            int64_t root = writeBalanced(b, to, nodes, &pos);
            if (root < 0)
                return fail();
            table[i] = (uint32_t)root;
        }
    } catch (...) {
        return fail();
    }
    if (writeTable(b, to, table) < 0)
        return fail();
    // Handled apart from fail(), which would close the file a second time.
    if (BIOclose(to) != 0) {
        OSremove(tmp);
        return setErr(IBASE_E_WRITE);
    }
    BIOclose(b->bio);
    b->bio = nullptr;
    freeFree(b);
    // The old roots are valid only for the old file, so they come back when replaceBase had to
    // keep it.
    std::vector<uint32_t> old = b->table;
    b->table = table;
    bool moved = false;
    int rc = replaceBase(b, tmp, &moved);
    if (!moved)
        b->table = old;
    return rc;
}

// Builds a new base sized from the current record count and inserts every record into it by
// search, so keys are hashed afresh. The last two parameters are ignored.
extern "C" int IBASErehash(_Ibase *b, const char *directory, void *, const char *)
{
    if (!b || b->mode != 1)
        return setErr(IBASE_E_NOT_WRITABLE);
    char tmp[4096];
    if (PATHsprintf(tmp, sizeof tmp, 26, directory) >= (int)sizeof tmp)
        return setErr(IBASE_E_WRITE);
    _Ibase *nb = IBASEnew(tmp, 1, b->records, b->treeMode, b->algorithm);
    if (!nb)
        return -1;
    try {
        for (uint32_t root : b->table) {
            if (root == 0)
                continue;
            std::vector<Node> nodes;
            if (readBucket(b, root, &nodes) < 0)
                throw 0;
            for (const Node &n : nodes) {
                const Record &r = n.rec;
                // An inline record has its value in the low 31 bits of dataOffset and no area to
                // copy.
                bool inlineRec = (r.dataOffset & IBASE_INLINE_FLAG) != 0;
                Record added;
                // Records come in pre-order, not key order: insert by search.
                if (allocRec(nb, reinterpret_cast<const uint16_t *>(n.key.data()),
                             (int32_t)n.key.size(), hasArea(r) ? (int32_t)r.dataLength : 0,
                             &added, inlineRec ? (int32_t)r.dataLength : 0,
                             inlineRec ? (int32_t)(r.dataOffset & 0x7fffffff) : 0, 1) < 0)
                    throw 0;
                // allocRec is given only the area's length; the bytes are copied here.
                if (hasArea(r) && hasArea(added) &&
                    copyData(b, nb->bio, r.dataOffset, added.dataOffset, r.dataLength) < 0)
                    throw 0;
            }
        }
    } catch (...) {
        // Saved because the cleanup calls may overwrite the error that is to be reported.
        int e = _IBASE__ERRNO;
        IBASEdestroy(nb);
        OSremove(tmp);
        _IBASE__ERRNO = e;
        return -1;
    }
    // Taken now because IBASEdestroy ends the life of nb, while b needs them after the swap.
    int32_t buckets = nb->buckets, records = nb->records, longest = nb->longest;
    std::vector<uint32_t> table = nb->table;
    if (IBASEdestroy(nb) < 0) {
        OSremove(tmp);
        return -1;
    }
    BIOclose(b->bio);
    b->bio = nullptr;
    freeFree(b);
    bool moved = false;
    int rc = replaceBase(b, tmp, &moved);
    // Depends on the name, not on rc: when only the directory sync failed, b is already open on
    // the new file and must describe it.
    if (moved) {
        b->buckets = buckets;
        b->records = records;
        b->longest = longest;
        b->table = table;
    }
    return rc;
}

// Writes the keys of records without data, one per line, bucket by bucket and breadth-first.
// Returns 1 when all were written and 0 otherwise; lines written before a failure stay in the
// file.
extern "C" int IBASEreproduceStopList(_Ibase *b, FILE *file)
{
    if (!b || !file)
        return 0;
    uint64_t limit = walkLimit(b);
    uint16_t key[IBASE_MAX_KEY];
    // A UTF-16 unit needs at most three bytes of UTF-8; one more is for the end.
    char line[3 * IBASE_MAX_KEY + 1];
    try {
        for (uint32_t root : b->table) {
            std::deque<uint32_t> queue;
            if (root)
                queue.push_back(root);
            for (uint64_t seen = 0; !queue.empty(); seen++) {
                // Ends the walk when damaged links form a loop.
                if (seen >= limit)
                    return 0;
                Record r;
                if (readRecord(b, queue.front(), &r) < 0)
                    return 0;
                queue.pop_front();
                // Children are queued before the filter below, so a skipped record does not hide
                // its subtree.
                if (r.smaller) queue.push_back(r.smaller);
                if (r.greater) queue.push_back(r.greater);
                if (r.dataLength != 0 || (r.dataOffset & IBASE_INLINE_FLAG) || r.keyLength == 0)
                    continue;
                int got = readKey(b, r, r.keyLength, key);
                if (got < 0)
                    return 0;
                // The first unit of the key is left out of the line.
                long n = UCSTRtoUtf8(line, sizeof line, key + 1, (size_t)got - 1);
                if (n < 0)
                    return 0;
                if (n > 255) {
                    n = 255;
                    // Moves the cut back to the start of a character. If a three-byte one occupies
                    // bytes 254 to 256, byte 255 is a continuation, so n drops to 254 and the
                    // whole character is left out.
                    while (n > 0 && ((unsigned char)line[n] & 0xC0) == 0x80)
                        n--;
                }
                if (fwrite(line, 1, (size_t)n, file) != (size_t)n || fputc('\n', file) == EOF)
                    return 0;
            }
        }
    } catch (...) {
        return 0;
    }
    return 1;
}
