/* Reading rows. */
#include "imagefile/pix_private.h"

#include <string.h>

/* Both coordinates are cut to 16 bits first, then those the image's dim has no use for become 0,
   so 70000 reads as row 4464 in a 2-dimensional image and as row 0 in a 1-dimensional one. Both
   public readers call this before seeking, so the seek and the table lookup see the same row. */
static void adjust(const _pixImage *image, unsigned *y, unsigned *z)
{
    *y &= 0xffff;
    *z &= 0xffff;
    if (image->dim < 3) *z = 0;
    if (image->dim == 1) *y = 0;
}

/* Reads exactly n bytes at the current offset; -1 with PIXerrno set. */
static int read_exact(_pixImage *image, void *buffer, size_t n)
{
    long got = _pixRead(image, buffer, n);
    if (got < 0) return -1;
    if ((size_t)got < n) {
        _pixSetError(PIX_ERR_SHORTREAD);
        return -1;
    }
    return 0;
}

/* Reads the encoded row (y, z) into the row buffer; returns its length. */
static long read_encoded(_pixImage *image, unsigned y, unsigned z)
{
    long i = _pixRowIndex(image, y, z);
    if (i < 0) return -1;
    size_t length = image->lengthtab[i];
    /* The length comes from the image's own table, so it must be checked before read_exact writes
       that many bytes into rowbuf. */
    if (length > image->rowbufsize) {
        _pixSetError(PIX_ERR_SHORTREAD);   /* cannot lie inside the file */
        return -1;
    }
    if (read_exact(image, image->rowbuf, length) < 0) return -1;
    return (long)length;
}

int pixReadRow(_pixImage *image, uint16_t *buffer, unsigned y, unsigned z)
{
    PIX_ASSERT(image != NULL);
    PIX_ASSERT(buffer != NULL);
    if (image->flags != PIX_FLAG_READ) {
        _pixSetError(PIX_ERR_NOTREAD);
        return -1;
    }
    adjust(image, &y, &z);
    /* The seek must come first: the reads below take bytes from the current offset and carry no
       position of their own. */
    if (_pixSeekRow(image, y, z) < 0) return -1;
    size_t n = image->xsize;
    int bpc = PIX_BPC(image);
    if (bpc != 1 && bpc != 2) {
        _pixSetError(PIX_ERR_BPC);
        return -1;
    }
    if (PIX_STORAGE(image) == 0) {
        if (bpc == 1) {
            if (read_exact(image, image->rowbuf, n) < 0) return -1;
            for (size_t i = 0; i < n; i++) buffer[i] = image->rowbuf[i];
        } else {
            /* The raw bytes go straight into the caller's buffer and are converted in place. Value
               i is read from and written back to bytes 2i and 2i+1, so no unconverted value is
               overwritten. */
            unsigned char *bytes = (unsigned char *)buffer;
            if (read_exact(image, bytes, 2 * n) < 0) return -1;
            for (size_t i = 0; i < n; i++) {
                uint16_t v = okGet16(bytes + 2 * i, image->swapped);
                memcpy(bytes + 2 * i, &v, 2);
            }
        }
    } else {
        long length = read_encoded(image, y, z);
        if (length < 0) return -1;
        /* n bounds the output, not the encoded length, and the decoder's own count is dropped: the
           caller gets n back even for a row whose code ends early. */
        if (bpc == 1)
            _pixDecode8to16(image->rowbuf, (size_t)length, buffer, n);
        else
            _pixDecode16(image->rowbuf, (size_t)length, image->swapped, buffer, n);
    }
    return (int)n;
}

int pixReadRowB(_pixImage *image, unsigned char *buffer, unsigned y, unsigned z)
{
    PIX_ASSERT(image != NULL);
    PIX_ASSERT(buffer != NULL);
    /* Checked before the mode and the coordinates, so an image of another width reports
       PIX_ERR_BPC whatever row is asked for. */
    if (PIX_BPC(image) != 1) {
        _pixSetError(PIX_ERR_BPC);
        return -1;
    }
    if (image->flags != PIX_FLAG_READ) {
        _pixSetError(PIX_ERR_NOTREAD);
        return -1;
    }
    adjust(image, &y, &z);
    if (_pixSeekRow(image, y, z) < 0) return -1;
    size_t n = image->xsize;
    if (PIX_STORAGE(image) == 0) {
        if (read_exact(image, buffer, n) < 0) return -1;
    } else {
        long length = read_encoded(image, y, z);
        if (length < 0) return -1;
        _pixDecode8(image->rowbuf, (size_t)length, buffer, n);
    }
    return (int)n;
}
