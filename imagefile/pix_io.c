/* Byte moving and positioning for image handles. */
#include "imagefile/pix_private.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void _pixAssertFail(const char *cond, const char *file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, file, line);
    abort();
}

/* Repeats until n bytes are read, so a short count means the end of the file. It leaves the
   descriptor's position alone, which keeps image->offset true, and on -1 the reason is in errno,
   not in PIXerrno. */
long _pixPread(int fd, void *buffer, size_t n, off_t offset)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (unsigned char *)buffer + got, n - got, offset + (off_t)got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += (size_t)r;
    }
    return (long)got;
}

long _pixPwrite(int fd, const void *buffer, size_t n, off_t offset)
{
    size_t put = 0;
    while (put < n) {
        ssize_t r = pwrite(fd, (const unsigned char *)buffer + put, n - put, offset + (off_t)put);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        put += (size_t)r;
    }
    return (long)put;
}

/* Reads from the current position, so a seek comes first. A system error sets PIXerrno and gives
   -1; a short count sets no code and is left to the caller to judge. */
long _pixRead(_pixImage *image, void *buffer, size_t n)
{
    size_t got = 0;
    if (image->access == PIX_ACCESS_READ) {
        while (got < n) {
            ssize_t r = read(image->fd, (unsigned char *)buffer + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                _pixSetError(errno);
                /* The position is unknown after a failure; -1 matches no real offset, so the next
                   seek is carried out. */
                image->offset = -1;
                return -1;
            }
            if (r == 0) break;
            got += (size_t)r;
        }
    } else if (image->offset >= image->dataoffset) {
        size_t at = (size_t)(image->offset - image->dataoffset);
        /* Only what the held data contain is copied: with 100 bytes held and position 90, a
           request for 20 returns 10. */
        if (at < image->datasize) {
            got = image->datasize - at < n ? image->datasize - at : n;
            memcpy(buffer, image->data + at, got);
        }
    }
    if (got == n)
        image->offset += (off_t)n;
    else
        image->offset = -1;
    return (long)got;
}

long _pixWrite(_pixImage *image, const void *buffer, size_t n)
{
    size_t put = 0;
    while (put < n) {
        ssize_t r = write(image->fd, (const unsigned char *)buffer + put, n - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            _pixSetError(errno);
            image->offset = -1;
            return -1;
        }
        if (r == 0) break;
        put += (size_t)r;
    }
    if (put == n)
        image->offset += (off_t)n;
    else
        image->offset = -1;
    return (long)put;
}

/* Skips lseek when the descriptor already stands there, as when rows are read in file order. This
   relies on every move of the descriptor being recorded in image->offset. */
int _pixSeekOffset(_pixImage *image, off_t offset)
{
    if (offset == image->offset)
        return 0;
    if (image->access == PIX_ACCESS_READ) {
        if (lseek(image->fd, offset, SEEK_SET) < 0) {
            _pixSetError(errno);
            image->offset = -1;
            return -1;
        }
    } else if (offset > image->dataoffset + (off_t)image->datasize) {
        /* A position past the held data is moved to their end, where the next read returns 0
           bytes. */
        offset = image->dataoffset + (off_t)image->datasize;
    }
    image->offset = offset;
    return 0;
}

/* Gives the row's place in the tables and in verbatim data: with ysize 4, row 1 of channel 2 is 1
   + 2 * 4 = 9. Both y and z are checked for each dimension, even where they are not used. */
long _pixRowIndex(_pixImage *image, unsigned y, unsigned z)
{
    if (y >= image->ysize || z >= image->zsize) {
        _pixSetError(PIX_ERR_RANGE);
        return -1;
    }
    switch (image->dim) {
    case 1: return 0;
    case 2: return (long)y;
    case 3: return (long)y + (long)z * image->ysize;
    default:
        _pixSetError(PIX_ERR_DIM);
        return -1;
    }
}

/* Verbatim rows have a computed place: row index 9 with xsize 10 and 2 bytes per channel starts
   512 + 180 bytes after the base. Run-length rows take theirs from starttab, which also counts
   from the base. */
int _pixSeekRow(_pixImage *image, unsigned y, unsigned z)
{
    off_t offset;
    if (y >= image->ysize || z >= image->zsize) {
        _pixSetError(PIX_ERR_RANGE);
        return -1;
    }
    image->x = 0;
    image->y = (uint16_t)y;
    image->z = (uint16_t)z;
    int storage = PIX_STORAGE(image);
    if (storage != 0 && storage != 1) {
        _pixSetError(PIX_ERR_TYPE);
        return -1;
    }
    long i = _pixRowIndex(image, y, z);
    if (i < 0) return -1;
    if (storage == 0)
        offset = image->base + PIX_HEADER_SIZE + (off_t)i * image->xsize * PIX_BPC(image);
    else
        offset = image->base + (off_t)image->starttab[i];
    return _pixSeekOffset(image, offset);
}

/* Tags are optional, so damage is no error here: the list ends at the first record that cannot be
   read, and the records before it are kept. The positions at and limit are absolute, and mem is
   used only when fd is negative. */
_pixTag *_pixReadTags(int fd, const unsigned char *mem, off_t at, off_t limit, int little)
{
    unsigned char rec[12];
    _pixTag *head = NULL, **tail = &head;

    /* The range is checked before the subtraction, so the difference cannot be negative. */
    if (at < 0 || at > limit || limit - at < 12) return NULL;
#define PIX_FETCH(dst, n, off) \
    (fd >= 0 ? _pixPread(fd, (dst), (n), (off)) == (long)(n) : (memcpy((dst), mem + (off), (n)), 1))
    if (!PIX_FETCH(rec, 12, at)) return NULL;
    if (okGet32(rec, little) != 1 || okGet32(rec + 4, little) != 4 || memcmp(rec + 8, "tags", 4) != 0)
        return NULL;
    at += 12;
    while (limit - at >= 8) {
        if (!PIX_FETCH(rec, 8, at)) break;
        uint32_t id = okGet32(rec, little), len = okGet32(rec + 4, little);
        if (id == 0) break;
        at += 8;
        if ((uint64_t)len > (uint64_t)(limit - at)) break;   /* runs past the end */
        _pixTag *t = calloc(1, sizeof *t);
        /* One byte is asked for when the record is empty, so that NULL can only mean lack of
           memory. */
        unsigned char *data = malloc(len ? len : 1);
        if (!t || !data) {
            free(t);
            free(data);
            break;
        }
        if (len && !PIX_FETCH(data, len, at)) {
            free(t);
            free(data);
            break;
        }
        t->id = id;
        t->length = len;
        t->data = data;
        *tail = t;
        /* Appending through the last next field keeps the records in file order. */
        tail = &t->next;
        at += len;
    }
#undef PIX_FETCH
    return head;
}

void _pixFreeTags(_pixTag *tags)
{
    while (tags) {
        _pixTag *next = tags->next;
        free(tags->data);
        free(tags);
        tags = next;
    }
}
