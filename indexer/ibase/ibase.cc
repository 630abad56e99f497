// Record base: files, lookups, record allocation, free areas and streams.
#include "indexer/ibase/ibase_private.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "okds/okbytes.h"

// Keeps keyed records in one file: a header, a table of hash buckets, then records made of a fixed
// header, the key and usually a data area. A key's hash picks a bucket, whose table entry leads to
// records linked by file offset, with 0 ending a path. Opening loads the table into memory; a
// writable handle changes it there and writes it back with the counts in IBASEdestroy, so that
// call must end a writing session. Streams write into the data area of an allocated or found
// record. Open handles share one counted BIO pool, and freed areas are tracked in memory only.
BIOpool *_IBASE__GLOBAL_POOL = nullptr;
int32_t _IBASE__GLOBAL_POOL_COUNT = 0;
// Set on failure and not cleared on success here, so it has meaning only right after a call has
// failed.
int32_t _IBASE__ERRNO = 0;
int32_t _IBASE__SYS_ERRNO = 0;

namespace ibase {

// ---- Free-area nodes: one process-wide pool ---------------------------------

namespace {
constexpr size_t kFreeNodes = 16000;
FreeNode *g_nodes = nullptr;
FreeNode *g_spare = nullptr;  // singly linked through next

// The first call allocates the whole array and threads it into the spare list. The nodes serve all
// handles together; once they are used up the result is null, which addFree must expect.
FreeNode *takeNode()
{
    if (!g_nodes) {
        g_nodes = static_cast<FreeNode *>(calloc(kFreeNodes, sizeof(FreeNode)));
        if (!g_nodes) {
            ERRerrNum(nullptr, 8000, "%s", "new struct _Free");
            return nullptr;
        }
        for (size_t i = 0; i < kFreeNodes; i++)
            g_nodes[i].next = i + 1 < kFreeNodes ? &g_nodes[i + 1] : nullptr;
        g_spare = g_nodes;
    }
    FreeNode *n = g_spare;
    if (n)
        g_spare = n->next;
    return n;
}

void giveNode(FreeNode *n)
{
    n->next = g_spare;
    g_spare = n;
}
}  // namespace

void addFree(_Ibase *b, int64_t offset, int64_t length)
{
    if (length <= 0)
        return;
    FreeNode *prev = nullptr, *next = b->freeHead;
    while (next && next->offset < offset) {
        prev = next;
        next = next->next;
    }
    bool joinPrev = prev && prev->offset + prev->length >= offset;
    bool joinNext = next && offset + length >= next->offset;
    if (joinPrev) {
        prev->length = std::max(prev->offset + prev->length, offset + length) - prev->offset;
        if (next && prev->offset + prev->length >= next->offset) {
            // The joined area reaches the next one: absorb it.
            prev->length = std::max(prev->offset + prev->length, next->offset + next->length) -
                           prev->offset;
            prev->next = next->next;
            if (next->next) next->next->prev = prev;
            else b->freeTail = prev;
            giveNode(next);
        }
        return;
    }
    if (joinNext) {
        int64_t end = std::max(offset + length, next->offset + next->length);
        next->offset = offset;
        next->length = end - offset;
        return;
    }
    // Tested only after the joins, so a small piece still counts when it borders a free area; a
    // small piece standing alone is dropped.
    if (length < kRecordHeader)
        return;
    FreeNode *n = takeNode();
    if (!n)
        return;  // pool empty: the area is not recorded
    n->offset = offset;
    n->length = length;
    n->prev = prev;
    n->next = next;
    if (prev) prev->next = n;
    else b->freeHead = n;
    if (next) next->prev = n;
    else b->freeTail = n;
}

// First fit by lowest offset, or -1 when no area is long enough. A request for 100 bytes from 300
// free at 1000 returns 1000 and leaves 200 at 1100. If less than kRecordHeader would remain, the
// whole area leaves the list and the surplus is no longer tracked.
int64_t getFree(_Ibase *b, int64_t length)
{
    for (FreeNode *n = b->freeHead; n; n = n->next) {
        if (n->length < length)
            continue;
        int64_t at = n->offset;
        if (n->length < length + kRecordHeader) {
            if (n->prev) n->prev->next = n->next;
            else b->freeHead = n->next;
            if (n->next) n->next->prev = n->prev;
            else b->freeTail = n->prev;
            giveNode(n);
        } else {
            n->offset += length;
            n->length -= length;
        }
        return at;
    }
    return -1;
}

// Hands the nodes back to the shared pool for other handles. The areas themselves are forgotten,
// since the list is not saved in the file.
void freeFree(_Ibase *b)
{
    while (FreeNode *n = b->freeHead) {
        b->freeHead = n->next;
        giveNode(n);
    }
    b->freeTail = nullptr;
}

// ---- Records ------------------------------------------------------------------

int setErr(int e)
{
    _IBASE__ERRNO = e;
    return -1;
}

int64_t tableEnd(const _Ibase *b)
{
    return IBASE_HEADER_SIZE + 4 * (int64_t)b->buckets;
}

namespace {
// Fits BIOpread to the callback that recbase reads through; the closure carries the BIO, and a
// short read counts as failure.
bool bioRead(void *bio, uint64_t offset, void *buf, size_t n)
{
    return BIOpread(static_cast<BIO *>(bio), (int64_t)offset, buf, n) == (long)n;
}
}  // namespace

// Uses the tracked end as the size, so records appended since the file was opened can be read
// back. The source borrows the BIO and must not be used after it is closed.
recbase::Source sourceOf(_Ibase *b)
{
    recbase::Source src;
    src.read = bioRead;
    src.closure = b->bio;
    src.size = b->end > 0 ? (uint64_t)b->end : 0;
    return src;
}

// Negative values are raised to 0 before the casts; -1 would otherwise turn into a huge unsigned
// bound.
recbase::Bounds boundsOf(const _Ibase *b)
{
    return recbase::boundsOf((uint32_t)std::max(b->buckets, 0),
                             b->end > 0 ? (uint64_t)b->end : 0,
                             (uint32_t)std::max(b->longest, 0));
}

uint64_t walkLimit(const _Ibase *b)
{
    return recbase::walkLimit(boundsOf(b), (uint64_t)std::max(b->records, 0));
}

int readRecord(_Ibase *b, int64_t at, Record *r)
{
    int rc = recbase::readRecord(sourceOf(b), boundsOf(b), at < 0 ? 0 : (uint64_t)at, r);
    return rc == recbase::kRbOk ? 0 : setErr(rc);
}

int readKey(_Ibase *b, const Record &r, uint32_t units, uint16_t *key)
{
    int n = recbase::readKey(sourceOf(b), r, units, key);
    return n < 0 ? setErr(IBASE_E_READ) : n;
}

// Rewrites just the five header fields in place. The key stored behind them stays as it is, so
// r.keyLength must still match it.
int writeRecord(_Ibase *b, const Record &r)
{
    unsigned char h[kRecordHeader];
    okPutBE32(h, r.dataOffset);
    okPutBE32(h + 4, r.dataLength);
    okPutBE32(h + 8, r.keyLength);
    okPutBE32(h + 12, r.smaller);
    okPutBE32(h + 16, r.greater);
    if (BIOpwrite(b->bio, r.at, h, sizeof h) != (long)sizeof h)
        return setErr(IBASE_E_WRITE);
    b->end = std::max(b->end, r.at + kRecordHeader);
    return 0;
}

// Walks the bucket from its table entry, going to `greater` when the stored key sorts below the
// wanted one and to `smaller` otherwise. Returns 1 for an inline record, else the data offset,
// which is 0 for a record without data. When the key is absent, `link` is left at the place where
// a new record has to be attached, which allocRec relies on.
int findRec(_Ibase *b, const uint16_t *key, int32_t length, Record *found, Link *link)
{
    int32_t bucket = _IBASEgetHashKey(b->hash, key, length, b->buckets);
    *link = Link{bucket, 0, false};
    if (b->buckets <= 0)
        return setErr(IBASE_E_NOT_FOUND);
    uint32_t at = b->table[bucket];
    uint16_t stored[IBASE_MAX_KEY + 1];
    // The limit comes from the record count, so links that form a circle end in a read error
    // instead of an endless walk.
    for (uint64_t steps = walkLimit(b); at != 0; steps--) {
        if (steps == 0)
            return setErr(IBASE_E_READ);  // a loop in a damaged file
        Record r;
        if (readRecord(b, at, &r) < 0)
            return -1;
        // One unit more than the wanted key shows whether the stored one goes on: looking for "ab"
        // reads "abc" of a stored "abcd", which compares as longer, not equal.
        uint32_t want = (uint32_t)std::min<int64_t>((int64_t)length + 1, IBASE_MAX_KEY);
        int got = readKey(b, r, want, stored);
        if (got < 0)
            return -1;
        // A key cut at length + 1 units still orders as the whole key.
        int cmp = IBASEbcomp(stored, got, key, length);
        if (cmp == 0) {
            *found = r;
            return (r.dataOffset & IBASE_INLINE_FLAG) ? 1 : (int)(r.dataOffset & 0x7fffffff);
        }
        *link = Link{bucket, r.at, cmp < 0};
        at = cmp < 0 ? r.greater : r.smaller;
    }
    return setErr(IBASE_E_NOT_FOUND);
}

namespace {

// Makes the file reach `end` (areas are left zero).
int extendTo(_Ibase *b, int64_t end)
{
    if (end <= b->end)
        return 0;
    // A single byte at the last position is enough to make the file reach `end`.
    unsigned char zero = 0;
    if (BIOpwrite(b->bio, end - 1, &zero, 1) != 1)
        return setErr(IBASE_E_WRITE);
    b->end = end;
    return 0;
}

// Parent 0 stands for the bucket itself, whose head changes only in the memory table and reaches
// the file with writeHeadAndTable. Any other parent is read and its header rewritten at once.
int setLink(_Ibase *b, const Link &link, uint32_t to)
{
    if (link.parent == 0) {
        b->table[link.bucket] = to;
        return 0;
    }
    Record parent;
    if (readRecord(b, link.parent, &parent) < 0)
        return -1;
    (link.greater ? parent.greater : parent.smaller) = to;
    return writeRecord(b, parent);
}

}  // namespace

// Returns the record's offset, or -1 with the error set. With a tree mode the key is looked up
// first, so an existing record is kept and only its data area is resized. With mode 0 there is no
// lookup: a new record is always added at the head of its bucket, even for a key already there.
int64_t allocRec(_Ibase *b, const uint16_t *key, int32_t length, int32_t dataLength,
                 Record *out, int32_t in1, int32_t in2, int treeMode)
{
    if (b->mode != 1)
        return setErr(IBASE_E_NOT_WRITABLE);
    if (length < 0 || length > IBASE_MAX_KEY || dataLength < 0)
        return setErr(IBASE_E_WRITE);
    b->longest = std::max(b->longest, length);
    int32_t bucket = _IBASEgetHashKey(b->hash, key, length, b->buckets);
    Link link{bucket, 0, false};
    if (treeMode != 0) {
        Record r;
        int rc = findRec(b, key, length, &r, &link);
        if (rc >= 0) {
            // Present: keep the record, size its data area anew.
            bool inlineRec = (r.dataOffset & IBASE_INLINE_FLAG) != 0;
            // The bytes that can be reused in place. Shrinking 100 to 60 keeps the offset and
            // frees the last 40; growing to 150 frees all 100, then takes a free area or the end
            // of the file. Inline and empty records own no bytes, so they count as 0.
            int64_t area = (inlineRec || r.dataOffset == 0) ? 0 : r.dataLength;
            if (area < dataLength) {
                // Freed before the search, so the old area can merge with free neighbours and be
                // part of the new one.
                if (area > 0)
                    addFree(b, r.dataOffset, area);
                int64_t at = getFree(b, dataLength);
                if (at < 0) {
                    at = b->end;
                    if (extendTo(b, at + dataLength) < 0)
                        return -1;
                }
                r.dataOffset = (uint32_t)at;
            } else {
                addFree(b, (int64_t)r.dataOffset + dataLength, area - dataLength);
                if (inlineRec)
                    r.dataOffset = 0;
            }
            r.dataLength = (uint32_t)dataLength;
            if (writeRecord(b, r) < 0)
                return -1;
            *out = r;
            return r.at;
        }
        // Only a clean "not found" may go on to add a record. After a read error `link` may stop
        // halfway down, and the key might already exist further on.
        if (_IBASE__ERRNO != IBASE_E_NOT_FOUND)
            return -1;
    }
    if (b->end > 0xffffffffLL - kRecordHeader - 2 * IBASE_MAX_KEY - (int64_t)dataLength)
        return setErr(IBASE_E_WRITE);  // offsets are 32-bit
    Record r;
    r.at = (uint32_t)b->end;
    r.keyLength = (uint32_t)length;
    // Key units take two bytes each, so a 5-unit key puts the data 10 bytes behind the record
    // header.
    int64_t dataAt = r.at + kRecordHeader + 2 * (int64_t)length;
    if (in1 != 0) {
        // An inline record has no data area: in1 takes the length field, and the low 31 bits of
        // in2 share the offset field with the flag.
        r.dataOffset = ((uint32_t)in2 & 0x7fffffff) | IBASE_INLINE_FLAG;
        r.dataLength = (uint32_t)in1;
    } else if (dataLength > 0) {
        r.dataOffset = (uint32_t)dataAt;
        r.dataLength = (uint32_t)dataLength;
    }
    if (treeMode == 0) {
        // The former head hangs below the new record through `smaller`; the link is then set to
        // the bucket, so setLink makes the new record the head.
        r.smaller = b->table[bucket];
        link = Link{bucket, 0, false};
    }
    unsigned char buf[kRecordHeader + 2 * IBASE_MAX_KEY];
    okPutBE32(buf, r.dataOffset);
    okPutBE32(buf + 4, r.dataLength);
    okPutBE32(buf + 8, r.keyLength);
    okPutBE32(buf + 12, r.smaller);
    okPutBE32(buf + 16, r.greater);
    for (int32_t i = 0; i < length; i++)
        okPutBE16(buf + kRecordHeader + 2 * i, key[i]);
    size_t n = kRecordHeader + 2 * (size_t)length;
    if (BIOpwrite(b->bio, r.at, buf, n) != (long)n)
        return setErr(IBASE_E_WRITE);
    b->end = r.at + (int64_t)n;
    if (in1 == 0 && dataLength > 0 && extendTo(b, dataAt + dataLength) < 0)
        return -1;
    // Linked last, when header, key and data area are in place. If an earlier step fails, no link
    // leads to the unfinished record.
    if (setLink(b, link, r.at) < 0)
        return -1;
    b->records++;
    *out = r;
    return r.at;
}

}  // namespace ibase

