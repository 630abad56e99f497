/* MPEG-1 video, fed through the stream ring and decoded by libavcodec.
 *
 * The stream is cut into pictures here (each with the sequence and group
 * headers before it); every picture seen is kept in an index of its
 * elementary position, type and display number, so that a frame asked for
 * out of order is reached by starting over at the I picture before it.
 * Each picture goes to the decoder with its decode number as time stamp;
 * the index turns what comes out back into display numbers. */
#include "platform/compress/av_glue.h"
#include "platform/compress/mpeg_stream.h"

#include <libswscale/swscale.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_UNIT (8 * 1024 * 1024)
#define QUEUE 4

enum { PIC_I = 1, PIC_P = 2, PIC_B = 3, PIC_D = 4 };
enum { MODE_DISPLAY = 0, MODE_NEXT = 1, MODE_QUERY = 2 };

typedef struct {
    int64_t es;
    int32_t display;    /* -1: not shown (or not known yet) */
    unsigned char type;
} picture;

typedef struct {
    clMpegFeed feed;
    int ready;          /* a header was read */
    int width, height;
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;
    struct SwsContext *sws;
    int swsFormat;

    /* Index, in decode order, and display number to decode number. */
    picture *pics;
    size_t npics, capPics;
    int32_t *byDisplay;
    size_t capDisplay;
    int32_t shown;      /* display numbers given so far */
    int complete;       /* the whole stream is indexed; shown is its length */
    int64_t pendingAnchor;
    int anchorsSeen;

    /* Parser: the unit at es[0]. */
    size_t scan;
    int hasPicture;
    int unitType;
    int64_t nextUnit;   /* decode number of the unit being parsed */
    int64_t tailUnit;   /* the unit the end of the stream closed, -1 none */
    int64_t cutUnit;    /* that unit, found cut short: neither shown nor fed
                           again; -1 none */
    unsigned char seq[256];
    size_t seqLen;

    /* Decoder run. */
    int continuous;     /* fed without a gap since runStart */
    int64_t runStart;
    int anchorsFed;
    int drained;
    int needSeq;
    AVFrame *queue[QUEUE];
    int32_t queueDisplay[QUEUE];
    int queued;
    int32_t lastOut;    /* highest display number out of this run */
    int32_t runFor;     /* the frame this run was started for, -1 none */
    AVFrame *last;      /* the frame last handed out */
    int32_t lastDisplay;
    int lastType;

    /* Request. */
    int planned;
    int32_t planMode, planFrame;
    int32_t finished, eos;
    int stalled, queried;
    int32_t lastAsk;
    double msPerPicture;
} mpeg_video;

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void clear_queue(mpeg_video *v)
{
    for (int i = 0; i < v->queued; i++)
        av_frame_free(&v->queue[i]);
    v->queued = 0;
}

static void reset_index(mpeg_video *v)
{
    v->npics = 0;
    v->tailUnit = -1;
    v->cutUnit = -1;
    v->shown = 0;
    v->complete = 0;
    v->pendingAnchor = -1;
    v->anchorsSeen = 0;
    v->seqLen = 0;
}

