/* Pixel packings, fields, row flips, resampling and frame conversion. */
#include "movie/media/pixels.h"

/* The byte shuffles below are written per pixel; let the compiler turn
 * them into vector code. */
#pragma GCC optimize("tree-vectorize")

#include "movie/model/errors.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Turns a frame from one image format into another by chaining small steps over tightly packed
   rows: merging fields, resampling, repacking, flipping and cutting fields. __mvIT_ConvertImage
   reads both parameter lists, checks that the converters it needs exist, then lets each step read
   the current block, write a scratch block and update the record of the format reached so far. The
   result reaches the target at the end. Two tables outlive a call: the five-bit expansion table,
   built once for the process, and the column offsets, kept for each thread. The byte shuffles,
   field and flip helpers can also be called on their own. */
int __mvIT_PackingBytes(int packing)
{
    switch (packing) {
    case MV_PACK_XBGR:
    case MV_PACK_ABGR:
    case MV_PACK_XRGB:
    case MV_PACK_RGBA:
    case MV_PACK_RGBX:
        return 4;
    case MV_PACK_YUV422:
    case MV_PACK_RGB555:
        return 2;
    case MV_PACK_GREY:
        return 1;
    /* read_format takes 0 as a refusal, so no block size is ever computed there from an unknown
       packing. */
    default:
        return 0;
    }
}

int64_t __mvIT_FullFrameSize(const mvParams *list)
{
    /* Widening the first factor makes the whole product 64-bit; 30000 x 30000 x 4 is 3600000000,
       past the range of a 32-bit int. */
    return (int64_t)dmParamsGetInt(list, "DM_IMAGE_WIDTH") *
           dmParamsGetInt(list, "DM_IMAGE_HEIGHT") * 4;
}

int __mvIT_SameImageFormat(const mvParams *a, const mvParams *b)
{
    /* Other keys are ignored: two lists that differ just in "MV_IMAGE_CSIZE" count as the same
       format. */
    static const char *const keys[] = {"DM_IMAGE_WIDTH", "DM_IMAGE_HEIGHT", "DM_IMAGE_PACKING",
                                       "DM_IMAGE_ORIENTATION", "DM_IMAGE_INTERLACING"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (dmParamsGetInt(a, keys[i]) != dmParamsGetInt(b, keys[i]))
            return 0;
    return 1;
}

void __mvIT_CopyRowsWithStride(const void *block, void *buffer, int width, int height, int bpp,
                               int stride)
{
    /* stride counts the extra pixels after a row, not the full distance between rows. Width 3,
       stride 2 and bpp 1 give a row of 3 bytes and a pitch of 5. The source rows have no gaps. */
    size_t row = (size_t)width * bpp, pitch = (size_t)(width + stride) * bpp;
    for (int i = 0; i < height; i++)
        memcpy((unsigned char *)buffer + i * pitch, (const unsigned char *)block + i * row, row);
}

/* Packing converters */

static unsigned char five_to_eight[32];
/* Converters may run on several threads at once; pthread_once lets one of them fill the table and
   holds the others until it is complete. */
static pthread_once_t tables_once = PTHREAD_ONCE_INIT;

static void init_tables(void)
{
    for (unsigned v = 0; v < 32; v++)
        five_to_eight[v] = (unsigned char)((v << 3) | (v >> 2));
}

static const unsigned char *expand5(void)
{
    pthread_once(&tables_once, init_tables);
    return five_to_eight;
}

void __mvIT_Pack1001To1090(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 4) {
        unsigned char b = s[1], g = s[2], r = s[3];
        /* X is not carried over here, while the 1090 to 1001 and 1001 to 2002 converters do keep
           it. */
        t[0] = 0, t[1] = r, t[2] = g, t[3] = b;
    }
}