using namespace ibase;

// ---- Opening and closing ---------------------------------------------------------

namespace {

// Creates the pool for the first handle and counts each later one. Each success must be matched by
// one leavePool.
bool joinPool()
{
    if (!_IBASE__GLOBAL_POOL) {
        _IBASE__GLOBAL_POOL = BIOnewPool(4096, 24);
        if (!_IBASE__GLOBAL_POOL) {
            _IBASE__ERRNO = IBASE_E_POOL;
            return false;
        }
    }
    _IBASE__GLOBAL_POOL_COUNT++;
    return true;
}

// The last handle out destroys the pool, so a caller closes its BIO, which was opened on that
// pool, before coming here.
void leavePool()
{
    if (--_IBASE__GLOBAL_POOL_COUNT <= 0) {
        _IBASE__GLOBAL_POOL_COUNT = 0;
        BIOdestroyPool(_IBASE__GLOBAL_POOL);
        _IBASE__GLOBAL_POOL = nullptr;
    }
}

// Frees what the handle owns in memory but neither closes the BIO nor leaves the pool; callers do
// the first before this and the second after.
void freeHandle(_Ibase *b)
{
    if (!b)
        return;
    freeFree(b);
    IBASEdoneHashing(b->hash);
    free(b->path);
    delete b;
}

}  // namespace

