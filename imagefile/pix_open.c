/* Opening images for reading, and closing any image. */
#include "imagefile/pix_private.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Stands for an end that is not known. The size checks are then skipped and a short read has to
   show the end. */
#define PIX_NO_LIMIT ((off_t)INT64_MAX)

/* Only the first character counts, so an empty mode opens for reading. */
static int is_write(const char *mode)
{
    return mode[0] == 'w';
}

/* The first character is tested before the second is looked at, so an empty mode is not read past
   its end. */
static int mode_refused(const char *mode)
{
    if (mode[0] != '\0' && mode[1] == '+') {
        _pixSetError(PIX_ERR_MODE);
        return 1;
    }
    return 0;
}

/* Frees what the image holds, but neither the struct nor the descriptor. The data are freed only
   when they were read into memory: a mapping goes with munmap, and the caller's buffer stays the
   caller's. */
void _pixRelease(_pixImage *image)
{
    free(image->starttab);
    free(image->lengthtab);
    free(image->rowbuf);
    _pixFreeTags(image->tags);
    if (image->access == PIX_ACCESS_MEMORY)
        free((void *)image->data);
    if (image->mapaddr)
        munmap(image->mapaddr, image->maplength);
    image->starttab = image->lengthtab = NULL;
    image->rowbuf = NULL;
    image->tags = NULL;
    image->data = NULL;
    image->mapaddr = NULL;
}

/* Undoes a failed opening and keeps the code of the failure that caused it. The descriptor is
   closed only if the library opened it by name; one passed in by the caller stays open. */
static void fail_open(_pixImage *image)
{
    int code = PIXerrno;
    _pixRelease(image);
    if (image->ownsfd && image->fd >= 0) close(image->fd);
    free(image);
    _pixSetError(code);
}

/* Bytes at an absolute position of the file or buffer; -1 with PIXerrno set
 * on a failed read, else the count (short at the end of the data). */
static long fetch(int fd, const unsigned char *mem, size_t memsize, void *dst, size_t n, off_t at)
{
    if (fd >= 0) {
        long got = _pixPread(fd, dst, n, at);
        if (got < 0) _pixSetError(errno);
        return got;
    }
    /* A position outside the buffer gives 0 bytes, as reading past the end of a file does, so both
       sources look alike to the callers. */
    if (at < 0 || (uint64_t)at >= memsize) return 0;
    size_t avail = memsize - (size_t)at;
    if (avail > n) avail = n;
    memcpy(dst, mem + at, avail);
    return (long)avail;
}

/* For data that must be complete: a short count becomes PIX_ERR_SHORTREAD. */
static int fetch_all(int fd, const unsigned char *mem, size_t memsize, void *dst, size_t n, off_t at)
{
    long got = fetch(fd, mem, memsize, dst, n, at);
    if (got < 0) return -1;
    if ((size_t)got < n) {
        _pixSetError(PIX_ERR_SHORTREAD);
        return -1;
    }
    return 0;
}

/* The header's fields in the file's byte order: little for a file written
 * least significant byte first. */
static void decode_header(_pixImage *image, const unsigned char *h, int little)
{
    image->magic = okGet16(h + 0, little);
    image->type = okGet16(h + 2, little);
    image->dim = okGet16(h + 4, little);
    image->xsize = okGet16(h + 6, little);
    image->ysize = okGet16(h + 8, little);
    image->zsize = okGet16(h + 10, little);
    image->pixmin = (int32_t)okGet32(h + 12, little);
    image->pixmax = (int32_t)okGet32(h + 16, little);
    image->deadspace = (int32_t)okGet32(h + 20, little);
    memcpy(image->name, h + 24, sizeof image->name);
    /* The file may fill all 80 bytes, so the last one is overwritten to end the name. */
    image->name[sizeof image->name - 1] = '\0';
    image->colormap = (int32_t)okGet32(h + 104, little);
}

/* Takes the larger of two estimates, but at least 16 bytes. For xsize 640 the first is (640 + 10)
   * 4 = 2600 bytes. */
