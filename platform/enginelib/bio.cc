// Positioned buffered I/O over stdio streams, with pools of buffers.
#include "platform/enginelib/enginelib.h"
#include "platform/enginelib/enginelib_private.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

struct BIOpool {
    int size;
    int count;
    int used = 0;
    int open = 0;  // files still open in the pool
    bool dying = false;
};

// Positioned calls go through a small cache of aligned blocks of the file
// (when the file has a buffer: always outside a pool, else when it got one
// of the pool's): reads load a block and are served from it; writes land
// in the blocks and reach the file when blocks are given up, before a
// sequential call, at a flush or at the close, runs of neighbouring blocks
// in one call.  Records read and written a few bytes at a time, here and
// there in the file, become few system calls.
constexpr size_t kBlock = 4096;
constexpr int kBlocks = 16;

struct Block {
    int64_t at = -1;    // file offset; -1: unused
    size_t length = 0;  // bytes of the file in it (the rest is zero)
    bool dirty = false;
    uint64_t used = 0;  // for giving up the least recently used
    unsigned char *bytes = nullptr;
};

struct BIO {
    FILE *f = nullptr;
    BIOpool *pool = nullptr;
    bool slot = false;
    enum { kNone, kRead, kWrite } last = kNone;
    int64_t resume = -1;   // position to take up after a positioned call
    bool buffered = false;  // may have blocks
    Block *blocks = nullptr;  // kBlocks, made on the first positioned call
    unsigned char *memory = nullptr;  // the blocks' bytes
    uint64_t clock = 0;
    bool dirty = false;   // some block is
    int64_t end = -1;     // the file's size with what the blocks hold; -1 not known
    bool failed = false;  // a write the blocks held did not reach the file
};

