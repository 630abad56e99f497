/* The library's own lossless schemes "RLE", "RLE24", "MVC1" and "MVC2".
 *
 * A field is a 12-byte header (4-byte tag, 16-bit big-endian width and
 * height, frame type 1 key or 2 predicted, stored bytes per pixel, two zero
 * bytes) and the run-length coded residuals of its pixels, top row first:
 * a code byte c < 128 is followed by c + 1 literal pixels, c >= 128 by one
 * pixel repeated c - 126 times.  A residual is the pixel minus its
 * prediction, byte by byte modulo 256.
 *
 *   RLE    4 bytes (X, B, G, R), no prediction
 *   RLE24  3 bytes (B, G, R), no prediction
 *   MVC1   3 bytes, predicted from the pixel above
 *   MVC2   3 bytes; key frames as MVC1, predicted frames from the same
 *          pixel of the previous frame
 * Grey pictures store one byte per pixel. */
#include "platform/compress/cl_private.h"

#include "okds/okbytes.h"

#include <stdlib.h>
#include <string.h>

/* Codes fields without loss by predicting pixels and run-length coding the differences. ll_encode
   loads the picture into st->work, turns it into residuals in place and writes the runs; ll_decode
   goes the other way and touches the picture last. kind_of ties the scheme id to a lossless_kind,
   whose tag, pixel size and prediction steer the shared code. MVC2 handles also keep the latest
   pixels of two fields in ref, so predicted frames must be decoded in the order they were encoded,
   after a key frame of the same field. buffers has to run before work or ref is used. */
enum { PREDICT_NONE, PREDICT_UP, PREDICT_TEMPORAL };

typedef struct lossless_kind {
    /* Four characters with no terminating zero, hence memcpy and memcmp over exactly 4 bytes. */
    char tag[4];
    /* Bytes stored for a 4-byte pixel; stored_bytes overrides it with 1 for grey pictures. */
    int pixelBytes;
    int predict;
} lossless_kind;

typedef struct lossless_state {
    const lossless_kind *kind;
    unsigned char *ref;     /* two fields of stored pixels, for MVC2 */
    /* Size of one field in ref, and so the offset at which the second field begins. */
    size_t fieldBytes;
    /* Set per field once ref holds its pixels; buffers clears both when the field size changes. */
    int haveRef[2];
    unsigned char *work;
    /* Capacity of work, which only grows and may exceed what the current field needs. */
    size_t workBytes;
} lossless_state;

static const lossless_kind kind_rle = {{'R', 'L', 'E', '4'}, 4, PREDICT_NONE};
static const lossless_kind kind_rle24 = {{'R', 'L', '2', '4'}, 3, PREDICT_NONE};
static const lossless_kind kind_mvc1 = {{'M', 'V', 'C', '1'}, 3, PREDICT_UP};
static const lossless_kind kind_mvc2 = {{'M', 'V', 'C', '2'}, 3, PREDICT_TEMPORAL};

/* Ids not listed fall to MVC2, so a new scheme needs a case here as well as a table at the end. */
static const lossless_kind *kind_of(clStream *s)
{
    switch (s->scheme->id) {
    case 0x8005:
        return &kind_rle;
    case 0x8006:
        return &kind_rle24;
    case 0x8001:
        return &kind_mvc1;
    default:
        return &kind_mvc2;
    }
}

