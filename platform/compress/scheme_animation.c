/* "Apple Animation": run-length coded rows at 16 (big-endian 5-5-5), 24
 * (R, G, B) or 32 (A, R, G, B) bits per pixel, the depth being the
 * "MV_IMAGE_CSIZE" parameter (24 when unset).
 *
 * A frame is a chunk: 32-bit big-endian byte count (top two bits
 * ignored), a 16-bit header; with header bit 3 set, the first changed row,
 * two reserved bytes, the number of changed rows and two more reserved
 * bytes follow, else every row is coded.  Each coded row starts with a
 * skip byte (pixels to leave + 1), then codes: -1 ends the row, 0 is
 * followed by another skip byte, n > 0 copies n literal pixels, n < -1
 * repeats the following pixel -n times.  Rows and pixels left alone keep
 * the previous frame's value; a chunk shorter than 8 bytes changes
 * nothing.  Pictures are stored top row first. */
#include "platform/compress/cl_private.h"

#include "okds/okbytes.h"

#include <stdlib.h>
#include <string.h>

typedef struct anim_state {
    unsigned char *ref;     /* two fields, top row first: stored pixels when encoding,
                             * picture pixels (X, B, G, R) when decoding */
    size_t fieldBytes;
    int width, height, depth;
    int haveRef;
} anim_state;

static int anim_depth(clStream *s)
{
    return _clParam(s, CL_DEPTH_PARAM, 24);
}

static int anim_open(clStream *s)
{
    s->state = calloc(1, sizeof(anim_state));
    return s->state ? 0 : _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
}

static void anim_close(clStream *s)
{
    anim_state *st = s->state;
    if (st)
        free(st->ref);
    free(st);
}

/* The reference of the current size and depth, zeroed when new. */
static unsigned char *reference(clStream *s, const clPicture *p, int pb)
{
    anim_state *st = s->state;
    int depth = anim_depth(s);
    if (st->ref == NULL || st->width != p->width || st->height != p->height ||
        st->depth != depth) {
        free(st->ref);
        st->fieldBytes = (size_t)p->width * (size_t)p->height * (size_t)pb;
        st->ref = calloc(2, st->fieldBytes);
        st->width = p->width;
        st->height = p->height;
        st->depth = depth;
        if (st->ref == NULL)
            return NULL;
    }
    return st->ref + (size_t)p->field * st->fieldBytes;
}

static int pixel_bytes(clStream *s)
{
    switch (anim_depth(s)) {
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return _clError(s, CL_ERR_BAD_PARAM, "Apple Animation: depth %d not handled\n",
                        anim_depth(s));
    }
}

static inline unsigned expand5(unsigned v)
{
    return (v << 3) | (v >> 2);
}

/* Stored pixel -> picture bytes X, B, G, R (X is alpha at depth 32, else
 * 0).  Inlined with a constant pb for each depth. */
static inline void to_picture(const unsigned char *src, int pb, unsigned char *dst)
{
    if (pb == 2) {
        unsigned v = okGetBE16(src);
        dst[0] = 0;
        dst[1] = (unsigned char)expand5(v & 31);
        dst[2] = (unsigned char)expand5((v >> 5) & 31);
        dst[3] = (unsigned char)expand5((v >> 10) & 31);
    } else if (pb == 3) {
        dst[0] = 0, dst[1] = src[2], dst[2] = src[1], dst[3] = src[0];
    } else {
        dst[0] = src[0], dst[1] = src[3], dst[2] = src[2], dst[3] = src[1];
    }
}

/* Picture pixel -> stored pixel. */
static void from_picture(const unsigned char *src, int bpp, unsigned char *dst, int pb)
{
    unsigned r, g, b, x;
    if (bpp == 1) {
        r = g = b = src[0];
        x = 0;
    } else {
        x = src[0], b = src[1], g = src[2], r = src[3];
    }
    if (pb == 2) {
        okPutBE16(dst, (uint16_t)(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)));
    } else if (pb == 3) {
        dst[0] = (unsigned char)r, dst[1] = (unsigned char)g, dst[2] = (unsigned char)b;
    } else {
        dst[0] = (unsigned char)x, dst[1] = (unsigned char)r, dst[2] = (unsigned char)g;
        dst[3] = (unsigned char)b;
    }
}

static int64_t anim_max_size(clStream *s, const clPicture *p)
{
    /* Depths not coded here fail at the first frame; they need no more room
     * than the deepest one (a file's depth of 65535 once asked for 2 GB). */
    int depth = anim_depth(s);
    int pb = depth == 16 ? 2 : depth == 24 ? 3 : 4;
    return 14 + (int64_t)p->height * (2 + (int64_t)p->width * (pb + 2));
}

