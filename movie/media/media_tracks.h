/* The image and audio media as the track object reaches them. */
#ifndef MOVIE_MEDIA_MEDIA_TRACKS_H
#define MOVIE_MEDIA_MEDIA_TRACKS_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Create functions of the medium registry: fill the track's medium, media
 * data, sample directory, parameters and operations. */
int __mvIT_Create(mvParams *params, mvParams *copy, mvTrack track);
int __mvAT_Create(mvParams *params, mvParams *copy, mvTrack track);

int __mvIT_ReadRGBXImage(mvTrack track, int frame, int64_t bufferSize, void *buffer);
int __mvAT_Read2scompAudio(mvTrack track, int first, int count, int64_t bufferSize,
                           void *buffer);
int __mvAT_Read2scompAudioPlay(mvTrack track, int first, int count, int64_t bufferSize,
                               void *buffer, int *end, void *player);
/* 0 when params' "DM_AUDIO_RATE" equals that of the track's data-params
 * entry 0, else 2055 and -1. */
int __mvAT_CheckRateParam(mvTrack track, mvParams *params);

/* Stored bytes of image frames. */
int __mvIT_CompressedFrameSize(mvTrack track, int frame);
int __mvIT_ReadCompressedFrame(mvTrack track, int frame, int64_t bufferSize, void *buffer);
int __mvIT_InsertCompressedFrame(mvTrack track, int frame, int size, void *data, int keyFlag);

/* Movies rendered at a time: into the current OpenGL context, into an
 * image buffer of format list F, into an audio buffer (backward 0 or 1). */
int __mvMV_RenderToGL(mvMovie movie, int64_t time, int32_t timeScale, int play);
int __mvMV_RenderToImageBuffer(mvMovie movie, int64_t time, int32_t timeScale, void *buffer,
                               mvParams *format);
int __mvMV_RenderToAudioBuffer(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                               int backward, int64_t bufferSize, int64_t *outBytes,
                               int64_t *outFrames, void *buffer, mvParams *format);

#ifdef __cplusplus
}
#endif

#endif