static int ll_open(clStream *s)
{
    /* The zeroed state has no buffers and sizes of 0; buffers allocates them at the first field,
       when the dimensions are known. */
    lossless_state *st = calloc(1, sizeof *st);
    if (st == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    st->kind = kind_of(s);
    s->state = st;
    return 0;
}

static void ll_close(clStream *s)
{
    lossless_state *st = s->state;
    if (st) {
        free(st->ref);
        free(st->work);
    }
    free(st);
}

static int stored_bytes(const lossless_state *st, const clPicture *p)
{
    return p->bpp == 1 ? 1 : st->kind->pixelBytes;
}

/* Upper bound for one field with its header. A colour picture of 640 x 480 at 3 stored bytes needs
   12 + 921600 + 2400 + 1 = 924013 bytes, a grey one of 320 x 240 needs 12 + 76800 + 25601 + 1 =
   102414. */
static int64_t ll_max_size(clStream *s, const clPicture *p)
{
    lossless_state *st = s->state;
    int64_t n = (int64_t)p->width * p->height;
    /* Without a state the widest stored pixel, 4 bytes, is assumed. */
    int pb = st ? stored_bytes(st, p) : 4;
    /* Literal runs of 128 cost a count byte each.  One-byte pixels cost
     * more at worst: a single pixel between pairs ("a b b c d d ...") takes
     * a count byte for every run, 4 bytes for 3 pixels; wider pixels stay
     * within their own bytes there. */
    return 12 + n * pb + (pb == 1 ? n / 3 + 1 : n / 128) + 1;
}

/* Scratch of the field's stored pixels, and the reference when needed. */
static int buffers(clStream *s, const clPicture *p, int pb)
{
    lossless_state *st = s->state;
    size_t need = (size_t)p->width * (size_t)p->height * (size_t)pb;
    if (st->workBytes < need) {
        /* The old content is scratch, so it is freed rather than carried over by realloc.
           workBytes drops to 0 on failure, which makes the next call allocate again. */
        free(st->work);
        st->work = malloc(need);
        st->workBytes = st->work ? need : 0;
        if (st->work == NULL)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    /* Any change of size counts, not just growth, because the second field's offset depends on it
       and the old pixels no longer line up. */
    if (st->kind->predict == PREDICT_TEMPORAL && st->fieldBytes != need) {
        free(st->ref);
        st->ref = calloc(2, need);
        st->fieldBytes = st->ref ? need : 0;
        /* With both cleared, ll_encode makes a key frame whatever its key argument says, and
           ll_decode refuses a predicted one. */
        st->haveRef[0] = st->haveRef[1] = 0;
        if (st->ref == NULL)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    return 0;
}

static void load(const clPicture *p, int pb, unsigned char *dst)
{
    for (int y = 0; y < p->height; y++) {
        const unsigned char *src = p->row0 + y * p->stride;
        /* True for grey pictures and for RLE with its 4 bytes, where a row is one copy. Otherwise
           4-byte pixels are packed into 3. */
        if (pb == p->bpp) {
            memcpy(dst, src, (size_t)p->width * pb);
            dst += (size_t)p->width * pb;
            continue;
        }
        /* The + 1 steps over the X byte, leaving B, G, R. */
        for (int x = 0; x < p->width; x++, dst += 3)
            memcpy(dst, src + 4 * x + 1, 3);
    }
}

static void store(const unsigned char *src, int pb, const clPicture *p)
{
    for (int y = 0; y < p->height; y++) {
        unsigned char *dst = p->row0 + y * p->stride;
        if (pb == p->bpp) {
            memcpy(dst, src, (size_t)p->width * pb);
            src += (size_t)p->width * pb;
            continue;
        }
        for (int x = 0; x < p->width; x++, src += 3) {
            /* X was not stored, so it comes back as 0 whatever the source picture held. */
            dst[4 * x] = 0;
            memcpy(dst + 4 * x + 1, src, 3);
        }
    }
}

/* residual[i] = pixels[i] - prediction (forward) or its inverse, in place,
 * in the order that keeps the predictors intact. */
static void predict(unsigned char *px, const unsigned char *ref, size_t rowBytes, int height,
                    int mode, int inverse)
{
    size_t n = rowBytes * (size_t)height;
    /* Used by the decoder; ll_encode takes the temporal difference itself, so that it can refresh
       ref in the same pass. */
    if (mode == PREDICT_TEMPORAL) {
        for (size_t i = 0; i < n; i++)
            px[i] = (unsigned char)(inverse ? px[i] + ref[i] : px[i] - ref[i]);
    } else if (mode == PREDICT_UP && inverse) {
        /* Runs top down, so the row above is already restored when it is added. The first row has
           nothing above it and is stored as it is. */
        for (size_t i = rowBytes; i < n; i++)
            px[i] = (unsigned char)(px[i] + px[i - rowBytes]);
    } else if (mode == PREDICT_UP) {
        /* Runs bottom up, so the row above still holds pixels when it is subtracted. A column 10,
           12, 11 becomes 10, 2, 255; the inverse gives 10, then 10 + 2 = 12, then 12 + 255 = 267,
           which is 11 modulo 256. */
        for (size_t i = n; i-- > rowBytes;)
            px[i] = (unsigned char)(px[i] - px[i - rowBytes]);
    }
}

static int ll_encode(clStream *s, const clPicture *p, int key, unsigned char *out, size_t cap,
                     size_t *size)
{
    lossless_state *st = s->state;
    int pb = stored_bytes(st, p);
    if (buffers(s, p, pb) != 0)
        return CL_ERR_NO_MEMORY;
    size_t rowBytes = (size_t)p->width * pb;
    size_t fieldBytes = rowBytes * (size_t)p->height;
    unsigned char *px = st->work;
    load(p, pb, px);
    int mode = st->kind->predict;
    /* Without a reference for this field the frame becomes a key frame even when key is 0. */
    int temporal = mode == PREDICT_TEMPORAL && !key && st->haveRef[p->field];
    /* Taken after buffers, which may have replaced st->ref. */
    unsigned char *ref = mode == PREDICT_TEMPORAL ? st->ref + p->field * fieldBytes : NULL;
    if (temporal) {
        for (size_t i = 0; i < fieldBytes; i++) {
            /* Saved first because px[i] is about to become a residual, while ref must receive the
               pixel itself, the value the decoder will also arrive at. */
            unsigned char v = px[i];
            px[i] = (unsigned char)(v - ref[i]);
            ref[i] = v;
        }
    } else {
        /* Copied before predict overwrites px with residuals. */
        if (ref)
            memcpy(ref, px, fieldBytes);
        predict(px, NULL, rowBytes, p->height, mode == PREDICT_NONE ? PREDICT_NONE : PREDICT_UP, 0);
    }

    clWriter w = {out, out + cap, 0};
    unsigned char head[12] = {0};
    memcpy(head, st->kind->tag, 4);
    okPutBE16(head + 4, (uint16_t)p->width);
    okPutBE16(head + 6, (uint16_t)p->height);
    head[8] = temporal ? CL_PREDICTED_FRAME : CL_KEY_FRAME;
    head[9] = (unsigned char)pb;
    _clPut(&w, head, sizeof head);
    size_t count = (size_t)p->width * (size_t)p->height;
    size_t i = 0;
    /* Runs are counted in whole pixels of pb bytes. One-byte residuals 5 5 5 7 8 become the bytes
       129 5, a run of 3, and 1 7 8, two literals. */
    while (i < count && !w.overflow) {
        size_t r = 1;
        /* A run stops at 129 pixels because 129 + 126 = 255 is the largest code byte. */
        while (i + r < count && r < 129 && memcmp(px + i * pb, px + (i + r) * pb, pb) == 0)
            r++;
        if (r >= 2) {
            _clPutByte(&w, (unsigned char)(r + 126));
            _clPut(&w, px + i * pb, (size_t)pb);
            i += r;
            continue;
        }
        /* Literals go on up to 128 pixels or until the next pixel starts an equal pair, which is
           left for a run: a b b gives a literal a and then a run of b. The first one needs no
           test, since the search above found no equal pixel after it. */
        size_t n = 1;
        while (i + n < count && n < 128 &&
               !(i + n + 1 < count && memcmp(px + (i + n) * pb, px + (i + n + 1) * pb, pb) == 0))
            n++;
        _clPutByte(&w, (unsigned char)(n - 1));
        _clPut(&w, px + i * pb, n * pb);
        i += n;
    }
    if (w.overflow)
        return _clError(s, CL_ERR_NO_SPACE, "%s: compressed frame larger than the output capacity\n",
                        s->scheme->name);
    if (ref)
        st->haveRef[p->field] = 1;
    *size = (size_t)(w.p - out);
    return 0;
}

static int ll_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                     const clPicture *p)
{
    lossless_state *st = s->state;
    const char *name = s->scheme->name;
    int pb = stored_bytes(st, p);
    /* Comes before the type check below, which relies on haveRef being cleared when the field size
       has changed. */
    if (buffers(s, p, pb) != 0)
        return CL_ERR_NO_MEMORY;
    OkByteCursor c = okCursor(in, size);
    unsigned char tag[4];
    uint16_t w, h;
    uint8_t type, bytes;
    /* The last two header bytes are skipped without a look at their value. */
    if (!okCursorBytes(&c, tag, 4) || !okCursorBE16(&c, &w) || !okCursorBE16(&c, &h) ||
        !okCursorU8(&c, &type) || !okCursorU8(&c, &bytes) || !okCursorSkip(&c, 2))
        return _clError(s, CL_ERR_BAD_DATA, "%s: truncated header\n", name);
    if (memcmp(tag, st->kind->tag, 4) != 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: not a frame of this scheme\n", name);
    /* The stored pixel size is compared too, which tells a grey frame from a colour one of the
       same dimensions. */
    if (w != p->width || h != p->height || bytes != pb)
        return _clError(s, CL_ERR_BAD_DATA, "%s: frame of %d x %d, not the size set\n", name, w, h);
    size_t rowBytes = (size_t)p->width * pb;
    size_t fieldBytes = rowBytes * (size_t)p->height;
    int mode = st->kind->predict;
    unsigned char *ref = mode == PREDICT_TEMPORAL ? st->ref + p->field * fieldBytes : NULL;
    if (type == CL_PREDICTED_FRAME) {
        if (mode != PREDICT_TEMPORAL || !st->haveRef[p->field])
            return _clError(s, CL_ERR_BAD_DATA, "%s: predicted frame without a key frame\n", name);
    } else if (type != CL_KEY_FRAME) {
        return _clError(s, CL_ERR_BAD_DATA, "%s: frame type %d\n", name, type);
    } else if (mode == PREDICT_TEMPORAL) {
        /* MVC2 key frames are coded like MVC1. ref stays set, so the restored pixels still become
           the field's reference. */
        mode = PREDICT_UP;
    }
    unsigned char *px = st->work;
    size_t count = (size_t)p->width * (size_t)p->height;
    size_t i = 0;
    /* Pixels gather in the scratch buffer, so a frame that breaks off in this loop changes neither
       the picture nor the reference pixels. */
    while (i < count) {
        uint8_t code;
        if (!okCursorU8(&c, &code))
            return _clError(s, CL_ERR_BAD_DATA, "%s: truncated frame\n", name);
        if (code < 128) {
            size_t n = (size_t)code + 1;
            /* i is below count here, so count - i cannot wrap. Testing n first keeps the copy
               inside the field's part of px. */
            if (n > count - i || !okCursorBytes(&c, px + i * pb, n * pb))
                return _clError(s, CL_ERR_BAD_DATA, "%s: pixels past the frame\n", name);
            i += n;
        } else {
            /* Code 128 stands for 2 pixels and 255 for 129, matching the limit in ll_encode. */
            size_t n = (size_t)code - 126;
            if (n > count - i || !okCursorBytes(&c, px + i * pb, (size_t)pb))
                return _clError(s, CL_ERR_BAD_DATA, "%s: run past the frame\n", name);
            /* The first pixel of the run was read into place above, so copying starts at the
               second. */
            for (size_t k = 1; k < n; k++)
                memcpy(px + (i + k) * pb, px + i * pb, (size_t)pb);
            i += n;
        }
    }
    predict(px, ref, rowBytes, p->height, mode, 1);
    /* Runs after predict has restored the pixels, for key and predicted frames alike, since the
       field's next predicted frame builds on them. */
    if (ref) {
        memcpy(ref, px, fieldBytes);
        st->haveRef[p->field] = 1;
    }
    /* Input left over after the last run is not an error; it is kept out of *used. */
    store(px, pb, p);
    *used = size - okCursorLeft(&c);
    return 0;
}

/* The ids given below have to agree with the cases in kind_of. Members not named here, such as
   readHeader, are zero. */
#define LOSSLESS_SCHEME(var, schemeId, schemeName)                                          \
    const clScheme var = {                                                                 \
        .id = schemeId,                                                                    \
        .schemeClass = CL_VIDEO,                                                           \
        .name = schemeName,                                                                \
        .open = ll_open,                                                                   \
        .close = ll_close,                                                                 \
        .maxSize = ll_max_size,                                                            \
        .encode = ll_encode,                                                               \
        .decode = ll_decode,                                                               \
    }

LOSSLESS_SCHEME(_clMvc1Scheme, 0x8001, "MVC1");
LOSSLESS_SCHEME(_clMvc2Scheme, 0x8004, "MVC2");
LOSSLESS_SCHEME(_clRleScheme, 0x8005, "RLE");
LOSSLESS_SCHEME(_clRle24Scheme, 0x8006, "RLE24");