static void encode_row(clWriter *w, const unsigned char *cur, const unsigned char *old, int width,
                       int pb)
{
#define SAME_AS_OLD(i) (old && memcmp(cur + (size_t)(i) * pb, old + (size_t)(i) * pb, pb) == 0)
#define SAME_PIXELS(i, j) (memcmp(cur + (size_t)(i) * pb, cur + (size_t)(j) * pb, pb) == 0)
    int x = 0;
    while (x < width && x < 254 && SAME_AS_OLD(x))
        x++;
    _clPutByte(w, (unsigned char)(x + 1));
    while (x < width) {
        if (SAME_AS_OLD(x)) {
            int n = 1;
            while (x + n < width && SAME_AS_OLD(x + n))
                n++;
            if (x + n == width)
                break;
            if (n > 254)
                n = 254;
            _clPutByte(w, 0);
            _clPutByte(w, (unsigned char)(n + 1));
            x += n;
            continue;
        }
        int r = 1;
        while (x + r < width && r < 128 && SAME_PIXELS(x, x + r))
            r++;
        if (r >= 2) {
            _clPutByte(w, (unsigned char)(256 - r));
            _clPut(w, cur + (size_t)x * pb, (size_t)pb);
            x += r;
            continue;
        }
        int n = 1;
        while (x + n < width && n < 127) {
            if (x + n + 1 < width && SAME_PIXELS(x + n, x + n + 1))
                break;
            if (SAME_AS_OLD(x + n))
                break;
            n++;
        }
        _clPutByte(w, (unsigned char)n);
        _clPut(w, cur + (size_t)x * pb, (size_t)n * pb);
        x += n;
    }
    _clPutByte(w, 0xff);
#undef SAME_AS_OLD
#undef SAME_PIXELS
}

