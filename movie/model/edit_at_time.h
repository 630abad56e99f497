/* Editing at a time: deletes, gaps, scales and copies of stretches of a
 * track or a whole movie, and the progress layers the copies report
 * through.  Times are in the caller's time scale. */
#ifndef MOVIE_MODEL_EDIT_AT_TIME_H
#define MOVIE_MODEL_EDIT_AT_TIME_H

#include "movie/movie.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Progress layers of a movie.  Without a progress function every call does
 * nothing and gives 0.  __mvMV_UpdateProgress modes: 0 start, 1 progress,
 * 2 done (closes the top layer); a cancel by the function gives 2052. */
int __mvMV_SetProgFunc(mvMovie movie, mvProgressFunc func, void *clientData);
int __mvMV_SetCurrentOp(mvMovie movie, int operation);
int __mvMV_MakeProgressLayer(mvMovie movie, float weight);
int __mvMV_UpdateProgress(mvMovie movie, int mode, float value);
/* Closes every open layer (after an operation that stopped early). */
void __mvMV_ResetProgress(mvMovie movie);

int __mvT_DeleteFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale);
int __mvT_DeleteFrames(mvTrack track, int first, int count);
int __mvT_InsertGapAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale);
int __mvT_ScaleFramesAtTime(mvTrack track, int64_t time, int64_t duration, int32_t timeScale,
                            float factor);
float __mvT_GetScaleAtTime(mvTrack track, int64_t time, int32_t timeScale);
int __mvT_ScaleWholeTrack(mvTrack track, int mode, int factor);
int __mvT_CopyFramesAtTime(mvTrack src, int64_t time, int64_t duration, int32_t timeScale,
                           mvTrack dst, int64_t dstTime, int32_t dstTimeScale, int byReference);

/* The audio frames that play with image frame `frame`: the mappings of the
 * frame and the next; the result is that of the second. */
int __mvAudioForImageFrame(mvTrack image, mvTrack audio, int frame, int *first, int *count);

int __mvMV_DeleteAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                        int onlyEnabled);
int __mvMV_InsertGapAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                           int onlyEnabled);
int __mvMV_ScaleAtTime(mvMovie movie, int64_t time, int64_t duration, int32_t timeScale,
                       float factor, int onlyEnabled);
int __mvMV_CopyAtTime(mvMovie src, int64_t time, int64_t duration, int32_t timeScale,
                      mvMovie dst, int64_t dstTime, int32_t dstTimeScale, int byReference,
                      int onlyEnabled);

#ifdef __cplusplus
}
#endif

#endif
