/* The PCM conversion engine: runs of interleaved frames of one audio
 * parameter list ("DM_AUDIO_CHANNELS" 1, 2 or 4, "DM_AUDIO_FORMAT" 401
 * two's complement or 402 unsigned, "DM_AUDIO_WIDTH" 8 or 16,
 * "DM_AUDIO_RATE") turned into frames of another: volume, format and
 * width, channel mapping, rate change by linear interpolation, forwards or
 * reversed, replacing or mixed into the destination.  16-bit samples are in
 * host byte order.  Errors go to the movie library's error number. */
#ifndef MOVIE_MEDIA_PCM_CONVERT_H
#define MOVIE_MEDIA_PCM_CONVERT_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Grows *buffer to at least size bytes (a buffer only ever grows) by a new
 * zero-filled block; the old contents are not kept.  No memory: 2004 and
 * -1, with the old block freed, *buffer NULL and *capacity 0. */
int __mvAT_EnsureBuffer(void **buffer, int64_t *capacity, int64_t size);

/* Converts srcBytes of src (whole frames only) described by srcParams into
 * frames of dstParams (NULL: the same) at dst, which lies in a buffer of
 * dstSize bytes of which dstUsed are already used.  mixMode 0 or 1
 * replaces, 2 and more adds into what dst holds, clipped; backward 1
 * delivers the frames last first.  *outBytes gets the bytes the call
 * writes, also when it fails.  Scratch A and B are the caller's growable
 * buffers (pointer and capacity), kept between calls.  0, or -1 with 2044
 * (dst too small), 2051 (a format, width or channel count outside the
 * above) or 2004, and dst unchanged. */
int __mvAT_ConvertFrames(const void *src, void *dst, int64_t dstSize, int64_t dstUsed,
                         int64_t srcBytes, int64_t *outBytes, int backward,
                         mvParams *srcParams, mvParams *dstParams, int mixMode, float volume,
                         void **scratchA, void **scratchB, int64_t *capacityA,
                         int64_t *capacityB);

/* The bytes __mvAT_ConvertFrames writes for srcBytes of src described by
 * srcParams in dstParams (NULL: the same). */
int64_t _mvAT_ConvertedSize(int64_t srcBytes, mvParams *srcParams, mvParams *dstParams);

/* Multiplies every sample of frames frames in place by volume (truncated
 * toward zero, clipped to the sample range).  2051 and -1 for formats and
 * widths outside the engine's. */
int __mvAT_ScaleBuffer(void *buffer, int64_t frames, mvParams *params, float volume);

/* 1 when both lists give the same channels, format, width (for formats 401
 * and 402) and exactly the same rate; else 0. */
int __mvAT_CompareParams(mvParams *a, mvParams *b);

/* For tests only: 0 keeps the engine to 16-byte vectors, 1 (the default)
 * lets it use 32-byte ones where the processor has them. */
void _mvPcmUseWideVectors(int use);

#ifdef __cplusplus
}
#endif

#endif