static size_t rowbuf_size(unsigned xsize)
{
    size_t size = ((size_t)xsize + xsize / 64) * 4;
    size_t encoded = _pixEncodedMax(xsize, 2);
    if (size < encoded) size = encoded;
    return size < 16 ? 16 : size;
}

/* The table of starts comes first, then the table of lengths, each with one 32-bit entry per row.
   With ysize 4 and zsize 3 there are 12 rows, so the lengths begin 48 bytes after the starts. */
static int read_tables(_pixImage *image, const unsigned char *mem, size_t memsize, off_t limit)
{
    size_t n = (size_t)image->ysize * image->zsize;
    /* Keeps 8 * n, and with it the allocation sizes below, from overflowing size_t. */
    if (n > SIZE_MAX / 8) {
        _pixSetError(PIX_ERR_NOMEM);
        return -1;
    }
    off_t start = image->base + PIX_HEADER_SIZE;
    /* Checked before allocating, so that sizes in the header which the file cannot hold do not
       claim memory. */
    if (limit != PIX_NO_LIMIT && (start > limit || (uint64_t)(limit - start) < 8 * (uint64_t)n)) {
        _pixSetError(PIX_ERR_SHORTREAD);   /* the tables run past the end */
        return -1;
    }
    image->starttab = malloc(n ? 4 * n : 1);
    image->lengthtab = malloc(n ? 4 * n : 1);
    /* If only one allocation succeeded, it stays in the image and is freed by fail_open. */
    if (!image->starttab || !image->lengthtab) {
        _pixSetError(PIX_ERR_NOMEM);
        return -1;
    }
    if (n == 0) return 0;
    unsigned char *raw = malloc(4 * n);
    if (!raw) {
        _pixSetError(PIX_ERR_NOMEM);
        return -1;
    }
    uint32_t *tabs[2] = {image->starttab, image->lengthtab};
    for (int t = 0; t < 2; t++) {
        if (fetch_all(image->fd, mem, memsize, raw, 4 * n, start + (off_t)(4 * n * (size_t)t)) < 0) {
            free(raw);
            return -1;
        }
        for (size_t i = 0; i < n; i++) tabs[t][i] = okGet32(raw + 4 * i, image->swapped);
    }
    free(raw);
    return 0;
}

/* The file range the in-memory access methods hold. */
static int data_range(_pixImage *image, off_t *offset, size_t *size)
{
    if (PIX_STORAGE(image) == 0) {
        /* Three 16-bit sizes and an 8-bit count give a product below 2^56, so 64 bits hold it. */
        uint64_t bytes = (uint64_t)image->xsize * image->ysize * image->zsize * PIX_BPC(image);
        if (bytes > SIZE_MAX) {
            _pixSetError(PIX_ERR_NOMEM);
            return -1;
        }
        *offset = image->base + PIX_HEADER_SIZE;
        *size = (size_t)bytes;
        return 0;
    }
    /* Run-length rows lie behind both tables; the range reaches to the end of
     * the furthest row, which lies beyond the sum of the lengths as soon as a
     * row was rewritten. */
    size_t n = (size_t)image->ysize * image->zsize;
    /* With 2 rows the tables end at 512 + 16 = 528. If the rows lie at 528 with length 3 and at
       600 with length 5, the range runs to 605 and holds 77 bytes. */
    uint64_t from = PIX_HEADER_SIZE + 8 * (uint64_t)n, end = from;
    for (size_t i = 0; i < n; i++) {
        /* Added in 64 bits, since the sum of two 32-bit values could wrap and make the range too
           small. */
        uint64_t e = (uint64_t)image->starttab[i] + image->lengthtab[i];
        if (e > end) end = e;
    }
    if (end - from > SIZE_MAX) {
        _pixSetError(PIX_ERR_NOMEM);
        return -1;
    }
    *offset = image->base + (off_t)from;
    *size = (size_t)(end - from);
    return 0;
}

/* Makes the image data reachable through image->data, with dataoffset as the file position of its
   first byte. For run-length images the tables must be read before, because the range is worked
   out from them. */