namespace {

// Writes the pieces one after the other from `at` in one call when it can.
bool putPieces(int fd, struct iovec *pieces, int count, int64_t at)
{
    while (count > 0) {
        ssize_t put = pwritev(fd, pieces, count, (off_t)at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        while (count > 0 && (size_t)put >= pieces->iov_len) {
            put -= (ssize_t)pieces->iov_len;
            pieces++;
            count--;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + put;
            pieces->iov_len -= (size_t)put;
        }
    }
    return true;
}

// Writes every dirty block, neighbours together; false (for good: the
// file lacks those bytes) when that fails.
bool flushBlocks(BIO *bio)
{
    if (bio->failed)
        return false;
    if (!bio->blocks || !bio->dirty)
        return true;
    Block *order[kBlocks];
    int n = 0;
    for (int i = 0; i < kBlocks; i++)
        if (bio->blocks[i].dirty)
            order[n++] = &bio->blocks[i];
    std::sort(order, order + n, [](const Block *a, const Block *b) { return a->at < b->at; });
    struct iovec pieces[kBlocks];
    for (int i = 0; i < n;) {
        // A run: blocks one after the other, each full but maybe the last.
        int j = i;
        int64_t length = 0;
        while (j < n && order[j]->at == order[i]->at + length) {
            pieces[j - i] = {order[j]->bytes, order[j]->length};
            length += (int64_t)order[j]->length;
            j++;
        }
        if (!putPieces(fileno(bio->f), pieces, j - i, order[i]->at)) {
            bio->failed = true;
            return false;
        }
        for (int k = i; k < j; k++)
            order[k]->dirty = false;
        i = j;
    }
    bio->dirty = false;
    return true;
}

// Gives up every block (after a sequential write changed the file).
void dropBlocks(BIO *bio)
{
    if (!bio->blocks)
        return;
    for (int i = 0; i < kBlocks; i++) {
        bio->blocks[i].at = -1;
        bio->blocks[i].dirty = false;
    }
    bio->dirty = false;
    bio->end = -1;
}

// The block of the file at `at` (a multiple of kBlock), loaded when it is
// not held; null on failure.
Block *blockAt(BIO *bio, int64_t at)
{
    Block *victim = &bio->blocks[0];
    for (int i = 0; i < kBlocks; i++) {
        Block &b = bio->blocks[i];
        if (b.at == at) {
            b.used = ++bio->clock;
            // The file may have grown into the block since.
            b.length = (size_t)std::max<int64_t>((int64_t)b.length,
                                                 std::min<int64_t>(kBlock, bio->end - at));
            return &b;
        }
        if (b.at < 0 ? victim->at >= 0 : victim->at >= 0 && b.used < victim->used)
            victim = &b;
    }
    if (victim->dirty && !flushBlocks(bio))
        return nullptr;
    victim->at = -1;
    long got = at < bio->end ? englib::readFully(fileno(bio->f), victim->bytes, kBlock, at) : 0;
    if (got < 0)
        return nullptr;
    memset(victim->bytes + got, 0, kBlock - (size_t)got);
    victim->at = at;
    victim->length = (size_t)std::max<int64_t>(0, std::min<int64_t>(kBlock, bio->end - at));
    victim->used = ++bio->clock;
    return victim;
}

// Switching between reading and writing needs a positioning call between;
// what the blocks hold for the file goes first, and a sequential write
// makes the blocks stale.
inline bool turn(BIO *bio, decltype(BIO::last) to)
{
    if (bio->dirty && !flushBlocks(bio))
        return false;
    if (to == BIO::kWrite && bio->end >= 0)
        dropBlocks(bio);
    if (bio->resume >= 0) {
        fseeko(bio->f, (off_t)bio->resume, SEEK_SET);
        bio->resume = -1;
    } else if (bio->last != BIO::kNone && bio->last != to) {
        fseeko(bio->f, 0, SEEK_CUR);
    }
    bio->last = to;
    return true;
}

// Positioned calls go to the blocks (or the descriptor): buffered
// sequential writes are pushed out first and buffered reads dropped, so
// both views agree.  False on failure.
bool sync(BIO *bio)
{
    if (bio->failed)
        return false;
    if (bio->resume < 0) {
        off_t at = ftello(bio->f);
        if (at < 0 || fflush(bio->f) != 0)
            return false;
        if (bio->last == BIO::kRead)
            fseeko(bio->f, at, SEEK_SET);
        bio->resume = at;
    }
    if (bio->buffered && !bio->blocks) {
        bio->memory = new (std::nothrow) unsigned char[(size_t)kBlocks * kBlock];
        bio->blocks = bio->memory ? new (std::nothrow) Block[kBlocks] : nullptr;
        if (!bio->blocks) {
            delete[] bio->memory;
            bio->memory = nullptr;
            bio->buffered = false;
        } else {
            for (int i = 0; i < kBlocks; i++)
                bio->blocks[i].bytes = bio->memory + (size_t)i * kBlock;
        }
    }
    if (bio->blocks && bio->end < 0) {
        struct stat st;
        if (fstat(fileno(bio->f), &st) != 0)
            return false;
        bio->end = (int64_t)st.st_size;
    }
    return true;
}

void releasePool(BIOpool *pool)
{
    if (pool && pool->dying && pool->open == 0)
        delete pool;
}

}  // namespace

extern "C" BIOpool *BIOnewPool(int size, int count)
{
    if (size <= 0 || count <= 0)
        return nullptr;
    return new (std::nothrow) BIOpool{size, count};
}

extern "C" void BIOdestroyPool(BIOpool *pool)
{
    if (!pool)
        return;
    pool->dying = true;
    releasePool(pool);
}

extern "C" BIO *BIOnew(const char *path, int flags, int mode, BIOpool *pool)
{
    static const struct { int flags; int oflags; const char *fmode; } kFlags[] = {
        {BIO_READ, O_RDONLY, "rb"},
        {BIO_RDWR, O_RDWR, "r+b"},
        {BIO_CREATE_WRITE, O_CREAT | O_WRONLY | O_TRUNC, "wb"},
        {BIO_CREATE_RDWR, O_CREAT | O_RDWR | O_TRUNC, "w+b"},
        {BIO_CREATE_TRUNC_RDWR, O_CREAT | O_RDWR | O_TRUNC, "w+b"},
    };
    const char *fmode = nullptr;
    int oflags = 0;
    for (const auto &row : kFlags)
        if (row.flags == flags) {
            oflags = row.oflags;
            fmode = row.fmode;
        }
    if (!fmode || !path) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(path, oflags | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, fmode);
    if (!f) {
        close(fd);
        return nullptr;
    }
    BIO *bio = new (std::nothrow) BIO;
    if (!bio) {
        fclose(f);
        return nullptr;
    }
    bio->f = f;
    bio->pool = pool;
    bio->buffered = true;
    if (pool) {
        pool->open++;
        if (pool->used < pool->count) {
            pool->used++;
            bio->slot = true;
            setvbuf(f, nullptr, _IOFBF, (size_t)pool->size);
        } else {
            setvbuf(f, nullptr, _IONBF, 0);
            bio->buffered = false;
        }
    }
    return bio;
}

extern "C" int BIOclose(BIO *bio)
{
    if (!bio)
        return 0;
    int rc = flushBlocks(bio) ? 0 : -1;
    if (fclose(bio->f) != 0)
        rc = -1;
    delete[] bio->blocks;
    delete[] bio->memory;
    if (BIOpool *pool = bio->pool) {
        if (bio->slot)
            pool->used--;
        pool->open--;
        releasePool(pool);
    }
    delete bio;
    return rc;
}

extern "C" long BIOread(BIO *bio, void *buf, size_t n)
{
    if (!turn(bio, BIO::kRead))
        return -1;
    size_t got = 0;
    if (n <= 16) {
        // The few bytes of a number or a code unit, straight from the buffer.
        auto *out = static_cast<unsigned char *>(buf);
        for (int c; got < n && (c = getc_unlocked(bio->f)) != EOF; got++)
            out[got] = (unsigned char)c;
    } else {
        got = fread_unlocked(buf, 1, n, bio->f);
    }
    if (got < n) {
        bool error = ferror_unlocked(bio->f) != 0;
        clearerr_unlocked(bio->f);
        if (error)
            return -1;
    }
    return (long)got;
}

extern "C" long BIOwrite(BIO *bio, const void *buf, size_t n)
{
    if (!turn(bio, BIO::kWrite))
        return -1;
    size_t put = fwrite_unlocked(buf, 1, n, bio->f);
    if (put < n) {
        clearerr_unlocked(bio->f);
        return -1;
    }
    return (long)put;
}

extern "C" int BIOgetc(BIO *bio)
{
    if (!turn(bio, BIO::kRead))
        return -1;
    int c = getc_unlocked(bio->f);
    if (c == EOF)
        clearerr_unlocked(bio->f);
    return c == EOF ? -1 : c;
}

extern "C" int BIOputc(BIO *bio, int byte)
{
    if (!turn(bio, BIO::kWrite))
        return -1;
    return putc_unlocked(byte, bio->f) == EOF ? -1 : 0;
}

extern "C" int BIOseek(BIO *bio, int64_t offset)
{
    if (offset < 0)
        return -1;
    bio->last = BIO::kNone;
    bio->resume = -1;
    return fseeko(bio->f, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

extern "C" int64_t BIOtell(BIO *bio)
{
    return bio->resume >= 0 ? bio->resume : (int64_t)ftello(bio->f);
}

extern "C" long BIOpread(BIO *bio, int64_t offset, void *buf, size_t n)
{
    if (offset < 0 || !sync(bio))
        return -1;
    auto *out = static_cast<unsigned char *>(buf);
    if (!bio->blocks || n > kBlock * 4) {
        if (!flushBlocks(bio))
            return -1;
        long got = englib::readFully(fileno(bio->f), out, n, offset);
        if (got < 0)
            return -1;
        bio->resume = offset + got;
        return got;
    }
    size_t done = 0;
    while (done < n && offset + (int64_t)done < bio->end) {
        int64_t pos = offset + (int64_t)done;
        Block *b = blockAt(bio, pos - pos % (int64_t)kBlock);
        if (!b)
            return -1;
        size_t in = (size_t)(pos - b->at);
        if (in >= b->length)
            break;
        size_t step = std::min(n - done, b->length - in);
        memcpy(out + done, b->bytes + in, step);
        done += step;
    }
    bio->resume = offset + (int64_t)done;
    return (long)done;
}

extern "C" long BIOpwrite(BIO *bio, int64_t offset, const void *buf, size_t n)
{
    if (offset < 0 || !sync(bio))
        return -1;
    const auto *in = static_cast<const unsigned char *>(buf);
    if (!bio->blocks || n > kBlock * 4) {
        if (!flushBlocks(bio))
            return -1;
        // Blocks that hold bytes this write changes are given up.
        if (bio->blocks)
            for (int i = 0; i < kBlocks; i++) {
                Block &b = bio->blocks[i];
                if (b.at >= 0 && b.at < offset + (int64_t)n && b.at + (int64_t)kBlock > offset)
                    b.at = -1;
            }
        if (!englib::writeFully(fileno(bio->f), in, n, offset))
            return -1;
        if (bio->blocks)
            bio->end = std::max(bio->end, offset + (int64_t)n);
        bio->resume = offset + (int64_t)n;
        return (long)n;
    }
    size_t done = 0;
    while (done < n) {
        int64_t pos = offset + (int64_t)done;
        Block *b = blockAt(bio, pos - pos % (int64_t)kBlock);
        if (!b)
            return -1;
        size_t at = (size_t)(pos - b->at);
        size_t step = std::min(n - done, kBlock - at);
        memcpy(b->bytes + at, in + done, step);
        b->length = std::max(b->length, at + step);
        b->dirty = bio->dirty = true;
        done += step;
        bio->end = std::max(bio->end, pos + (int64_t)step);
    }
    bio->resume = offset + (int64_t)n;
    return (long)n;
}

extern "C" int64_t BIOsize(BIO *bio)
{
    if (fflush(bio->f) != 0 || !flushBlocks(bio))
        return -1;
    struct stat st;
    if (fstat(fileno(bio->f), &st) != 0)
        return -1;
    if (bio->blocks)
        bio->end = (int64_t)st.st_size;
    return (int64_t)st.st_size;
}

extern "C" int BIOflush(BIO *bio)
{
    bool ok = fflush(bio->f) == 0;
    if (!flushBlocks(bio))
        ok = false;
    return ok ? 0 : -1;
}