int __mvIT_StoredRow24(mvParams *E, int64_t size, int64_t *row)
{
    if (dmParamsGetInt(E, "DM_IMAGE_PACKING") != MV_PACK_XRGB)
        return 0;
    int64_t w = dmParamsGetInt(E, "DM_IMAGE_WIDTH"), h = dmParamsGetInt(E, "DM_IMAGE_HEIGHT");
    /* A row of one pixel padded to 4 bytes fills as many bytes as a 4-byte
     * pixel: the depth of the frames' description tells which they are. */
    int depth24 = dmParamsIsPresent(E, "MV_IMAGE_CSIZE") && dmParamsGetInt(E, "MV_IMAGE_CSIZE") == 24;
    /* With width 1 a padded row is 4 bytes, so size equals w * h * 4 under both readings and the
       depth has to decide. *row is left untouched whenever 0 is returned. */
    if (w <= 0 || h <= 0 || (size == w * h * 4 && !depth24))
        return 0;
    /* Adding 1 and clearing the low bit rounds up to even: width 3 gives 9, then 10; width 2 stays
       at 6. For 3 x 2 pixels a size of 20 therefore means rows of 10, and 18 means rows of 9. */
    int64_t padded = (w * 3 + 1) & ~(int64_t)1;
    if (size == padded * h)
        *row = padded;
    else if (size == w * 3 * h)
        *row = w * 3;
    else
        return 0;
    return 1;
}

/* The target grows faster than the source is read, so unlike the packing in the other direction
   this cannot run in place. */
void __mvIT_Pack24To1090(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 3, t += 4) {
        unsigned char r = s[0], g = s[1], b = s[2];
        t[0] = 0, t[1] = r, t[2] = g, t[3] = b;
    }
}

void _mvIT_Pack1090To24(size_t n, const unsigned char *s, unsigned char *t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 3) {
        /* The three bytes are read before any is written, and t advances 3 while s advances 4.
           Writing therefore never reaches a pixel still to be read, even with t equal to s; adding
           restrict would break that use. */
        unsigned char r = s[1], g = s[2], b = s[3];
        t[0] = r, t[1] = g, t[2] = b;
    }
}

void __mvIT_Pack1001To1091(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 2) {
        /* The low three bits of each colour are cut off, not rounded. B 0xFF, G 0x08, R 0x80
           become 31, 1 and 16, so v is 0x4000 | 0x20 | 0x1F = 0x403F, stored high byte first. */
        unsigned v = ((unsigned)(s[3] >> 3) << 10) | ((unsigned)(s[2] >> 3) << 5) | (s[1] >> 3);
        t[0] = (unsigned char)(v >> 8);
        t[1] = (unsigned char)v;
    }
}

void __mvIT_Pack1001To2002(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 4) {
        unsigned char x = s[0], b = s[1], g = s[2], r = s[3];
        t[0] = r, t[1] = g, t[2] = b, t[3] = x;
    }
}

void __mvIT_Pack1090To1001(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 4) {
        unsigned char x = s[0], r = s[1], g = s[2], b = s[3];
        t[0] = x, t[1] = b, t[2] = g, t[3] = r;
    }
}

void __mvIT_Pack1090To2002(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, s += 4, t += 4) {
        unsigned char x = s[0], r = s[1], g = s[2], b = s[3];
        t[0] = r, t[1] = g, t[2] = b, t[3] = x;
    }
}

void __mvIT_Pack1091To1001(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    /* Fetched once before the loop, so the once-check is not repeated for each pixel. */
    const unsigned char *e = expand5();
    for (size_t i = 0; i < n; i++, s += 2, t += 4) {
        /* The masks drop bit 15, so its value in the source does not matter. 0x0421 holds 1 in
           each five-bit field and expands to 8, 8, 8. */
        unsigned v = ((unsigned)s[0] << 8) | s[1];
        t[0] = 0, t[1] = e[v & 31], t[2] = e[(v >> 5) & 31], t[3] = e[(v >> 10) & 31];
    }
}

void __mvIT_Pack1091To2002(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    const unsigned char *e = expand5();
    for (size_t i = 0; i < n; i++, s += 2, t += 4) {
        unsigned v = ((unsigned)s[0] << 8) | s[1];
        t[0] = e[(v >> 10) & 31], t[1] = e[(v >> 5) & 31], t[2] = e[v & 31], t[3] = 0;
    }
}