static int load_data(_pixImage *image, const unsigned char *mem, size_t memsize, off_t limit)
{
    off_t offset;
    size_t size;
    if (data_range(image, &offset, &size) < 0) return -1;
    if (limit != PIX_NO_LIMIT && (offset > limit || (uint64_t)(limit - offset) < size)) {
        _pixSetError(PIX_ERR_SHORTREAD);   /* never hold or map past the end */
        return -1;
    }
    image->dataoffset = offset;
    image->datasize = size;
    switch (image->access) {
    case PIX_ACCESS_MEMORY: {
        unsigned char *data = malloc(size ? size : 1);
        if (!data) {
            _pixSetError(PIX_ERR_NOMEM);
            return -1;
        }
        /* Stored before the read, so that a failed read still leaves the memory to be freed by
           _pixRelease. */
        image->data = data;
        return fetch_all(image->fd, mem, memsize, data, size, offset);
    }
    case PIX_ACCESS_MAP: {
        long page = sysconf(_SC_PAGESIZE);
        /* mmap wants an offset that is a multiple of the page size. With pages of 4096 bytes an
           offset of 512 becomes 0 and the length grows by 512; dataoffset moves along, so file
           positions still find the right byte. */
        off_t aligned = offset - offset % (off_t)page;
        size_t length = size + (size_t)(offset - aligned);
        image->dataoffset = aligned;
        image->datasize = length;
        /* mmap refuses a length of 0. An image without data keeps a null pointer and size 0, and
           _pixRead then copies nothing. */
        if (length == 0) return 0;
        void *map = mmap(NULL, length, PROT_READ, MAP_SHARED, image->fd, aligned);
        if (map == MAP_FAILED) {
            _pixSetError(errno);
            return -1;
        }
        image->mapaddr = map;
        image->maplength = length;
        image->data = map;
        return 0;
    }
    default: /* the caller's buffer */
        /* Nothing is copied: the image points into the caller's buffer, which must stay in place
           until the image is closed. */
        image->data = mem + offset;
        return 0;
    }
}

/* Fills in a new image from the file or buffer and owns it from here on: on failure it is
   released, and the caller just returns the NULL. The header must come first, as the byte order
   found there governs the reading of the tags pointer and the tables. */
static _pixImage *open_read(_pixImage *image, const unsigned char *mem, size_t memsize)
{
    unsigned char header[PIX_HEADER_WRITTEN];
    off_t base = image->base;
    int access = image->access;
    off_t limit = PIX_NO_LIMIT;

    if (image->fd >= 0) {
        struct stat st;
        if (fstat(image->fd, &st) < 0) {
            _pixSetError(errno);
            goto fail;
        }
        /* Only for a regular file is st_size the end of the data; for others the limit stays
           unknown. */
        if (S_ISREG(st.st_mode)) limit = st.st_size;
    } else {
        limit = (off_t)memsize;
    }

    if (fetch_all(image->fd, mem, memsize, header, sizeof header, base) < 0) goto fail;
    /* The magic number tells the byte order of the whole file. */
    image->swapped = okGetLE16(header) == PIX_MAGIC;
    /* If the magic number fits neither order, the header is decoded as big-endian and refused by
       the next test. */
    decode_header(image, header, image->swapped);
    if (image->magic != PIX_MAGIC) {
        _pixSetError(PIX_ERR_MAGIC);
        goto fail;
    }
    if (PIX_STORAGE(image) != 0 && PIX_STORAGE(image) != 1) {
        _pixSetError(PIX_ERR_ENCODING);
        goto fail;
    }
    /* The cast turns negative values into large ones, so a single comparison leaves just 0 to 3. */
    if ((uint32_t)image->colormap >= 4) {
        _pixSetError(PIX_ERR_TYPE);
        goto fail;
    }

    unsigned char raw[4];
    /* A file too short to hold the tags pointer is still opened, without tags. The pointer counts
       from the image's base, not from the start of the file. */
    long got = fetch(image->fd, mem, memsize, raw, 4, base + PIX_TAGS_OFFSET);
    if (got == 4) {
        uint32_t at = okGet32(raw, image->swapped);
        if (at != 0) image->tags = _pixReadTags(image->fd, mem, base + (off_t)at, limit, image->swapped);
    }

    size_t bufsize = rowbuf_size(image->xsize);
    if (PIX_STORAGE(image) == 1) {
        if (read_tables(image, mem, memsize, limit) < 0) goto fail;
        /* Room for the longest row that can lie inside the file; longer
         * ones fail with a short read. */
        size_t n = (size_t)image->ysize * image->zsize;
        /* If the end is unknown, a length from the table cannot be checked against it and does not
           enlarge the buffer. */
        for (size_t i = 0; i < n; i++) {
            uint32_t len = image->lengthtab[i];
            if (len > bufsize && limit != PIX_NO_LIMIT && (uint64_t)len <= (uint64_t)(limit - base))
                bufsize = len;
        }
    }
    image->rowbuf = malloc(bufsize);
    if (!image->rowbuf) {
        _pixSetError(PIX_ERR_NOMEM);
        goto fail;
    }
    image->rowbufsize = bufsize;

    image->flags = PIX_FLAG_READ;
    image->x = image->y = image->z = 0;
    image->offset = base + PIX_HEADER_SIZE;
    if (access == PIX_ACCESS_READ) {
        /* The reads so far used pread and did not move the descriptor. It must really stand at
           image->offset, because a seek to that offset is skipped. */
        if (lseek(image->fd, base + PIX_HEADER_SIZE, SEEK_SET) < 0) {
            _pixSetError(errno);
            goto fail;
        }
    } else if (load_data(image, mem, memsize, limit) < 0) {
        goto fail;
    }
    return image;

fail:
    fail_open(image);
    return NULL;
}