static int video_open(clStream *s)
{
    mpeg_video *v = calloc(1, sizeof *v);
    if (v == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    v->pkt = av_packet_alloc();
    v->frame = av_frame_alloc();
    if (v->pkt == NULL || v->frame == NULL) {
        av_packet_free(&v->pkt);
        av_frame_free(&v->frame);
        free(v);
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    v->ctx = _clAvOpenDecoder(s, AV_CODEC_ID_MPEG1VIDEO, 0, 0);
    if (v->ctx == NULL) {
        av_packet_free(&v->pkt);
        av_frame_free(&v->frame);
        free(v);
        return CL_ERR_NOT_SUPPORTED;
    }
    v->lastDisplay = -1;
    v->lastOut = -1;
    v->runFor = -1;
    v->msPerPicture = 1.0;
    reset_index(v);
    s->state = v;
    return 0;
}

static void video_close(clStream *s)
{
    mpeg_video *v = s->state;
    if (v == NULL)
        return;
    clear_queue(v);
    av_frame_free(&v->last);
    av_frame_free(&v->frame);
    av_packet_free(&v->pkt);
    avcodec_free_context(&v->ctx);
    sws_freeContext(v->sws);
    _clMpegFeedFree(&v->feed);
    free(v->pics);
    free(v->byDisplay);
    free(v);
    s->state = NULL;
}

/* Header */

static const double frame_rates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001,
                                      30, 50,             60000.0 / 1001, 60};
/* Height over width of a pixel, by aspect code. */
static const double pel_aspects[16] = {1,      1,      0.6735, 0.7031, 0.7615, 0.8055,
                                       0.8437, 0.8935, 0.9157, 0.9815, 1.0255, 1.0695,
                                       1.0950, 1.1575, 1.2015, 1};

static int32_t float_bits(float f)
{
    int32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

/* The next start code 00 00 01 xx at or after from, with its four bytes
 * present; -1 when none. */
static ptrdiff_t find_code(const unsigned char *b, size_t len, size_t from)
{
    size_t i = from;
    while (i + 4 <= len) {
        const unsigned char *one = memchr(b + i + 2, 1, len - i - 3);
        if (one == NULL)
            return -1;
        size_t at = (size_t)(one - b) - 2;
        if (b[at] == 0 && b[at + 1] == 0)
            return (ptrdiff_t)at;
        i = at + 1;
    }
    return -1;
}

/* Keeps the sequence header (with its matrices) at the start of data. */
static void keep_sequence(mpeg_video *v, const unsigned char *data, size_t len)
{
    if (len < 12 || data[3] != 0xB3)
        return;
    ptrdiff_t end = find_code(data, len, 4);
    size_t n = end < 0 ? len : (size_t)end;
    if (n <= sizeof v->seq) {
        memcpy(v->seq, data, n);
        v->seqLen = n;
    }
}

static int video_read_header(clStream *s, const unsigned char *in, size_t size)
{
    mpeg_video *v = s->state;
    clMpegProbe probe;
    if (_clMpegProbe(in, size, &probe) != 0 ||
        (probe.kind != CL_MPEG_KIND_VIDEO && probe.kind != CL_MPEG_KIND_SYSTEM))
        return _clError(s, CL_ERR_BAD_DATA, "%s: the stream holds no MPEG-1 video\n",
                        s->scheme->name);
    int system = probe.kind == CL_MPEG_KIND_SYSTEM;
    if (system && probe.videoId < 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: no video packet in the first %zu bytes\n",
                        s->scheme->name, size);
    unsigned char *es = malloc(size ? size : 1);
    if (es == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    size_t n = _clMpegElementary(in, size, system, probe.videoId, es, size);
    ptrdiff_t at = -1;
    for (ptrdiff_t c = find_code(es, n, 0); c >= 0; c = find_code(es, n, (size_t)c + 1))
        if (es[c + 3] == 0xB3) {
            at = c;
            break;
        }
    if (at < 0 || (size_t)at + 8 > n) {
        free(es);
        return _clError(s, CL_ERR_BAD_DATA, "%s: no sequence header in the first %zu bytes\n",
                        s->scheme->name, size);
    }
    const unsigned char *q = es + at;
    int width = q[4] << 4 | q[5] >> 4;
    int height = (q[5] & 15) << 8 | q[6];
    int aspect = q[7] >> 4, rate = q[7] & 15;
    if (width == 0 || height == 0 || rate == 0 || rate > 8) {
        free(es);
        return _clError(s, CL_ERR_BAD_DATA, "%s: bad sequence header (%d x %d, rate code %d)\n",
                        s->scheme->name, width, height, rate);
    }
    int32_t pairs[] = {
        CL_WIDTH, width, CL_HEIGHT, height, CL_RATE, float_bits((float)frame_rates[rate]),
        CL_MPEG_PIXEL_ASPECT, float_bits((float)(1.0 / pel_aspects[aspect])),
        CL_BUFFER_SIZE, CL_MPEG_RING_SIZE, CL_FORMAT, CL_FORMAT_XBGR, CL_ORIENTATION, 1};
    if (clSetParams(s, pairs, (int)(sizeof pairs / sizeof pairs[0])) < 0) {
        free(es);
        return CL_ERR_BAD_PARAM;
    }
    _clMpegFeedFree(&v->feed);
    _clMpegFeedInit(&v->feed, system, probe.videoId);
    reset_index(v);
    /* Every run, the first too, starts with the stream's sequence header:
     * a picture before it decodes as it does after any restart. */
    keep_sequence(v, es + at, n - (size_t)at);
    free(es);
    v->needSeq = 1;
    clear_queue(v);
    av_frame_free(&v->last);
    avcodec_flush_buffers(v->ctx);
    v->width = width;
    v->height = height;
    v->ready = 1;
    v->continuous = 1;
    v->runStart = 0;
    v->nextUnit = 0;
    v->scan = 0;
    v->hasPicture = 0;
    v->anchorsFed = 0;
    v->drained = 0;
    v->lastOut = -1;
    v->lastDisplay = -1;
    v->runFor = -1;
    v->planned = 0;
    v->msPerPicture = (double)width * height / 100000.0;
    return (int)size;
}

/* Index */

static int set_display(mpeg_video *v, int64_t unit)
{
    if ((size_t)v->shown >= v->capDisplay) {
        size_t n = v->capDisplay ? v->capDisplay * 2 : 1024;
        int32_t *d = realloc(v->byDisplay, n * sizeof *d);
        if (d == NULL)
            return -1;
        v->byDisplay = d;
        v->capDisplay = n;
    }
    v->pics[unit].display = v->shown;
    v->byDisplay[v->shown++] = (int32_t)unit;
    return 0;
}

/* Records the unit just parsed when it is new. */
static int index_unit(mpeg_video *v, int type)
{
    if ((size_t)v->nextUnit != v->npics)
        return 0;
    if (v->npics == v->capPics) {
        size_t n = v->capPics ? v->capPics * 2 : 1024;
        picture *p = realloc(v->pics, n * sizeof *p);
        if (p == NULL)
            return -1;
        v->pics = p;
        v->capPics = n;
    }
    int64_t u = (int64_t)v->npics++;
    v->pics[u] = (picture){.es = v->feed.esPos, .display = -1, .type = (unsigned char)type};
    if (type == PIC_B) {
        /* A B picture needs the two anchors before it. */
        if (v->anchorsSeen >= 2)
            return set_display(v, u);
        return 0;
    }
    if (v->pendingAnchor >= 0 && set_display(v, v->pendingAnchor) != 0)
        return -1;
    v->pendingAnchor = u;
    v->anchorsSeen++;
    return 0;
}

static int finish_index(mpeg_video *v)
{
    if (v->complete || (size_t)v->nextUnit != v->npics)
        return 0;
    if (v->pendingAnchor >= 0 && set_display(v, v->pendingAnchor) != 0)
        return -1;
    v->pendingAnchor = -1;
    v->complete = 1;
    return 0;
}

static int indexed(const mpeg_video *v, int32_t n)
{
    return n >= 0 && n < v->shown;
}

/* The I picture to start from for frame n (decode number d). */
static int64_t restart_for(const mpeg_video *v, int64_t d, int32_t n)
{
    for (int64_t j = d; j >= 0; j--)
        if ((v->pics[j].type == PIC_I || v->pics[j].type == PIC_D) && v->pics[j].display >= 0 &&
            v->pics[j].display <= n)
            return j;
    return 0;
}

static int64_t last_intra(const mpeg_video *v)
{
    for (int64_t j = (int64_t)v->npics - 1; j >= 0; j--)
        if (v->pics[j].type == PIC_I)
            return j;
    return 0;
}

/* Parser */

static void parser_reset(mpeg_video *v)
{
    v->scan = 0;
    v->hasPicture = 0;
    v->unitType = 0;
}

/* 1 with *len when the unit at es[0] is whole, 0 when more bytes are
 * needed (or, at the end, none is left). */
static int next_unit(mpeg_video *v, size_t *len)
{
    clMpegFeed *f = &v->feed;
    _clMpegFeedDemux(f);
    for (;;) {
        if (!v->hasPicture && v->scan == 0) {
            /* A unit begins with a sequence, group or picture header. */
            ptrdiff_t c = find_code(f->es, f->esLen, 0);
            while (c >= 0 && f->es[c + 3] != 0xB3 && f->es[c + 3] != 0xB8 && f->es[c + 3] != 0)
                c = find_code(f->es, f->esLen, (size_t)c + 1);
            if (c < 0) {
                if (f->esLen > 3)
                    _clMpegFeedConsume(f, f->esLen - 3);
                if (f->eof)
                    _clMpegFeedConsume(f, f->esLen);
                return 0;
            }
            _clMpegFeedConsume(f, (size_t)c);
        }
        ptrdiff_t c = find_code(f->es, f->esLen, v->scan);
        if (c < 0) {
            v->scan = f->esLen > 3 ? f->esLen - 3 : 0;
            if (v->scan == 0 && f->esLen >= 4)
                v->scan = 1;
            if (f->eof) {
                if (v->hasPicture && f->esLen > 0) {
                    /* No start code follows: the picture may have been
                     * cut short. */
                    v->tailUnit = v->nextUnit;
                    *len = f->esLen;
                    return 1;
                }
                _clMpegFeedConsume(f, f->esLen);
                parser_reset(v);
                return 0;
            }
            if (f->esLen > MAX_UNIT) {
                /* No picture ends here: skip what came. */
                _clMpegFeedConsume(f, f->esLen);
                parser_reset(v);
            }
            return 0;
        }
        int code = f->es[c + 3];
        if ((code == 0 || code == 0xB3 || code == 0xB8) && v->hasPicture && c > 0) {
            *len = (size_t)c;
            return 1;
        }
        if (code == 0) {
            if ((size_t)c + 6 > f->esLen) {
                v->scan = (size_t)c;
                if (f->eof) {
                    _clMpegFeedConsume(f, f->esLen);
                    parser_reset(v);
                }
                return 0;
            }
            v->hasPicture = 1;
            v->unitType = (f->es[c + 5] >> 3) & 7;
        }
        v->scan = (size_t)c + 4;
    }
}

static void unit_done(mpeg_video *v, size_t len)
{
    _clMpegFeedConsume(&v->feed, len);
    parser_reset(v);
    v->nextUnit++;
}

/* The last picture, closed by the end of the file, was cut short: the
 * stream ends before it.  It leaves the display order (a frame shown after
 * it, the anchor it came after, moves up into its place) and is not fed
 * to the decoder again.  Feeding it may have cost the anchor before it its
 * way out, so the frame asked for may need a run of its own. */
static void drop_tail(mpeg_video *v)
{
    int64_t u = v->tailUnit;
    if (u < 0 || u == v->cutUnit || (size_t)u >= v->npics)
        return;
    v->cutUnit = u;
    v->runFor = -1;
    if (v->pendingAnchor == u)
        v->pendingAnchor = -1;
    int32_t n = v->pics[u].display;
    if (n < 0)
        return;
    v->pics[u].display = -1;
    for (int32_t j = n + 1; j < v->shown; j++) {
        v->byDisplay[j - 1] = v->byDisplay[j];
        v->pics[v->byDisplay[j - 1]].display = j - 1;
    }
    v->shown--;
    for (int i = 0; i < v->queued; i++)
        if (v->queueDisplay[i] > n)
            v->queueDisplay[i]--;
    if (v->lastDisplay > n)
        v->lastDisplay--;
    if (v->lastOut > n)
        v->lastOut--;
}

/* Decoder */

static int receive(clStream *s, mpeg_video *v)
{
    for (;;) {
        int rc = avcodec_receive_frame(v->ctx, v->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return _clAvError(s, "picture damaged", rc);
        int64_t u = v->frame->pts;
        /* The last picture, cut short by the end of the file, comes out
         * with its missing part made up: it is not shown. */
        if (u == v->tailUnit && v->frame->decode_error_flags != 0)
            drop_tail(v);
        int32_t display = u >= 0 && (size_t)u < v->npics ? v->pics[u].display : -1;
        if (display < 0 || display <= v->lastOut) {
            av_frame_unref(v->frame);
            continue;
        }
        v->lastOut = display;
        if (v->queued == QUEUE) {
            av_frame_free(&v->queue[0]);
            memmove(v->queue, v->queue + 1, (QUEUE - 1) * sizeof v->queue[0]);
            memmove(v->queueDisplay, v->queueDisplay + 1, (QUEUE - 1) * sizeof(int32_t));
            v->queued--;
        }
        AVFrame *keep = av_frame_alloc();
        if (keep == NULL)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        av_frame_move_ref(keep, v->frame);
        v->queue[v->queued] = keep;
        v->queueDisplay[v->queued++] = display;
    }
}

static int feed_unit(clStream *s, mpeg_video *v, const unsigned char *data, size_t len)
{
    int type = v->unitType;
    if ((type == PIC_B && v->anchorsFed < 2) || v->nextUnit == v->cutUnit)
        return 0;
    if (type != PIC_B)
        v->anchorsFed++;
    double t0 = now_ms();
    int rc;
    if (v->needSeq && v->seqLen > 0 && !(len >= 4 && data[3] == 0xB3)) {
        /* Starting over: the decoder sees the sequence header again. */
        unsigned char *joined = malloc(v->seqLen + len);
        if (joined == NULL)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        memcpy(joined, v->seq, v->seqLen);
        memcpy(joined + v->seqLen, data, len);
        rc = _clAvSend(v->ctx, v->pkt, joined, v->seqLen + len, v->nextUnit);
        free(joined);
    } else {
        rc = _clAvSend(v->ctx, v->pkt, data, len, v->nextUnit);
    }
    v->needSeq = 0;
    if (rc < 0 && rc != AVERROR_INVALIDDATA)
        return _clAvError(s, "picture not decoded", rc);
    /* The last picture refused: cut short between its slices or inside
     * one. */
    if (rc < 0 && v->nextUnit == v->tailUnit)
        drop_tail(v);
    rc = receive(s, v);
    double spent = now_ms() - t0;
    v->msPerPicture = 0.9 * v->msPerPicture + 0.1 * spent;
    return rc;
}

static void restart(mpeg_video *v, int64_t unit, int32_t target)
{
    v->runFor = target;
    clear_queue(v);
    avcodec_flush_buffers(v->ctx);
    int64_t es = v->npics ? v->pics[unit].es : 0;
    _clMpegFeedRestart(&v->feed, es);
    parser_reset(v);
    v->nextUnit = v->npics ? unit : 0;
    v->runStart = v->nextUnit;
    v->anchorsFed = 0;
    v->drained = 0;
    v->continuous = 1;
    v->lastOut = -1;
    v->needSeq = 1;
}

/* Decides, for frame n, whether to go on from where the decoder stands
 * or to start over at an I picture. */
static void plan(mpeg_video *v, int mode, int32_t n)
{
    if (v->planned && v->planMode == mode && v->planFrame == n)
        return;
    v->planned = 1;
    v->planMode = mode;
    v->planFrame = n;
    if (mode == MODE_QUERY || n < 0 || (n == v->lastDisplay && v->last))
        return;
    if (v->complete && n >= v->shown)
        return;
    for (int i = 0; i < v->queued; i++)
        if (v->queueDisplay[i] == n)
            return;
    if (indexed(v, n)) {
        int64_t d = v->byDisplay[n];
        int64_t r = restart_for(v, d, n);
        if (v->continuous && !v->drained && r >= v->runStart && r <= v->nextUnit &&
            v->lastOut < n)
            return;
        restart(v, r, n);
        return;
    }
    if (v->continuous && !v->drained && v->lastOut < n)
        return;
    restart(v, last_intra(v), n);
}

static int hand_out(clStream *s, mpeg_video *v, AVFrame *frame, unsigned char *out)
{
    if (frame->width != v->width || frame->height != v->height)
        return _clError(s, CL_ERR_BAD_DATA,
                        "%s: a picture of %d x %d in a stream of %d x %d\n", s->scheme->name,
                        frame->width, frame->height, v->width, v->height);
    if (v->sws == NULL || v->swsFormat != frame->format) {
        sws_freeContext(v->sws);
        v->sws = sws_getContext(v->width, v->height, frame->format, v->width, v->height,
                                AV_PIX_FMT_0BGR, SWS_BICUBIC, NULL, NULL, NULL);
        v->swsFormat = frame->format;
        if (v->sws == NULL)
            return _clError(s, CL_ERR_BAD_DATA, "%s: pictures of this kind cannot be converted\n",
                            s->scheme->name);
    }
    /* Bottom row first. */
    int stride = v->width * 4;
    uint8_t *dst[4] = {out + (size_t)stride * (size_t)(v->height - 1), NULL, NULL, NULL};
    int dstStride[4] = {-stride, 0, 0, 0};
    sws_scale(v->sws, (const uint8_t *const *)frame->data, frame->linesize, 0, v->height, dst,
              dstStride);
    return 0;
}

static int deliver(clStream *s, mpeg_video *v, int at, unsigned char *out)
{
    AVFrame *frame = v->queue[at];
    int32_t display = v->queueDisplay[at];
    int rc = hand_out(s, v, frame, out);
    if (rc < 0)
        return rc;
    av_frame_free(&v->last);
    v->last = frame;
    v->lastDisplay = display;
    v->lastType = v->pics[v->byDisplay[display]].type;
    for (int i = at + 1; i < v->queued; i++) {
        v->queue[i - 1] = v->queue[i];
        v->queueDisplay[i - 1] = v->queueDisplay[i];
    }
    v->queued--;
    v->finished = 1;
    return 0;
}

/* Whether frame n is the last picture of the stream, closed by the end of
 * the file rather than by a start code: a file cut inside it. */
static int cut_short(const mpeg_video *v, int32_t n)
{
    return v->complete && v->feed.eof && indexed(v, n) && v->tailUnit >= 0 &&
           v->byDisplay[n] == v->tailUnit && (size_t)v->tailUnit + 1 == v->npics;
}

/* Out of data: 1 when the stream has ended. */
static int out_of_data(mpeg_video *v, size_t loaded, int asked)
{
    if (v->feed.eof)
        return 1;
    if (loaded == 0 && asked) {
        v->feed.eof = 1;
        return 1;
    }
    return 0;
}

static int drain(clStream *s, mpeg_video *v)
{
    if (finish_index(v) != 0)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    int rc = avcodec_send_packet(v->ctx, NULL);
    if (rc < 0 && rc != AVERROR_EOF)
        return _clAvError(s, "stream end", rc);
    rc = receive(s, v);
    v->drained = 1;
    return rc;
}

/* Mode 2: index up to frame n without decoding. */
static int query(clStream *s, mpeg_video *v, int32_t n, size_t loaded, int asked)
{
    for (;;) {
        if (indexed(v, n)) {
            v->finished = 1;
            return 0;
        }
        if (n < 0 || (v->complete && n >= v->shown)) {
            v->eos = 1;
            return 0;
        }
        size_t len;
        if (next_unit(v, &len)) {
            if (index_unit(v, v->unitType) != 0)
                return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
            v->continuous = 0;
            unit_done(v, len);
            continue;
        }
        if (v->feed.failed)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        if (!out_of_data(v, loaded, asked)) {
            v->stalled = 1;
            return 0;
        }
        if (next_unit(v, &len))
            continue;
        if (finish_index(v) != 0)
            return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        if (!v->complete) {
            v->eos = 1;
            return 0;
        }
    }
}

static int video_decode(clStream *s, int frames, unsigned char *out)
{
    (void)frames;
    mpeg_video *v = s->state;
    if (!v->ready)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: no header was read\n", s->scheme->name);
    if (s->ring == NULL)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: no stream ring\n", s->scheme->name);
    size_t loaded = _clMpegFeedTake(&v->feed, s->ring);
    int asked = v->queried ? v->lastAsk > 0 : 1;
    v->queried = 0;
    v->stalled = 0;
    v->finished = 0;
    v->eos = 0;
    int mode = _clParam(s, CL_MPEG_MODE, MODE_NEXT);
    int32_t n = _clParam(s, CL_MPEG_FRAME, 0);
    plan(v, mode, n);
    if (mode == MODE_QUERY) {
        int rc = query(s, v, n, loaded, asked);
        if (v->finished || v->eos)
            v->planned = 0;
        return rc;
    }
    int rc = 0;
    for (;;) {
        if (n < 0 || (v->complete && n >= v->shown)) {
            v->eos = 1;
            break;
        }
        if (n == v->lastDisplay && v->last) {
            rc = hand_out(s, v, v->last, out);
            v->finished = rc == 0;
            break;
        }
        while (v->queued > 0 && v->queueDisplay[0] < n) {
            av_frame_free(&v->queue[0]);
            memmove(v->queue, v->queue + 1, (size_t)(v->queued - 1) * sizeof v->queue[0]);
            memmove(v->queueDisplay, v->queueDisplay + 1, (size_t)(v->queued - 1) * sizeof(int32_t));
            v->queued--;
        }
        if (v->queued > 0) {
            if (v->queueDisplay[0] == n) {
                rc = deliver(s, v, 0, out);
                break;
            }
            if (cut_short(v, n)) {
                drop_tail(v);
                continue;
            }
            rc = _clError(s, CL_ERR_BAD_DATA, "%s: frame %d could not be decoded\n",
                          s->scheme->name, n);
            break;
        }
        if (v->drained) {
            if (v->complete && n >= v->shown) {
                v->eos = 1;
                break;
            }
            if (v->runFor == n && cut_short(v, n)) {
                drop_tail(v);
                continue;
            }
            if (v->runFor == n) {
                rc = _clError(s, CL_ERR_BAD_DATA, "%s: frame %d could not be decoded\n",
                              s->scheme->name, n);
                break;
            }
            /* The decoder met the end before the frame: start over for it. */
            v->planned = 0;
            v->continuous = 0;
            plan(v, mode, n);
            v->stalled = 1;
            break;
        }
        size_t len;
        if (next_unit(v, &len)) {
            const unsigned char *data = v->feed.es;
            if (v->nextUnit == 0 || data[3] == 0xB3)
                keep_sequence(v, data, len);
            if (index_unit(v, v->unitType) != 0) {
                rc = _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
                break;
            }
            rc = feed_unit(s, v, data, len);
            unit_done(v, len);
            if (rc < 0)
                break;
            continue;
        }
        if (v->feed.failed) {
            rc = _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
            break;
        }
        if (!out_of_data(v, loaded, asked)) {
            v->stalled = 1;
            break;
        }
        if (next_unit(v, &len))
            continue;
        rc = drain(s, v);
        if (rc < 0)
            break;
    }
    if (v->finished || v->eos || rc < 0)
        v->planned = 0;
    return rc < 0 ? rc : 0;
}

/* Parameters */

static int32_t estimate(mpeg_video *v, int32_t n)
{
    if (n < 0 || (v->complete && n >= v->shown))
        return 0;
    if (n == v->lastDisplay && v->last)
        return 0;
    int64_t units;
    if (indexed(v, n)) {
        int64_t d = v->byDisplay[n];
        int64_t r = restart_for(v, d, n);
        if (v->continuous && !v->drained && r >= v->runStart && r <= v->nextUnit &&
            v->lastOut < n)
            units = d - v->nextUnit + 2;
        else
            units = d - r + 2;
    } else if (v->continuous && !v->drained && v->lastOut < n) {
        units = (int64_t)n - (v->lastOut < 0 ? 0 : v->lastOut) + 1;
    } else {
        units = (int64_t)n - v->shown + (int64_t)v->npics - last_intra(v) + 2;
    }
    if (units < 1)
        units = 1;
    double ms = ceil((double)units * v->msPerPicture);
    return ms > INT32_MAX ? INT32_MAX : ms < 1 ? 1 : (int32_t)ms;
}

static int video_get(clStream *s, int32_t id, int32_t *value)
{
    mpeg_video *v = s->state;
    int mode = _clParam(s, CL_MPEG_MODE, MODE_NEXT);
    int32_t n = _clParam(s, CL_MPEG_FRAME, 0);
    switch (id) {
    case CL_MPEG_WANT_OFFSET:
    case CL_MPEG_WANT_BYTES:
        if (v->ready)
            plan(v, mode, n);
        if (id == CL_MPEG_WANT_OFFSET) {
            *value = v->feed.wantOffset > INT32_MAX ? INT32_MAX : (int32_t)v->feed.wantOffset;
        } else {
            *value = v->ready ? _clMpegFeedWanted(&v->feed, v->stalled) : 0;
            v->lastAsk = *value;
            v->queried = 1;
        }
        return 1;
    case CL_FRAME_TYPE:
        if (mode == MODE_QUERY)
            *value = indexed(v, n) ? v->pics[v->byDisplay[n]].type : 0;
        else
            *value = v->last ? v->lastType : 0;
        return 1;
    case CL_MPEG_ESTIMATE:
        *value = estimate(v, n);
        return 1;
    case CL_MPEG_FINISHED:
        *value = v->finished;
        return 1;
    case CL_MPEG_END_OF_STREAM:
        *value = v->eos;
        return 1;
    case CL_MPEG_REACHED: {
        int32_t r = v->shown;
        if (v->last && v->lastDisplay + 1 > r)
            r = v->lastDisplay + 1;
        *value = r;
        return 1;
    }
    case CL_MPEG_MODE:
        *value = mode;
        return 1;
    case CL_MPEG_FRAME:
        *value = n;
        return 1;
    default:
        return 0;
    }
}

const clScheme _clMpeg1VideoScheme = {
    .id = CL_MPEG1_VIDEO,
    .schemeClass = CL_VIDEO,
    .name = "MPEG-1 Video",
    .open = video_open,
    .close = video_close,
    .readHeader = video_read_header,
    .maxHeaderSize = 256 * 1024,
    .decodeStream = video_decode,
    .getParam = video_get,
};