void __mvIT_Pack1005To1001(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, t += 4)
        t[0] = 0, t[1] = t[2] = t[3] = s[i];
}

void __mvIT_Pack1005To2002(size_t n, const unsigned char *restrict s, unsigned char *restrict t)
{
    for (size_t i = 0; i < n; i++, t += 4)
        t[0] = t[1] = t[2] = s[i], t[3] = 0;
}

/* restrict on a parameter is not part of a function's type, so the converters above fit this
   pointer as they are. */
typedef void (*mvPackFunc)(size_t, const unsigned char *, unsigned char *);

/* Each entry works in one direction. Equal packings have no entry because to_packing returns
   before looking here, which is how 1002, 1008 and 2001 frames can still be copied or flipped. The
   3-byte converters are left out since their layout has no packing number. */
static const struct {
    int from, to;
    mvPackFunc convert;
} converters[] = {
    {.from = 1001, .to = 1090, .convert = __mvIT_Pack1001To1090},
    {.from = 1001, .to = 1091, .convert = __mvIT_Pack1001To1091},
    {.from = 1001, .to = 2002, .convert = __mvIT_Pack1001To2002},
    {.from = 1090, .to = 1001, .convert = __mvIT_Pack1090To1001},
    {.from = 1090, .to = 2002, .convert = __mvIT_Pack1090To2002},
    {.from = 1091, .to = 1001, .convert = __mvIT_Pack1091To1001},
    {.from = 1091, .to = 2002, .convert = __mvIT_Pack1091To2002},
    {.from = 1005, .to = 1001, .convert = __mvIT_Pack1005To1001},
    {.from = 1005, .to = 2002, .convert = __mvIT_Pack1005To2002},
};

static mvPackFunc converter(int from, int to)
{
    for (size_t i = 0; i < sizeof converters / sizeof converters[0]; i++)
        if (converters[i].from == from && converters[i].to == to)
            return converters[i].convert;
    return NULL;
}

/* Fields and flips */

void __mvIT_SplitFields(const void *source, void *target, int width, int height, int bpp,
                        int oddFirst)
{
    /* oddFirst is used as a row offset and must be 0 or 1. Height 5 with oddFirst 0 gives half = 2
       and target rows 0, 2, 1, 3; the fifth target row is not written. */
    size_t row = (size_t)width * bpp;
    int half = height / 2;
    const unsigned char *s = source;
    unsigned char *t = target;
    for (int i = 0; i < half; i++) {
        memcpy(t + i * row, s + (size_t)(2 * i + oddFirst) * row, row);
        memcpy(t + (size_t)(half + i) * row, s + (size_t)(2 * i + 1 - oddFirst) * row, row);
    }
}

void __mvIT_MergeFields(const void *source, void *target, int width, int height, int bpp,
                        int oddFirst)
{
    size_t row = (size_t)width * bpp;
    int half = height / 2;
    const unsigned char *s = source;
    unsigned char *t = target;
    for (int i = 0; i < half; i++) {
        /* The index sums mirror those of __mvIT_SplitFields, so the same oddFirst must be passed
           to get the rows back in place. */
        memcpy(t + (size_t)(2 * i + oddFirst) * row, s + i * row, row);
        memcpy(t + (size_t)(2 * i + 1 - oddFirst) * row, s + (size_t)(half + i) * row, row);
    }
}

void __mvIT_FlipRows(void *block, int width, int height, int bpp)
{
    size_t row = (size_t)width * bpp;
    /* Rows are swapped in pieces through a small stack buffer, so a flip needs no heap memory and
       cannot fail. A row of 1500 bytes goes as 1024 and then 476. The middle row of an odd height
       stays where it is. */
    unsigned char *b = block, tmp[1024];
    for (int r = 0; r < height / 2; r++) {
        unsigned char *a = b + r * row, *z = b + (size_t)(height - 1 - r) * row;
        for (size_t off = 0; off < row; off += sizeof tmp) {
            size_t n = row - off < sizeof tmp ? row - off : sizeof tmp;
            memcpy(tmp, a + off, n);
            memcpy(a + off, z + off, n);
            memcpy(z + off, tmp, n);
        }
    }
}

