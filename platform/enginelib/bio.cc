// Positioned buffered I/O over stdio streams, with pools of buffers.
#include "platform/enginelib/enginelib.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

struct BIOpool {
    int size;
    int count;
    int used = 0;
    int open = 0;  // files still open in the pool
    bool dying = false;
};

struct BIO {
    FILE *f = nullptr;
    BIOpool *pool = nullptr;
    bool slot = false;
    enum { kNone, kRead, kWrite } last = kNone;
    int64_t resume = -1;  // position to take up after a positioned call
};

namespace {

// Switching between reading and writing needs a positioning call between.
void turn(BIO *bio, decltype(BIO::last) to)
{
    if (bio->resume >= 0) {
        fseeko(bio->f, (off_t)bio->resume, SEEK_SET);
        bio->resume = -1;
    } else if (bio->last != BIO::kNone && bio->last != to) {
        fseeko(bio->f, 0, SEEK_CUR);
    }
    bio->last = to;
}

// Positioned calls go to the descriptor: buffered writes are pushed out
// first and buffered reads dropped, so both views agree.
bool sync(BIO *bio)
{
    if (bio->resume < 0) {
        off_t at = ftello(bio->f);
        if (at < 0 || fflush(bio->f) != 0)
            return false;
        if (bio->last == BIO::kRead)
            fseeko(bio->f, at, SEEK_SET);
        bio->resume = at;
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
    if (pool) {
        pool->open++;
        if (pool->used < pool->count) {
            pool->used++;
            bio->slot = true;
            setvbuf(f, nullptr, _IOFBF, (size_t)pool->size);
        } else {
            setvbuf(f, nullptr, _IONBF, 0);
        }
    }
    return bio;
}

extern "C" int BIOclose(BIO *bio)
{
    if (!bio)
        return 0;
    int rc = fclose(bio->f) == 0 ? 0 : -1;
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
    turn(bio, BIO::kRead);
    size_t got = fread(buf, 1, n, bio->f);
    if (got < n && ferror(bio->f)) {
        clearerr(bio->f);
        return -1;
    }
    clearerr(bio->f);
    return (long)got;
}

extern "C" long BIOwrite(BIO *bio, const void *buf, size_t n)
{
    turn(bio, BIO::kWrite);
    size_t put = fwrite(buf, 1, n, bio->f);
    if (put < n) {
        clearerr(bio->f);
        return -1;
    }
    return (long)put;
}

extern "C" int BIOgetc(BIO *bio)
{
    turn(bio, BIO::kRead);
    int c = getc(bio->f);
    if (c == EOF)
        clearerr(bio->f);
    return c == EOF ? -1 : c;
}

extern "C" int BIOputc(BIO *bio, int byte)
{
    turn(bio, BIO::kWrite);
    return putc(byte, bio->f) == EOF ? -1 : 0;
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
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fileno(bio->f), static_cast<char *>(buf) + done, n - done,
                            (off_t)(offset + (int64_t)done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    bio->resume = offset + (int64_t)done;
    return (long)done;
}

extern "C" long BIOpwrite(BIO *bio, int64_t offset, const void *buf, size_t n)
{
    if (offset < 0 || !sync(bio))
        return -1;
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fileno(bio->f), static_cast<const char *>(buf) + done, n - done,
                             (off_t)(offset + (int64_t)done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        done += (size_t)put;
    }
    bio->resume = offset + (int64_t)done;
    return (long)done;
}

extern "C" int64_t BIOsize(BIO *bio)
{
    if (fflush(bio->f) != 0)
        return -1;
    struct stat st;
    if (fstat(fileno(bio->f), &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

extern "C" int BIOflush(BIO *bio)
{
    return fflush(bio->f) == 0 ? 0 : -1;
}
