/* Writing images: opening, rows, and completing the file at close. */
#include "imagefile/pix_private.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Length entry of a row that has no data yet. A real length can't reach this value, because
   append_encoded keeps nextfree + length within 32 bits and nextfree starts behind the header. The
   mark goes into the file's table as it is. */
#define PIX_UNWRITTEN 0xffffffffu

/* Fields are stored big-endian on any host, and bytes without a field are zero. It runs once at
   open with provisional values and again in _pixFinish, when pixmin, pixmax and deadspace are
   final. */
static void encode_header(const _pixImage *image, unsigned char *h)
{
    memset(h, 0, PIX_HEADER_WRITTEN);
    okPutBE16(h + 0, image->magic);
    okPutBE16(h + 2, image->type);
    okPutBE16(h + 4, image->dim);
    okPutBE16(h + 6, image->xsize);
    okPutBE16(h + 8, image->ysize);
    okPutBE16(h + 10, image->zsize);
    okPutBE32(h + 12, (uint32_t)image->pixmin);
    okPutBE32(h + 16, (uint32_t)image->pixmax);
    okPutBE32(h + 20, (uint32_t)image->deadspace);
    memcpy(h + 24, image->name, sizeof image->name);
    okPutBE32(h + 104, (uint32_t)image->colormap);
}

/* Writes exactly n bytes at an absolute offset; -1 with PIXerrno set. */
static int put_at(_pixImage *image, const void *buffer, size_t n, off_t at)
{
    long put = _pixPwrite(image->fd, buffer, n, at);
    /* The recorded file position is dropped even when the write fails, so that a later sequential
       write has to seek first. */
    image->offset = -1;
    if (put < 0) {
        _pixSetError(errno);
        return -1;
    }
    if ((size_t)put < n) {
        _pixSetError(PIX_ERR_SHORTWRITE);
        return -1;
    }
    return 0;
}

/* Writes at the current position, so callers seek first. A negative result keeps the error code
   left by _pixWrite; a partial write is turned into an error here. */
static int write_exact(_pixImage *image, const void *buffer, size_t n)
{
    long put = _pixWrite(image, buffer, n);
    if (put < 0) return -1;
    if ((size_t)put < n) {
        _pixSetError(PIX_ERR_SHORTWRITE);
        return -1;
    }
    return 0;
}

/* Gives up a half-built image and returns NULL for the caller to pass on. The error code is saved
   first because releasing and closing may change it, and the struct is freed last because its
   descriptor fields are still needed. */
static _pixImage *fail_write_open(_pixImage *image)
{
    int code = PIXerrno;
    _pixRelease(image);
    if (image->ownsfd) close(image->fd);
    free(image);
    _pixSetError(code);
    return NULL;
}

/* Reads seven variable arguments in a fixed order, including sizes that dim makes irrelevant, so
   the caller has to pass them all. On failure the image is freed and must not be used again. */