void __mvIT_FlipRows32(void *block, int width, int height)
{
    __mvIT_FlipRows(block, width, height, 4);
}

void __mvIT_FlipRows16(void *block, int width, int height)
{
    __mvIT_FlipRows(block, width, height, 2);
}

/* Resampling */

/* The column offsets of the last width pair used by this thread. */
static _Thread_local struct {
    int *offsets;
    /* Entries allocated, which may exceed tw: the block grows but is never shrunk. */
    int capacity;
    int sw, tw;
} columns;

/* Nearest pixel at pixel centres, for pixels of bpp bytes. */
static void zoom(const void *source, void *target, int sw, int sh, int tw, int th, int bpp)
{
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0)
        return;
    if (columns.sw != sw || columns.tw != tw || columns.offsets == NULL) {
        if (columns.capacity < tw) {
            int *grown = realloc(columns.offsets, sizeof(int) * (size_t)tw);
            if (grown == NULL)
                return;
            columns.offsets = grown;
            columns.capacity = tw;
        }
        for (int i = 0; i < tw; i++) {
            /* Samples at the centre of the target pixel. Going from 4 to 2 columns gives 4 * 0.5 /
               2 = 1 and 4 * 1.5 / 2 = 3. The clamp below keeps float rounding from yielding sw
               itself, one past the row. */
            int c = (int)((float)sw * (((float)i + 0.5f) / (float)tw));
            columns.offsets[i] = c < sw ? c : sw - 1;
        }
        columns.sw = sw;
        columns.tw = tw;
    }
    const unsigned char *s = source;
    unsigned char *t = target;
    const int *col = columns.offsets;
    for (int j = 0; j < th; j++) {
        int r = (int)((float)sh * (((float)j + 0.5f) / (float)th));
        if (r >= sh)
            r = sh - 1;
        const unsigned char *srow = s + (size_t)r * sw * bpp;
        unsigned char *trow = t + (size_t)j * tw * bpp;
        int i = 0;
        /* A constant size of 4 lets the compiler turn memcpy into plain moves, without asking for
           aligned blocks. The second loop goes on from i: 20 columns take 16 in eights and 4
           singly. */
        if (bpp == 4) {
            for (; i + 8 <= tw; i += 8)
                for (int k = 0; k < 8; k++)
                    memcpy(trow + (size_t)(i + k) * 4, srow + (size_t)col[i + k] * 4, 4);
            for (; i < tw; i++)
                memcpy(trow + (size_t)i * 4, srow + (size_t)col[i] * 4, 4);
        } else {
            for (; i < tw; i++)
                memcpy(trow + (size_t)i * bpp, srow + (size_t)col[i] * bpp, (size_t)bpp);
        }
    }
}

void fastzoom(const void *source, void *target, int sw, int sh, int tw, int th)
{
    zoom(source, target, sw, sh, tw, th, 4);
}

/* Whole frames */

typedef struct mvFrameFormat {
    /* bpp follows from packing, so the two must change together, as to_packing does. */
    int w, h, packing, orientation, interlacing, bpp;
} mvFrameFormat;

static int read_format(const mvParams *p, mvFrameFormat *f)
{
    f->w = dmParamsGetInt(p, "DM_IMAGE_WIDTH");
    f->h = dmParamsGetInt(p, "DM_IMAGE_HEIGHT");
    f->packing = dmParamsGetInt(p, "DM_IMAGE_PACKING");
    f->orientation = dmParamsGetInt(p, "DM_IMAGE_ORIENTATION");
    f->interlacing = dmParamsGetInt(p, "DM_IMAGE_INTERLACING");
    f->bpp = __mvIT_PackingBytes(f->packing);
    /* The bound keeps four bytes per pixel within a 32-bit int, and the product is taken in 64
       bits so that it cannot overflow before the test. Zero sizes pass. */
    if (f->w < 0 || f->h < 0 || f->bpp == 0 || (int64_t)f->w * f->h > INT32_MAX / 4)
        return -1;
    return 0;
}

/* The conversion works through blocks it owns; `cur` holds the frame so
 * far, in the format `at`. */
