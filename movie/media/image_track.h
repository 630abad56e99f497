/* The image medium's state and the calls between its read, write and
 * render halves. */
#ifndef MOVIE_MEDIA_IMAGE_TRACK_H
#define MOVIE_MEDIA_IMAGE_TRACK_H

#include "movie/media/codec.h"
#include "movie/media/media_tracks.h"
#include "movie/media/turn_lock.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvImageTrackData {
    int32_t fileFormat;
    mvCodec *codec;                 /* NULL for "Uncompressed Video" */
    int32_t frameBytes;             /* width x height x 4 */
    int64_t compressedCapacity;
    void *compressed;               /* stored bytes of the last frame read */
    int32_t lastIndex;              /* last decoded data index, -1: none */
    int32_t lastSize;
    int32_t packing;
    /* A player decodes ahead in one thread and paints in another, and an
     * expose can paint while the next frame is decoded: playLock is held
     * across preparing and drawing, over play and the prepared fields. */
    mvTurnLock playLock;
    int64_t playCapacity;
    void *play;                     /* RGBX frame prepared for drawing */
    int64_t preparedTime;
    int32_t preparedScale;
    int32_t preparedOrientation;
    int32_t interlacing;
    int64_t decodeCapacity;
    void *decode;                   /* a decoded frame before conversion */
    int32_t orientation;
    int32_t codecEntry;             /* data-params index the codec is for */
    int32_t codecPending;           /* set-up waits for the first frame */
} mvImageTrackData;

mvImageTrackData *__mvIT_Data(mvTrack track);
/* 1 when the track's media data is this medium's (not an MPEG-1 track's). */
int __mvIT_IsImageMedium(mvTrack track);

/* Parameter checks and copies shared with the MPEG-1 image track: the keys
 * that must be present (the qualities get their defaults), the values of
 * those present and the format's own checks (2019), the image keys copied
 * into the track's list and a caller's copy, and SetParams for a file
 * format. */
int __mvIT_CheckRequiredParams(mvParams *params);
int __mvIT_CheckParamValues(mvParams *params, int fileFormat);
int __mvIT_CopyImageParams(mvParams *from, mvParams *to, mvParams *copy);
int __mvIT_SetParamsForFormat(mvTrack track, mvParams *params, mvParams *copy, int fileFormat);

/* Draws a frame of width x height X, B, G, R pixels with rows in the
 * given order into the current OpenGL context, placed by the track's
 * matrix and zoomed to the track's screen rectangle in movie display
 * rectangle `display` (NULL: the movie's own) as a picture of zoomWidth x
 * zoomHeight.  -1 with 2004, or 2008 for an empty size. */
int __mvIT_DrawFrame(mvTrack track, const void *pixels, int width, int height, int zoomWidth,
                     int zoomHeight, int orientation, const int display[4]);
/* Grows a buffer to need bytes (contents not kept); 2004 on failure. */
int __mvIT_EnsureBuffer(int64_t need, int64_t *capacity, void **block);
/* Replaces the codec with one for the parameters of list. */
int __mvIT_SetupCodec(mvTrack track, mvParams *list);
/* Makes the codec fit data-params entry p (the codec entry becomes p). */
int __mvIT_UseCodecFor(mvTrack track, int paramsIndex);
/* A copy of data-params entry E that describes the frame the codec takes
 * or gives for E (the entry itself is shared: a save and other threads
 * read it meanwhile); the caller destroys it.  NULL with 2004 (or 2008 for
 * a NULL entry). */
mvParams *__mvIT_CodecView(mvParams *E);

#ifdef __cplusplus
}
#endif

#endif