_pixImage *_pixOpenWrite(_pixImage *image, va_list ap)
{
    unsigned type = va_arg(ap, unsigned);
    unsigned dim = va_arg(ap, unsigned);
    unsigned xsize = va_arg(ap, unsigned);
    unsigned ysize = va_arg(ap, unsigned);
    unsigned zsize = va_arg(ap, unsigned);
    int colormap = va_arg(ap, int);
    const char *name = va_arg(ap, const char *);

    image->magic = PIX_MAGIC;
    image->type = (uint16_t)type;
    image->pixmin = 32767;
    image->pixmax = -32768;
    image->deadspace = 0;
    image->colormap = colormap;
    /* strncpy fills the unused part of the name with zeros, so no stray memory reaches the header.
       It doesn't end a name that is too long, hence the next line. */
    strncpy(image->name, name ? name : "no name", sizeof image->name - 1);
    image->name[sizeof image->name - 1] = '\0';
    image->xsize = (uint16_t)xsize;
    image->ysize = dim >= 2 ? (uint16_t)ysize : 1;
    image->zsize = dim >= 3 ? (uint16_t)zsize : 1;
    /* The stored dimension follows from the sizes, not from the argument: dim 3 with ysize 5 and
       zsize 1 becomes 2, while ysize 1 with zsize 3 stays 3. */
    if (image->ysize == 1 && image->zsize == 1)
        image->dim = 1;
    else if (image->zsize == 1)
        image->dim = 2;
    else
        image->dim = 3;
    image->swapped = 0;
    image->offset = -1;

    unsigned char header[PIX_HEADER_WRITTEN];
    encode_header(image, header);
    /* Writing the header now makes a full device or a read-only descriptor fail at open rather
       than at the first row. */
    if (_pixSeekOffset(image, image->base) < 0 || write_exact(image, header, sizeof header) < 0)
        return fail_write_open(image);

    /* A descriptor that already holds a tagged image keeps its tags. */
    int fl = fcntl(image->fd, F_GETFL);
    struct stat st;
    if (fl >= 0 && (fl & O_ACCMODE) != O_WRONLY && fstat(image->fd, &st) == 0) {
        unsigned char raw[4];
        /* The header just written ends before the tags offset, so these four bytes are still those
           of the earlier image. The offset counts from the image's base, and zero means no tags. */
        if (_pixPread(image->fd, raw, 4, image->base + PIX_TAGS_OFFSET) == 4) {
            uint32_t at = okGet32(raw, 0);
            if (at != 0)
                image->tags = _pixReadTags(image->fd, NULL, image->base + (off_t)at, st.st_size, 0);
        }
    }

    if (PIX_STORAGE(image) == 1) {
        size_t n = (size_t)image->ysize * image->zsize;
        /* Row offsets are 32-bit, so the two tables of 4 bytes per row must end within that range.
           The sum is done in 64 bits to keep it from wrapping before the test. */
        if (PIX_HEADER_SIZE + 8 * (uint64_t)n > UINT32_MAX) {
            _pixSetError(EFBIG);
            return fail_write_open(image);
        }
        image->starttab = malloc(n * 4);
        image->lengthtab = malloc(n * 4);
        if (!image->starttab || !image->lengthtab) {
            _pixSetError(PIX_ERR_NOMEM);
            return fail_write_open(image);
        }
        for (size_t i = 0; i < n; i++) {
            image->starttab[i] = 0;
            image->lengthtab[i] = PIX_UNWRITTEN;
        }
        /* Row data starts right behind both tables; with 4 rows that is 512 + 32 = 544. */
        image->nextfree = (uint32_t)(PIX_HEADER_SIZE + 8 * n);
    }

    size_t bufsize = ((size_t)image->xsize + image->xsize / 64) * 4;
    /* The encoders don't check the space left, so the buffer must hold the worst row. For 13
       values the first formula gives 52 bytes, but 27 units of 2 bytes need 54. */
    if (bufsize < _pixEncodedMax(image->xsize, 2)) bufsize = _pixEncodedMax(image->xsize, 2);
    if (bufsize < 16) bufsize = 16;
    image->rowbuf = malloc(bufsize);
    if (!image->rowbuf) {
        _pixSetError(PIX_ERR_NOMEM);
        return fail_write_open(image);
    }
    image->rowbufsize = bufsize;
    image->flags = PIX_FLAG_WRITE;
    if (_pixSeekOffset(image, image->base + PIX_HEADER_SIZE) < 0) return fail_write_open(image);
    return image;
}

/* Coordinates are cut to 16 bits, and those the image doesn't have become 0, so z = 5 on a
   two-dimensional image means z = 0. A coordinate beyond the image's size is not caught here. */
static void adjust(const _pixImage *image, unsigned *y, unsigned *z)
{
    *y &= 0xffff;
    *z &= 0xffff;
    if (image->dim < 3) *z = 0;
    if (image->dim == 1) *y = 0;
}

/* The range can only widen: values of a row that is written again later still count. */
static void extremes(_pixImage *image, unsigned v)
{
    if ((int32_t)v < image->pixmin) image->pixmin = (int32_t)v;
    if ((int32_t)v > image->pixmax) image->pixmax = (int32_t)v;
}