static int anim_encode(clStream *s, const clPicture *p, int key, unsigned char *out, size_t cap,
                       size_t *size)
{
    anim_state *st = s->state;
    int pb = pixel_bytes(s);
    if (pb < 0)
        return pb;
    unsigned char *ref = reference(s, p, pb);
    size_t rowBytes = (size_t)p->width * (size_t)pb;
    unsigned char *cur = malloc(rowBytes * (size_t)p->height);
    if (ref == NULL || cur == NULL) {
        free(cur);
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    for (int y = 0; y < p->height; y++) {
        const unsigned char *src = p->row0 + y * p->stride;
        for (int x = 0; x < p->width; x++)
            from_picture(src + (size_t)x * p->bpp, p->bpp, cur + y * rowBytes + (size_t)x * pb, pb);
    }
    int predicted = !key && st->haveRef;
    int first = 0, last = p->height;
    if (predicted) {
        while (first < p->height && memcmp(cur + first * rowBytes, ref + first * rowBytes, rowBytes) == 0)
            first++;
        while (last > first &&
               memcmp(cur + (last - 1) * rowBytes, ref + (last - 1) * rowBytes, rowBytes) == 0)
            last--;
    }
    clWriter w = {out, out + cap, 0};
    unsigned char head[14] = {0};
    size_t headBytes = predicted ? 14 : 6;
    if (predicted) {
        okPutBE16(head + 4, 0x0008);
        okPutBE16(head + 6, (uint16_t)first);
        okPutBE16(head + 10, (uint16_t)(last - first));
    }
    _clPut(&w, head, headBytes);
    for (int y = first; y < last; y++)
        encode_row(&w, cur + y * rowBytes, predicted ? ref + y * rowBytes : NULL, p->width, pb);
    if (w.overflow) {
        free(cur);
        return _clError(s, CL_ERR_NO_SPACE,
                        "Apple Animation: compressed frame larger than the output capacity\n");
    }
    *size = (size_t)(w.p - out);
    okPutBE32(out, (uint32_t)*size);
    memcpy(ref, cur, rowBytes * (size_t)p->height);
    st->haveRef = 1;
    free(cur);
    return 0;
}

static int bad(clStream *s, const char *what)
{
    return _clError(s, CL_ERR_BAD_DATA, "Apple Animation: %s\n", what);
}

/* The rows of a chunk's body (after the chunk size and header) into the
 * reference, which holds picture pixels (4 bytes, X, B, G, R); pb is the
 * stored pixel size, a constant in each caller so that every depth gets a
 * loop of its own.  Every code is checked against the row and the data
 * before a pixel is written. */
static inline __attribute__((always_inline)) int
decode_rows(clStream *s, OkByteCursor c, unsigned char *ref, int width, int first, int lines, int pb)
{
    size_t rowBytes = (size_t)width * 4;
    for (int y = first; y < first + lines; y++) {
        unsigned char *row = ref + y * rowBytes;
        uint8_t skip, code;
        if (!okCursorU8(&c, &skip) || skip == 0)
            return bad(s, "truncated row");
        int64_t x = skip - 1;
        for (;;) {
            if (!okCursorU8(&c, &code))
                return bad(s, "truncated row");
            int8_t n = (int8_t)code;
            if (n == -1)
                break;
            if (n == 0) {
                if (!okCursorU8(&c, &skip) || skip == 0)
                    return bad(s, "bad skip");
                x += skip - 1;
                if (x > width)
                    return bad(s, "skip past the row");
            } else if (n < 0) {
                const unsigned char *px = c.p;
                if (x - n > width)
                    return bad(s, "run past the row");
                if (!okCursorSkip(&c, (size_t)pb))
                    return bad(s, "truncated run");
                unsigned char one[4];
                to_picture(px, pb, one);
                for (unsigned char *to = row + x * 4, *end = to - n * 4; to < end; to += 4)
                    memcpy(to, one, 4);
                x -= n;
            } else {
                const unsigned char *px = c.p;
                if (x + n > width)
                    return bad(s, "pixels past the row");
                if (!okCursorSkip(&c, (size_t)n * (size_t)pb))
                    return bad(s, "truncated pixels");
                unsigned char *to = row + x * 4;
                for (int k = 0; k < n; k++)
                    to_picture(px + k * pb, pb, to + k * 4);
                x += n;
            }
        }
    }
    return 0;
}

static int decode_rows16(clStream *s, OkByteCursor c, unsigned char *ref, int width, int first,
                         int lines)
{
    return decode_rows(s, c, ref, width, first, lines, 2);
}

static int decode_rows24(clStream *s, OkByteCursor c, unsigned char *ref, int width, int first,
                         int lines)
{
    return decode_rows(s, c, ref, width, first, lines, 3);
}

static int decode_rows32(clStream *s, OkByteCursor c, unsigned char *ref, int width, int first,
                         int lines)
{
    return decode_rows(s, c, ref, width, first, lines, 4);
}

static int anim_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                       const clPicture *p)
{
    anim_state *st = s->state;
    int pb = pixel_bytes(s);
    if (pb < 0)
        return pb;
    /* The decoder keeps its reference as picture pixels: each stored pixel
     * is turned once, when its code is read, and a frame leaves by rows. */
    unsigned char *ref = reference(s, p, 4);
    if (ref == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    size_t rowBytes = (size_t)p->width * 4;
    if (size < 8) {
        *used = size;
    } else {
        OkByteCursor c = okCursor(in, size);
        uint32_t chunk;
        uint16_t header, first = 0, lines = (uint16_t)p->height;
        okCursorBE32(&c, &chunk);
        chunk &= 0x3fffffffu;
        if (chunk > size || chunk < 6)
            return bad(s, "chunk size does not match the data");
        c = okCursor(in + 4, chunk - 4);
        okCursorBE16(&c, &header);
        if (header & 0x0008) {
            if (!okCursorBE16(&c, &first) || !okCursorSkip(&c, 2) || !okCursorBE16(&c, &lines) ||
                !okCursorSkip(&c, 2))
                return bad(s, "truncated header");
            if ((int)first + (int)lines > p->height)
                return bad(s, "rows outside the picture");
        }
        int rc = pb == 2   ? decode_rows16(s, c, ref, p->width, first, lines)
                 : pb == 3 ? decode_rows24(s, c, ref, p->width, first, lines)
                           : decode_rows32(s, c, ref, p->width, first, lines);
        if (rc < 0)
            return rc;
        *used = chunk;
    }
    st->haveRef = 1;
    for (int y = 0; y < p->height; y++) {
        unsigned char *dst = p->row0 + y * p->stride;
        const unsigned char *src = ref + y * rowBytes;
        if (p->bpp == 4) {
            memcpy(dst, src, rowBytes);
            continue;
        }
        for (int x = 0; x < p->width; x++, src += 4)
            dst[x] = (unsigned char)((src[3] * 77 + src[2] * 150 + src[1] * 29) >> 8);
    }
    return 0;
}

const clScheme _clAnimationScheme = {
    .id = 0x8010,
    .schemeClass = CL_VIDEO,
    .name = "Apple Animation",
    .defaultDepth = 24,
    .open = anim_open,
    .close = anim_close,
    .maxSize = anim_max_size,
    .encode = anim_encode,
    .decode = anim_decode,
};