namespace ibase {

// `padded` fills the rest of the header with the closed mark, as IBASEdestroy does; a newly
// created file gets zeros there until then. The time is taken anew at each call.
void encodeHeader(const _Ibase *b, unsigned char *h, bool padded)
{
    memcpy(h, "IBASE***", 8);
    okPutBE32(h + 8, IBASE_VERSION);
    okPutBE32(h + 12, (uint32_t)OStime());
    okPutBE32(h + 16, (uint32_t)b->buckets);
    okPutBE32(h + 20, (uint32_t)b->records);
    okPutBE32(h + 24, (uint32_t)b->longest);
    okPutBE32(h + 28, b->algorithm);
    memset(h + recbase::kPaddingAt, padded ? recbase::kClosedMark : 0,
           IBASE_HEADER_SIZE - recbase::kPaddingAt);
}

// Takes the BIO and table as arguments, so they need not be the handle's own. An empty table
// writes nothing and succeeds.
int writeTable(_Ibase *b, BIO *bio, const std::vector<uint32_t> &table)
{
    std::vector<unsigned char> raw(4 * table.size());
    for (size_t i = 0; i < table.size(); i++)
        okPutBE32(raw.data() + 4 * i, table[i]);
    if (!raw.empty() && BIOpwrite(bio, IBASE_HEADER_SIZE, raw.data(), raw.size()) !=
                            (long)raw.size())
        return setErr(IBASE_E_WRITE);
    (void)b;
    return 0;
}

// Called at creation, it also reserves the table's room: raising `end` to the table's end makes
// the first record land behind it. Called at closing, it stores the final bucket heads and counts.
int writeHeadAndTable(_Ibase *b, bool padded)
{
    unsigned char h[IBASE_HEADER_SIZE];
    encodeHeader(b, h, padded);
    if (BIOpwrite(b->bio, 0, h, sizeof h) != (long)sizeof h)
        return setErr(IBASE_E_WRITE);
    if (writeTable(b, b->bio, b->table) < 0)
        return -1;
    b->end = std::max(b->end, tableEnd(b));
    return 0;
}

// Opens `path` read-write again after it was replaced.
int reopen(_Ibase *b)
{
    // Overwrites the handle's BIO pointer, so the former BIO must be closed beforehand. The table
    // and counts in memory are kept; only `end` is taken from the new file.
    b->bio = BIOnew(b->path, BIO_RDWR, 0, _IBASE__GLOBAL_POOL);
    if (!b->bio)
        return setErr(IBASE_E_REOPEN);
    int64_t size = BIOsize(b->bio);
    b->end = size < 0 ? 0 : size;
    return 0;
}

}  // namespace ibase