/* Appends the encoded row held in the row buffer as row (y, z). */
static int append_encoded(_pixImage *image, size_t length, unsigned y, unsigned z)
{
    long i = _pixRowIndex(image, y, z);
    if (i < 0) return -1;
    /* The sum is taken in 64 bits and tested before anything changes, so a refused row leaves the
       tables and nextfree as they were. */
    if ((uint64_t)image->nextfree + length > UINT32_MAX) {
        _pixSetError(EFBIG);   /* row offsets are 32-bit */
        return -1;
    }
    /* The earlier copy stays in the file and its length is counted as dead: a 9-byte row replaced
       by a 3-byte one adds 9. The addition is unsigned because signed overflow is undefined. */
    if (image->lengthtab[i] != PIX_UNWRITTEN)
        image->deadspace = (int32_t)((uint32_t)image->deadspace + image->lengthtab[i]);
    /* The tables are updated before the seek, since _pixSeekRow gets just y and z and must find
       the new place through them. */
    image->starttab[i] = image->nextfree;
    image->lengthtab[i] = (uint32_t)length;
    image->nextfree += (uint32_t)length;
    if (_pixSeekRow(image, y, z) < 0) return -1;
    return write_exact(image, image->rowbuf, length);
}

int pixWriteRow(_pixImage *image, const uint16_t *buffer, unsigned y, unsigned z)
{
    PIX_ASSERT(image != NULL);
    PIX_ASSERT(buffer != NULL);
    if (image->flags != PIX_FLAG_WRITE) {
        _pixSetError(PIX_ERR_NOTWRITE);
        return -1;
    }
    adjust(image, &y, &z);
    size_t n = image->xsize;
    int bpc = PIX_BPC(image);
    if (bpc != 1 && bpc != 2) {
        _pixSetError(PIX_ERR_BPC);
        return -1;
    }
    /* One-byte images count the low byte, as that is what gets stored: 0x1FF counts as 255. */
    for (size_t i = 0; i < n; i++) extremes(image, bpc == 1 ? (unsigned)(buffer[i] & 0xff) : buffer[i]);
    switch (PIX_STORAGE(image)) {
    case 0:
        /* Verbatim rows have a fixed place given by y and z, so they can come in any order, and
           writing one again replaces it without dead space. */
        if (_pixSeekRow(image, y, z) < 0) return -1;
        if (bpc == 1) {
            for (size_t i = 0; i < n; i++) image->rowbuf[i] = (unsigned char)buffer[i];
            if (write_exact(image, image->rowbuf, n) < 0) return -1;
        } else {
            for (size_t i = 0; i < n; i++) okPutBE16(image->rowbuf + 2 * i, buffer[i]);
            if (write_exact(image, image->rowbuf, 2 * n) < 0) return -1;
        }
        break;
    case 1: {
        size_t length = bpc == 1 ? _pixEncode16to8(buffer, n, image->rowbuf)
                                 : _pixEncode16(buffer, n, image->rowbuf);
        if (append_encoded(image, length, y, z) < 0) return -1;
        break;
    }
    default:
        _pixSetError(PIX_ERR_TYPE);
        return -1;
    }
    return (int)n;
}

int pixWriteRowB(_pixImage *image, const unsigned char *buffer, unsigned y, unsigned z)
{
    PIX_ASSERT(image != NULL);
    PIX_ASSERT(buffer != NULL);
    /* The sample size is tested before the mode, so a two-byte image opened for reading reports
       the size error here, while pixWriteRow reports the mode. */
    if (PIX_BPC(image) != 1) {
        _pixSetError(PIX_ERR_BPC);
        return -1;
    }
    if (image->flags != PIX_FLAG_WRITE) {
        _pixSetError(PIX_ERR_NOTWRITE);
        return -1;
    }
    adjust(image, &y, &z);
    size_t n = image->xsize;
    for (size_t i = 0; i < n; i++) extremes(image, buffer[i]);
    switch (PIX_STORAGE(image)) {
    case 0:
        if (_pixSeekRow(image, y, z) < 0) return -1;
        if (write_exact(image, buffer, n) < 0) return -1;
        break;
    case 1:
        if (append_encoded(image, _pixEncode8(buffer, n, image->rowbuf), y, z) < 0) return -1;
        break;
    default:
        _pixSetError(PIX_ERR_TYPE);
        return -1;
    }
    return (int)n;
}

