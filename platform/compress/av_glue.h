/* Inside the compression library: what the schemes decoded by libavcodec
 * share - the library's log kept quiet, decoder contexts opened with one
 * thread, and its failures turned into messages for the error handler. */
#ifndef PLATFORM_COMPRESS_AV_GLUE_H
#define PLATFORM_COMPRESS_AV_GLUE_H

#include "platform/compress/cl_private.h"

#include <libavcodec/avcodec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A decoder context for id with the given picture size (0 x 0 when the
 * stream gives it); NULL after calling the handler. */
AVCodecContext *_clAvOpenDecoder(clStream *s, enum AVCodecID id, int width, int height);

/* Calls the handler with "<scheme>: <what>: <the library's text>". */
int _clAvError(clStream *s, const char *what, int averror);

/* Sends size bytes as one packet (pts as given) to ctx; the library's
 * result. */
int _clAvSend(AVCodecContext *ctx, AVPacket *pkt, const unsigned char *data, size_t size,
              int64_t pts);

#ifdef __cplusplus
}
#endif

#endif
