/* MPEG-1 audio (layers I, II and III), fed through the stream ring and
 * decoded by libavcodec into interleaved 16-bit samples.
 *
 * Every frame header found is kept in an index of elementary positions and
 * first sample numbers; a run of samples asked for elsewhere than where the
 * decoder stands starts over a few frames before it (the frames before
 * fill the decoder's filter bank and, for layer III, its bit reservoir)
 * and drops what comes before the first sample asked for.  At the
 * cheapest bandwidth (code 3, sound nobody hears) nothing is decoded: the
 * frame headers are counted and silence written. */
#include "platform/compress/av_glue.h"
#include "platform/compress/mpeg_stream.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Turns requests for a run of samples into stereo or mono 16-bit output in the caller's buffer.
   audio_read_header has to succeed before audio_decode, which takes bytes from the ring into the
   feed, cuts out one frame at a time, indexes it, decodes it into the pending samples and copies
   the wanted part out. All of it shares the mpeg_audio in s->state. A request may span several
   audio_decode calls: when bytes run short it stalls, and the caller reads the wanted offset and
   size through audio_get, fills the ring and calls again with the same request. */
#define MAX_SKIP_FRAMES 4
#define QUIET_BANDWIDTH 3

/* Frames stand in stream order without gaps: each sample is the sum of all samples counts before
   it, so with 1152 samples a frame, frame 3 begins at sample 3456. */
typedef struct {
    int64_t es;
    int64_t sample;
    int32_t samples;
} audio_frame;

typedef struct {
    clMpegFeed feed;
    int ready;
    int channels, rate, layer;
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;

    audio_frame *frames;
    size_t nframes, capFrames;
    /* Set when the parser meets the end of the stream right after the last indexed frame; total
       means nothing before that. */
    int complete;
    int64_t total;      /* samples, once complete */

    int64_t nextUnit;   /* frame number being parsed */
    int continuous;
    int cold;           /* frames before nextUnit were counted, not decoded */

    /* Samples decoded and not yet handed out: pendLen sample frames
     * starting at sample pendStart. */
    int16_t *pend;
    size_t pendLen, pendCap;
    int64_t pendStart;
    /* The parser has used up the stream since the last restart; only a restart or a new header
       read makes frames come again. */
    int drained;

    /* Request. */
    int active;
    int64_t first;
    int32_t count, written;
    /* The output buffer is part of what identifies a request, so the same range asked for into
       another buffer is written from its beginning. */
    unsigned char *target;
    int32_t finished, eos;
    int64_t reached;
    /* queried tells that the wanted byte count was read since the last decode call, and lastAsk
       what was answered; out_of_data needs both to tell an empty ring from the end. */
    int stalled, queried;
    int32_t lastAsk;
} mpeg_audio;

/* Opens no decoder yet, because the codec depends on the layer, which is known only once a header
   is read. */