typedef struct mvConversion {
    /* Starts as the caller's source and later points into one of the owned blocks. */
    const unsigned char *cur;
    unsigned char *owned[2];
} mvConversion;

static unsigned char *scratch(mvConversion *c, size_t bytes)
{
    /* A step reads cur while it fills the new block, so two slots are enough: whatever is not cur
       is finished with and freed. A step must point cur at its result before the next call here,
       or that result is freed. */
    for (int k = 0; k < 2; k++)
        if (c->owned[k] && c->owned[k] != c->cur) {
            free(c->owned[k]);
            c->owned[k] = NULL;
        }
    /* malloc(0) may return NULL, which an empty frame would then report as lack of memory. */
    unsigned char *b = malloc(bytes ? bytes : 1);
    if (b)
        c->owned[c->owned[0] ? 1 : 0] = b;
    return b;
}

static int to_packing(mvConversion *c, mvFrameFormat *at, int packing)
{
    if (at->packing == packing)
        return 0;
    mvPackFunc f = converter(at->packing, packing);
    if (f == NULL)
        return -1;
    int bpp = __mvIT_PackingBytes(packing);
    /* Sized with the bytes per pixel of the new packing; at still describes the old one until the
       converter has run. */
    unsigned char *b = scratch(c, (size_t)at->w * at->h * bpp);
    if (b == NULL)
        return -2;
    f((size_t)at->w * at->h, c->cur, b);
    c->cur = b;
    at->packing = packing;
    at->bpp = bpp;
    return 0;
}

/* Fields of a frame of odd height: the top row (the first one top row
 * first, else the last) is in neither; the two fields fill the rows before
 * the last one of the interlaced frame, which keeps the top row.  Merged,
 * the top row repeats the row below it. */
static void split_rows(const unsigned char *s, unsigned char *t, const mvFrameFormat *f, int odd)
{
    size_t row = (size_t)f->w * f->bpp;
    int pairs = f->h / 2 * 2, topFirst = f->orientation == DM_IMAGE_TOP_TO_BOTTOM;
    int top = f->h % 2 && topFirst;
    /* With 5 rows kept top first, rows 1 to 4 are split and row 0 goes to the end of t. In the
       other orientation rows 0 to 3 are split and row 4 keeps its place. */
    __mvIT_SplitFields(s + (top ? row : 0), t, f->w, pairs, f->bpp, odd);
    if (f->h % 2)
        memcpy(t + (size_t)pairs * row, s + (topFirst ? 0 : (size_t)pairs * row), row);
}

static void merge_rows(const unsigned char *s, unsigned char *t, const mvFrameFormat *f, int odd)
{
    size_t row = (size_t)f->w * f->bpp;
    int pairs = f->h / 2 * 2, topFirst = f->orientation == DM_IMAGE_TOP_TO_BOTTOM;
    int top = f->h % 2 && topFirst;
    __mvIT_MergeFields(s, t + (top ? row : 0), f->w, pairs, f->bpp, odd);
    /* A frame of one row has no neighbour to repeat; it keeps the copy that fields made
       beforehand. */
    if (f->h % 2 && pairs > 0) {
        if (topFirst)
            memcpy(t, t + row, row);
        else
            memcpy(t + (size_t)pairs * row, t + (size_t)(pairs - 1) * row, row);
    }
}

static int fields(mvConversion *c, mvFrameFormat *at, int interlacing)
{
    unsigned char *b = scratch(c, (size_t)at->w * at->h * at->bpp);
    if (b == NULL)
        return -2;
    /* Rows an odd height leaves out stay defined. */
    memcpy(b, c->cur, (size_t)at->w * at->h * at->bpp);
    /* Splitting takes its parity from the interlacing asked for, merging from the one the frame
       already has; 2 means odd rows first. */
    if (at->interlacing == 0)
        split_rows(c->cur, b, at, interlacing == 2);
    else
        merge_rows(c->cur, b, at, at->interlacing == 2);
    c->cur = b;
    at->interlacing = interlacing;
    return 0;
}

