/* The libavcodec side shared by the decoding schemes. */
#include "platform/compress/av_glue.h"

#include <libavutil/error.h>
#include <libavutil/log.h>

#include <pthread.h>
#include <string.h>

/* Opens libavcodec decoder contexts, fills packets for them and turns the library's error numbers
   into handler messages. A scheme opens its context once and then sends data through it. A failed
   send only returns the number, which the caller can pass on to _clAvError. */
static pthread_once_t quiet_once = PTHREAD_ONCE_INIT;

static void quiet(void)
{
    /* Failures reach the caller through the handler only. */
    av_log_set_level(AV_LOG_QUIET);
}

AVCodecContext *_clAvOpenDecoder(clStream *s, enum AVCodecID id, int width, int height)
{
    /* The log level is global to the process, so one call serves every decoder and later opens
       skip it. */
    pthread_once(&quiet_once, quiet);
    const AVCodec *codec = avcodec_find_decoder(id);
    if (codec == NULL) {
        _clError(s, CL_ERR_NOT_SUPPORTED, "%s: the decoding library has no decoder for it\n",
                 s->scheme->name);
        return NULL;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (ctx == NULL) {
        _clError(s, CL_ERR_NO_MEMORY, "out of memory\n");
        return NULL;
    }
    ctx->thread_count = 1;
    ctx->width = width;
    ctx->height = height;
    int rc = avcodec_open2(ctx, codec, NULL);
    if (rc < 0) {
        avcodec_free_context(&ctx);
        _clAvError(s, "cannot start the decoder", rc);
        return NULL;
    }
    return ctx;
}

int _clAvError(clStream *s, const char *what, int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(averror, text, sizeof text);
    /* Only ENOMEM counts as lack of memory; every other failure is reported as bad data. */
    return _clError(s, averror == AVERROR(ENOMEM) ? CL_ERR_NO_MEMORY : CL_ERR_BAD_DATA,
                    "%s: %s: %s\n", s->scheme->name, what, text);
}

int _clAvSend(AVCodecContext *ctx, AVPacket *pkt, const unsigned char *data, size_t size,
              int64_t pts)
{
    /* av_new_packet takes an int and adds the padding to it, so the sum must stay within int
       range. */
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return AVERROR_INVALIDDATA;
    /* The packet is reused between calls; the previous payload must be released before a new one
       is attached. */
    av_packet_unref(pkt);
    int rc = av_new_packet(pkt, (int)size);
    if (rc < 0)
        return rc;
    memcpy(pkt->data, data, size);
    pkt->pts = pts;
    pkt->dts = AV_NOPTS_VALUE;
    return avcodec_send_packet(ctx, pkt);
}