/* The zeroed struct lets _pixRelease run on an image at any stage of opening, since pointers not
   yet set are null. ownsfd starts as 0, so a descriptor counts as the caller's until open_name
   says otherwise. */
static _pixImage *new_image(int fd, off_t base, int access)
{
    _pixImage *image = calloc(1, sizeof *image);
    if (!image) {
        _pixSetError(PIX_ERR_NOMEM);
        return NULL;
    }
    image->fd = fd;
    image->base = base;
    image->access = access;
    return image;
}

/* PIX_ACCESS_BUFFER is refused too: it needs a buffer, which the calls on names and descriptors do
   not have. */
static int bad_place(off_t base, int access)
{
    if (base < 0 || (access != PIX_ACCESS_READ && access != PIX_ACCESS_MEMORY && access != PIX_ACCESS_MAP)) {
        _pixSetError(EINVAL);
        return 1;
    }
    return 0;
}

/* The mode, the base and the memory for the image are settled before the file is opened, because
   opening for writing empties an existing file. */
static _pixImage *open_name(const char *fname, const char *mode, off_t base, int access, va_list ap)
{
    if (mode_refused(mode)) return NULL;
    int writing = is_write(mode);
    /* Set before bad_place looks at it, so whatever access value the caller gave for writing is
       ignored. */
    if (writing) access = PIX_ACCESS_READ;
    if (bad_place(base, access)) return NULL;
    _pixImage *image = new_image(-1, base, access);
    if (!image) return NULL;
    int fd = writing ? open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                     : open(fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        _pixSetError(errno);
        free(image);
        return NULL;
    }
    image->fd = fd;
    /* From here a failed opening for reading closes the descriptor as well. */
    image->ownsfd = 1;
    return writing ? _pixOpenWrite(image, ap) : open_read(image, NULL, 0);
}

/* The descriptor is tested before the mode, so a closed one gives PIX_ERR_BADFD even with a
   refused mode. */
static _pixImage *open_fd(int fd, const char *mode, off_t base, int access, va_list ap)
{
    struct stat st;
    if (fstat(fd, &st) < 0) {
        _pixSetError(PIX_ERR_BADFD);
        return NULL;
    }
    /* Pipes and sockets fail the lseek. Terminals are asked for separately, since lseek can
       succeed on them. */
    if (lseek(fd, 0, SEEK_CUR) < 0 || isatty(fd)) {
        _pixSetError(PIX_ERR_NOSEEK);
        return NULL;
    }
    if (mode_refused(mode)) return NULL;
    int writing = is_write(mode);
    if (writing) access = PIX_ACCESS_READ;
    if (bad_place(base, access)) return NULL;
    _pixImage *image = new_image(fd, base, access);
    if (!image) return NULL;
    return writing ? _pixOpenWrite(image, ap) : open_read(image, NULL, 0);
}