/* The frame with its rows in the other order. */
static int flip(mvConversion *c, mvFrameFormat *at, int orientation)
{
    size_t row = (size_t)at->w * at->bpp;
    /* A new block is used because cur may still be the caller's source, which an in-place flip
       would overwrite. */
    unsigned char *b = scratch(c, row * at->h);
    if (b == NULL)
        return -2;
    for (int r = 0; r < at->h; r++)
        memcpy(b + (size_t)r * row, c->cur + (size_t)(at->h - 1 - r) * row, row);
    c->cur = b;
    at->orientation = orientation;
    return 0;
}

int __mvIT_ConvertImage(const void *source, void *target, const mvParams *S, const mvParams *T)
{
    mvFrameFormat at, to;
    if (read_format(S, &at) != 0 || read_format(T, &to) != 0) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    int resize = at.w != to.w || at.h != to.h;
    /* A frame that keeps its packing is resampled in it (grey as grey);
     * pairs of pixels that share their colour (4:2:2) are not pixels the
     * resampler can pick one by one. */
    int same = at.packing == to.packing && at.packing != MV_PACK_YUV422;
    /* Every packing change must have its converter: directly, or through
     * 1001 when the frame is resampled from or to another packing. */
    int via = resize && !same;
    if ((!via && at.packing != to.packing && converter(at.packing, to.packing) == NULL) ||
        (via && ((at.packing != MV_PACK_XBGR && converter(at.packing, MV_PACK_XBGR) == NULL) ||
                 (to.packing != MV_PACK_XBGR && converter(MV_PACK_XBGR, to.packing) == NULL)))) {
        __mvSetErrno(MV_ERR_BAD_ARG);
        return -1;
    }
    mvConversion c = {.cur = source};
    int rc = 0;
    /* Fields are merged before resampling, since nearest-row picking needs the rows in picture
       order to give a progressive frame. */
    if (resize && at.interlacing != 0 && to.interlacing == 0)
        rc = fields(&c, &at, 0);
    if (rc == 0 && resize) {
        if (via)
            rc = to_packing(&c, &at, MV_PACK_XBGR);
        /* at.bpp is read after the possible change to 1001, so the block fits the pixels zoom will
           write. */
        unsigned char *b = rc == 0 ? scratch(&c, (size_t)to.w * to.h * at.bpp) : NULL;
        if (rc == 0 && b == NULL)
            rc = -2;
        if (rc == 0) {
            zoom(c.cur, b, at.w, at.h, to.w, to.h, at.bpp);
            c.cur = b;
            at.w = to.w;
            at.h = to.h;
        }
    }
    if (rc == 0)
        rc = to_packing(&c, &at, to.packing);
    /* Fields are cut in the orientation they are kept in. */
    if (rc == 0 && at.interlacing == 0 && to.interlacing != 0 && at.orientation != to.orientation)
        rc = flip(&c, &at, to.orientation);
    if (rc == 0 && at.interlacing != to.interlacing)
        rc = fields(&c, &at, to.interlacing);
    /* The target is first written here, so a failed conversion leaves it unchanged. */
    if (rc == 0) {
        size_t row = (size_t)to.w * to.bpp;
        /* This local hides the function of the same name for the rest of the block. */
        int flip = at.orientation != to.orientation;
        /* cur equals target just when the caller passed one block for both and no step needed
           scratch; the rows are then swapped in place or left alone. */
        if (c.cur != target && flip) {
            for (int r = 0; r < to.h; r++)
                memcpy((unsigned char *)target + r * row, c.cur + (size_t)(to.h - 1 - r) * row, row);
        } else if (c.cur != target) {
            memcpy(target, c.cur, row * to.h);
        } else if (flip) {
            __mvIT_FlipRows(target, to.w, to.h, to.bpp);
        }
    }
    /* Reached on success and failure alike. The caller's source is never put in owned, and free
       accepts NULL for unused slots. */
    free(c.owned[0]);
    free(c.owned[1]);
    if (rc != 0) {
        __mvSetErrno(rc == -2 ? MV_ERR_NO_MEMORY : MV_ERR_BAD_ARG);
        return -1;
    }
    return 0;
}