static int audio_open(clStream *s)
{
    mpeg_audio *a = calloc(1, sizeof *a);
    if (a == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    a->pkt = av_packet_alloc();
    a->frame = av_frame_alloc();
    if (a->pkt == NULL || a->frame == NULL) {
        av_packet_free(&a->pkt);
        av_frame_free(&a->frame);
        free(a);
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    }
    s->state = a;
    return 0;
}

static void audio_close(clStream *s)
{
    mpeg_audio *a = s->state;
    if (a == NULL)
        return;
    av_frame_free(&a->frame);
    av_packet_free(&a->pkt);
    avcodec_free_context(&a->ctx);
    _clMpegFeedFree(&a->feed);
    free(a->frames);
    free(a->pend);
    free(a);
    s->state = NULL;
}

/* Parameters travel as 32-bit integers, so a rate is passed as the bit pattern of its float: 44100
   becomes 0x472C4400. The memcpy does this without breaking the aliasing rules. */
static int32_t float_bits(float f)
{
    int32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

/* Indexed by the layer number of a header, 1 to 3; entry 0 only fills the place below them. */
static const enum AVCodecID layer_codecs[4] = {AV_CODEC_ID_NONE, AV_CODEC_ID_MP1, AV_CODEC_ID_MP2,
                                               AV_CODEC_ID_MP3};

/* The first frame header of es that a second one follows (or that ends
 * the bytes); -1 when none. */
static ptrdiff_t first_frame(const unsigned char *es, size_t n, size_t from, clMpegAudioHeader *h)
{
    for (size_t i = from; i + 4 <= n; i++) {
        if (es[i] != 0xFF || _clMpegAudioHeader(es + i, h) != 0)
            continue;
        /* A 0xFF can also occur inside audio data, so a candidate counts only when its length
           leads to another header of the same layer and rate: one of 417 bytes at 100 must be
           followed by one at 517. When the bytes end before that, it is accepted unchecked. */
        size_t next = i + (size_t)h->bytes;
        clMpegAudioHeader h2;
        if (next + 4 > n ||
            (_clMpegAudioHeader(es + next, &h2) == 0 && h2.layer == h->layer && h2.rate == h->rate))
            return (ptrdiff_t)i;
    }
    return -1;
}

static int audio_read_header(clStream *s, const unsigned char *in, size_t size)
{
    mpeg_audio *a = s->state;
    clMpegProbe probe;
    if (_clMpegProbe(in, size, &probe) != 0 ||
        (probe.kind != CL_MPEG_KIND_AUDIO && probe.kind != CL_MPEG_KIND_SYSTEM))
        return _clError(s, CL_ERR_BAD_DATA, "%s: the stream holds no MPEG-1 audio\n",
                        s->scheme->name);
    int system = probe.kind == CL_MPEG_KIND_SYSTEM;
    if (system && probe.audioId < 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: no audio packet in the first %zu bytes\n",
                        s->scheme->name, size);
    /* malloc(0) may return NULL, which would look like a lack of memory, hence at least one byte. */
    unsigned char *es = malloc(size ? size : 1);
    if (es == NULL)
        return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
    size_t n = _clMpegElementary(in, size, system, probe.audioId, es, size);
    clMpegAudioHeader h;
    ptrdiff_t at = first_frame(es, n, 0, &h);
    free(es);
    if (at < 0)
        return _clError(s, CL_ERR_BAD_DATA, "%s: no frame header in the first %zu bytes\n",
                        s->scheme->name, size);
    /* Reading a header again on the same handle keeps a decoder of the same layer and only flushes
       it; another layer needs another codec. */
    if (a->ctx == NULL || a->layer != h.layer) {
        avcodec_free_context(&a->ctx);
        a->ctx = _clAvOpenDecoder(s, layer_codecs[h.layer], 0, 0);
        if (a->ctx == NULL)
            return CL_ERR_NOT_SUPPORTED;
    } else {
        avcodec_flush_buffers(a->ctx);
    }
    int32_t pairs[] = {CL_AUDIO_CHANNELS, h.channels, CL_AUDIO_WIDTH, 16,
                       CL_RATE, float_bits((float)h.rate), CL_BUFFER_SIZE, CL_MPEG_RING_SIZE};
    if (clSetParams(s, pairs, (int)(sizeof pairs / sizeof pairs[0])) < 0)
        return CL_ERR_BAD_PARAM;
    _clMpegFeedFree(&a->feed);
    _clMpegFeedInit(&a->feed, system, probe.audioId);
    a->channels = h.channels;
    a->rate = h.rate;
    a->layer = h.layer;
    /* Only the count goes back to zero; the arrays for the index and the pending samples keep
       their capacity for the new stream. */
    a->nframes = 0;
    a->complete = 0;
    a->nextUnit = 0;
    a->continuous = 1;
    a->cold = 0;
    a->pendLen = 0;
    a->pendStart = 0;
    a->drained = 0;
    a->active = 0;
    a->reached = 0;
    a->ready = 1;
    return (int)size;
}

/* Parser: 1 with the frame at es[0] whole, 0 when more bytes are needed
 * (or, at the end, none is left). */
static int next_frame(mpeg_audio *a, clMpegAudioHeader *h)
{
    clMpegFeed *f = &a->feed;
    _clMpegFeedDemux(f);
    for (;;) {
        /* A header takes four bytes. At the end of the stream fewer can never become one, so they
           are dropped. */
        if (f->esLen < 4) {
            if (f->eof)
                _clMpegFeedConsume(f, f->esLen);
            return 0;
        }
        if (_clMpegAudioHeader(f->es, h) == 0 && h->layer == a->layer) {
            if ((size_t)h->bytes <= f->esLen)
                return 1;
            if (f->eof)
                _clMpegFeedConsume(f, f->esLen); /* a cut last frame */
            return 0;
        }
        /* Lost: on to the next header that another follows. */
        ptrdiff_t at = first_frame(f->es, f->esLen, 1, h);
        /* The search tested every position with four bytes after it, so the last three may still
           be the start of a header. With 1000 bytes held, 997 go and 3 stay for the next load. */
        if (at < 0) {
            _clMpegFeedConsume(f, f->eof ? f->esLen : f->esLen - 3);
            return 0;
        }
        _clMpegFeedConsume(f, (size_t)at);
    }
}

static int index_frame(mpeg_audio *a, const clMpegAudioHeader *h)
{
    /* After a restart, frames already indexed are parsed again. Only a frame whose number equals
       the count is new, which keeps the index free of duplicates and gaps. */
    if ((size_t)a->nextUnit != a->nframes)
        return 0;
    if (a->nframes == a->capFrames) {
        size_t n = a->capFrames ? a->capFrames * 2 : 1024;
        audio_frame *p = realloc(a->frames, n * sizeof *p);
        if (p == NULL)
            return -1;
        a->frames = p;
        a->capFrames = n;
    }
    int64_t sample = a->nframes ? a->frames[a->nframes - 1].sample +
                                      a->frames[a->nframes - 1].samples
                                : 0;
    /* esPos is the position of es[0], so the frame must be recorded before its bytes are consumed;
       restart later hands this position back to the feed. */
    a->frames[a->nframes++] =
        (audio_frame){.es = a->feed.esPos, .sample = sample, .samples = h->samples};
    return 0;
}

static int64_t indexed_end(const mpeg_audio *a)
{
    return a->nframes ? a->frames[a->nframes - 1].sample + a->frames[a->nframes - 1].samples : 0;
}

/* Sample number where the next frame parsed begins. */
static int64_t next_sample(const mpeg_audio *a)
{
    if ((size_t)a->nextUnit < a->nframes)
        return a->frames[a->nextUnit].sample;
    return indexed_end(a);
}

/* unit must be an indexed frame, unless the index is empty, when the stream is read from position
   0. Flushing the decoder and dropping the pending samples go together with moving the feed, so
   nothing from the old place mixes with the new. */
static void restart(mpeg_audio *a, int64_t unit)
{
    avcodec_flush_buffers(a->ctx);
    _clMpegFeedRestart(&a->feed, a->nframes ? a->frames[unit].es : 0);
    a->nextUnit = a->nframes ? unit : 0;
    a->pendLen = 0;
    a->drained = 0;
    a->continuous = 1;
    a->cold = 0;
}

/* The frame that holds sample. */
static int64_t frame_of(const mpeg_audio *a, int64_t sample)
{
    /* The search ends with lo at the first frame that begins after sample, so the one before it
       holds it. With frames at 0, 1152 and 2304, sample 2000 gives lo 2 and frame 1. An empty
       index gives 0. */
    size_t lo = 0, hi = a->nframes;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (a->frames[mid].sample <= sample)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo ? (int64_t)lo - 1 : 0;
}

/* Frames to decode ahead of the wanted one. plan backs up by this number and audio_decode starts
   decoding by the same number, so the two must agree. */
static int preroll(const mpeg_audio *a)
{
    return a->layer == 3 ? 10 : 2;
}

/* Decides, for a request from sample cur, whether to go on from where the
 * feed stands or to start over; a decoder that only counted the frames
 * before cannot go on decoding. */
static void plan(mpeg_audio *a, int64_t cur, int quiet)
{
    if (a->pendLen && cur >= a->pendStart && cur < a->pendStart + (int64_t)a->pendLen)
        return;
    if (a->complete && cur >= a->total)
        return;
    int64_t at = next_sample(a);
    int frameSamples = a->layer == 1 ? 384 : 1152;
    /* Going on is possible only forwards and, unless silence is wanted, with a warm decoder. It
       pays when the target is near, for layer III within (4 + 10) * 1152 = 16128 samples, and
       beyond the index there is no known position to jump to anyway. */
    if (a->continuous && !a->drained && cur >= at && (quiet || !a->cold) &&
        (cur - at < (int64_t)(MAX_SKIP_FRAMES + preroll(a)) * frameSamples ||
         cur >= indexed_end(a)))
        return;
    /* Past the index the nearest known place is its last frame. From there the preroll is taken
       off: frame 50 in layer III starts at 40, and anything below 0 starts at 0. */
    int64_t k = cur >= indexed_end(a) ? (int64_t)a->nframes - 1 : frame_of(a, cur);
    k -= preroll(a);
    restart(a, k < 0 ? 0 : k);
}

static void put_samples(mpeg_audio *a, int16_t *to, const AVFrame *fr, int from, int count)
{
    int have = fr->ch_layout.nb_channels;
    for (int i = 0; i < count; i++) {
        int j = from + i;
        for (int c = 0; c < a->channels; c++) {
            /* A decoded frame with fewer channels than the header promised repeats its last one,
               so mono fills both sides of a stereo output. */
            int sc = c < have ? c : have - 1;
            int16_t v;
            switch (fr->format) {
            case AV_SAMPLE_FMT_S16P:
                v = ((const int16_t *)fr->extended_data[sc])[j];
                break;
            case AV_SAMPLE_FMT_S16:
                v = ((const int16_t *)fr->extended_data[0])[j * have + sc];
                break;
            case AV_SAMPLE_FMT_FLTP:
            case AV_SAMPLE_FMT_FLT: {
                float x = fr->format == AV_SAMPLE_FMT_FLTP
                              ? ((const float *)fr->extended_data[sc])[j]
                              : ((const float *)fr->extended_data[0])[j * have + sc];
                /* Full scale 1.0 becomes 32768, one more than 16 bits hold, so the result is
                   clamped before the cast. */
                long r = lrintf(x * 32768.0f);
                v = (int16_t)(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
                break;
            }
            default:
                v = 0;
            }
            to[(size_t)i * (size_t)a->channels + (size_t)c] = v;
        }
    }
}

/* Decodes the frame at es[0] (number unit); its samples become pending.
 * A frame that is needed (not only warming the decoder up) must decode. */
static int decode_frame(clStream *s, mpeg_audio *a, size_t len, int64_t unit, int needed)
{
    int rc = _clAvSend(a->ctx, a->pkt, a->feed.es, len, unit);
    /* Sample numbers come from the index, not from the decoder's time stamps. */
    int64_t start = a->frames[unit].sample;
    int got_any = 0;
    if (rc < 0 && needed)
        return _clAvError(s, "frame not decoded", rc);
    for (;;) {
        rc = avcodec_receive_frame(a->ctx, a->frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            if (needed && !got_any)
                return _clError(s, CL_ERR_BAD_DATA, "%s: frame %lld could not be decoded\n",
                                s->scheme->name, (long long)unit);
            return 0;
        }
        if (rc < 0) {
            if (!needed)
                return 0;
            return _clAvError(s, "frame damaged", rc);
        }
        int got = a->frame->nb_samples;
        /* put_samples falls back to channel have - 1, which would be -1 for a frame without
           channels. */
        if (a->frame->ch_layout.nb_channels < 1 || got <= 0) {
            av_frame_unref(a->frame);
            continue;
        }
        size_t need = (size_t)got * (size_t)a->channels;
        if (need > a->pendCap) {
            int16_t *p = realloc(a->pend, need * sizeof *p);
            if (p == NULL) {
                av_frame_unref(a->frame);
                return _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
            }
            a->pend = p;
            a->pendCap = need;
        }
        put_samples(a, a->pend, a->frame, 0, got);
        got_any = 1;
        a->pendStart = start;
        a->pendLen = (size_t)got;
        start += got;
        av_frame_unref(a->frame);
    }
}

/* An empty ring means the end of the stream only if bytes had been asked for; the feed then stays
   at its end until it is restarted or set up anew. */
static int out_of_data(mpeg_audio *a, size_t loaded, int asked)
{
    if (a->feed.eof)
        return 1;
    if (loaded == 0 && asked) {
        a->feed.eof = 1;
        return 1;
    }
    return 0;
}

static int audio_decode(clStream *s, int frames, unsigned char *out)
{
    mpeg_audio *a = s->state;
    if (!a->ready)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: no header was read\n", s->scheme->name);
    if (s->ring == NULL)
        return _clError(s, CL_ERR_BAD_PARAM, "%s: no stream ring\n", s->scheme->name);
    size_t loaded = _clMpegFeedTake(&a->feed, s->ring);
    /* A caller that never read the wanted byte count is taken to have offered all it had. */
    int asked = a->queried ? a->lastAsk > 0 : 1;
    a->queried = 0;
    a->stalled = 0;
    a->finished = 0;
    a->eos = 0;
    int64_t first = _clParam(s, CL_MPEG_FRAME, 0);
    int32_t count = _clParam(s, CL_MPEG_FRAME_COUNT, frames);
    int quiet = _clParam(s, CL_MPEG_BANDWIDTH, 2) == QUIET_BANDWIDTH;
    /* frames is the room in out, so a larger or negative count falls back to it. */
    if (count > frames || count < 0)
        count = frames;
    /* An unchanged request goes on at written after a stall; any change begins a new one. */
    int fresh = !a->active || a->first != first || a->count != count || a->target != out;
    if (fresh) {
        a->active = 1;
        a->first = first;
        a->count = count;
        a->target = out;
        a->written = 0;
    }
    size_t frameBytes = (size_t)a->channels * 2;
    int rc = 0;
    if (first < 0) {
        memset(out, 0, (size_t)count * frameBytes);
        a->eos = 1;
        a->active = 0;
        return 0;
    }
    for (;;) {
        int64_t cur = first + a->written;
        if (a->written == count) {
            a->finished = 1;
            a->reached = cur;
            break;
        }
        if (a->pendLen && cur >= a->pendStart && cur < a->pendStart + (int64_t)a->pendLen) {
            /* With 1152 pending samples from 1152 on and cur at 2000, from is 848 and up to 304
               samples are copied; what is left stays pending for the next request. */
            size_t from = (size_t)(cur - a->pendStart);
            size_t n = a->pendLen - from;
            if (n > (size_t)(count - a->written))
                n = (size_t)(count - a->written);
            if (quiet)
                memset(out + (size_t)a->written * frameBytes, 0, n * frameBytes);
            else
                memcpy(out + (size_t)a->written * frameBytes,
                       a->pend + from * (size_t)a->channels, n * frameBytes);
            a->written += (int32_t)n;
            continue;
        }
        if ((a->complete && cur >= a->total) || a->drained) {
            memset(out + (size_t)a->written * frameBytes, 0,
                   (size_t)(count - a->written) * frameBytes);
            a->eos = 1;
            a->reached = a->complete ? a->total : cur;
            break;
        }
        /* Planned once for each request, and only when the pending samples do not cover it.
           Planning again after a stall could throw away the frames read so far. */
        if (fresh) {
            plan(a, cur, quiet);
            fresh = 0;
        }
        clMpegAudioHeader h;
        if (next_frame(a, &h)) {
            if (index_frame(a, &h) != 0) {
                rc = _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
                break;
            }
            /* index_frame has run, so frames[unit] exists even for a frame met for the first time. */
            int64_t unit = a->nextUnit;
            int64_t start = a->frames[unit].sample;
            int64_t end = start + h.samples;
            if (quiet) {
                /* Counted, not decoded: silence for its samples asked for. */
                if (end > cur) {
                    int64_t n = (end < first + count ? end : first + count) - cur;
                    memset(out + (size_t)a->written * frameBytes, 0, (size_t)n * frameBytes);
                    a->written += (int32_t)n;
                }
                /* The decoder has missed this frame, so plan must not let a later audible request
                   go on from here. */
                a->pendLen = 0;
                a->cold = 1;
            } else if (end + (int64_t)preroll(a) * h.samples > cur) {
                /* Frames further back than the preroll are only indexed. In layer III with cur at
                   20000, which lies in frame 17, decoding begins with frame 7, the first to end
                   after 20000 - 11520 = 8480; only frame 17 is needed and must succeed. */
                rc = decode_frame(s, a, (size_t)h.bytes, unit, end > cur);
            }
            /* Comes after decoding, which reads the bytes in place, and also after a failure, so
               that the next call goes on behind the damaged frame. */
            _clMpegFeedConsume(&a->feed, (size_t)h.bytes);
            a->nextUnit++;
            if (rc < 0)
                break;
            continue;
        }
        if (a->feed.failed) {
            rc = _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
            break;
        }
        /* A stall leaves active set and returns 0; the caller learns of it by finding neither
           finished nor eos set. */
        if (!out_of_data(a, loaded, asked)) {
            a->stalled = 1;
            break;
        }
        /* The end may have been noted only just now, and the parser then drops a cut last frame. A
           whole frame found here is not consumed, so the loop parses it again. */
        if (next_frame(a, &h))
            continue;
        if ((size_t)a->nextUnit == a->nframes) {
            a->complete = 1;
            a->total = indexed_end(a);
        }
        a->drained = 1;
    }
    if (a->finished || a->eos || rc < 0)
        a->active = 0;
    return rc < 0 ? rc : 0;
}

static int audio_get(clStream *s, int32_t id, int32_t *value)
{
    mpeg_audio *a = s->state;
    switch (id) {
    case CL_MPEG_WANT_OFFSET:
    case CL_MPEG_WANT_BYTES:
        /* The place to read from must be known before the ring is filled, so the coming request is
           planned here already. One under way is left alone, as a restart would lose its place. */
        if (a->ready && !a->active) {
            int64_t first = _clParam(s, CL_MPEG_FRAME, 0);
            if (first >= 0)
                plan(a, first, _clParam(s, CL_MPEG_BANDWIDTH, 2) == QUIET_BANDWIDTH);
        }
        if (id == CL_MPEG_WANT_OFFSET) {
            *value = a->feed.wantOffset > INT32_MAX ? INT32_MAX : (int32_t)a->feed.wantOffset;
        } else {
            *value = a->ready ? _clMpegFeedWanted(&a->feed, a->stalled) : 0;
            a->lastAsk = *value;
            a->queried = 1;
        }
        return 1;
    case CL_MPEG_FINISHED:
        *value = a->finished;
        return 1;
    case CL_MPEG_END_OF_STREAM:
        *value = a->eos;
        return 1;
    case CL_MPEG_REACHED:
        *value = a->reached > INT32_MAX ? INT32_MAX : (int32_t)a->reached;
        return 1;
    case CL_MPEG_BANDWIDTH:
        *value = _clParam(s, CL_MPEG_BANDWIDTH, 2);
        return 1;
    case CL_MPEG_FRAME:
        *value = _clParam(s, CL_MPEG_FRAME, 0);
        return 1;
    case CL_MPEG_FRAME_COUNT:
        *value = _clParam(s, CL_MPEG_FRAME_COUNT, 0);
        return 1;
    default:
        return 0;
    }
}

const clScheme _clMpeg1AudioScheme = {
    .id = CL_MPEG1_AUDIO,
    .schemeClass = CL_AUDIO,
    .name = "MPEG-1 Audio",
    .open = audio_open,
    .close = audio_close,
    .readHeader = audio_read_header,
    .maxHeaderSize = 256 * 1024,
    .decodeStream = audio_decode,
    .getParam = audio_get,
};