// One bucket for 15 expected records, held within 1 and 16000. An expected count of 0 or less is
// taken as 4000 and gives 266; 10 gives 1, and 1000000 gives 16000.
extern "C" int32_t _IBASEbucketCount(int32_t expected)
{
    int32_t n = (expected > 0 ? expected : 4000) / 15;
    return std::min<int32_t>(std::max<int32_t>(n, 1), 16000);
}

// Loads the header and the whole bucket table, so later lookups read only records from the file.
// `check` is passed on to the header test. The handle gets mode 0, which makes allocRec and
// IBASEallocRecStream refuse it.
extern "C" _Ibase *IBASEnewRead(const char *path, int check)
{
    if (!path)
        return nullptr;
    if (!joinPool())
        return nullptr;
    _Ibase *b = new (std::nothrow) _Ibase;
    if (!b || !(b->path = strdup(path))) {
        delete b;
        leavePool();
        return nullptr;
    }
    // Undoes the opening in the order the parts depend on each other: BIO, handle, then pool.
    auto fail = [b](int e) -> _Ibase * {
        _IBASE__ERRNO = e;
        BIOclose(b->bio);
        freeHandle(b);
        leavePool();
        return nullptr;
    };
    b->bio = BIOnew(path, BIO_READ, 0, _IBASE__GLOBAL_POOL);
    if (!b->bio)
        return fail(IBASE_E_READ);
    int64_t size = BIOsize(b->bio);
    unsigned char h[IBASE_HEADER_SIZE];
    if (size < IBASE_HEADER_SIZE || BIOpread(b->bio, 0, h, sizeof h) != (long)sizeof h)
        return fail(IBASE_E_READ);
    // The table lies within the file: caps the allocation too.
    recbase::Header head;
    int rc = recbase::readHeader(h, (uint64_t)size, check != 0, &head);
    if (rc != recbase::kRbOk)
        return fail(rc);
    b->end = size;
    uint32_t buckets = head.buckets;
    // The handle keeps the count as a signed 32-bit number, so a larger one is refused rather than
    // turned negative.
    if (buckets > 0x7fffffffu)
        return fail(IBASE_E_READ);
    b->buckets = (int32_t)buckets;
    b->records = (int32_t)std::min<uint32_t>(head.records, 0x7fffffff);
    b->longest = (int32_t)head.longest;
    b->algorithm = head.algorithm;
    b->hash = IBASEinitHashing(b->algorithm);
    if (!b->hash)
        return fail(IBASE_E_READ);
    // Vector allocation can throw, and an exception must not leave a function with C linkage; it
    // becomes an ordinary open failure.
    try {
        std::vector<unsigned char> raw(4 * (size_t)buckets);
        if (!raw.empty() && BIOpread(b->bio, IBASE_HEADER_SIZE, raw.data(), raw.size()) !=
                                (long)raw.size())
            return fail(IBASE_E_READ);
        b->table.resize(buckets);
        for (uint32_t i = 0; i < buckets; i++)
            b->table[i] = okGetBE32(raw.data() + 4 * i);
    } catch (...) {
        return fail(IBASE_E_READ);
    }
    b->mode = 0;
    return b;
}

