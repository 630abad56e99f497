/* Inside the compression library: MPEG-1 streams as the decoders see them.
 *
 * The system-stream parser (packs, system headers and packets, with their
 * packet headers), the probe of a stream's first bytes, MPEG audio frame
 * headers, and the feed that takes the bytes the caller loads into a
 * handle's ring, demultiplexes them and hands one elementary stream on,
 * each byte numbered by its position in that elementary stream so that a
 * decoder can restart anywhere it has been before. */
#ifndef PLATFORM_COMPRESS_MPEG_STREAM_H
#define PLATFORM_COMPRESS_MPEG_STREAM_H

#include "platform/compress/cl_private.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ring of the MPEG-1 decoders and the most the feed asks for at once. */
#define CL_MPEG_RING_SIZE (256 * 1024)
#define CL_MPEG_CHUNK (64 * 1024)

/* What the first bytes of a stream hold. */
typedef struct clMpegProbe {
    int kind;               /* CL_MPEG_KIND_*, -1 when none */
    int videoStreams;       /* system streams: distinct stream ids seen */
    int audioStreams;
    int videoId;            /* first video / audio packet stream id, -1 none */
    int audioId;
} clMpegProbe;

/* 0 with *p filled, -1 when the bytes are no MPEG-1 stream. */
int _clMpegProbe(const unsigned char *in, size_t size, clMpegProbe *p);

/* Called with the payload of each packet of a system stream; offset is
 * where the packet's start code lies in the parsed bytes. */
typedef void (*clMpegPayloadSink)(void *ctx, int streamId, size_t offset,
                                  const unsigned char *payload, size_t size);

/* Parses the packs and packets of size bytes, giving every payload to
 * sink, and returns the bytes used: everything but a unit cut off at the
 * end (when final is 0; with final set, a cut unit is dropped).  Bytes
 * that are no unit are skipped to the next start code. */
size_t _clMpegDemux(const unsigned char *in, size_t size, int final, clMpegPayloadSink sink,
                    void *ctx);

/* Copies the elementary stream of stream id (all of in when system is 0)
 * found in the first size bytes into out (at most cap bytes); the count. */
size_t _clMpegElementary(const unsigned char *in, size_t size, int system, int streamId,
                         unsigned char *out, size_t cap);

/* An MPEG audio frame header. */
typedef struct clMpegAudioHeader {
    int layer;              /* 1, 2 or 3 */
    int lsf;                /* 1 for the half rates (MPEG-2 and 2.5) */
    int rate;               /* samples per second */
    int channels;           /* 1 or 2 */
    int bytes;              /* the whole frame */
    int samples;            /* per channel */
} clMpegAudioHeader;

/* 0 when the four bytes at p are a usable frame header (free format is
 * not). */
int _clMpegAudioHeader(const unsigned char *p, clMpegAudioHeader *h);

/* The feed: ring bytes in, one elementary stream out. */
typedef struct clMpegPacketMark {
    int64_t file;           /* offset of the packet's start code */
    int64_t es;             /* elementary position of its first payload byte */
} clMpegPacketMark;

typedef struct clMpegFeed {
    int system;
    int streamId;
    /* Bytes taken from the ring and not yet demultiplexed; raw[0] lies at
     * file offset rawOffset. */
    unsigned char *raw;
    size_t rawLen, rawCap;
    int64_t rawOffset;
    int64_t wantOffset;     /* file offset of the next byte to come */
    /* Elementary bytes not yet used; es[0] is at position esPos.  es lies
     * esUsed bytes into the buffer esBuf of esCap bytes: when the buffer is
     * full, the bytes used before it are dropped if they are at least as
     * many as the bytes held, else the buffer grows. */
    unsigned char *es;
    size_t esLen;
    unsigned char *esBuf;
    size_t esUsed, esCap;
    int64_t esPos;
    int64_t esNext;         /* position of the next elementary byte */
    int64_t skipTo;         /* bytes before this position are dropped */
    clMpegPacketMark *marks;
    size_t markCount, markCap;
    int eof;                /* no more bytes come from this position */
    int failed;             /* out of memory */
} clMpegFeed;

void _clMpegFeedInit(clMpegFeed *f, int system, int streamId);
void _clMpegFeedFree(clMpegFeed *f);
/* Moves every byte of the ring into the feed; the count taken. */
size_t _clMpegFeedTake(clMpegFeed *f, clRing *ring);
/* Demultiplexes what can be. */
void _clMpegFeedDemux(clMpegFeed *f);
/* Drops n elementary bytes from the front. */
void _clMpegFeedConsume(clMpegFeed *f, size_t n);
/* Starts over so that the next elementary byte is the one at es. */
void _clMpegFeedRestart(clMpegFeed *f, int64_t es);
/* Bytes held and not yet used. */
size_t _clMpegFeedHeld(const clMpegFeed *f);
/* Bytes the feed asks for now: a chunk, or 0 when it holds plenty (and
 * hungry is 0) or the stream has ended. */
int32_t _clMpegFeedWanted(const clMpegFeed *f, int hungry);

#ifdef __cplusplus
}
#endif

#endif