/* "w+" gives PIX_ERR_MODE and plain "w" gives PIX_ERR_WRITEMODE, because the '+' is tested first. */
static _pixImage *open_buf(const void *buf, size_t size, const char *mode, off_t base)
{
    if (mode_refused(mode)) return NULL;
    if (is_write(mode)) {
        _pixSetError(PIX_ERR_WRITEMODE);
        return NULL;
    }
    if (base < 0) {
        _pixSetError(EINVAL);
        return NULL;
    }
    /* The descriptor -1 is what makes fetch and the tags reader take their bytes from memory. */
    _pixImage *image = new_image(-1, base, PIX_ACCESS_BUFFER);
    if (!image) return NULL;
    return open_read(image, buf, size);
}

_pixImage *pixOpen(const char *fname, const char *mode, ...)
{
    PIX_ASSERT(fname != NULL);
    PIX_ASSERT(mode != NULL);
    va_list ap;
    /* The extra arguments are read only when writing, so a call for reading may leave them out. */
    va_start(ap, mode);
    _pixImage *image = open_name(fname, mode, 0, PIX_ACCESS_READ, ap);
    va_end(ap);
    return image;
}

_pixImage *pixOpenExt(const char *fname, const char *mode, off_t base, int access, ...)
{
    PIX_ASSERT(fname != NULL);
    PIX_ASSERT(mode != NULL);
    va_list ap;
    va_start(ap, access);
    _pixImage *image = open_name(fname, mode, base, access, ap);
    va_end(ap);
    return image;
}

_pixImage *pixOpenFd(int fd, const char *mode, ...)
{
    PIX_ASSERT(mode != NULL);
    va_list ap;
    va_start(ap, mode);
    _pixImage *image = open_fd(fd, mode, 0, PIX_ACCESS_READ, ap);
    va_end(ap);
    return image;
}

_pixImage *pixOpenFdExt(int fd, const char *mode, off_t base, int access, ...)
{
    PIX_ASSERT(mode != NULL);
    va_list ap;
    va_start(ap, access);
    _pixImage *image = open_fd(fd, mode, base, access, ap);
    va_end(ap);
    return image;
}

_pixImage *pixOpenBuf(const void *buf, size_t size, const char *mode)
{
    PIX_ASSERT(buf != NULL);
    PIX_ASSERT(mode != NULL);
    return open_buf(buf, size, mode, 0);
}

_pixImage *pixOpenBufExt(const void *buf, size_t size, const char *mode, off_t base)
{
    PIX_ASSERT(buf != NULL);
    PIX_ASSERT(mode != NULL);
    return open_buf(buf, size, mode, base);
}

/* Whatever goes wrong, the image is released and the handle must not be used again; the result
   only tells whether all steps succeeded. */
static int close_image(_pixImage *image, int *fdp)
{
    int rc = 0;
    /* Done while the tables and the descriptor are still there, before anything is released. */
    if (image->flags == PIX_FLAG_WRITE && _pixFinish(image) < 0) rc = -1;
    int code = PIXerrno;
    int fd = image->fd;
    _pixRelease(image);
    free(image);
    /* With fdp the descriptor is handed over open, even one the library opened by name; for an
       image in memory it is -1. Without it the descriptor is closed, even one the caller passed
       in. */
    if (fdp) {
        *fdp = fd;
    } else if (fd >= 0 && close(fd) < 0) {
        code = errno;
        rc = -1;
    }
    /* If both finishing and closing fail, the code from close is the one that remains. */
    _pixSetError(code);
    return rc;
}

int pixClose(_pixImage *image)
{
    PIX_ASSERT(image != NULL);
    return close_image(image, NULL);
}

int pixCloseFd(_pixImage *image, int *fdp)
{
    PIX_ASSERT(image != NULL);
    PIX_ASSERT(fdp != NULL);
    return close_image(image, fdp);
}
