/* Compact Video and Apple Video: decode only, by libavcodec, one decoder
 * context per handle (both schemes predict from the previous picture).
 * Compact Video gives 8-bit RGB (or palette) pixels, Apple Video 5-bit
 * ones, expanded as v << 3 | v >> 2. */
#include "platform/compress/av_glue.h"

#include "okds/okbytes.h"

#include <stdlib.h>
#include <string.h>

/* Turns one compressed frame into the caller's picture, as X,B,G,R bytes or one grey byte per
   pixel. apple_open allocates the packet, frame and colour tables but leaves ctx NULL, because the
   picture size is first known in apple_decode, which opens the decoder then and again when the
   size changes. A frame passes through _clAvSend and avcodec_receive_frame into st->frame, is
   checked against the set size, and convert writes it out. Both scheme tables at the end share
   these functions, and id_of picks the codec from the scheme id. */
typedef struct {
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;
    int width, height;
    /* X,B,G,R bytes of a 5-bit pixel's low and high byte, as words whose
     * sum is the pixel's (no byte of the two carries into the next). */
    uint32_t low555[256], high555[256];
} apple_state;

static unsigned char expand5(unsigned v);

/* Building the word with memcpy fixes its memory order as x, b, g, r on a machine of either byte
   order, so row_xbgr can copy a sum straight to the picture. */
static uint32_t word_of(unsigned x, unsigned b, unsigned g, unsigned r)
{
    unsigned char bytes[4] = {(unsigned char)x, (unsigned char)b, (unsigned char)g,
                              (unsigned char)r};
    uint32_t w;
    memcpy(&w, bytes, 4);
    return w;
}

/* expand5(v) = v << 3 | v >> 2 adds up from the parts of v: the green
 * field has its 3 low bits in the low byte and its 2 high bits in the high
 * one. */
static void make_555_tables(apple_state *st)
{
    for (unsigned i = 0; i < 256; i++) {
        /* The low byte holds blue in bits 0-4 and the low green bits in 5-7, the high byte the
           rest of green in bits 0-1 and red in 2-6; its top bit is masked off. Green 21 has gLow 5
           and gHigh 2, giving 41 + 132 = 173, the same as expand5(21). */
        unsigned gLow = i >> 5, gHigh = i & 3;
        /* The X byte comes from this table alone; 0xFF in both would carry out of its byte when
           the words are added. */
        st->low555[i] = word_of(0xFF, expand5(i & 31), gLow << 3 | gLow >> 2, 0);
        st->high555[i] = word_of(0, 0, gHigh << 6 | gHigh << 1, expand5(i >> 2 & 31));
    }
}