extern "C" _Ibase *IBASEnew15readOnly(const char *path)
{
    return IBASEnewRead(path, 0);
}

// Mode 0 opens for reading and ignores the remaining arguments. Mode 1 creates the file, emptying
// one that exists. The tree mode is kept in the handle for IBASEaddRec, while IBASEallocRecStream
// takes its own.
extern "C" _Ibase *IBASEnew(const char *path, int mode, int32_t expected, int tree_mode,
                            uint32_t algorithm)
{
    if (mode == 0)
        return IBASEnewRead(path, 1);
    if (mode != 1 || !path) {
        _IBASE__ERRNO = IBASE_E_MODE;
        return nullptr;
    }
    if (!joinPool())
        return nullptr;
    _Ibase *b = new (std::nothrow) _Ibase;
    if (!b || !(b->path = strdup(path))) {
        delete b;
        leavePool();
        return nullptr;
    }
    b->mode = 1;
    b->treeMode = tree_mode;
    b->algorithm = algorithm;
    b->buckets = _IBASEbucketCount(expected);
    b->hash = IBASEinitHashing(algorithm);
    b->bio = BIOnew(path, BIO_CREATE_TRUNC_RDWR, 0666, _IBASE__GLOBAL_POOL);
    bool ok = b->hash && b->bio;
    if (ok) {
        try {
            b->table.assign((size_t)b->buckets, 0);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok || writeHeadAndTable(b, false) < 0) {
        if (ok || b->bio)
            _IBASE__ERRNO = IBASE_E_WRITE;
        BIOclose(b->bio);
        freeHandle(b);
        leavePool();
        return nullptr;
    }
    return b;
}

// The handle is gone afterwards whatever the result, so -1 reports a file that may be incomplete,
// not a call to repeat.
extern "C" int IBASEdestroy(_Ibase *b)
{
    if (!b)
        return -1;
    int rc = 0;
    // Has to come before the close: new bucket heads and the record count exist only in memory up
    // to here.
    if (b->mode == 1 && b->bio && writeHeadAndTable(b, true) < 0)
        rc = -1;
    // The close runs even when the write above failed; the test of rc only keeps the earlier error
    // code.
    if (b->bio && BIOclose(b->bio) != 0 && rc == 0)
        rc = setErr(IBASE_E_WRITE);
    freeHandle(b);
    leavePool();
    return rc;
}

// Writes nothing back, so on a writable handle the table and counts changed in memory would be
// lost.
extern "C" int IBASEdestroyRead(_Ibase *b)
{
    if (!b)
        return -1;
    BIOclose(b->bio);
    freeHandle(b);
    leavePool();
    return 0;
}

// Removes only the file's name; the handle stays open and still has to be destroyed.
extern "C" int IBASEdelete(_Ibase *b)
{
    if (!b || unlink(b->path) != 0) {
        _IBASE__SYS_ERRNO = errno;
        return setErr(IBASE_E_REMOVE);
    }
    return 0;
}

extern "C" void IBASEsetCodeset(void) {}

extern "C" int32_t IBASEbuckets(const _Ibase *b) { return b->buckets; }
extern "C" int32_t IBASErecords(const _Ibase *b) { return b->records; }
extern "C" int32_t IBASElongestKey(const _Ibase *b) { return b->longest; }

extern "C" int IBASEbcomp(const uint16_t *a, int32_t al, const uint16_t *b, int32_t bl)
{
    return IBASEbcompInline(a, al, b, bl);
}

// ---- Records and streams --------------------------------------------------------

namespace {
// A length of 0 or less means a zero-terminated key. Capping at one above IBASE_MAX_KEY lets
// allocRec reject an overlong key instead of storing it cut short.
int32_t keyLength(const uint16_t *key, int32_t length)
{
    if (length > 0)
        return length;
    return key ? (int32_t)std::min<size_t>(UCSTRlen(key), IBASE_MAX_KEY + 1) : 0;
}
}  // namespace

// Allocates, writes and closes in one call, using the handle's tree mode. Data is skipped for an
// inline record; a null `data` leaves the area reserved but unwritten. If the write fails the
// result is -1, yet the record stays linked.
extern "C" int IBASEaddRec(_Ibase *b, const uint16_t *key, int32_t key_length, const void *data,
                           int32_t data_length, int32_t in1, int32_t in2)
{
    _IbaseRecStream *s = IBASEallocRecStream(b, key, key_length, data_length, in1, in2,
                                             b->treeMode);
    if (!s)
        return -1;
    int rc = 0;
    if (data && in1 == 0 && data_length > 0 &&
        IBASEwriteRecStream(s, data, data_length) != data_length)
        rc = -1;
    IBASEdestroyRecStream(s);
    return rc;
}

extern "C" _IbaseRecStream *IBASEallocRecStream(_Ibase *b, const uint16_t *key,
                                                int32_t key_length, int32_t data_length,
                                                int32_t in1, int32_t in2, int tree_mode)
{
    if (b->mode != 1) {
        _IBASE__ERRNO = IBASE_E_NOT_WRITABLE;
        return nullptr;
    }
    auto *s = new (std::nothrow) _IbaseRecStream;
    if (!s)
        return nullptr;
    s->base = b;
    if (!key) {
        if (data_length < 0 || extendTo(b, b->end + data_length) < 0) {
            delete s;
            return nullptr;
        }
        // extendTo has already moved the end: with the end at 5000 and a length of 200 it is now
        // 5200, so the area starts at 5000.
        s->dataOffset = b->end - data_length;
        s->dataLength = data_length;
        // Marks an area without a record, which IBASEdestroyRecStream gives to the free list.
        s->header = -1;
        return s;
    }
    Record r;
    int64_t at = allocRec(b, key, keyLength(key, key_length), data_length, &r, in1, in2,
                          tree_mode);
    if (at < 0) {
        delete s;
        return nullptr;
    }
    // Inline and empty records yield a stream of length 0, on which a write returns 0 instead of
    // touching the file.
    bool hasData = r.dataOffset != 0 && !(r.dataOffset & IBASE_INLINE_FLAG);
    s->dataOffset = hasData ? r.dataOffset : 0;
    s->dataLength = hasData ? (int32_t)r.dataLength : 0;
    s->header = at;
    return s;
}

extern "C" _IbaseRecStream *IBASEnewRecStream(_Ibase *b, const uint16_t *key, int32_t key_length)
{
    Record r;
    Link link;
    if (!key || findRec(b, key, keyLength(key, key_length), &r, &link) < 0)
        return nullptr;
    auto *s = new (std::nothrow) _IbaseRecStream;
    if (!s)
        return nullptr;
    bool hasData = r.dataOffset != 0 && !(r.dataOffset & IBASE_INLINE_FLAG);
    s->base = b;
    s->dataOffset = hasData ? r.dataOffset : 0;
    s->dataLength = hasData ? (int32_t)r.dataLength : 0;
    s->header = r.at;
    return s;
}

// Writes at the stream's position and moves it on, so calls continue one another. The count is cut
// to the room left: at position 90 of 100, a write of 20 stores 10 and returns 10, and the next
// returns 0. The area never grows here.
extern "C" int32_t IBASEwriteRecStream(_IbaseRecStream *s, const void *bytes, int32_t count)
{
    if (!s || count < 0)
        return -1;
    _Ibase *b = s->base;
    count = std::min(count, s->dataLength - s->position);
    if (count <= 0)
        return 0;
    int64_t at = s->dataOffset + s->position;
    if (count == 1) {
        if (BIOseek(b->bio, at) < 0)
            return setErr(IBASE_E_SEEK);
        if (BIOputc(b->bio, *static_cast<const unsigned char *>(bytes)) < 0)
            return setErr(IBASE_E_WRITE);
    } else if (BIOpwrite(b->bio, at, bytes, (size_t)count) != count) {
        return setErr(IBASE_E_WRITE);
    }
    b->end = std::max(b->end, at + count);
    s->position += count;
    return count;
}

extern "C" void IBASEdestroyRecStream(_IbaseRecStream *s)
{
    if (!s)
        return;
    if (s->header < 0)
        addFree(s->base, s->dataOffset, s->dataLength);
    delete s;
}

namespace {

// Shared lookup of the two match calls: -1 absent, -4 no data, -3 inline,
// -2 read failure, else the data length (offset in *at).
int32_t lookup(_Ibase *b, const uint16_t *key, int32_t length, int64_t *at, int32_t *in1,
               int32_t *in2)
{
    Record r;
    Link link;
    if (!b || !key)
        return -2;
    // Keeps an absent key apart from a failed read, which findRec reports alike as -1.
    if (findRec(b, key, keyLength(key, length), &r, &link) < 0)
        return _IBASE__ERRNO == IBASE_E_NOT_FOUND ? -1 : -2;
    if (r.dataOffset & IBASE_INLINE_FLAG) {
        if (in1) *in1 = (int32_t)r.dataLength;
        if (in2) *in2 = (int32_t)(r.dataOffset & 0x7fffffff);
        return -3;
    }
    // Offset 0 belongs to the file header, so it can stand for "no data".
    if (r.dataOffset == 0)
        return -4;
    // The data must lie within the file: caps the allocation too.
    if (!recbase::areaInFile(boundsOf(b), r) || r.dataLength > 0x7ffffffe) {
        _IBASE__ERRNO = IBASE_E_READ;
        return -2;
    }
    *at = r.dataOffset;
    return (int32_t)r.dataLength;
}

}  // namespace

// On success the caller owns the buffer and releases it with free(). The zero byte put behind the
// data is not counted in the result. Negative results of lookup pass through and leave *data
// untouched.
extern "C" int32_t IBASEwMatchSmallRec(_Ibase *b, const uint16_t *key, int32_t key_length,
                                       char **data, int32_t *in1, int32_t *in2)
{
    int64_t at = 0;
    int32_t n = lookup(b, key, key_length, &at, in1, in2);
    if (n < 0)
        return n;
    char *buf = static_cast<char *>(malloc((size_t)n + 1));
    if (!buf || !data)
        return free(buf), -2;
    if (n > 0 && BIOpread(b->bio, at, buf, (size_t)n) != n) {
        free(buf);
        _IBASE__ERRNO = IBASE_E_READ;
        return -2;
    }
    buf[n] = '\0';
    *data = buf;
    return n;
}

// The list is emptied first, so it holds no old content when the key is absent or inline. After a
// failure midway it may hold the pieces read so far.
extern "C" int32_t IBASEwMatchRec(_Ibase *b, const uint16_t *key, int32_t key_length, ILIST *list,
                                  int32_t *in1, int32_t *in2)
{
    if (!list)
        return -2;
    ILISTclear(list);
    int64_t at = 0;
    int32_t n = lookup(b, key, key_length, &at, in1, in2);
    if (n <= 0)
        return n;
    unsigned char piece[4096];
    for (int32_t done = 0; done < n;) {
        // 10000 bytes arrive as pieces of 4096, 4096 and 1808.
        int32_t step = std::min<int32_t>(n - done, sizeof piece);
        if (BIOpread(b->bio, at + done, piece, (size_t)step) != step) {
            _IBASE__ERRNO = IBASE_E_READ;
            return -2;
        }
        if (ILISTappend(list, piece, (size_t)step) < 0)
            return -2;
        done += step;
    }
    return n;
}

extern "C" int IBASEmatchSmallRec(void) { return 0; }
extern "C" int IBASEmatchRec(void) { return 0; }