static int write_tags(_pixImage *image, uint32_t tagsoffset)
{
    struct stat st;
    if (fstat(image->fd, &st) < 0) {
        _pixSetError(errno);
        return -1;
    }
    off_t at = image->base + (off_t)tagsoffset;
    if (st.st_size > at) {
        /* Something grew the file behind the place chosen for the tags. */
        _pixSetError(PIX_ERR_SHORTWRITE);
        return -1;
    }
    static const unsigned char zeros[4096];
    /* The gap up to the tags is filled with zeros, which also become the contents of verbatim rows
       that were not written. With 150 rows of 8 bytes and the first 7 written, that is 568 up to
       1712. */
    for (off_t pos = st.st_size < image->base ? image->base : st.st_size; pos < at;) {
        size_t chunk = at - pos < (off_t)sizeof zeros ? (size_t)(at - pos) : sizeof zeros;
        if (put_at(image, zeros, chunk, pos) < 0) return -1;
        pos += (off_t)chunk;
    }
    /* The list opens with a record shaped like the others: id 1, length 4 and the four bytes of
       its data. */
    unsigned char rec[12];
    okPutBE32(rec, 1);
    okPutBE32(rec + 4, 4);
    memcpy(rec + 8, "tags", 4);
    if (put_at(image, rec, 12, at) < 0) return -1;
    at += 12;
    for (const _pixTag *t = image->tags; t; t = t->next) {
        okPutBE32(rec, t->id);
        okPutBE32(rec + 4, t->length);
        if (put_at(image, rec, 8, at) < 0) return -1;
        at += 8;
        if (t->length && put_at(image, t->data, t->length, at) < 0) return -1;
        at += (off_t)t->length;
    }
    /* A record with id 0 and length 0 closes the list. */
    memset(rec, 0, 8);
    return put_at(image, rec, 8, at);
}

/* Completes the file while the tables and tags are still in memory. The place of the tags is
   settled first, because the header area stores it before the tags themselves are written. */
int _pixFinish(_pixImage *image)
{
    uint32_t tagsoffset = 0;
    size_t n = (size_t)image->ysize * image->zsize;

    if (image->tags) {
        /* The tags go behind everything the image owns: the file as it is,
         * the header and tables, and the full extent of verbatim rows, even
         * when not every row was written. */
        struct stat st;
        if (fstat(image->fd, &st) < 0) {
            _pixSetError(errno);
            return -1;
        }
        uint64_t end = st.st_size > image->base ? (uint64_t)(st.st_size - image->base) : 0;
        uint64_t owned = PIX_HEADER_SIZE;
        if (PIX_STORAGE(image) == 1)
            owned += 8 * (uint64_t)n;
        else
            owned += (uint64_t)n * image->xsize * PIX_BPC(image);
        if (owned > end) end = owned;
        /* Rounds up to a multiple of 4: 1713 becomes 1716 and 1712 stays. */
        end = (end + 3) & ~(uint64_t)3;
        if (end > UINT32_MAX) {
            _pixSetError(EFBIG);
            return -1;
        }
        tagsoffset = (uint32_t)end;
    }

    unsigned char header[PIX_HEADER_WRITTEN], raw[4];
    encode_header(image, header);
    okPutBE32(raw, tagsoffset);
    if (put_at(image, header, sizeof header, image->base) < 0) return -1;
    /* Written even when it is 0, which clears an old offset and brings an image without rows to
       its full 512 bytes. */
    if (put_at(image, raw, 4, image->base + PIX_TAGS_OFFSET) < 0) return -1;

    if (PIX_STORAGE(image) == 1 && n > 0) {
        unsigned char *table = malloc(4 * n);
        if (!table) {
            _pixSetError(PIX_ERR_NOMEM);
            return -1;
        }
        const uint32_t *tabs[2] = {image->starttab, image->lengthtab};
        /* One buffer serves both tables in turn: the starts go right behind the header, the
           lengths 4 * n bytes further on. */
        for (int t = 0; t < 2; t++) {
            for (size_t i = 0; i < n; i++) okPutBE32(table + 4 * i, tabs[t][i]);
            if (put_at(image, table, 4 * n, image->base + PIX_HEADER_SIZE + (off_t)(4 * n * (size_t)t)) < 0) {
                free(table);
                return -1;
            }
        }
        free(table);
    }

    if (image->tags && write_tags(image, tagsoffset) < 0) return -1;
    return 0;
}