static int apple_open(clStream *s)
{
    apple_state *st = calloc(1, sizeof *st);
    if (st == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    st->pkt = av_packet_alloc();
    st->frame = av_frame_alloc();
    /* Both free calls accept a pointer to NULL, so one branch serves whichever allocation failed. */
    if (st->pkt == NULL || st->frame == NULL) {
        av_packet_free(&st->pkt);
        av_frame_free(&st->frame);
        free(st);
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    make_555_tables(st);
    s->state = st;
    return 0;
}

static void apple_close(clStream *s)
{
    apple_state *st = s->state;
    if (st == NULL)
        return;
    avcodec_free_context(&st->ctx);
    av_packet_free(&st->pkt);
    av_frame_free(&st->frame);
    free(st);
    /* A second close then finds NULL and returns early instead of freeing twice. */
    s->state = NULL;
}

static unsigned char expand5(unsigned v)
{
    /* Repeating the top bits at the bottom spreads 0..31 over the full byte range: 31 gives 248 |
       7 = 255, 16 gives 128 | 4 = 132. */
    return (unsigned char)(v << 3 | v >> 2);
}

static void put_pixel(unsigned char *to, int bpp, unsigned r, unsigned g, unsigned b)
{
    if (bpp == 1) {
        /* The weights add up to 256 and 128 rounds to nearest, so white gives (65280 + 128) >> 8 =
           255 and the result fits a byte. */
        to[0] = (unsigned char)((77 * r + 150 * g + 29 * b + 128) >> 8);
        return;
    }
    to[0] = 0xFF;
    to[1] = (unsigned char)b;
    to[2] = (unsigned char)g;
    to[3] = (unsigned char)r;
}

/* One row of X,B,G,R pixels, a loop per kind of picture (the kind is the
 * same for every pixel of a frame). */
static void row_xbgr(const apple_state *st, int format, const uint8_t *src, unsigned char *dst,
                     int width, const unsigned char (*palette)[4])
{
    switch (format) {
    case AV_PIX_FMT_RGB24:
        for (int x = 0; x < width; x++, src += 3, dst += 4) {
            dst[0] = 0xFF;
            dst[1] = src[2];
            dst[2] = src[1];
            dst[3] = src[0];
        }
        break;
    case AV_PIX_FMT_RGB555:
        for (int x = 0; x < width; x++, dst += 4) {
            uint16_t v;
            memcpy(&v, src + 2 * x, 2);
            /* AV_PIX_FMT_RGB555 is in the machine's own byte order, so v needs no swap before it
               is split into the two table indexes. */
            uint32_t w = st->low555[v & 255] + st->high555[v >> 8];
            memcpy(dst, &w, 4);
        }
        break;
    default: /* AV_PIX_FMT_PAL8 */
        for (int x = 0; x < width; x++, dst += 4)
            memcpy(dst, palette[src[x]], 4);
        break;
    }
}

static int convert(clStream *s, const AVFrame *f, const clPicture *p)
{
    const apple_state *st = s->state;
    /* Refused before a row is written, because the default branches below take whatever is left to
       be palette pixels. */
    if (f->format != AV_PIX_FMT_RGB24 && f->format != AV_PIX_FMT_RGB555 &&
        f->format != AV_PIX_FMT_PAL8)
        return _clError(s, CL_ERR_BAD_DATA, "%s: pictures of kind %d are not shown\n",
                        s->scheme->name, f->format);
    unsigned char palette[256][4];
    if (f->format == AV_PIX_FMT_PAL8)
        for (int i = 0; i < 256; i++) {
            uint32_t c;
            /* data[1] of a PAL8 frame holds 256 native-endian words, alpha on top and blue lowest.
               Alpha is dropped and each entry reordered once, so that rows need just a lookup. */
            memcpy(&c, f->data[1] + 4 * i, 4);
            put_pixel(palette[i], 4, c >> 16 & 255, c >> 8 & 255, c & 255);
        }
    for (int y = 0; y < p->height; y++) {
        /* linesize may include padding or be negative, so rows are reached through it and not
           through the width. */
        const uint8_t *src = f->data[0] + (ptrdiff_t)y * f->linesize[0];
        unsigned char *dst = p->row0 + (ptrdiff_t)y * p->stride;
        if (p->bpp == 4) {
            row_xbgr(st, f->format, src, dst, p->width, (const unsigned char(*)[4])palette);
            continue;
        }
        for (int x = 0; x < p->width; x++, dst++) {
            switch (f->format) {
            case AV_PIX_FMT_RGB24:
                put_pixel(dst, 1, src[3 * x], src[3 * x + 1], src[3 * x + 2]);
                break;
            case AV_PIX_FMT_RGB555: {
                uint16_t v;
                memcpy(&v, src + 2 * x, 2);
                put_pixel(dst, 1, expand5(v >> 10 & 31), expand5(v >> 5 & 31), expand5(v & 31));
                break;
            }
            default:
                /* Entries are in X,B,G,R order, hence red at index 3. */
                put_pixel(dst, 1, palette[src[x]][3], palette[src[x]][2], palette[src[x]][1]);
                break;
            }
        }
    }
    return 0;
}

static enum AVCodecID id_of(const clStream *s)
{
    return s->scheme->id == _clCompactVideoScheme.id ? AV_CODEC_ID_CINEPAK : AV_CODEC_ID_RPZA;
}

static int apple_decode(clStream *s, const unsigned char *in, size_t size, size_t *used,
                        const clPicture *p)
{
    apple_state *st = s->state;
    /* Freeing sets ctx to NULL, so after a failed open the next call tries again. A new context
       has no previous picture to predict from. */
    if (st->ctx == NULL || st->width != p->width || st->height != p->height) {
        avcodec_free_context(&st->ctx);
        st->ctx = _clAvOpenDecoder(s, id_of(s), p->width, p->height);
        if (st->ctx == NULL)
            return CL_ERR_NOT_SUPPORTED;
        st->width = p->width;
        st->height = p->height;
    }
    if (size == 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: empty frame\n", s->scheme->name);
    /* Tested before sending, so that a frame of another size does not change the picture the
       decoder predicts from. Shorter input has no size to read and goes on to the decoder. */
    if (id_of(s) == AV_CODEC_ID_CINEPAK && size >= 8) {
        /* The frame header tells the picture size (0: not told). */
        int w = okGetBE16(in + 4), h = okGetBE16(in + 6);
        if ((w && w != p->width) || (h && h != p->height))
            return _clError(s, CL_ERR_BAD_DATA, "%s: a picture of %d x %d, not the size set\n",
                            s->scheme->name, w, h);
    }
    int rc = _clAvSend(st->ctx, st->pkt, in, size, 0);
    if (rc < 0)
        return _clAvError(s, "frame not decoded", rc);
    rc = avcodec_receive_frame(st->ctx, st->frame);
    if (rc < 0)
        return _clAvError(s, "frame not decoded", rc);
    /* convert walks the set width and height over the decoder's buffer, so a smaller picture would
       be read past its end. */
    if (st->frame->width != p->width || st->frame->height != p->height) {
        int w = st->frame->width, h = st->frame->height;
        av_frame_unref(st->frame);
        return _clError(s, CL_ERR_BAD_DATA, "%s: a picture of %d x %d, not the size set\n",
                        s->scheme->name, w, h);
    }
    rc = convert(s, st->frame, p);
    /* Released whether or not convert succeeded; on success the whole input counts as used. */
    av_frame_unref(st->frame);
    if (rc < 0)
        return rc;
    *used = size;
    return 0;
}

const clScheme _clAppleVideoScheme = {
    .id = 0x8011,
    .schemeClass = CL_VIDEO,
    .name = "Apple Video",
    .open = apple_open,
    .close = apple_close,
    .decode = apple_decode,
};

const clScheme _clCompactVideoScheme = {
    .id = 0x8012,
    .schemeClass = CL_VIDEO,
    .name = "Apple Compact Video",
    .open = apple_open,
    .close = apple_close,
    .decode = apple_decode,
};
