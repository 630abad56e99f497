/* Compact Video and Apple Video: decode only, by libavcodec, one decoder
 * context per handle (both schemes predict from the previous picture).
 * Compact Video gives 8-bit RGB (or palette) pixels, Apple Video 5-bit
 * ones, expanded as v << 3 | v >> 2. */
#include "platform/compress/av_glue.h"

#include "okds/okbytes.h"

#include <stdlib.h>

typedef struct {
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;
    int width, height;
} apple_state;

static int apple_open(clStream *s)
{
    apple_state *st = calloc(1, sizeof *st);
    if (st == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    st->pkt = av_packet_alloc();
    st->frame = av_frame_alloc();
    if (st->pkt == NULL || st->frame == NULL) {
        av_packet_free(&st->pkt);
        av_frame_free(&st->frame);
        free(st);
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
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
    s->state = NULL;
}

static unsigned char expand5(unsigned v)
{
    return (unsigned char)(v << 3 | v >> 2);
}

static void put_pixel(unsigned char *to, int bpp, unsigned r, unsigned g, unsigned b)
{
    if (bpp == 1) {
        to[0] = (unsigned char)((77 * r + 150 * g + 29 * b + 128) >> 8);
        return;
    }
    to[0] = 0xFF;
    to[1] = (unsigned char)b;
    to[2] = (unsigned char)g;
    to[3] = (unsigned char)r;
}

static int convert(clStream *s, const AVFrame *f, const clPicture *p)
{
    for (int y = 0; y < p->height; y++) {
        const uint8_t *src = f->data[0] + (ptrdiff_t)y * f->linesize[0];
        unsigned char *dst = p->row0 + (ptrdiff_t)y * p->stride;
        for (int x = 0; x < p->width; x++, dst += p->bpp) {
            switch (f->format) {
            case AV_PIX_FMT_RGB24:
                put_pixel(dst, p->bpp, src[3 * x], src[3 * x + 1], src[3 * x + 2]);
                break;
            case AV_PIX_FMT_RGB555: {
                unsigned v = ((const uint16_t *)(const void *)src)[x];
                put_pixel(dst, p->bpp, expand5(v >> 10 & 31), expand5(v >> 5 & 31),
                          expand5(v & 31));
                break;
            }
            case AV_PIX_FMT_PAL8: {
                uint32_t c = ((const uint32_t *)(const void *)f->data[1])[src[x]];
                put_pixel(dst, p->bpp, c >> 16 & 255, c >> 8 & 255, c & 255);
                break;
            }
            default:
                return _clError(s, CL_ERR_BAD_DATA, "%s: pictures of kind %d are not shown\n",
                                s->scheme->name, f->format);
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
    if (st->frame->width != p->width || st->frame->height != p->height) {
        int w = st->frame->width, h = st->frame->height;
        av_frame_unref(st->frame);
        return _clError(s, CL_ERR_BAD_DATA, "%s: a picture of %d x %d, not the size set\n",
                        s->scheme->name, w, h);
    }
    rc = convert(s, st->frame, p);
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
